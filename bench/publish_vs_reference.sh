#!/usr/bin/env bash
# Publishing to a folder against copying with cp and rsync, beside the build of the same site,
# in one run; and the publication marks that every /api/app answer computes.
#
#   bench/publish_vs_reference.sh [build folder]      (default: build; configure with -DZABREL_BENCH=ON)
#
# Environment: ZABREL_BENCH_PAGES (default 2000), ZABREL_BENCH_DIR (default
# /tmp/zabrel-publish-bench), ZABREL_BENCH_IMAGES=1 for the corpus with one image per page.
#
# The corpus is the site benchmark's (bench/site_corpus.py). Rows:
# - zabrel build: `zabrel build` of the corpus, cold (no image cache);
# - publish cold / warm: publish_to_folder into an emptied folder, then again with nothing changed
#   (written must be 0 and no file rewritten: compared by inode and modification time);
# - cp -a: a plain copy of the built site into an emptied folder (what a cold delivery must beat
#   or match; it checks nothing and prunes nothing);
# - rsync -a --delete cold, warm (size and time), warm --checksum (contents compared, as ours does);
# - marks: fingerprints of every document, the document facts of /api/app after one page
#   changed, and the whole /api/app answer (fastest and median of 50 runs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
work=${ZABREL_BENCH_DIR:-/tmp/zabrel-publish-bench}
pages=${ZABREL_BENCH_PAGES:-2000}
mkdir -p "$work"

for tool in rsync /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup --bench installs it)" >&2; exit 1; }
done
driver="$build/bench/publish_bench"
[ -x "$driver" ] || { echo "missing $driver: configure with -DZABREL_BENCH=ON and build" >&2; exit 1; }

corpus="$work/n$pages${ZABREL_BENCH_IMAGES:+-images}"
if [ ! -d "$corpus" ]; then
  python3 "$here/bench/site_corpus.py" "$corpus" "$pages" ${ZABREL_BENCH_IMAGES:+--images} > /dev/null
fi
project="$corpus/zabrel"
site="$project/dist"

# wall <command…>: the command's wall-clock seconds.
wall() {
  /usr/bin/time -f "%e" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || { echo "failed: $*" >&2; cat "$work/out.txt" >&2; exit 1; }
  cat "$work/time.txt"
}

rm -rf "$site" "$project/.zabrel-cache"
build_s=$(wall "$build/zabrel" build "$project")
files=$(find "$site" -type f | wc -l)
mb=$(du -sm "$site" | cut -f1)

"$driver" "$project" "$work/pub" > "$work/ours.txt"
field() { grep "^$1 " "$work/ours.txt" | grep -o " $2=[^ ]*" | cut -d= -f2; }

rm -rf "$work/cp"
cp_s=$(wall cp -a "$site" "$work/cp")
rm -rf "$work/rsync"
rsync_cold=$(wall rsync -a --delete "$site/" "$work/rsync/")
rsync_warm=$(wall rsync -a --delete "$site/" "$work/rsync/")
rsync_sum=$(wall rsync -a --delete --checksum "$site/" "$work/rsync/")

echo
echo "Corpus: $pages pages${ZABREL_BENCH_IMAGES:+ with images}, the built site $files files, $mb MB; $(nproc) cores; $(rsync --version | head -1 | awk '{print $1, $3}')"
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| what | seconds | note |"
echo "|---|---|---|"
echo "| zabrel build (cold) | $build_s | the site being delivered |"
echo "| publish to folder, cold | $(field cold seconds) | written $(field cold written), removed $(field cold removed) |"
echo "| publish to folder, warm | $(field warm seconds) | written $(field warm written), removed $(field warm removed), rewritten $(field warm rewritten) |"
echo "| cp -a, cold | $cp_s | copies, checks and prunes nothing |"
echo "| rsync -a --delete, cold | $rsync_cold | |"
echo "| rsync -a --delete, warm | $rsync_warm | by size and time |"
echo "| rsync -a --delete --checksum, warm | $rsync_sum | by content, as publishing compares |"
echo
echo "| marks | fastest ms | median ms | note |"
echo "|---|---|---|---|"
echo "| fingerprints of every document | $(field fingerprints ms) | $(field fingerprints median) | $(field fingerprints pages) pages |"
echo "| document facts of /api/app | $(field facts ms) | $(field facts median) | one page changed since the publication |"
echo "| the whole /api/app answer | $(field app ms) | $(field app median) | |"
