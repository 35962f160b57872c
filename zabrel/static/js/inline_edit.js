// Cutting inline markup in two (Enter inside a bold word) and joining two pieces (Backspace at the
// start of a paragraph), so that each piece reads back as the very spans the writer saw on it:
// the spans open at the cut are closed on the left and opened again on the right, white space at
// the cut goes outside the marks (emphasis cannot end in a space), spans left empty go, and the
// same span on both sides of a join becomes one. Where a mark would read otherwise next to its
// neighbour (`**a *b***`), emphasis takes its other mark. The test of "the same spans" is the
// look of every visible character: the set of spans around it.
// Pure: loaded by node for its unit tests.
import { scan_inline } from "./inline.js";

const BLANK = /^[\s\u00a0]$/u;

// {left, right}: the markup before and after a markup offset.
export function split_markup(markup, offset) {
  const chain = open_at(scan_inline(markup), offset);
  const all = looks(markup);
  const want_left = all.filter((c) => c.at < offset);
  const want_right = all.filter((c) => c.at >= offset);
  const head = markup.slice(0, offset);
  const tail = markup.slice(offset);
  // A span with nothing visible on one side of the cut goes from that side.
  const shows = (list, from, to) => list.some((c) => c.at >= from && c.at < to && c.spans !== "");
  const on_left = chain.filter((span) => shows(want_left, span.inner, offset));
  const on_right = chain.filter((span) => shows(want_right, offset, inner_end(span)));
  // White space at the cut stands outside the marks, but not outside inline code (where it is
  // code) and not where no span is cut.
  const movable = chain.length && chain.every((s) => s.type !== "code");
  const ems = chain.filter((s) => s.type === "em");
  // Each side takes the first choice of emphasis marks that reads back as it looked.
  let left = null;
  for (const marks of mark_choices(ems)) {
    let text = with_marks(head, marks, (span) => span.from);
    for (const span of chain.filter((s) => !on_left.includes(s)).reverse()) text = text.slice(0, span.from) + text.slice(span.inner);
    const trailing = movable ? text.match(/[\s\u00a0]+$/u)?.[0] ?? "" : "";
    const closes = on_left.map((span) => close_of(span, marks.get(span) ?? span.mark)).reverse().join("");
    const candidate = text.slice(0, text.length - trailing.length) + closes + trailing;
    if (same_looks(looks(candidate), want_left)) {
      left = candidate;
      break;
    }
  }
  let right = null;
  for (const marks of mark_choices(ems)) {
    let text = with_marks(tail, marks, (span) => span.to - 1 - offset);
    for (const span of chain.filter((s) => !on_right.includes(s))) text = text.slice(0, inner_end(span) - offset) + text.slice(span.to - offset);
    const leading = movable ? text.match(/^[\s\u00a0]+/u)?.[0] ?? "" : "";
    const opens = on_right.map((span) => open_of(span, marks.get(span) ?? span.mark)).join("");
    const candidate = leading + opens + text.slice(leading.length);
    if (same_looks(looks(candidate), want_right)) {
      right = candidate;
      break;
    }
  }
  // No way found: the plain cut, as the text stands.
  if (left === null || right === null) return { left: head, right: tail };
  return { left, right };
}

// The markup of two pieces joined: the span that ends the left piece and the same span starting
// the right one become one; else the pieces side by side, emphasis at the join taking its other
// mark where its own would read otherwise.
export function join_markup(left, right) {
  const expected = [...looks(left), ...looks(right)];
  const fused = fuse(left, right);
  if (fused !== null && same_looks(looks(fused), expected)) return fused;
  const left_ems = edge_spans(scan_inline(left), left.length, "end").filter((s) => s.type === "em");
  const right_ems = edge_spans(scan_inline(right), 0, "start").filter((s) => s.type === "em");
  for (const marks_left of mark_choices(left_ems)) {
    for (const marks_right of mark_choices(right_ems)) {
      const joined = with_marks(left, marks_left, (s) => s.from, (s) => s.to - 1) + with_marks(right, marks_right, (s) => s.from, (s) => s.to - 1);
      if (same_looks(looks(joined), expected)) return joined;
    }
  }
  return left + right;
}

// The spans that end a text (or start it), outermost first.
function edge_spans(tokens, at, edge) {
  const out = [];
  let level = tokens;
  for (;;) {
    const t = edge === "end" ? level[level.length - 1] : level[0];
    if (!t || t.type === "text" || t.type === "image" || (edge === "end" ? t.to !== at : t.from !== at)) return out;
    out.push(t);
    if (t.type === "link" || t.type === "code") return out;
    level = t.children;
    at = edge === "end" ? inner_end(t) : t.inner;
  }
}

// Every choice of marks for some emphasis spans: as written first, then with others swapped
// (* for _ and back); a Map from span to mark.
function* mark_choices(ems) {
  const n = Math.min(ems.length, 4);
  for (let k = 0; k < 1 << n; k++) {
    const marks = new Map();
    ems.slice(0, n).forEach((span, i) => marks.set(span, k & (1 << i) ? (span.mark === "*" ? "_" : "*") : span.mark));
    yield marks;
  }
}

// The text with the mark of each emphasis span written at the given places (those inside the
// text) as chosen.
function with_marks(text, marks, ...places) {
  const chars = [...text.split("")];
  for (const [span, mark] of marks) {
    for (const place of places) {
      const at = place(span);
      if (at >= 0 && at < chars.length && (chars[at] === "*" || chars[at] === "_")) chars[at] = mark;
    }
  }
  return chars.join("");
}

function fuse(left, right) {
  const a = edge_spans(scan_inline(left), left.length, "end")[0];
  const b = edge_spans(scan_inline(right), 0, "start")[0];
  if (!a || !b || a.type !== b.type || a.type === "code") return null;
  if (a.type === "link" && a.href !== b.href) return null;
  // Emphasis of both marks joins under the left one's.
  if (a.type === "em" && a.mark !== b.mark) right = with_marks(right, new Map([[b, a.mark]]), (s) => s.from, (s) => s.to - 1);
  const inner_left = left.slice(a.inner, inner_end(a));
  const inner_right = right.slice(b.inner, inner_end(b));
  // Link text is bracket text of its own: its pieces join as they are written.
  const inner = a.type === "link" ? inner_left + inner_right : join_markup(inner_left, inner_right);
  return left.slice(0, a.inner) + inner + left.slice(inner_end(a), a.to) + right.slice(b.to);
}

// The spans that hold an offset inside their text, outermost first. A strong span written as
// "***" holds its emphasis at the same place; link text counts in its own (unescaped) text, so
// the cut goes no deeper than the link.
function open_at(tokens, offset) {
  const chain = [];
  let level = tokens;
  for (;;) {
    const t = level.find((t) => t.type !== "text" && t.type !== "image" && t.inner !== undefined && offset >= t.inner && offset <= inner_end(t) && t.from < offset && offset < t.to);
    if (!t) return chain;
    chain.push(t);
    if (t.type === "link" || t.type === "code") return chain;
    level = t.children;
  }
}

function inner_end(t) {
  if (t.type === "strong") return t.to - 2;
  if (t.type === "em" || t.type === "code") return t.to - 1;
  return t.to - 3 - t.href.length;
}

function open_of(span, mark) {
  if (span.type === "strong") return "**";
  if (span.type === "em") return mark;
  if (span.type === "code") return "`";
  return "[";
}

function close_of(span, mark) {
  if (span.type === "link") return "](" + span.href + ")";
  return open_of(span, mark);
}

// The look of every visible character: [{at, ch, spans}], at being its markup offset where the
// text is the markup's own (link text counts in its own text), spans the sorted names of the
// spans around it ("" for white space, whose look does not show).
export function looks(markup) {
  const out = [];
  const push = (text, start, names, at) => {
    for (let i = 0; i < text.length; i++) {
      const wide = text.codePointAt(i) > 0xffff;
      const ch = wide ? text.slice(i, i + 2) : text[i];
      out.push({ at: at(start + i), ch, spans: BLANK.test(ch) && !names.includes("code") ? "" : [...names].sort().join(" ") });
      if (wide) i++;
    }
  };
  const visit = (tokens, around, at) => {
    for (const t of tokens) {
      if (t.type === "text") push(t.text, t.from, around, at);
      else if (t.type === "code") push(t.text, t.inner, [...around, "code"], at);
      else if (t.type === "image") out.push({ at: at(t.from), ch: "\u{fffc}" + t.src, spans: [...around].sort().join(" ") });
      else if (t.type === "link") {
        // Link text is tokenized unescaped: its places map back to the bracket text as written.
        const map = raw_places(t.raw);
        visit(t.children, [...around, "link " + t.href], (u) => at(t.inner + map[Math.min(u, map.length - 1)]));
      } else visit(t.children, [...around, t.type], at);
    }
  };
  visit(scan_inline(markup), [], (x) => x);
  return out;
}

// For each place in the unescaped bracket text, its place in the text as written.
export function raw_places(raw) {
  const map = [];
  for (let i = 0; i < raw.length; i++) {
    map.push(i);
    if (raw[i] === "\\" && i + 1 < raw.length && raw[i + 1] !== "\n" && raw[i + 1] !== "\r") i++;
  }
  map.push(raw.length);
  return map;
}

function same_looks(a, b) {
  return a.length === b.length && a.every((c, i) => c.ch === b[i].ch && c.spans === b[i].spans);
}
