// The page editor: holds the page state (title, summary, blocks), draws it, and turns what the
// writer does into new states. Text arrives as beforeinput and is applied to the model by the
// page itself (composition excepted, which the browser must draw; it is read back when it ends),
// so the field always shows what the server will make of the markup, and the page's own history
// can undo any step.
import { History } from "./history.js";
import { id_of, places, get_at, set_at, container_of, index_of, insert_blocks, remove_blocks, move_blocks, new_block, with_members, carry, item_ordered, item_with_kind, list_with_kind, table_add_column, table_remove_column, table_add_row, table_remove_row, table_align, column_count, ITEM_ORDER } from "./model.js";
import { field_value, set_field, update_block, split, merge_back, merge_forward, indent_item, move, move_to } from "./block_ops.js";
import { render_markup, read_markup, locate, replace_range, enclosing, element_range } from "./inline_dom.js";
import { scan_inline, plain_text, tokenize_inline, escape_brackets, unescape_brackets, read_link_at, safe_target } from "./inline.js";
import { patch_container, fit_lines } from "./block_views.js";
import { open_block_menu } from "./block_menu.js";
import { clean_html, clean_text, blocks_to_text } from "./paste.js";
import { BlockSelection } from "./block_selection.js";

const FORMATS = {
  strong: { tags: ["STRONG", "B"], open: "**", close: "**" },
  em: { tags: ["EM", "I"], open: "*", close: "*" },
  code: { tags: ["CODE"], open: "`", close: "`" },
};

export const BLOCKS_MIME = "application/x-zabrel-blocks";

export class Editor {
  // hooks: changed(state), pick_images() → Promise<image entries>, ask_link(href) → Promise<text|null>,
  // notify(message), save_now().
  constructor(root, hooks) {
    this.root = root;
    this.hooks = hooks;
    this.title = root.querySelector(".page-title");
    this.summary = root.querySelector(".page-summary");
    this.blocks_el = root.querySelector(".blocks.page");
    this.empty_el = root.querySelector(".empty-start");
    this.state = { title: "", summary: "", blocks: [] };
    this.places = new Map();
    this.history = new History(this.state);
    this.pending = null;
    this.composing = false;
    this.selection = new BlockSelection(this);
    this.bind();
  }

  // ---- State -------------------------------------------------------------------------------------

  load(page) {
    this.state = { title: page.title ?? "", summary: page.summary ?? "", blocks: page.blocks ?? [] };
    this.history.reset(this.state);
    this.selection.clear();
    this.blocks_el.replaceChildren();
    this.draw();
  }

  blocks() {
    return this.state.blocks;
  }

  // Sets a new state, records it for undo and draws what changed. caret: where the caret stood
  // before (restored by undo); after: where it goes now.
  commit(state, { group = null, caret = null, after = null, draw = true } = {}) {
    if (state === this.state) return;
    this.state = state;
    this.history.record(state, { group, caret: caret ?? this.caret(), after });
    if (draw) this.draw();
    else this.places = places(this.state.blocks);
    this.hooks.changed?.(this.state);
  }

  set_blocks(blocks, options = {}) {
    if (blocks === this.state.blocks) return;
    this.commit({ ...this.state, blocks }, options);
  }

  draw() {
    this.places = places(this.state.blocks);
    patch_container(this.blocks_el, this.state.blocks);
    if (this.title.value !== this.state.title) this.title.value = this.state.title;
    if (this.summary.value !== this.state.summary) this.summary.value = this.state.summary;
    this.empty_el.hidden = this.state.blocks.length > 0;
    this.selection.redraw();
  }

  undo() {
    const step = this.history.undo();
    if (step) this.show_step(step);
  }

  redo() {
    const step = this.history.redo();
    if (step) this.show_step(step);
  }

  show_step(step) {
    this.state = step.state;
    this.selection.clear();
    this.draw();
    if (step.caret) this.place(step.caret);
    this.hooks.changed?.(this.state);
  }

  // ---- Fields and the caret ---------------------------------------------------------------------

  // {id, key, el} of an editable part: the block id and the field key inside it (0 and
  // "title" or "summary" for the page's header fields).
  field_of(node) {
    const el = node?.closest?.("[data-key], .page-title, .page-summary");
    if (!el || !this.root.contains(el)) return null;
    if (el === this.title) return { id: 0, key: "title", el };
    if (el === this.summary) return { id: 0, key: "summary", el };
    const blk = el.closest(".blk");
    if (!blk) return null;
    let key = el.dataset.key;
    if (key === "item") key = `item:${el.closest(".item").dataset.item}`;
    return { id: Number(blk.dataset.id), key, el };
  }

  field_el(id, key) {
    if (id === 0) return key === "summary" ? this.summary : this.title;
    const blk = this.blocks_el.querySelector(`.blk[data-id="${id}"]`);
    if (!blk) {
      // An item id: its own line.
      const item = this.blocks_el.querySelector(`.item[data-item="${id}"]`);
      return item ? item.querySelector(":scope > .item-line > .rt") : null;
    }
    const all = [...blk.querySelectorAll("[data-key]")];
    const own = all.filter((el) => el.closest(".blk") === blk);
    // A callout has no field of its own: its first (or last) inner field stands for it.
    if (!key) return own.length ? own : all;
    if (key.startsWith("item:")) {
      const item = blk.querySelector(`.item[data-item="${key.slice(5)}"]`);
      return item ? item.querySelector(":scope > .item-line > .rt") : null;
    }
    return own.find((el) => el.dataset.key === key) ?? null;
  }

  // Where the caret stands now: {id, key, offset}, or null outside the fields.
  caret() {
    const active = document.activeElement;
    const field = this.field_of(active);
    if (!field) return null;
    if (field.el.classList.contains("rt")) {
      const sel = getSelection();
      if (!sel.rangeCount || !field.el.contains(sel.focusNode)) return { id: field.id, key: field.key, offset: "end" };
      const { offsets } = read_markup(field.el, [{ node: sel.focusNode, offset: sel.focusOffset }]);
      return { id: field.id, key: field.key, offset: offsets[0] };
    }
    return { id: field.id, key: field.key, offset: field.el.selectionStart ?? 0 };
  }

  // Puts the caret into a field: offset is a markup offset, "start" or "end". An empty key
  // means the last field of the block ("end") or its first.
  place({ id, key, offset }, select_to = null) {
    let el = this.field_el(id, key);
    if (Array.isArray(el)) el = offset === "end" ? el[el.length - 1] : el[0];
    if (!el) return false;
    el.focus({ preventScroll: true });
    el.scrollIntoView?.({ block: "nearest" });
    if (el.classList.contains("rt")) {
      const length = el._markup?.length ?? read_markup(el).markup.length;
      const at = offset === "start" ? 0 : offset === "end" ? length : Math.min(offset, length);
      const point = locate(el, at);
      const sel = getSelection();
      if (select_to !== null) {
        const end = locate(el, Math.min(select_to, length), true);
        sel.setBaseAndExtent(point.node, point.offset, end.node, end.offset);
      } else sel.collapse(point.node, point.offset);
    } else if ("selectionStart" in el) {
      const length = el.value.length;
      const at = offset === "start" ? 0 : offset === "end" ? length : Math.min(offset, length);
      el.setSelectionRange(at, select_to ?? at);
    }
    return true;
  }

  // The selection as a range inside one rich field, or null.
  range_in(field) {
    const sel = getSelection();
    if (!sel.rangeCount) return null;
    const range = sel.getRangeAt(0);
    if (!field.contains(range.startContainer) || !field.contains(range.endContainer)) return null;
    return range;
  }

  // Stores a field's new markup after the field itself has been drawn.
  store_markup(field, markup, { caret_before, after, group = true }) {
    field._markup = markup;
    if (field === this.title || field === this.summary) return;
    const blocks = set_field(this.state.blocks, field.id, field.key, markup);
    this.commit({ ...this.state, blocks }, { group: group ? `${field.id}:${field.key}` : null, caret: caret_before, after, draw: true });
  }

  // Replaces the selection of a rich field with text, keeps the field drawn from its markup and
  // the caret after the text.
  type_into(field, range, text) {
    const before = this.caret();
    const insert = text.replace(/[\r\n]+/g, " ");
    const pending = this.pending;
    this.pending = null;
    if (pending && pending.el === field.el && range.collapsed && insert) {
      // A format chosen with nothing selected: the text goes in at the caret with its marks.
      const markup = field.el._markup ?? read_markup(field.el).markup;
      const next = markup.slice(0, pending.at) + pending.open + insert + pending.close + markup.slice(pending.at);
      this.redraw_field(field, next, pending.at + pending.open.length + insert.length, before);
      return;
    }
    const { markup, offset } = replace_range(field.el, range, insert);
    this.redraw_field(field, markup, offset, before);
  }

  // Draws a rich field from new markup, puts the caret at a markup offset, and stores it.
  redraw_field(field, markup, offset, before, select_to = null) {
    render_markup(field.el, markup);
    const after = { id: field.id, key: field.key, offset };
    this.store_markup(field, markup, { caret_before: before, after });
    this.place(after, select_to);
  }

  // ---- Events -------------------------------------------------------------------------------------

  bind() {
    const root = this.root;
    root.addEventListener("beforeinput", (e) => this.on_beforeinput(e));
    root.addEventListener("input", (e) => this.on_input(e));
    root.addEventListener("change", (e) => this.on_change(e));
    root.addEventListener("keydown", (e) => this.on_keydown(e));
    root.addEventListener("click", (e) => this.on_click(e));
    root.addEventListener("compositionstart", () => {
      this.composing = true;
    });
    root.addEventListener("compositionend", (e) => {
      this.composing = false;
      this.after_composition(e.target);
    });
    root.addEventListener("paste", (e) => this.on_paste(e));
    root.addEventListener("copy", (e) => this.selection.on_copy(e, false));
    root.addEventListener("cut", (e) => this.selection.on_copy(e, true));
    root.addEventListener("focusin", (e) => {
      if (this.field_of(e.target)) this.selection.clear();
      this.history.cut();
    });
    document.addEventListener("selectionchange", () => {
      const sel = getSelection();
      if (this.pending && (sel.focusNode !== this.pending.node || sel.focusOffset !== this.pending.offset)) this.pending = null;
    });
    root.addEventListener("mouseup", () => this.selection.from_mouse());
    this.empty_el.addEventListener("click", () => this.start_writing());
    this.bind_drag();
  }

  on_beforeinput(e) {
    if (e.inputType === "historyUndo" || e.inputType === "historyRedo") {
      e.preventDefault();
      e.inputType === "historyUndo" ? this.undo() : this.redo();
      return;
    }
    const field = this.field_of(e.target);
    if (!field || !field.el.classList.contains("rt")) return;
    if (e.isComposing || e.inputType === "insertCompositionText" || this.composing) return;
    e.preventDefault();
    // Deletions take the browser's target range (a word, a line); typed text goes where the page
    // put the caret, which may be just after a span.
    const ranges = e.inputType.startsWith("delete") ? e.getTargetRanges?.() ?? [] : [];
    const range = ranges.length ? static_to_range(ranges[0]) : this.range_in(field.el);
    if (!range || !field.el.contains(range.startContainer) || !field.el.contains(range.endContainer)) return;
    switch (e.inputType) {
      case "insertText":
      case "insertReplacementText": {
        const text = e.data ?? e.dataTransfer?.getData("text/plain") ?? "";
        if (text === "/" && field.key === "text" && this.block_of(field)?.type === "paragraph" && (field.el._markup ?? "") === "") {
          this.open_menu(field.id, "replace");
          return;
        }
        this.type_into(field, range, text);
        return;
      }
      case "insertParagraph":
      case "insertLineBreak":
        this.enter(field);
        return;
      case "deleteContentBackward":
      case "deleteWordBackward":
      case "deleteSoftLineBackward":
      case "deleteHardLineBackward":
        if (this.at_edge(field.el, "start") && this.range_in(field.el)?.collapsed) return this.backspace_at_start(field);
        return this.type_into(field, range, "");
      case "deleteContentForward":
      case "deleteWordForward":
      case "deleteSoftLineForward":
      case "deleteHardLineForward":
        if (this.at_edge(field.el, "end") && this.range_in(field.el)?.collapsed) return this.delete_at_end(field);
        return this.type_into(field, range, "");
      case "deleteByCut":
      case "deleteByDrag":
      case "deleteContent":
        return this.type_into(field, range, "");
      case "insertFromDrop":
        return this.type_into(field, range, e.dataTransfer?.getData("text/plain") ?? "");
      case "formatBold":
        return this.format("strong");
      case "formatItalic":
        return this.format("em");
      default:
        // Anything else the browser would do to the text (its own formatting, links, lists)
        // would bypass the model; it is refused.
        return;
    }
  }

  // After a composition the browser has drawn the text itself: read it back and draw the field
  // from its markup again.
  after_composition(target) {
    const field = this.field_of(target);
    if (!field || !field.el.classList.contains("rt")) return;
    const sel = getSelection();
    const point = sel.rangeCount && field.el.contains(sel.focusNode) ? { node: sel.focusNode, offset: sel.focusOffset } : null;
    const { markup, offsets } = read_markup(field.el, [point]);
    const clean = markup.replace(/[\r\n]+/g, " ");
    if (clean === field.el._markup) return;
    this.redraw_field(field, clean, offsets[0] ?? clean.length, null);
  }

  on_input(e) {
    const field = this.field_of(e.target);
    if (!field || field.el.classList.contains("rt")) return;
    if (field.key === "title" || field.key === "summary") {
      const value = field.el.value.replace(/[\r\n]+/g, " ");
      this.commit({ ...this.state, [field.key]: value }, { group: field.key, draw: false });
      return;
    }
    if (field.el.tagName === "TEXTAREA") fit_lines(field.el);
    const blocks = set_field(this.state.blocks, field.id, field.key, field.el.value);
    this.commit({ ...this.state, blocks }, { group: `${field.id}:${field.key}`, after: { id: field.id, key: field.key, offset: field.el.selectionStart } });
  }

  on_change(e) {
    const action = e.target.dataset.action;
    const blk = e.target.closest(".blk");
    if (!blk || !action) return;
    const id = Number(blk.dataset.id);
    if (action === "callout-kind") this.set_blocks(update_block(this.state.blocks, id, (b) => with_members(b, { kind: e.target.value })));
    if (action === "align") {
      const column = Number(e.target.closest("[data-col]").dataset.col);
      this.set_blocks(update_block(this.state.blocks, id, (b) => table_align(b, column, e.target.value)));
    }
  }

  block_of(field) {
    const path = this.places.get(field.id);
    return path ? get_at(this.state.blocks, path) : null;
  }

  // True when the caret stands before (or after) all visible content of a rich field.
  at_edge(el, edge) {
    const sel = getSelection();
    if (!sel.rangeCount || !el.contains(sel.focusNode)) return false;
    const range = document.createRange();
    range.selectNodeContents(el);
    if (edge === "start") range.setEnd(sel.focusNode, sel.focusOffset);
    else range.setStart(sel.focusNode, sel.focusOffset);
    return range.toString() === "" && !range.cloneContents().querySelector?.("img");
  }

  // ---- Keys -----------------------------------------------------------------------------------------

  on_keydown(e) {
    const mod = e.ctrlKey || e.metaKey;
    // Shortcuts go by the key's place (event.code): on a Russian layout Ctrl+B arrives as "и".
    if (mod && !e.altKey) {
      const code = e.code;
      if (code === "KeyZ" || code === "KeyY") {
        e.preventDefault();
        if (code === "KeyY" || e.shiftKey) this.redo();
        else this.undo();
        return;
      }
      if (code === "KeyS") {
        e.preventDefault();
        this.hooks.save_now?.();
        return;
      }
    }
    if (this.selection.active() && this.selection.on_keydown(e)) return;
    const field = this.field_of(e.target);
    if (!field) return;
    if (e.isComposing || e.keyCode === 229) return;
    const rich = field.el.classList.contains("rt");
    if (mod && !e.altKey && rich) {
      const format = { KeyB: "strong", KeyI: "em", KeyE: "code" }[e.code];
      if (format) {
        e.preventDefault();
        this.format(format);
        return;
      }
      if (e.code === "KeyK") {
        e.preventDefault();
        this.edit_link(field);
        return;
      }
      if (e.code === "KeyA" && this.whole_field_selected(field.el)) {
        e.preventDefault();
        this.selection.select_all();
        return;
      }
    }
    if (e.altKey && !mod && (e.key === "ArrowUp" || e.key === "ArrowDown") && field.id) {
      e.preventDefault();
      const result = move(this.state.blocks, field.id, field.key, e.key === "ArrowUp" ? -1 : 1);
      const caret = this.caret();
      if (result) this.set_blocks(result.blocks, { after: caret });
      this.place(caret);
      return;
    }
    if (e.key === "Escape" && field.id) {
      e.preventDefault();
      this.selection.select_ids([field.id]);
      return;
    }
    if (e.key === "Tab" && !mod && !e.altKey) return this.on_tab(e, field);
    if (e.key === "Enter" && !rich && !mod) return this.enter_in_input(e, field);
    if (e.key === "Enter" && mod && field.el.tagName === "TEXTAREA") {
      e.preventDefault();
      this.insert_after(field.id, new_block("paragraph"));
      return;
    }
    if (!mod && !e.altKey && !e.shiftKey && ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"].includes(e.key)) this.arrow(e, field, rich);
  }

  on_tab(e, field) {
    if (field.key.startsWith("item:")) {
      e.preventDefault();
      const caret = this.caret();
      const result = indent_item(this.state.blocks, field.id, field.key, !e.shiftKey);
      if (result) this.set_blocks(result.blocks, { after: caret });
      this.place(caret);
      return;
    }
    if (field.key.startsWith("cell:")) {
      e.preventDefault();
      this.next_cell(field, e.shiftKey ? -1 : 1);
      return;
    }
    if (field.key === "code") {
      e.preventDefault();
      indent_code(field.el, e.shiftKey);
      field.el.dispatchEvent(new Event("input", { bubbles: true }));
    }
  }

  enter_in_input(e, field) {
    if (field.el.tagName === "TEXTAREA") return;
    e.preventDefault();
    if (field.key === "title") return this.summary.focus();
    if (field.key === "summary") {
      if (!this.state.blocks.length) return this.start_writing();
      return this.place({ id: id_of(this.state.blocks[0]), key: "", offset: "start" });
    }
    if (field.key === "lang") return this.place({ id: field.id, key: "code", offset: "start" });
    this.insert_after(field.id, new_block("paragraph"));
  }

  arrow(e, field, rich) {
    const up = e.key === "ArrowUp" || e.key === "ArrowLeft";
    let leave = false;
    if (rich) {
      if (e.key === "ArrowLeft") leave = this.at_edge(field.el, "start");
      else if (e.key === "ArrowRight") leave = this.at_edge(field.el, "end");
      else leave = on_edge_line(field.el, up);
    } else if (field.el.tagName === "TEXTAREA") {
      const { selectionStart: s, selectionEnd: t, value } = field.el;
      if (s !== t) return;
      if (e.key === "ArrowUp") leave = !value.slice(0, s).includes("\n");
      else if (e.key === "ArrowDown") leave = !value.slice(s).includes("\n");
      else leave = up ? s === 0 : s === value.length;
    } else {
      const { selectionStart: s, selectionEnd: t, value } = field.el;
      if (s !== t) return;
      leave = e.key === "ArrowUp" || e.key === "ArrowDown" || (up ? s === 0 : s === value.length);
    }
    if (!leave) return;
    const fields = [...this.root.querySelectorAll(".page-title, .page-summary, .rt, textarea.fld, input.fld")];
    const next = fields[fields.indexOf(field.el) + (up ? -1 : 1)];
    if (!next) return;
    e.preventDefault();
    const target = this.field_of(next);
    this.place({ id: target.id, key: target.key, offset: up ? "end" : "start" });
  }

  whole_field_selected(el) {
    const range = this.range_in(el);
    if (!range) return false;
    return range.toString() === el.textContent;
  }

  // ---- Enter, Backspace, Delete ------------------------------------------------------------------------

  enter(field) {
    const before = this.caret();
    if (field.key.startsWith("cell:")) return this.cell_below(field);
    let range = this.range_in(field.el);
    if (!range) return;
    if (!range.collapsed) {
      range.deleteContents();
      range = this.range_in(field.el);
    }
    const after = document.createRange();
    after.setStart(range.startContainer, range.startOffset);
    after.setEnd(field.el, field.el.childNodes.length);
    const holder = document.createElement("div");
    holder.appendChild(after.extractContents());
    drop_empty_spans(field.el);
    drop_empty_spans(holder);
    const left = read_markup(field.el).markup;
    const right = read_markup(holder).markup;
    const result = split(this.state.blocks, field.id, field.key, left, right);
    field.el._markup = null;
    if (!result) {
      render_markup(field.el, field_value(this.block_of(field), field.key));
      return;
    }
    this.set_blocks(result.blocks, { caret: before, after: result.focus });
    this.patch_field(field);
    this.place(result.focus);
  }

  // Draws a field anew when its markup in the DOM may no longer be what the model holds.
  patch_field(field) {
    const el = this.field_el(field.id, field.key);
    const block = this.block_of(field);
    if (el && block && el.classList?.contains("rt")) render_markup(el, field_value(block, field.key));
  }

  backspace_at_start(field) {
    const before = this.caret();
    if (field.key.startsWith("cell:")) return this.next_cell(field, -1, "end");
    const result = merge_back(this.state.blocks, field.id, field.key);
    if (!result) return;
    this.set_blocks(result.blocks, { caret: before, after: result.focus });
    if (result.focus) this.place(result.focus);
  }

  delete_at_end(field) {
    const before = this.caret();
    const result = merge_forward(this.state.blocks, field.id, field.key);
    if (!result) return;
    this.set_blocks(result.blocks, { caret: before, after: result.focus });
    this.place(result.focus);
  }

  // ---- Tables ------------------------------------------------------------------------------------------

  cell_of(field) {
    const [r, c] = field.key.slice(5).split(":").map(Number);
    return { r, c };
  }

  next_cell(field, step, offset = "start") {
    const table = this.block_of(field);
    const columns = column_count(table);
    const { r, c } = this.cell_of(field);
    let index = (r + 1) * columns + c + step;
    const rows = (table.rows ?? []).length;
    if (index < 0) return;
    if (index >= (rows + 1) * columns) {
      this.set_blocks(update_block(this.state.blocks, field.id, (t) => table_add_row(t, rows)));
      index = (rows + 1) * columns;
    }
    const nr = Math.floor(index / columns) - 1;
    const nc = index % columns;
    this.place({ id: field.id, key: `cell:${nr}:${nc}`, offset });
  }

  cell_below(field) {
    const table = this.block_of(field);
    const { r, c } = this.cell_of(field);
    const rows = (table.rows ?? []).length;
    if (r + 1 >= rows) this.set_blocks(update_block(this.state.blocks, field.id, (t) => table_add_row(t, rows)));
    this.place({ id: field.id, key: `cell:${r + 1}:${c}`, offset: "end" });
  }

  // ---- Formatting ---------------------------------------------------------------------------------------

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
  }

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
      const href = await this.hooks.ask_link?.(link.dataset.href ?? "", true);
      if (href === null || href === undefined) return this.place(before);
      const inner_raw = markup.slice(from + 1, to - 2 - (link.dataset.href ?? "").length);
      const next = href === "" ? markup.slice(0, from) + unescape_brackets(inner_raw) + markup.slice(to) : markup.slice(0, from) + "[" + inner_raw + "](" + safe_target(href) + ")" + markup.slice(to);
      this.redraw_field(this.field_of(field.el), next, Math.min(offsets[1], next.length), before);
      return;
    }
    let [a, b] = whole_spans(field.el, range, markup, offsets[0], offsets[1]);
    const href = await this.hooks.ask_link?.("", false);
    if (!href) return this.place(before);
    let inner = markup.slice(a, b);
    if (inner === "") inner = escape_brackets(href);
    const plain_link = read_link_at("[" + inner + "](x)", 0);
    const raw = plain_link && plain_link.text === inner && plain_link.end === inner.length + 5 ? inner : escape_brackets(inner);
    const next = markup.slice(0, a) + "[" + raw + "](" + safe_target(href) + ")" + markup.slice(b);
    this.redraw_field(this.field_of(field.el), next, a + raw.length + href.length + 4, before);
  }

  // ---- Inserting blocks ------------------------------------------------------------------------------------

  insert_after(id, block, focus = true) {
    const path = this.places.get(id);
    const before = this.caret();
    let blocks;
    if (!path) blocks = insert_blocks(this.state.blocks, [], this.state.blocks.length, [block]);
    else blocks = insert_blocks(this.state.blocks, container_of(path), index_of(path) + 1, [block]);
    const after = { id: id_of(block), key: first_key(block), offset: "start" };
    this.set_blocks(blocks, { caret: before, after });
    if (focus) this.place(after);
  }

  replace_block(id, block) {
    const path = this.places.get(id);
    if (!path) return;
    this.set_blocks(set_at(this.state.blocks, path, block));
    this.place({ id: id_of(block), key: first_key(block), offset: "start" });
  }

  start_writing() {
    const block = new_block("paragraph");
    this.set_blocks([block]);
    this.place({ id: id_of(block), key: "text", offset: "start" });
  }

  // The insert menu of a block: "replace" turns an empty paragraph into the chosen block,
  // "after" adds the block after it.
  open_menu(id, mode) {
    const blk = this.blocks_el.querySelector(`.blk[data-id="${id}"]`);
    const anchor = blk ?? this.empty_el;
    const before = this.caret();
    open_block_menu(anchor, {
      choose: async (choice) => {
        let block = new_block(choice.type, choice.options);
        if (choice.type === "figure") {
          const images = await this.hooks.pick_images?.();
          if (!images?.length) return before && this.place(before);
          block = new_block("figure", { images });
        }
        const current = blk ? get_at(this.state.blocks, this.places.get(id)) : null;
        const empty_paragraph = current?.type === "paragraph" && !current.text;
        if (!blk) {
          this.set_blocks([...this.state.blocks, block]);
          this.place({ id: id_of(block), key: "", offset: "start" });
        } else if (mode === "replace" || empty_paragraph) this.replace_block(id, block);
        else this.insert_after(id, block);
      },
      cancel: (typed_slash) => {
        if (before) this.place(before);
        if (typed_slash && mode === "replace") {
          const field = this.field_of(document.activeElement);
          if (field) this.type_into(field, this.range_in(field.el), "/");
        }
      },
      slash: mode === "replace",
    });
  }

  // ---- Buttons -----------------------------------------------------------------------------------------------

  on_click(e) {
    const button = e.target.closest("button[data-action]");
    if (!button || !this.root.contains(button)) return;
    const blk = button.closest(".blk");
    const id = blk ? Number(blk.dataset.id) : 0;
    const action = button.dataset.action;
    const change = (fn) => this.set_blocks(update_block(this.state.blocks, id, fn));
    switch (action) {
      case "add":
        return this.open_menu(id, "after");
      case "handle":
        return this.selection.click(id, e.shiftKey);
      case "level":
        return change((b) => with_members(b, { level: Number(b.level) >= 3 ? 2 : 3 }));
      case "list-kind":
        return change((b) => list_with_kind(b, !b.ordered));
      case "item-kind": {
        const item_id = Number(button.closest(".item").dataset.item);
        return change((b) => {
          const items = b.items.map((item) => (id_of(item) === item_id ? item_with_kind(b, item, !item_ordered(b, item)) : item));
          return with_members(b, { items: carry(b.items, items) });
        });
      }
      case "item-add": {
        const item_id = Number(button.closest(".item").dataset.item);
        const paragraph = new_block("paragraph");
        change((b) => {
          const items = b.items.map((item) => (id_of(item) === item_id ? with_members(item, { blocks: [...(item.blocks ?? []), paragraph] }, ITEM_ORDER) : item));
          return with_members(b, { items: carry(b.items, items) });
        });
        return this.place({ id: id_of(paragraph), key: "text", offset: "start" });
      }
      case "inner-add": {
        const paragraph = new_block("paragraph");
        change((b) => with_members(b, { blocks: [...(b.blocks ?? []), paragraph] }));
        return this.place({ id: id_of(paragraph), key: "text", offset: "start" });
      }
      case "row-add":
        return change((t) => table_add_row(t, (t.rows ?? []).length));
      case "col-add":
        return change((t) => table_add_column(t, column_count(t)));
      case "row-remove":
      case "row-insert": {
        const r = Number(button.closest("[data-row]").dataset.row);
        return change((t) => (action === "row-remove" ? table_remove_row(t, r) : table_add_row(t, r + 1)));
      }
      case "col-remove":
      case "col-insert": {
        const c = Number(button.closest("[data-col]").dataset.col);
        return change((t) => (action === "col-remove" ? table_remove_column(t, c) : table_add_column(t, c + 1)));
      }
      case "fig-add":
        return this.hooks.pick_images?.().then((images) => {
          if (images?.length) change((b) => with_members(b, { images: [...(b.images ?? []), ...images] }));
        });
      case "fig-left":
      case "fig-right":
      case "fig-remove": {
        const i = Number(button.closest(".fig-img").dataset.index);
        return change((b) => {
          const images = b.images.slice();
          if (action === "fig-remove") images.splice(i, 1);
          else {
            const j = i + (action === "fig-left" ? -1 : 1);
            if (j < 0 || j >= images.length) return b;
            [images[i], images[j]] = [images[j], images[i]];
          }
          return with_members(b, { images: carry(b.images, images) });
        });
      }
    }
  }

  // ---- Paste ----------------------------------------------------------------------------------------------------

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
  }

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
  }

  // ---- Dragging blocks by their handle ------------------------------------------------------------------------

  bind_drag() {
    const root = this.blocks_el;
    let dragged = null;
    let marker = null;
    const clear = () => {
      marker?.classList.remove("drop-before", "drop-after");
      marker = null;
    };
    root.addEventListener("dragstart", (e) => {
      const handle = e.target.closest?.(".blk-handle");
      if (!handle) return;
      const blk = handle.closest(".blk");
      dragged = Number(blk.dataset.id);
      e.dataTransfer.effectAllowed = "move";
      e.dataTransfer.setData("text/plain", "");
      e.dataTransfer.setDragImage(blk, 10, 10);
      blk.classList.add("dragging");
    });
    root.addEventListener("dragover", (e) => {
      if (dragged === null) return;
      const target = e.target.closest?.(".blk");
      if (!target || Number(target.dataset.id) === dragged || target.closest(`.blk[data-id="${dragged}"]`)) return clear();
      e.preventDefault();
      const rect = target.getBoundingClientRect();
      const after = e.clientY > rect.top + rect.height / 2;
      if (marker !== target) clear();
      marker = target;
      target.classList.toggle("drop-after", after);
      target.classList.toggle("drop-before", !after);
    });
    root.addEventListener("drop", (e) => {
      if (dragged === null || !marker) return;
      e.preventDefault();
      const after = marker.classList.contains("drop-after");
      const blocks = move_to(this.state.blocks, dragged, Number(marker.dataset.id), after);
      clear();
      this.set_blocks(blocks);
    });
    root.addEventListener("dragend", () => {
      root.querySelector(".dragging")?.classList.remove("dragging");
      dragged = null;
      clear();
    });
  }
}

// The field a new block is entered at: the code itself rather than its language.
function first_key(block) {
  return block.type === "code" ? "code" : "";
}

function static_to_range(s) {
  const range = document.createRange();
  range.setStart(s.startContainer, s.startOffset);
  range.setEnd(s.endContainer, s.endOffset);
  return range;
}

function drop_empty_spans(el) {
  for (const span of el.querySelectorAll("strong,em,b,i,code,a")) if (span.textContent === "" && !span.querySelector("img")) span.remove();
}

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

// True when the caret is on the first (up) or last (down) line of a rich field.
function on_edge_line(el, up) {
  const sel = getSelection();
  if (!sel.rangeCount) return true;
  const range = sel.getRangeAt(0).cloneRange();
  range.collapse(true);
  let rect = range.getClientRects()[0];
  if (!rect) return true;
  const box = el.getBoundingClientRect();
  const line = parseFloat(getComputedStyle(el).lineHeight) || 24;
  return up ? rect.top - box.top < line * 0.9 : box.bottom - rect.bottom < line * 0.9;
}

// Tab in code: four spaces at the caret, or the selected lines indented; Shift+Tab takes them
// back.
function indent_code(area, back) {
  const { selectionStart: s, selectionEnd: t, value } = area;
  const line_start = value.lastIndexOf("\n", s - 1) + 1;
  if (!back && s === t) {
    area.setRangeText("    ", s, t, "end");
    return;
  }
  const end = t;
  const lines = value.slice(line_start, end).split("\n");
  const changed = lines.map((line) => (back ? line.replace(/^ {1,4}/, "") : "    " + line)).join("\n");
  area.setRangeText(changed, line_start, end, "select");
}
