// Markdown habits while typing: at the start of a paragraph "## " and "### " make a heading,
// "- " (or "* ") and "1. " a list, "> " or "!!! " a note, three backticks a code block. The
// text after the caret goes into the new block. The conversion is a step of its own: undo gives
// back the paragraph with the characters as typed. "---" and anything else stay text.
import { id_of, new_block, container_of } from "./model.js";
import { fits_in } from "./block_ops.js";
import { plain_text, tokenize_inline } from "./inline.js";

const RULES = [
  { typed: /^#{1,2} $/, make: (rest) => new_block("heading", { level: 2, text: rest }) },
  { typed: /^### $/, make: (rest) => new_block("heading", { level: 3, text: rest }) },
  { typed: /^[-*+] $/, make: (rest) => new_block("list", { ordered: false, text: rest }) },
  { typed: /^\d{1,3}[.)] $/, make: (rest) => new_block("list", { ordered: true, text: rest }) },
  { typed: /^(>|!!!) $/, make: (rest) => new_block("callout", { kind: "note", text: rest }) },
  { typed: /^```$/, make: (rest) => new_block("code", { text: plain_text(tokenize_inline(rest)) }) },
];

export const SHORTCUT_METHODS = {
  // After text was typed into a field: the paragraph becomes another block when the markup
  // before the caret is one of the shortcuts. True when it did.
  markdown_shortcut(field, typed) {
    if (typed !== " " && typed !== "`") return false;
    if (field.key !== "text") return false;
    const path = this.places.get(field.id);
    const block = this.block_of(field);
    if (!path || block?.type !== "paragraph") return false;
    const caret = this.caret();
    if (!caret || typeof caret.offset !== "number") return false;
    const markup = block.text ?? "";
    const before = markup.slice(0, caret.offset);
    const rule = RULES.find((r) => r.typed.test(before));
    if (!rule) return false;
    const made = rule.make(markup.slice(caret.offset));
    if (!fits_in(container_of(path), made)) return false;
    this.history.cut();
    this.replace_block(field.id, made);
    const target = made.type === "list" ? { id: id_of(made), key: `item:${id_of(made.items[0])}`, offset: "start" } : { id: id_of(made), key: made.type === "code" ? "code" : "", offset: "start" };
    this.place(target);
    return true;
  },
};
