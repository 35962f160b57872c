#!/bin/bash
# Written by Zabrel for one install. It waits for the program to close, replaces the application
# with the one in the downloaded disk image, starts it and waits for its proof that it works.
# Nobody watches it run: at every step that can fail it puts back what was there, starts the
# program again and leaves a note that the next start shows.
pid=@PID@
app=@APP@
name=@NAME@
image=@IMAGE@
digest=@DIGEST@
keep=@KEEP@
note=@NOTE@
marker=@MARKER@
marker_text=@MARKER_TEXT@

folder=${app%/*}
[ -n "$folder" ] || folder=/
mount=""
LC_COLLATE=C  # entries of the image in plain name order

say() { printf '%s\n' "$1" > "$note"; }
start_app() { open "$app" >/dev/null 2>&1 || true; }
detach() {
  if [ -n "$mount" ]; then
    hdiutil detach "$mount" -force -quiet >/dev/null 2>&1 || true
    rmdir "$mount" >/dev/null 2>&1 || true
    mount=""
  fi
}
trap detach EXIT

# The old copy lives while a process of its number runs under the application's name: the
# number alone may already belong to another process.
old_alive() {
  local command
  command=$(ps -p "$pid" -o comm= 2>/dev/null) || return 1
  [[ "$command" == *"$name"* ]]
}

# A process runs from the new application's executable folder.
new_running() {
  local line
  while IFS= read -r line; do
    [[ "$line" == *"$app/Contents/MacOS/"* ]] && return 0
  done < <(ps -axo command= 2>/dev/null)
  return 1
}

# Puts the previous build back at the application's place: moved, or copied where moving fails
# (another volume, no room for both).
put_back() {
  mv "$keep" "$app" 2>/dev/null && return 0
  rm -rf "$app" 2>/dev/null
  ditto "$keep" "$app" >/dev/null 2>&1 && return 0
  rm -rf "$app" 2>/dev/null
  return 1
}

gone=""
for ((i = 0; i < 100; i++)); do
  if ! old_alive; then gone=yes; break; fi
  sleep 0.2
done
if [ -z "$gone" ]; then
  say "Программа не закрылась за двадцать секунд. Обновление не ставилось."
  exit 0
fi

if [ ! -w "$folder" ]; then
  say "Нет прав на папку $folder. Обновление не ставилось, программа не изменилась."
  start_app
  exit 0
fi

# The file lay unguarded between the check in the program and now.
if [ -n "$digest" ]; then
  sum=$(shasum -a 256 "$image" 2>/dev/null)
  sum=${sum%% *}
  if [ "$sum" != "$digest" ]; then
    say "Скачанный файл изменился после проверки. Обновление не ставилось, программа не изменилась."
    start_app
    exit 0
  fi
fi

mount=$(mktemp -d "${TMPDIR:-/tmp}/zabrel-image.XXXXXX" 2>&1) || {
  say "Не удалось открыть скачанный образ. Обновление не ставилось. $mount"
  mount=""
  start_app
  exit 0
}
if ! output=$(hdiutil attach "$image" -nobrowse -mountpoint "$mount" 2>&1); then
  say "Не удалось открыть скачанный образ. Обновление не ставилось. $output"
  start_app
  exit 0
fi
new_app=""
for entry in "$mount"/*.app; do
  if [ -d "$entry" ]; then new_app=$entry; break; fi
done
if [ -z "$new_app" ]; then
  say "В скачанном образе нет программы. Обновление не ставилось."
  start_app
  exit 0
fi

rm -rf "$keep" 2>/dev/null
if [ -e "$keep" ] || { [ -e "$app" ] && ! mv "$app" "$keep" 2>/dev/null; }; then
  say "Не удалось отложить прежнюю версию. Обновление не ставилось, программа не изменилась."
  start_app
  exit 0
fi

if ! ditto "$new_app" "$app" >/dev/null 2>&1; then
  rm -rf "$app" 2>/dev/null
  if [ ! -e "$keep" ] || put_back; then
    say "Новая версия не установилась. Вернули прежнюю, ничего не потеряно."
  else
    say "Новая версия не установилась, и вернуть прежнюю не получилось. Она лежит в $keep — перетащите её на место."
  fi
  start_app
  exit 0
fi

detach
xattr -dr com.apple.quarantine "$app" >/dev/null 2>&1 || true
printf '%s' "$marker_text" > "$marker"
rm -f "$note"
start_app

# A process in the list proves nothing: the new version deletes the marker once its server has
# answered a request, and then it must still be running a moment later.
proof=""
for ((i = 0; i < 60; i++)); do
  if [ ! -e "$marker" ]; then proof=yes; break; fi
  sleep 1
done
if [ -n "$proof" ]; then
  sleep 3
  new_running || proof=""
fi
[ -n "$proof" ] && exit 0

if new_running; then
  # It may just be slow to start: its folder is never touched while it runs.
  say "Новая версия запустилась, но не отвечает. Программу не меняли обратно; если она не работает, прежняя лежит в $keep."
  exit 0
fi
rm -f "$marker"
broken="$app.не-запустилась"
rm -rf "$broken" 2>/dev/null
if [ ! -e "$broken" ] && mv "$app" "$broken" 2>/dev/null && put_back; then
  rm -rf "$broken" 2>/dev/null
  say "Новая версия не заработала. Вернули прежнюю — она снова на месте."
  start_app
else
  if [ -e "$broken" ] && [ ! -e "$app" ]; then mv "$broken" "$app" 2>/dev/null; fi
  say "Новая версия не заработала. Прежняя лежит в $keep — перетащите её на место."
fi
exit 0
