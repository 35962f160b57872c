// Paste into a rich field: the page's own blocks, HTML (from Word or a web page) or plain text,
// always cleaned into blocks of the model first. Into a paragraph several blocks go in at the
// caret; into a list item's line paragraphs and lists become items of its list; into any other
// field only one line of text.
import { plain_text, tokenize_inline } from "./inline.js";
import { replace_range, enclosing, split_at } from "./inline_dom.js";
import { clean_html, clean_text, blocks_to_text, BLOCKS_MIME } from "./paste.js";
import { paste_into_paragraph, paste_into_item } from "./block_ops.js";

const LINE_TYPES = ["paragraph", "heading", "list"];

export const PASTE_METHODS = {
  on_paste(e) {
    const data = e.clipboardData;
    if (!data) return;
    if (this.selection.active()) return this.selection.on_paste(e);
    const field = this.field_of(e.target);
    if (!field || !field.el.classList.contains("rt")) return;
    e.preventDefault();
    const blocks = pasted_blocks(data);
    if (!blocks.length) return;
    const range = this.range_in(field.el);
    if (!range) return;
    const single = blocks.length === 1 && blocks[0].type === "paragraph";
    if (!single && field.key === "text" && this.block_of(field)?.type === "paragraph") {
      return this.paste_split(field, range, (all, left, right) => paste_into_paragraph(all, field.id, left, right, blocks));
    }
    if (!single && field.key.startsWith("item:") && blocks.every((b) => LINE_TYPES.includes(b.type))) {
      return this.paste_split(field, range, (all, left, right) => paste_into_item(all, field.id, field.key, left, right, blocks));
    }
    // Into a field of its own: one line of text (markup only where no span would be cut).
    const text = blocks.map((b) => (b.type === "paragraph" || b.type === "heading" ? b.text : blocks_to_text([b]))).join(" ");
    const inside_span = enclosing(field.el, range.startContainer, ["STRONG", "B", "EM", "I", "CODE", "A"]);
    if (inside_span || !single) return this.type_into(field, range, plain_text(tokenize_inline(text)));
    const before = this.caret();
    const { markup, offset } = replace_range(field.el, range, "");
    const next = markup.slice(0, offset) + text + markup.slice(offset);
    this.redraw_field(field, next.replace(/[\r\n]+/g, " "), offset + text.length, before);
  },

  // Blocks pasted into a field cut in two at the caret: operation(blocks, left, right) gives the
  // new blocks and where the caret goes.
  paste_split(field, range, operation) {
    const before = this.caret();
    const { left, right } = split_at(field.el, range);
    const result = operation(this.state.blocks, left, right);
    if (!result) return this.patch_field(field);
    this.set_blocks(result.blocks, { caret: before, after: result.focus });
    this.patch_field(field);
    if (result.focus) this.place(result.focus);
  },
};

// What the clipboard holds, as blocks: the page's own blocks as they were copied, else cleaned
// HTML, else plain text split at empty lines.
function pasted_blocks(data) {
  const own = data.getData(BLOCKS_MIME);
  if (own) {
    try {
      const blocks = JSON.parse(own);
      if (Array.isArray(blocks)) return blocks;
    } catch {
      // Not ours after all: read the other forms.
    }
  }
  const html = data.getData("text/html");
  return html ? clean_html(html) : clean_text(data.getData("text/plain"));
}
