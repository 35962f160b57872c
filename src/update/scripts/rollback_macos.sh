#!/bin/bash
# Written by Zabrel for one rollback. It waits for the program to close and brings the previous
# build back by exchanging folders, never by deleting first: deleting the current version before
# the previous one is in place could leave the writer with neither. Trouble goes into a note
# that the next start shows.
pid=@PID@
app=@APP@
name=@NAME@
keep=@KEEP@
note=@NOTE@

folder=${app%/*}
[ -n "$folder" ] || folder=/

say() { printf '%s\n' "$1" > "$note"; }
start_app() { open "$app" >/dev/null 2>&1 || true; }

# As for the install: the number alone may already belong to another process.
old_alive() {
  local command
  command=$(ps -p "$pid" -o comm= 2>/dev/null) || return 1
  [[ "$command" == *"$name"* ]]
}

gone=""
for ((i = 0; i < 100; i++)); do
  if ! old_alive; then gone=yes; break; fi
  sleep 0.2
done
if [ -z "$gone" ]; then
  say "Программа не закрылась за двадцать секунд. Возврат не выполнялся."
  exit 0
fi

if [ ! -w "$folder" ]; then
  say "Нет прав на папку $folder. Возврат не выполнялся, программа не изменилась."
  start_app
  exit 0
fi

aside="$app.менялось"
rm -rf "$aside" 2>/dev/null
if [ -e "$aside" ] || { [ -e "$app" ] && ! mv "$app" "$aside" 2>/dev/null; }; then
  say "Не удалось убрать нынешнюю версию. Возврат не выполнялся, программа не изменилась."
  start_app
  exit 0
fi

if ! mv "$keep" "$app" 2>/dev/null; then
  if [ -e "$aside" ]; then
    rm -rf "$app" 2>/dev/null
    mv "$aside" "$app" 2>/dev/null
  fi
  say "Не удалось вернуть прежнюю версию. Оставили нынешнюю."
  start_app
  exit 0
fi

rm -rf "$aside" 2>/dev/null
rm -f "$note"
start_app
exit 0
