@echo off
rem Written by Zabrel for one install: waits for the program to close, checks the downloaded
rem setup program once more, runs it and starts the program again. The paths may hold a Cyrillic
rem user name, which only the UTF-8 code page can carry.
chcp 65001 >nul

:wait
tasklist /FI "PID eq @PID@" /NH 2>nul | findstr /B /I /C:"Zabrel" >nul
if not errorlevel 1 (
  timeout /t 1 /nobreak >nul
  goto wait
)

rem The file lay unguarded between the check in the program and now.
certutil -hashfile @SETUP@ SHA256 2>nul | findstr /I /X /C:@DIGEST@ >nul
if errorlevel 1 (
  >@NOTE@ echo Скачанный файл изменился после проверки. Обновление не ставилось, программа не изменилась.
  start "" @EXE@
  exit /b 0
)

start "" /wait @SETUP@ /SILENT /NORESTART
if errorlevel 1 (
  start "" @EXE@
  exit /b 0
)

>@MARKER@ echo @MARKER_TEXT@
start "" @EXE@
exit /b 0
