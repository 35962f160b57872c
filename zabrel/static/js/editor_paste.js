// Paste into a rich field: the page's own blocks, HTML (from Word or a web page) or plain text,
// always cleaned into blocks of the model first. Into a paragraph several blocks go in at the
// caret; into any other field only one line of text.
import { id_of, get_at, container_of, index_of, insert_blocks, remove_blocks, new_block, with_members } from "./model.js";
import { plain_text, tokenize_inline } from "./inline.js";
import { read_markup, replace_range, enclosing } from "./inline_dom.js";
import { clean_html, clean_text, blocks_to_text, BLOCKS_MIME } from "./paste.js";

export const PASTE_METHODS = {
  on_paste(e) {
    const data = e.clipboardData;
    if (!data) return;
    if (this.selection.active()) return this.selection.on_paste(e);
    const field = this.field_of(e.target);
    if (!field || !field.el.classList.contains("rt")) return;
    e.preventDefault();
    let blocks = null;
    const own = data.getData(BLOCKS_MIME);
    if (own) {
      try {
        blocks = JSON.parse(own);
      } catch {
        blocks = null;
      }
    }
    if (!blocks) {
      const html = data.getData("text/html");
      blocks = html ? clean_html(html) : clean_text(data.getData("text/plain"));
    }
    if (!blocks.length) return;
    const range = this.range_in(field.el);
    if (!range) return;
    const single = blocks.length === 1 && blocks[0].type === "paragraph";
    if (single || field.key !== "text" || this.block_of(field)?.type !== "paragraph") {
      // Into a field of its own: one line of text (markup only where no span would be cut).
      const text = blocks.map((b) => (b.type === "paragraph" || b.type === "heading" ? b.text : blocks_to_text([b]))).join(" ");
      const inside_span = enclosing(field.el, range.startContainer, ["STRONG", "B", "EM", "I", "CODE", "A"]);
      if (inside_span || !single) return this.type_into(field, range, plain_text(tokenize_inline(text)));
      const before = this.caret();
      const { markup, offset } = replace_range(field.el, range, "");
      const next = markup.slice(0, offset) + text + markup.slice(offset);
      this.redraw_field(field, next.replace(/[\r\n]+/g, " "), offset + text.length, before);
      return;
    }
    this.paste_blocks_at(field, range, blocks);
  },

  // Several blocks pasted into a paragraph: the paragraph splits at the caret and the blocks go
  // between its two halves; an empty half goes.
  paste_blocks_at(field, range, pasted) {
    const before = this.caret();
    if (!range.collapsed) range.deleteContents();
    const tail = document.createRange();
    tail.setStart(range.startContainer, range.startOffset);
    tail.setEnd(field.el, field.el.childNodes.length);
    const holder = document.createElement("div");
    holder.appendChild(tail.extractContents());
    const left = read_markup(field.el).markup;
    const right = read_markup(holder).markup;
    field.el._markup = null;
    const path = this.places.get(field.id);
    const block = get_at(this.state.blocks, path);
    const replacement = [];
    if (left) replacement.push(with_members(block, { text: left }));
    replacement.push(...pasted);
    if (right) replacement.push(new_block("paragraph", { text: right }));
    let blocks = remove_blocks(this.state.blocks, container_of(path), index_of(path));
    blocks = insert_blocks(blocks, container_of(path), index_of(path), replacement);
    const last = pasted[pasted.length - 1];
    this.set_blocks(blocks, { caret: before });
    this.place({ id: id_of(last), key: "", offset: "end" });
  },
};
