// Which lines two texts share, for showing a saved version beside the current text: the longest
// common run of lines, found after the common beginning and end are set aside (most edits touch
// a few lines in the middle). Pure: loaded by node for its unit tests.

// Beyond this many line pairs in the changed middle, every middle line counts as changed.
const MAX_PAIRS = 4_000_000;

// {a, b}: for each line of a and of b, true when it is one of the shared lines.
export function shared_lines(a, b) {
  const kept_a = new Array(a.length).fill(false);
  const kept_b = new Array(b.length).fill(false);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) {
    kept_a[start] = kept_b[start] = true;
    start++;
  }
  let end_a = a.length;
  let end_b = b.length;
  while (end_a > start && end_b > start && a[end_a - 1] === b[end_b - 1]) {
    kept_a[--end_a] = true;
    kept_b[--end_b] = true;
  }
  const n = end_a - start;
  const m = end_b - start;
  if (n === 0 || m === 0 || n * m > MAX_PAIRS) return { a: kept_a, b: kept_b };
  // lengths[i][j]: the longest common run of a[start+i..] and b[start+j..], one row at a time.
  const lengths = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lengths[i][j] = a[start + i] === b[start + j] ? lengths[i + 1][j + 1] + 1 : Math.max(lengths[i + 1][j], lengths[i][j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[start + i] === b[start + j]) {
      kept_a[start + i] = kept_b[start + j] = true;
      i++;
      j++;
    } else if (lengths[i + 1][j] >= lengths[i][j + 1]) i++;
    else j++;
  }
  return { a: kept_a, b: kept_b };
}

// The words (and the white space between them) of a line.
export function words(line) {
  return line.split(/(\s+)/).filter((w) => w !== "");
}

// The changed lines of two texts paired for a comparison by words: between two shared lines (or
// an end), the changed lines of either side are paired in order; [i, j] for each pair.
export function paired_lines(kept_a, kept_b) {
  const pairs = [];
  let i = 0;
  let j = 0;
  while (i < kept_a.length || j < kept_b.length) {
    const run_a = [];
    const run_b = [];
    while (i < kept_a.length && !kept_a[i]) run_a.push(i++);
    while (j < kept_b.length && !kept_b[j]) run_b.push(j++);
    for (let k = 0; k < Math.min(run_a.length, run_b.length); k++) pairs.push([run_a[k], run_b[k]]);
    // Both stand at the same shared line now (the sides share as many), or at their ends.
    if (i >= kept_a.length || j >= kept_b.length) break;
    i++;
    j++;
  }
  return pairs;
}
