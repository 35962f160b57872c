#!/usr/bin/env bash
# The Word import against pandoc reading the same file, in the same run.
#
#   bench/docx_vs_reference.sh [build folder]      (default: build)
#
# Environment: ZABREL_BENCH_DIR (default /tmp/zabrel-docx-bench: the generated guide is kept there
# between runs), ZABREL_BENCH_CHAPTERS (default 300), ZABREL_BENCH_RUNS (default 3: the fastest run
# of each is shown).
#
# The guide (bench/docx_corpus.py): a Russian user guide of 300 chapters of about 1500 words, each
# with level-2 headings, a table, a 160x90 picture, a numbered list with nested bullets, a code
# block and a footnote; pandoc writes it as .docx, once with its pictures and once without them.
# Our side is the real program serving the editor, and the import as the editor page sends it
# (bench/docx_client.py): wall time of the request, the server's peak memory above its idle, and
# the longest another window's request waited meanwhile (the workspace lock). The program binds
# the editor's port, so the script runs itself in a network namespace of its own (as root).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
if [ -z "${ZABREL_BENCH_NAMESPACE:-}" ]; then
  exec unshare -n bash -c 'ip link set lo up; ZABREL_BENCH_NAMESPACE=1 exec "$0" "$@"' "$0" "$build"
fi
work=${ZABREL_BENCH_DIR:-/tmp/zabrel-docx-bench}
chapters=${ZABREL_BENCH_CHAPTERS:-300}
runs=${ZABREL_BENCH_RUNS:-3}
mkdir -p "$work"
for tool in pandoc python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup --bench installs it)" >&2; exit 1; }
done

if [ ! -f "$work/guide.docx" ] || [ "$(cat "$work/chapters" 2>/dev/null)" != "$chapters" ]; then
  echo "making the guide ($chapters chapters) …" >&2
  python3 "$here/bench/docx_corpus.py" "$work" "$chapters" > /dev/null
  echo "$chapters" > "$work/chapters"
fi

# pandoc reads the file to Markdown: the fastest of the runs, "wall peak_mb".
reference() {
  local best=""
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" pandoc -f docx -t markdown "$1" -o "$work/pandoc.md"
    read -r wall rss < "$work/time.txt"
    local line; line=$(awk -v w="$wall" -v r="$rss" 'BEGIN { printf "%.2f %d", w, r / 1024 }')
    if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

# The program on a fresh project; the client imports into it.
project="$work/project"
home="$work/home"
rm -rf "$project" "$home"
mkdir -p "$home"
HOME="$home" "$build/zabrel" new "$project" "Сборщик" > /dev/null
document=$(ls "$project/documents" | head -1)
HOME="$home" "$build/zabrel" "$project" > "$work/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  python3 -c 'import urllib.request; urllib.request.urlopen("http://127.0.0.1:8765/api/app")' 2>/dev/null && break
  sleep 0.1
done

# The fastest of the client's runs, "wall peak_mb lock_max pages images".
ours() {
  python3 "$here/bench/docx_client.py" "$1" "$project" "$document" "$server" "$runs" > "$work/client.txt"
  python3 - "$work/client.txt" <<'EOF'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
best = min(rows, key=lambda r: r["wall"])
print(best["wall"], max(r["peak_mb"] for r in rows), max(r["lock_max"] for r in rows), best["pages"], best["images"])
EOF
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
read -r p_wall p_mb < <(reference "$work/guide.docx")
read -r o_wall o_mb o_lock o_pages o_images < <(ours "$work/guide.docx")
read -r t_wall t_mb t_lock t_pages _ < <(ours "$work/guide-text.docx")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
size=$(du -k "$work/guide.docx" | cut -f1)

echo
echo "Word import, $chapters chapters ($((size / 1024)) MB .docx, $o_pages pages, $o_images pictures); $(nproc) cores; load $load_before → $load_after"
echo
echo "| what | wall, s | peak memory, MB | longest wait of another request, s |"
echo "|---|---|---|---|"
echo "| pandoc -f docx -t markdown (reference) | $p_wall | $p_mb | — |"
echo "| /api/import/docx, with the pictures | $o_wall | $o_mb above idle | $o_lock |"
echo "| /api/import/docx, the same text without pictures | $t_wall | $t_mb above idle | $t_lock |"
echo
awk -v p="$p_wall" -v o="$o_wall" 'BEGIN { printf "pandoc takes %.0f× as long as the whole import\n", p / o }'
