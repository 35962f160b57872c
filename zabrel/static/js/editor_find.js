// Finding places in the page: its first block (where the caret goes when a page opens), a
// heading (where a link with an anchor leads) and a text the writer searched for, which is
// shown selected. Letter case and ё do not matter in the search, as on the server.
import { id_of, walk_blocks } from "./model.js";
import { plain_text, tokenize_inline } from "./inline.js";

export const FIND_METHODS = {
  // The caret at the start of the page's first block, the page scrolled to its top.
  focus_start() {
    const first = this.state.blocks[0];
    if (!first) return this.empty_el.focus({ preventScroll: true });
    this.place({ id: id_of(first), key: first.type === "code" ? "code" : "", offset: "start" }, null, { scroll: false });
  },

  // The caret at the start of the first heading with this text, scrolled to the top of the
  // view. False when the page has no such heading.
  show_heading(text) {
    let found = null;
    walk_blocks(this.state.blocks, (block) => {
      if (!found && block.type === "heading" && plain_text(tokenize_inline(block.text ?? "")).trim() === text.trim()) found = block;
    });
    if (!found) return false;
    this.place({ id: id_of(found), key: "text", offset: "start" }, null, { scroll: false });
    this.field_el(id_of(found), "text")?.scrollIntoView({ block: "start" });
    return true;
  },

  // Selects the first place where the page's text shows the text (the title and the summary,
  // which stand in view above, only when the text shows nowhere else), and scrolls it into view.
  // False when the page does not show it.
  select_text(query) {
    const needle = fold(query.trim());
    if (!needle) return false;
    this.finish_drawing();
    const fields = [...this.blocks_el.querySelectorAll(".rt, textarea.fld, input.fld"), this.summary, this.title];
    for (const el of fields) {
      if (el.classList.contains("rt")) {
        const at = fold(el.textContent).indexOf(needle);
        if (at < 0) continue;
        el.focus({ preventScroll: true });
        const range = text_range(el, at, at + needle.length);
        getSelection().setBaseAndExtent(range.startContainer, range.startOffset, range.endContainer, range.endOffset);
        el.scrollIntoView({ block: "center" });
        return true;
      }
      const at = fold(el.value).indexOf(needle);
      if (at < 0) continue;
      el.focus({ preventScroll: true });
      el.setSelectionRange(at, at + needle.length);
      el.scrollIntoView({ block: "center" });
      return true;
    }
    return false;
  },
};

// Lower case with ё as е, one UTF-16 unit for one, so that places in the folded text are places
// in the text.
export function fold(text) {
  let out = "";
  for (const c of String(text ?? "")) {
    const lower = c.toLowerCase();
    const same = lower.length === c.length ? lower : c;
    out += same === "ё" ? "е" : same;
  }
  return out;
}

// The DOM range of the visible text from one place to another inside an element.
function text_range(el, from, to) {
  const range = document.createRange();
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let seen = 0;
  let started = false;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const end = seen + node.data.length;
    if (!started && from <= end) {
      range.setStart(node, from - seen);
      started = true;
    }
    if (started && to <= end) {
      range.setEnd(node, to - seen);
      return range;
    }
    seen = end;
  }
  range.selectNodeContents(el);
  return range;
}
