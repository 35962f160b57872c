#!/usr/bin/env bash
# The program's start-up beside Hugo in one run: `zabrel version`, the build of an empty project
# and of a 200-page text corpus (bench/site_corpus.py), with Hugo building the same corpus.
#
#   bench/site_startup.sh [build folder]            (default: build)
#
# Environment: ZABREL_BENCH_DIR (default /tmp/zabrel-startup-bench), ZABREL_BENCH_RUNS (default
# 30). Needs hyperfine and hugo (scripts/setup --bench). Prints one Markdown table and the number
# of shared libraries the program binds at start. Asserts nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
work=${ZABREL_BENCH_DIR:-/tmp/zabrel-startup-bench}
runs=${ZABREL_BENCH_RUNS:-30}
zabrel="$build/zabrel"
for tool in hyperfine hugo python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup --bench installs it)" >&2; exit 1; }
done
mkdir -p "$work"

empty="$work/empty"
rm -rf "$empty"
"$zabrel" new "$empty" "Пустой" > /dev/null
corpus="$work/n200"
[ -d "$corpus" ] || python3 "$here/bench/site_corpus.py" "$corpus" 200 > /dev/null

# mean_ms <command…>: hyperfine's mean in milliseconds.
mean_ms() {
  hyperfine -N -w 3 -r "$runs" --export-json "$work/h.json" "$*" > /dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.1f %.1f" % (r["mean"]*1000, r["stddev"]*1000))' "$work/h.json"
}

read -r version version_sd <<< "$(mean_ms "$zabrel" version)"
read -r empty_ms empty_sd <<< "$(mean_ms "$zabrel" build "$empty")"
read -r ours_ms ours_sd <<< "$(mean_ms "$zabrel" build "$corpus/zabrel")"
read -r hugo_ms hugo_sd <<< "$(mean_ms hugo --quiet -s "$corpus/hugo" -d "$work/hugo-public")"
ratio=$(awk -v a="$ours_ms" -v b="$hugo_ms" 'BEGIN { printf "%.3f", a / b }')
libs=$(ldd "$zabrel" | wc -l)
vips=$(ldd "$zabrel" | grep -c libvips || true)

echo
echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(hugo version | cut -d' ' -f2); $runs runs each"
echo "shared libraries bound at start: $libs (libvips among them: $vips)"
echo
echo "| what | mean ms | ± ms |"
echo "|---|---|---|"
echo "| zabrel version | $version | $version_sd |"
echo "| zabrel build, empty project | $empty_ms | $empty_sd |"
echo "| zabrel build, 200 text pages | $ours_ms | $ours_sd |"
echo "| hugo, the same 200 pages | $hugo_ms | $hugo_sd |"
echo "| zabrel / hugo at 200 pages | $ratio | |"
