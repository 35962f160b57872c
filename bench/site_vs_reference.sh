#!/usr/bin/env bash
# The site builder against Hugo and MkDocs on one synthetic corpus, in the same run.
#
#   bench/site_vs_reference.sh [build folder]      (default: build; configure with -DZABREL_BENCH=ON)
#
# Environment: ZABREL_BENCH_PAGES (default "200 2000"), ZABREL_BENCH_DIR (default
# /tmp/zabrel-site-bench, kept between runs so that the pictures are made once), ZABREL_BENCH_RUNS
# (default 3: the fastest run of each is shown; MkDocs runs once), ZABREL_BENCH_ENGINE (an engine
# folder with themes/ and icons/ to build with instead of the program's own).
#
# For each page count the corpus is built text-only and with images (100 screenshots 1920x1080 and
# 50 icons, one image per page): our builder cold (no cache) and warm (cache kept, site rebuilt),
# Hugo (minimal layouts with the navigation of all pages; images through its WebP resizing) cold
# and warm, MkDocs (its own theme; it copies images). Prints one Markdown table.
#
# Our builder runs as `zabrel build <project>`; with another engine folder (ZABREL_BENCH_ENGINE, or
# the fixture theme of the site tests standing in when the engine has no default theme) the driver
# bench/site_build_bench.cpp builds the same way.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
work=${ZABREL_BENCH_DIR:-/tmp/zabrel-site-bench}
counts=${ZABREL_BENCH_PAGES:-"200 2000"}
runs=${ZABREL_BENCH_RUNS:-3}
cores=$(nproc)
mkdir -p "$work"

for tool in hugo mkdocs /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup --bench installs it)" >&2; exit 1; }
done
driver="$build/bench/site_build_bench"
[ -x "$driver" ] || { echo "missing $driver: configure with -DZABREL_BENCH=ON and build" >&2; exit 1; }

# The engine: the program's own when it has the default theme, else one made from the fixture.
engine_args=()
if [ -n "${ZABREL_BENCH_ENGINE:-}" ]; then
  engine_args=(--engine "$(cd "$ZABREL_BENCH_ENGINE" && pwd)")
elif [ ! -f "$here/zabrel/themes/default/page.html" ]; then
  engine="$work/engine"
  rm -rf "$engine"
  mkdir -p "$engine/themes"
  cp -r "$here/tests/fixtures/site/engine/themes/base" "$engine/themes/default"
  cp -r "$here/tests/fixtures/site/engine/icons" "$engine/icons"
  engine_args=(--engine "$engine")
fi

# Our builder as a command (a script, so that time measures it): `zabrel build` when it builds
# with the program's own engine, else the driver.
ours="$work/ours.sh"
probe="$work/probe"
rm -rf "$probe"
python3 "$here/bench/site_corpus.py" "$probe" 10 > /dev/null
if [ ${#engine_args[@]} -eq 0 ] && "$build/zabrel" build "$probe/zabrel" > /dev/null 2>&1 \
   && [ -f "$probe/zabrel/dist/guide/index.html" ]; then
  printf '#!/bin/sh\nexec "%s" build "$1" > "%s" 2>&1\n' "$build/zabrel" "$work/last-log.txt" > "$ours"
  echo "encodes=?" > "$work/last-summary.txt"
  builder="zabrel build"
else
  printf '#!/bin/sh\nexec "%s" "$1" %s > "%s" 2> "%s"\n' "$driver" "${engine_args[*]:-}" \
    "$work/last-summary.txt" "$work/last-log.txt" > "$ours"
  builder="site_build_bench (driver)"
fi
chmod +x "$ours"

rows=()
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# measure <runs> <command…>: the fastest of the runs, as "wall cpu peak_mb".
measure() {
  local times=$1; shift
  local best=""
  for ((i = 0; i < times; i++)); do
    [ -n "${PREPARE:-}" ] && eval "$PREPARE"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; cat "$work/last-log.txt" >&2 || true; exit 1; }
    read -r wall user sys rss < "$work/time.txt"
    local line; line=$(awk -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" 'BEGIN { printf "%.2f %.2f %d", w, u + s, r / 1024 }')
    if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}
row() {  # row <pages> <images> <tool> <wall cpu mb> <hugo wall> [note]
  local pages=$1 images=$2 tool=$3 wall cpu mb hugo=$5 note=${6:-}
  read -r wall cpu mb <<< "$4"
  local per; per=$(awk -v w="$wall" -v n="$pages" 'BEGIN { printf "%.2f", 1000 * w / n }')
  local ratio; ratio=$(awk -v w="$wall" -v h="$hugo" 'BEGIN { printf "%.2f", w / h }')
  rows+=("| $pages | $images | $tool | $wall | $cpu | $mb | $per | $ratio | $note |")
}

for n in $counts; do
  for variant in text images; do
    corpus="$work/n$n-$variant"
    if [ ! -d "$corpus" ]; then
      if [ "$variant" = images ]; then python3 "$here/bench/site_corpus.py" "$corpus" "$n" --images
      else python3 "$here/bench/site_corpus.py" "$corpus" "$n"; fi
    fi
    z="$corpus/zabrel"; h="$corpus/hugo"; m="$corpus/mkdocs"

    PREPARE="rm -rf '$h/public' '$h/resources'" hugo_cold=$(measure "$runs" hugo --quiet -s "$h")
    hugo_wall=${hugo_cold%% *}
    PREPARE="rm -rf '$z/dist' '$z/.zabrel-cache'" ours_cold=$(measure "$runs" "$ours" "$z")
    cold_summary=$(cat "$work/last-summary.txt")
    PREPARE="rm -rf '$z/dist'" ours_warm=$(measure "$runs" "$ours" "$z")
    warm_summary=$(cat "$work/last-summary.txt")
    PREPARE="rm -rf '$m/site'" mk=$(measure 1 mkdocs build -q -f "$m/mkdocs.yml")

    index=$(stat -c %s "$z/dist/guide/assets/search-index.js")
    mk_index=$(stat -c %s "$m/site/search/search_index.json" 2>/dev/null || echo 0)
    row "$n" "$variant" "zabrel cold" "$ours_cold" "$hugo_wall" "$(echo "$cold_summary" | grep -o 'encodes=[^ ]*'); index $((index / 1024)) KiB"
    row "$n" "$variant" "zabrel warm" "$ours_warm" "$hugo_wall" "$(echo "$warm_summary" | grep -o 'encodes=[^ ]*')"
    row "$n" "$variant" "hugo cold" "$hugo_cold" "$hugo_wall"
    if [ "$variant" = images ]; then
      PREPARE="rm -rf '$h/public'" hugo_warm=$(measure "$runs" hugo --quiet -s "$h")
      row "$n" "$variant" "hugo warm" "$hugo_warm" "$hugo_wall" "resources/_gen kept"
      # The conversions alone: cold minus warm, against their CPU spread over every core.
      read -r cw cc _ <<< "$ours_cold"; read -r ww wc _ <<< "$ours_warm"
      spread=$(awk -v cw="$cw" -v ww="$ww" -v cc="$cc" -v wc="$wc" -v k="$cores" \
        'BEGIN { printf "%.2f s wall, %.2f s CPU: wall / (CPU / %d cores) = %.2f, %.1f cores busy", cw - ww, cc - wc, k, (cw - ww) / ((cc - wc) / k), (cc - wc) / (cw - ww) }')
      rows+=("| $n | $variant | conversions alone | | | | | | $spread |")
    fi
    row "$n" "$variant" "mkdocs" "$mk" "$hugo_wall" "search index $((mk_index / 1024)) KiB"
  done
done

echo
echo "Builder: $builder${engine_args[1]:+ with the engine ${engine_args[1]}}; $cores cores; $(hugo version | cut -d' ' -f2); $(mkdocs --version | cut -d' ' -f3)"
echo "Load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine slows every tool alike)"
echo
echo "| pages | corpus | tool | wall s | CPU s | peak MB | ms/page | wall / hugo | note |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
