// Inline markup shown as editable rich text, and read back. Each element keeps what it needs to
// give back exactly its own markup: emphasis its mark (* or _), links and images their bracket
// text as written. Reading an untouched field therefore gives back exactly the text it showed.
// Reading also reports where given caret points fall in the markup, and the caret is put back by
// markup offset after a field is drawn again, so that the field always shows what the server's
// tokenizer makes of the text.
import { scan_inline, unescape_brackets, escape_brackets } from "./inline.js";
import { split_markup, raw_places } from "./inline_edit.js";

// The address of a project image as the page loads it (set by the application for its window).
let image_url = (src) => "/" + src;
export function set_image_url(fn) {
  image_url = fn;
}

// What is wrong with a link's address ("" when nothing), set by the application: such a link is
// marked in the text and says why on hover.
let link_problem = () => "";
export function set_link_problem(fn) {
  link_problem = fn;
}

export function mark_link(a) {
  const problem = link_problem(a.dataset.href ?? "");
  a.classList.toggle("broken", !!problem);
  a.title = problem ? `${a.dataset.href} — ${problem}` : (a.dataset.href ?? "") + " (Ctrl+щелчок — перейти)";
}

export function render_tokens(tokens, into) {
  for (const t of tokens) into.appendChild(render_token(t));
  return into;
}

function render_token(t) {
  switch (t.type) {
    case "text":
      return document.createTextNode(t.text);
    case "strong":
      return render_tokens(t.children, document.createElement("strong"));
    case "em": {
      const el = render_tokens(t.children, document.createElement("em"));
      el.dataset.mark = t.mark;
      return el;
    }
    case "code": {
      const el = document.createElement("code");
      if (t.text) el.textContent = t.text;
      return el;
    }
    case "link": {
      const el = render_tokens(t.children, document.createElement("a"));
      el.dataset.href = t.href;
      el.dataset.raw = t.raw;
      mark_link(el);
      return el;
    }
    case "image": {
      const el = document.createElement("img");
      el.className = "inline-image";
      el.dataset.src = t.src;
      el.dataset.raw = t.raw;
      el.alt = t.alt;
      el.src = image_url(t.src);
      el.contentEditable = "false";
      return el;
    }
  }
  return document.createTextNode("");
}

// Draws a field's markup into the element.
export function render_markup(el, markup) {
  el.replaceChildren(render_tokens(scan_inline(markup), document.createDocumentFragment()));
  el._markup = markup;
}

// Reads an element back: {text, segments, gaps}. A segment is a text node with the markup offset
// of each of its caret places; a gap is a caret place between the children of an element.
function read(el) {
  let text = "";
  const segments = [];
  const gaps = [];
  const append = (part) => {
    for (const s of part.segments) segments.push({ node: s.node, map: s.map.map((m) => m + text.length) });
    for (const g of part.gaps) gaps.push({ ...g, off: g.off + text.length });
    text += part.text;
  };
  const literal = (s) => {
    text += s;
  };
  const children = el.childNodes;
  for (let k = 0; k <= children.length; k++) {
    gaps.push({ node: el, index: k, off: text.length });
    if (k === children.length) break;
    const child = children[k];
    if (child.nodeType === Node.TEXT_NODE) {
      const value = child.data;
      const base = text.length;
      segments.push({ node: child, map: Array.from({ length: value.length + 1 }, (_, i) => base + i) });
      text += value;
      continue;
    }
    if (child.nodeType !== Node.ELEMENT_NODE) continue;
    switch (child.tagName) {
      case "STRONG":
      case "B":
        literal("**");
        append(read(child));
        literal("**");
        break;
      case "EM":
      case "I": {
        const mark = child.dataset.mark === "_" ? "_" : "*";
        literal(mark);
        append(read(child));
        literal(mark);
        break;
      }
      case "CODE": {
        literal("`");
        append(read(child));
        literal("`");
        break;
      }
      case "A": {
        literal("[");
        append(link_text(child));
        literal("](" + (child.dataset.href ?? "") + ")");
        break;
      }
      case "IMG":
        literal("![" + (child.dataset.raw ?? escape_brackets(child.alt ?? "")) + "](" + (child.dataset.src ?? "") + ")");
        break;
      case "BR":
        break;
      default:
        append(read(child));
    }
  }
  return { text, segments, gaps };
}

// The bracket text of a link: as it was written when its meaning is unchanged, otherwise the
// new text with backslashes and brackets escaped. Caret places move with the escapes.
function link_text(a) {
  const inner = read(a);
  const raw = a.dataset.raw;
  let out;
  let map;
  if (raw !== undefined && unescape_brackets(raw) === inner.text) {
    out = raw;
    map = raw_places(raw);
  } else {
    out = escape_brackets(inner.text);
    map = [];
    let extra = 0;
    for (let i = 0; i <= inner.text.length; i++) {
      map.push(i + extra);
      if (i < inner.text.length && /[\\[\]]/.test(inner.text[i])) extra++;
    }
  }
  const at = (m) => map[Math.min(m, map.length - 1)];
  return {
    text: out,
    segments: inner.segments.map((s) => ({ node: s.node, map: s.map.map(at) })),
    gaps: inner.gaps.map((g) => ({ ...g, off: at(g.off) })),
  };
}

// The markup of an element, and the markup offset of each given DOM point ({node, offset}).
export function read_markup(el, points = []) {
  const result = read(el);
  const offsets = points.map((p) => point_offset(result, p));
  return { markup: result.text, offsets };
}

function point_offset(result, point) {
  if (!point) return null;
  for (const s of result.segments) if (s.node === point.node) return s.map[Math.min(point.offset, s.map.length - 1)];
  for (const g of result.gaps) if (g.node === point.node && g.index === point.offset) return g.off;
  // A point inside an element that gives no caret places (an image): the end of the markup.
  return result.text.length;
}

// The DOM point that shows markup offset m: a place in a text node when one holds it (the
// earliest at a boundary, so typing goes on in the style before the caret), else the nearest.
export function locate(el, m, prefer_later = false) {
  const result = read(el);
  let exact = null;
  let near = null;
  let near_distance = Infinity;
  for (const s of result.segments) {
    const first = s.map[0];
    const last = s.map[s.map.length - 1];
    if (m >= first && m <= last) {
      let k = 0;
      while (k + 1 < s.map.length && s.map[k + 1] <= m) k++;
      const here = { node: s.node, offset: k };
      if (m > first && m < last) return here;
      if (!exact || prefer_later) exact = here;
      continue;
    }
    const distance = m < first ? first - m : m - last;
    if (distance < near_distance) {
      near = { node: s.node, offset: m < first ? 0 : s.map.length - 1 };
      near_distance = distance;
    }
  }
  if (exact) return exact;
  // Right after a span with nothing behind it: the place after the span, so that typing goes
  // on outside it.
  const gap_here = result.gaps.find((g) => g.off === m && g.node.childNodes[g.index - 1]?.nodeType === Node.ELEMENT_NODE);
  if (gap_here) return { node: gap_here.node, offset: gap_here.index };
  if (near) return near;
  let gap = null;
  for (const g of result.gaps) if (!gap || Math.abs(g.off - m) < Math.abs(gap.off - m)) gap = g;
  return gap ? { node: gap.node, offset: gap.index } : { node: el, offset: 0 };
}

// The text the writer sees (what a search or a title shows).
export function visible_text(el) {
  return el.textContent;
}

// Replaces a DOM range of a field with plain text, keeping the formatting around it: a range
// that starts inside bold text is replaced by bold text. Spans emptied by the edit go, spans
// that were empty before (written as such in the file) stay. Returns the markup and the offset
// of the caret after the inserted text.
export function replace_range(field, range, text) {
  const kept = new Set(field.querySelectorAll("strong,em,b,i,code,a"));
  for (const el of kept) if (el.textContent !== "" || el.querySelector("img")) kept.delete(el);
  if (!range.collapsed) range.deleteContents();
  let caret = { node: range.startContainer, offset: range.startOffset };
  if (!field.contains(caret.node)) caret = { node: field, offset: field.childNodes.length };
  if (text) caret = insert_text(caret, text);
  for (const el of field.querySelectorAll("strong,em,b,i,code,a")) {
    if (kept.has(el) || el.textContent !== "" || el.querySelector("img")) continue;
    if (el.contains(caret.node)) caret = { node: el.parentNode, offset: Array.prototype.indexOf.call(el.parentNode.childNodes, el) };
    el.remove();
  }
  const { markup, offsets } = read_markup(field, [caret]);
  return { markup, offset: offsets[0] ?? markup.length };
}

function insert_text(point, text) {
  let { node, offset } = point;
  if (node.nodeType === Node.TEXT_NODE) {
    node.insertData(offset, text);
    return { node, offset: offset + text.length };
  }
  if (node.nodeType === Node.ELEMENT_NODE && node.tagName === "IMG") {
    offset = Array.prototype.indexOf.call(node.parentNode.childNodes, node) + 1;
    node = node.parentNode;
  }
  const before = node.childNodes[offset - 1];
  if (before && before.nodeType === Node.TEXT_NODE) {
    const at = before.data.length;
    before.appendData(text);
    return { node: before, offset: at + text.length };
  }
  const after = node.childNodes[offset];
  if (after && after.nodeType === Node.TEXT_NODE) {
    after.insertData(0, text);
    return { node: after, offset: text.length };
  }
  const created = document.createTextNode(text);
  node.insertBefore(created, after ?? null);
  return { node: created, offset: text.length };
}

// The inline element of a kind (STRONG, EM, CODE, A) around a DOM point inside a field.
export function enclosing(field, node, tags) {
  for (let n = node; n && n !== field; n = n.parentNode) if (n.nodeType === Node.ELEMENT_NODE && tags.includes(n.tagName)) return n;
  return null;
}

// The markup range [from, to) an inline element covers inside a field, markers included.
export function element_range(field, el) {
  const parent = el.parentNode;
  const index = Array.prototype.indexOf.call(parent.childNodes, el);
  const { offsets } = read_markup(field, [
    { node: parent, offset: index },
    { node: parent, offset: index + 1 },
  ]);
  return [offsets[0], offsets[1]];
}

// Cuts a field in two at a range (the selected text goes): returns the markup before and after
// it, each reading back as the spans the writer saw on it. The field must then be drawn again
// from the model.
export function split_at(el, range) {
  let markup;
  let offset;
  if (!range.collapsed) ({ markup, offset } = replace_range(el, range, ""));
  else {
    const read = read_markup(el, [{ node: range.startContainer, offset: range.startOffset }]);
    markup = read.markup;
    offset = read.offsets[0] ?? markup.length;
  }
  el._markup = null;
  return split_markup(markup, offset);
}
