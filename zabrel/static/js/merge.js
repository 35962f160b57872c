// Three-way merge of page states: what the page was when the writer began (base), what the
// writer made of it (mine) and what the file holds now (theirs, after the server repaired its
// links or another window saved it). Lists merge as sequences (blocks, items, rows), mappings
// member by member, texts word by word; where both sides changed the same thing differently the
// merge fails and the writer chooses. Wherever the result is the writer's own value, it is that
// very object, so the editor keeps drawing it (and the caret in it) as it is.
// Pure: loaded by node for its unit tests.
import { carry } from "./model.js";

const CONFLICT = Symbol("conflict");

// The merged value, or null when both sides changed the same place differently.
export function merge3(base, mine, theirs) {
  const result = merge_value(base, mine, theirs);
  return result === CONFLICT ? null : { value: result };
}

// A page state {title, summary, blocks}: the merged state, or null.
export function merge_states(base, mine, theirs) {
  const merged = merge3(base, mine, theirs);
  return merged ? merged.value : null;
}

const KEYS = new WeakMap();
function key(value) {
  if (value === null || typeof value !== "object") return typeof value + ":" + String(value);
  let k = KEYS.get(value);
  if (k === undefined) {
    k = JSON.stringify(value);
    KEYS.set(value, k);
  }
  return k;
}

export function same(a, b) {
  return a === b || key(a) === key(b);
}

function merge_value(base, mine, theirs) {
  if (same(mine, theirs)) return mine;
  if (same(base, mine)) return theirs;
  if (same(base, theirs)) return mine;
  if (typeof base === "string" && typeof mine === "string" && typeof theirs === "string") return merge_text(base, mine, theirs);
  if (Array.isArray(base) && Array.isArray(mine) && Array.isArray(theirs)) {
    const merged = merge_lists(base, mine, theirs, merge_value, (x, y) => !plain(x) || !plain(y) || x.type === y.type);
    return merged === CONFLICT ? CONFLICT : carry(mine, merged);
  }
  if (plain(base) && plain(mine) && plain(theirs) && base.type === mine.type && mine.type === theirs.type) {
    const out = {};
    for (const k of [...Object.keys(mine), ...Object.keys(theirs).filter((k) => !(k in mine))]) {
      const value = merge_value(base[k], mine[k], theirs[k]);
      if (value === CONFLICT) return CONFLICT;
      if (value !== undefined) out[k] = value;
    }
    return carry(mine, out);
  }
  return CONFLICT;
}

function plain(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Texts merge by words: the writer's words and the other side's stay where each put them.
function merge_text(base, mine, theirs) {
  const words = (text) => text.split(/(\s+)/).filter((w) => w !== "");
  const blank = (w) => /^\s/.test(w);
  const merged = merge_lists(words(base), words(mine), words(theirs), () => CONFLICT, (x, y) => blank(x) === blank(y));
  return merged === CONFLICT ? CONFLICT : merged.join("");
}

// Three-way merge of sequences. Each side's change is read as what became of every base element
// (kept, changed into another, removed) and what was added before each: elements that no longest
// common subsequence keeps are paired in place, position by position, with the side's new ones
// of the same kind (pairable), the rest removed or added. Then every base element takes the one
// side's change where only one changed it (inner(base, mine, theirs) where both did), and the
// additions of both sides at one place are taken when only one side added there (or both the
// same). A removal on one side against a change on the other fails, as do additions of both
// sides at one place.
export function merge_lists(base, mine, theirs, inner, pairable = () => true) {
  const a = changes(base, mine, pairable);
  const c = changes(base, theirs, pairable);
  const out = [];
  const added = (i) => {
    const x = a.added[i];
    const y = c.added[i];
    if (!y.length || same_lists(x, y)) return out.push(...x), true;
    if (!x.length) return out.push(...y), true;
    return false;
  };
  for (let i = 0; i < base.length; i++) {
    if (!added(i)) return CONFLICT;
    const x = a.become[i];
    const y = c.become[i];
    if (x === REMOVED || y === REMOVED) {
      if ((x !== REMOVED && !same(x, base[i])) || (y !== REMOVED && !same(y, base[i]))) return CONFLICT;
      continue;
    }
    const value = same(x, base[i]) ? y : same(y, base[i]) || same(x, y) ? x : inner(base[i], x, y);
    if (value === CONFLICT) return CONFLICT;
    out.push(value);
  }
  if (!added(base.length)) return CONFLICT;
  return out;
}

const REMOVED = Symbol("removed");

// What a side made of a base sequence: become[i] (the element that base element i became, or
// REMOVED) and added[i] (the elements added before base element i; added[n] at the end).
function changes(base, side, pairable) {
  const match = matching(base, side);
  const become = new Array(base.length).fill(REMOVED);
  const added = Array.from({ length: base.length + 1 }, () => []);
  let i = 0;
  let j = 0;
  const gap = (i_end, j_end) => {
    while (i < i_end && j < j_end && pairable(base[i], side[j])) become[i++] = side[j++];
    i = i_end;
    added[i_end].push(...side.slice(j, j_end));
    j = j_end;
  };
  for (let k = 0; k < base.length; k++) {
    if (match[k] < 0) continue;
    gap(k, match[k]);
    become[k] = side[match[k]];
    i = k + 1;
    j = match[k] + 1;
  }
  gap(base.length, side.length);
  return { become, added };
}

function same_lists(a, b) {
  return a.length === b.length && a.every((x, i) => same(x, b[i]));
}

// For each element of a, the index of the element of b it is matched with in a longest common
// subsequence, or -1. The common start and end are matched first: most edits touch a little in
// the middle.
function matching(a, b) {
  const match = new Array(a.length).fill(-1);
  let start = 0;
  while (start < a.length && start < b.length && same(a[start], b[start])) match[start] = start++;
  let end_a = a.length;
  let end_b = b.length;
  while (end_a > start && end_b > start && same(a[end_a - 1], b[end_b - 1])) match[--end_a] = --end_b;
  const n = end_a - start;
  const m = end_b - start;
  if (!n || !m) return match;
  const lengths = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lengths[i][j] = same(a[start + i], b[start + j]) ? lengths[i + 1][j + 1] + 1 : Math.max(lengths[i + 1][j], lengths[i][j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (same(a[start + i], b[start + j])) {
      match[start + i] = start + j;
      i++;
      j++;
    } else if (lengths[i + 1][j] >= lengths[i][j + 1]) i++;
    else j++;
  }
  return match;
}
