#!/usr/bin/env bash
# The package as a writer gets it: made by cpack from the build folder, installed with apt-get,
# run from where it was installed, with the source and build folders out of its sight (so that it
# can only find its engine folder and its modules in the installed layout), started from its menu
# entry and without arguments under a virtual display, and removed again.
#   tests/desktop/package_test.sh <build folder> <source folder> <X helper>
# Installing a package needs root: run as another user it skips (status 77).
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
xtool=$(realpath "$3")

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' zabrel 2>/dev/null | grep -q 'install ok installed'; then
  # Never replace a writer's own installation.
  echo "skipped: a Zabrel package is already installed on this machine"
  exit 77
fi

tmp=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq zabrel >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== the package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/package/zabrel_*.deb)
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb -c "$deb" >"$tmp/contents"
for path in ./usr/bin/zabrel ./usr/lib/zabrel/zabrel-curl.so ./usr/lib/zabrel/zabrel-desktop.so ./usr/lib/zabrel/zabrel-images.so \
  ./usr/share/zabrel/VERSION ./usr/share/zabrel/zabrel/static/editor.html ./usr/share/zabrel/zabrel/update-roots.pem \
  ./usr/share/zabrel/zabrel/themes/default/page.html ./usr/share/zabrel/zabrel/icons/library.json \
  ./usr/share/applications/zabrel.desktop ./usr/share/icons/hicolor/scalable/apps/zabrel.svg \
  ./usr/share/icons/hicolor/48x48/apps/zabrel.png ./usr/share/icons/hicolor/256x256/apps/zabrel.png; do
  grep -q " $path\$" "$tmp/contents" || fail "the package lacks $path"
done
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "the package does not depend on WebKitGTK"
if command -v desktop-file-validate >/dev/null; then
  dpkg-deb -x "$deb" "$tmp/unpacked"
  desktop-file-validate "$tmp/unpacked/usr/share/applications/zabrel.desktop" || fail "the menu entry is not valid"
fi

echo "== installed with apt-get"
cp "$deb" "$tmp/"
(cd "$tmp" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$(basename "$deb")") \
  >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get install"; }
installed=yes
[ -x /usr/bin/zabrel ] || fail "no /usr/bin/zabrel"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/zabrel.desktop)
[ "$exec_line" = "zabrel desktop" ] || fail "the menu entry runs '$exec_line'"

# Everything below runs with the source and build folders hidden under empty folders, in a
# network of its own (the installed program listens on its own port, 8765).
cp "$xtool" "$tmp/xtool"
cat >"$tmp/inside.sh" <<'EOF'
set -euo pipefail
tmp=$1; source=$2; build=$3
mount -t tmpfs none "$source"
case "$build/" in "$source"/*) ;; *) mount -t tmpfs none "$build" ;; esac
ip link set lo up
cd "$tmp"
export HOME="$tmp/home"
mkdir -p "$HOME"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== zabrel version"
version=$(zabrel version)
[ "$version" = "Zabrel $(cat /usr/share/zabrel/VERSION)" ] || fail "zabrel version answered '$version'"
echo "$version"

echo "== a project made and built by the installed copy"
zabrel new "$tmp/проект" "Проверка пакета" >/dev/null
# A picture on the first page: the build converts it with the installed image module.
mkdir -p "$tmp/проект/source/img"
cp /usr/share/icons/hicolor/48x48/apps/zabrel.png "$tmp/проект/source/img/znak.png"
for page in "$tmp"/проект/documents/*/content/*/*.md; do printf '\n![Значок](img/znak.png)\n' >>"$page"; done
zabrel build "$tmp/проект" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "zabrel build"; }
find "$tmp/проект/dist" -name znak.webp | grep -q . || { cat "$tmp/build.log"; fail "the picture was not converted"; }
grep -q "готово →" "$tmp/build.log" || { cat "$tmp/build.log"; fail "the build did not finish"; }
find "$tmp/проект" -name style.css -path '*assets*' | grep -q . || fail "the site has no theme files"

echo "== started from the menu entry, and without arguments"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$tmp/windows.sh" "$tmp"
EOF

# Starts the installed program with the given arguments under the display, waits for its editor
# window and the editor page in it, closes the window as the title bar's cross does, and expects
# status 0.
cat >"$tmp/windows.sh" <<'EOF'
set -euo pipefail
tmp=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
window_test() {
  local log="$tmp/window-$1.log"
  shift
  "$@" >"$log" 2>&1 &
  local pid=$! window="" i
  for i in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --pid "$pid" --name '^Zabrel$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && grep -q '"GET /static/js/app.js HTTP/1.1" 200' "$log" && break
    kill -0 "$pid" 2>/dev/null || { cat "$log"; fail "$* ended before its window showed"; }
    sleep 0.1
  done
  [ -n "$window" ] || { cat "$log"; fail "$* showed no editor window"; }
  "$tmp/xtool" close "$window"
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$log"; fail "$* ended with status $status"; }
}
cd "$tmp/проект"
window_test menu $MENU_EXEC
window_test bare zabrel
EOF
MENU_EXEC=$exec_line unshare -m -n bash "$tmp/inside.sh" "$tmp" "$source" "$build" || fail "the installed copy"

echo "== removed"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq zabrel >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get purge"; }
installed=""
[ ! -e /usr/bin/zabrel ] && [ ! -e /usr/share/zabrel ] && [ ! -e /usr/lib/zabrel ] || fail "the package left files behind"
echo "ok"
