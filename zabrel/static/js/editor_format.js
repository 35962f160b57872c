// Inline formatting of a rich field: strong, emphasis and inline code from the toolbar or Ctrl+B,
// Ctrl+I, Ctrl+E, and links from Ctrl+K. Each change is made on the field's markup and the field
// is drawn again from it, with the selection put back by markup offset.
import { read_markup, enclosing, element_range, mark_link } from "./inline_dom.js";
import { scan_inline, plain_text, tokenize_inline, escape_brackets, unescape_brackets, read_link_at, safe_target } from "./inline.js";

const FORMATS = {
  strong: { tags: ["STRONG", "B"], open: "**", close: "**" },
  em: { tags: ["EM", "I"], open: "*", close: "*" },
  code: { tags: ["CODE"], open: "`", close: "`" },
};

export const FORMAT_METHODS = {
  format(kind) {
    const field = this.field_of(document.activeElement);
    if (!field || !field.el.classList.contains("rt")) return;
    const range = this.range_in(field.el);
    if (!range) return;
    const format = FORMATS[kind];
    const before = this.caret();
    const { markup, offsets } = read_markup(field.el, [
      { node: range.startContainer, offset: range.startOffset },
      { node: range.endContainer, offset: range.endOffset },
    ]);
    let [a, b] = offsets;
    const open = enclosing(field.el, range.startContainer, format.tags);
    const close = enclosing(field.el, range.endContainer, format.tags);
    const keep_caret = (pending) => {
      const sel = getSelection();
      this.pending = { ...pending, el: field.el, node: sel.focusNode, offset: sel.focusOffset };
    };
    if (open && open === close) {
      const [from, to] = element_range(field.el, open);
      if (range.collapsed && a === to - format.close.length) {
        // At the end of a span of this kind: what is typed next goes after it, without the format.
        return keep_caret({ at: to, open: "", close: "" });
      }
      // Inside a span of this kind: the span goes, its text stays.
      const inner = markup.slice(from + format.open.length, to - format.close.length);
      const next = markup.slice(0, from) + inner + markup.slice(to);
      const shift = (m) => Math.max(from, Math.min(from + inner.length, m - format.open.length));
      this.redraw_field(field, next, shift(a), before, range.collapsed ? null : shift(b));
      return;
    }
    if (range.collapsed) {
      // Nothing selected: what is typed next gets the format (pressed again: it does not).
      if (this.pending?.open === format.open) this.pending = null;
      else keep_caret({ at: a, open: format.open, close: format.close });
      return;
    }
    [a, b] = whole_spans(field.el, range, markup, a, b);
    while (a < b && /\s/.test(markup[a])) a++;
    while (b > a && /\s/.test(markup[b - 1])) b--;
    if (a >= b) return;
    let inner = markup.slice(a, b);
    if (kind === "code") {
      inner = plain_text(tokenize_inline(inner));
      if (inner.includes("`")) {
        this.hooks.notify?.("В коде внутри строки не может быть обратного апострофа (`)");
        return;
      }
    }
    let next = markup.slice(0, a) + format.open + inner + format.close + markup.slice(b);
    if (kind === "em" && !has_span(next, "em", a)) {
      const alternative = markup.slice(0, a) + "_" + inner + "_" + markup.slice(b);
      if (has_span(alternative, "em", a)) next = alternative;
    }
    this.redraw_field(field, next, a + format.open.length, before, a + format.open.length + inner.length);
  },

  // Ctrl+K: the link at the caret gets a new address (or goes, its text staying), or the
  // selection becomes a link; with nothing selected the link's text is the title of the page
  // chosen, or its address. ask_link(href, existing) resolves {href, text} or null.
  async edit_link(field) {
    const range = this.range_in(field.el);
    if (!range) return;
    const before = this.caret();
    const { markup, offsets } = read_markup(field.el, [
      { node: range.startContainer, offset: range.startOffset },
      { node: range.endContainer, offset: range.endOffset },
    ]);
    const link = enclosing(field.el, range.startContainer, ["A"]);
    if (link) {
      const [from, to] = element_range(field.el, link);
      const answer = await this.hooks.ask_link?.(link.dataset.href ?? "", true);
      if (!answer) return this.place(before);
      // The link's markup is "[" + bracket text + "](" + address + ")".
      const inner_raw = markup.slice(from + 1, to - 3 - (link.dataset.href ?? "").length);
      const next = answer.href === "" ? markup.slice(0, from) + unescape_brackets(inner_raw) + markup.slice(to) : markup.slice(0, from) + "[" + inner_raw + "](" + safe_target(answer.href) + ")" + markup.slice(to);
      this.redraw_field(this.field_of(field.el), next, Math.min(offsets[1], next.length), before);
      return;
    }
    let [a, b] = whole_spans(field.el, range, markup, offsets[0], offsets[1]);
    const answer = await this.hooks.ask_link?.("", false);
    if (!answer?.href) return this.place(before);
    const href = answer.href;
    let inner = markup.slice(a, b);
    if (inner === "") inner = escape_brackets(answer.text || href);
    const plain_link = read_link_at("[" + inner + "](x)", 0);
    const raw = plain_link && plain_link.text === inner && plain_link.end === inner.length + 5 ? inner : escape_brackets(inner);
    const target = safe_target(href);
    const next = markup.slice(0, a) + "[" + raw + "](" + target + ")" + markup.slice(b);
    this.redraw_field(this.field_of(field.el), next, a + raw.length + target.length + 4, before);
  },

  // Ctrl+click (Cmd+click) on a link follows it.
  on_link_click(e) {
    if (!(e.ctrlKey || e.metaKey)) return;
    const a = e.target.closest?.(".rt a");
    if (!a || !this.root.contains(a)) return;
    e.preventDefault();
    this.hooks.open_link?.(a.dataset.href ?? "");
  },

  // Marks the links that lead nowhere again (the index of pages has changed).
  mark_links() {
    for (const a of this.root.querySelectorAll(".rt a")) mark_link(a);
  },
};

// Moves selection ends that lie inside a span which does not hold the other end to the edge of
// that span, so that new marks nest with the old ones.
function whole_spans(field, range, markup, a, b) {
  for (let n = range.startContainer; n && n !== field; n = n.parentNode) {
    if (n.nodeType === Node.ELEMENT_NODE && !n.contains(range.endContainer)) a = Math.min(a, element_range(field, n)[0]);
  }
  for (let n = range.endContainer; n && n !== field; n = n.parentNode) {
    if (n.nodeType === Node.ELEMENT_NODE && !n.contains(range.startContainer)) b = Math.max(b, element_range(field, n)[1]);
  }
  return [a, b];
}

// True when the markup has a span of the type starting at a markup offset.
function has_span(markup, type, at) {
  const visit = (tokens) => tokens.some((t) => (t.type === type && t.from === at) || (t.children && t.type !== "link" && visit(t.children)));
  return visit(scan_inline(markup));
}
