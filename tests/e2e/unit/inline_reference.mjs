// The editor page's tokenizer as first written: straight from the rules, each span's inside cut
// out and tokenized again, each construct searched for from where it starts (with the plain
// single scans read_link_at and find_em_close). Slow on purpose (quadratic on long runs of
// marks); the unit tests hold the page's linear tokenizer to it.
import { MAX_SPAN_DEPTH, read_link_at, find_em_close } from "../../../zabrel/static/js/inline.js";

// Tokens with their source places: each token carries `from` and `to` (its range in src) and,
// for spans, `inner` (where its children's source starts); emphasis carries its `mark`, links
// and images their bracket text as written (`raw`). Link children are tokenized from the
// unescaped bracket text, so their places count in that text, not in src.
// Inside this many spans (strong, em, link; *** counts as two) no further span opens and their
// marks are plain text, as on the server; code spans and images still apply.

export function reference_scan(src, depth = 0) {
  const spans_open = depth < MAX_SPAN_DEPTH;
  const out = [];
  let buffer = "";
  let buffer_from = 0;
  const flush = (at) => {
    if (buffer !== "") out.push({ type: "text", text: buffer, from: buffer_from, to: at });
    buffer = "";
  };
  const span = (token, i) => {
    flush(i);
    out.push(token);
  };
  let i = 0;
  while (i < src.length) {
    const c = src[i];
    if (buffer === "") buffer_from = i;
    if (spans_open && src.startsWith("***", i)) {
      const close = src.indexOf("***", i + 3);
      if (close >= 0) {
        const inner = src.slice(i + 3, close);
        const em = { type: "em", children: shift(reference_scan(inner, depth + 2), i + 3), mark: "*", from: i + 2, to: close + 1, inner: i + 3 };
        span({ type: "strong", children: [em], from: i, to: close + 3, inner: i + 2 }, i);
        i = close + 3;
        continue;
      }
    }
    if (spans_open && src.startsWith("**", i)) {
      const close = src.indexOf("**", i + 2);
      if (close >= 0) {
        span({ type: "strong", children: shift(reference_scan(src.slice(i + 2, close), depth + 1), i + 2), from: i, to: close + 2, inner: i + 2 }, i);
        i = close + 2;
        continue;
      }
    }
    if (spans_open && (c === "*" || c === "_")) {
      const close = find_em_close(src, i);
      if (close >= 0) {
        span({ type: "em", children: shift(reference_scan(src.slice(i + 1, close), depth + 1), i + 1), mark: c, from: i, to: close + 1, inner: i + 1 }, i);
        i = close + 1;
        continue;
      }
    }
    if (c === "`") {
      const close = src.indexOf("`", i + 1);
      if (close >= 0) {
        span({ type: "code", text: src.slice(i + 1, close), from: i, to: close + 1, inner: i + 1 }, i);
        i = close + 1;
        continue;
      }
    }
    if (c === "!" && src[i + 1] === "[") {
      const link = read_link_at(src, i + 1);
      if (link) {
        span({ type: "image", alt: link.text, src: link.target, raw: link.raw, from: i, to: link.end }, i);
        i = link.end;
        continue;
      }
    }
    if (spans_open && c === "[") {
      const link = read_link_at(src, i);
      if (link) {
        span({ type: "link", href: link.target, children: reference_scan(link.text, depth + 1), raw: link.raw, from: i, to: link.end, inner: i + 1 }, i);
        i = link.end;
        continue;
      }
    }
    buffer += c;
    i++;
  }
  flush(src.length);
  return out;
}

// Moves the places of tokens read from a slice to the places in the whole text. Link children
// keep their own places (they count in the unescaped text).
function shift(tokens, by) {
  for (const t of tokens) {
    t.from += by;
    t.to += by;
    if (t.inner !== undefined) t.inner += by;
    if (t.children && t.type !== "link") shift(t.children, by);
  }
  return tokens;
}

