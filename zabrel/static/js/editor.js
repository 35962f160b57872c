// The page editor: holds the page state (title, summary, blocks), draws it, and turns what the
// writer does into new states. Text arrives as beforeinput and is applied to the model by the
// page itself (composition excepted, which the browser must draw; it is read back when it ends),
// so the field always shows what the server will make of the markup, and the page's own history
// can undo any step. The writer's actions live in modules of their own, each adding its methods
// to the editor: keys (editor_keys.js), inline formatting (editor_format.js), inserting and
// moving blocks (editor_blocks.js) and paste (editor_paste.js).
import { History } from "./history.js";
import { places, get_at, with_members, new_block, id_of } from "./model.js";
import { set_field, update_block } from "./block_ops.js";
import { render_markup, read_markup, locate, replace_range } from "./inline_dom.js";
import { patch_container, draw_pending, draw_now, fit_lines } from "./block_views.js";
import { BlockSelection } from "./block_selection.js";
import { KEY_METHODS } from "./editor_keys.js";
import { FORMAT_METHODS } from "./editor_format.js";
import { BLOCK_METHODS } from "./editor_blocks.js";
import { PASTE_METHODS } from "./editor_paste.js";
import { FIND_METHODS } from "./editor_find.js";
import { SHORTCUT_METHODS } from "./editor_shortcuts.js";

// A long page is drawn in slices: this many blocks at once (more than a screen holds), then the
// rest a few milliseconds at a time, so the page shows and takes keys at once, and no task of
// drawing holds the writer up.
const FIRST_BLOCKS = 24;
const SLICE_MS = 10;

export class Editor {
  // hooks: changed(state), pick_images() → Promise<image entries>, ask_link(href, existing) →
  // Promise<{href, text}|null>, open_link(href), notify(message), save_now().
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
    // The title and the summary wrap: their height follows their lines, also when the width changes.
    new ResizeObserver(() => {
      fit_height(this.title);
      fit_height(this.summary);
    }).observe(this.title);
  }

  // ---- State -------------------------------------------------------------------------------------

  // Shows a page. A page without blocks shows one empty paragraph, so that the writer can start
  // typing at once; it is no change of the page (the session sends it back as no blocks).
  load(page) {
    const blocks = page.blocks?.length ? page.blocks : [new_block("paragraph")];
    this.state = { title: page.title ?? "", summary: page.summary ?? "", blocks };
    this.history.reset(this.state);
    this.selection.clear();
    this.blocks_el.replaceChildren();
    this.draw(FIRST_BLOCKS);
    this.draw_rest();
  }

  // Draws the blocks still waiting, a slice at a time between other tasks.
  draw_rest() {
    clearTimeout(this.slices);
    const step = () => {
      const more = draw_pending(this.blocks_el, performance.now() + SLICE_MS);
      this.selection.redraw();
      if (more) this.slices = setTimeout(step);
    };
    this.slices = setTimeout(step);
  }

  // Draws every block still waiting, now (before a search of the whole page, say).
  finish_drawing() {
    if (!this.blocks_el.querySelector(":scope > .blk.pending")) return false;
    clearTimeout(this.slices);
    draw_pending(this.blocks_el);
    this.selection.redraw();
    return true;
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

  // Shows another version of the page (the file read again, a merge) as one step that undo
  // takes back; the caret stays where it stood, or at the same place when its block was replaced.
  take_state(state) {
    const caret = this.caret();
    const path = caret?.id ? this.places.get(caret.id) : null;
    this.selection.clear();
    this.commit({ title: state.title ?? "", summary: state.summary ?? "", blocks: state.blocks?.length ? state.blocks : [new_block("paragraph")] }, { caret });
    if (!caret) return;
    if (caret.id === 0 || this.field_el(caret.id, caret.key)) {
      this.place(caret, null, { scroll: false });
      return;
    }
    const block = path && get_at(this.state.blocks, path);
    if (block?.type) this.place({ id: id_of(block), key: caret.key.startsWith("item:") ? "" : caret.key, offset: caret.key.startsWith("item:") ? "start" : caret.offset }, null, { scroll: false });
  }

  // Passes the page's every state, the undo steps' too, through fn, and shows the current one,
  // the caret kept.
  rebase(fn) {
    const caret = this.caret();
    this.history.rebase(fn);
    const state = this.history.state;
    if (state === this.state) return;
    this.state = state;
    this.draw();
    if (caret) this.place(caret, null, { scroll: false });
  }

  set_blocks(blocks, options = {}) {
    if (blocks === this.state.blocks) return;
    this.commit({ ...this.state, blocks }, options);
  }

  // Draws what changed; draw_new: how many blocks not drawn before are drawn now (the others
  // wait for draw_rest).
  draw(draw_new = Infinity) {
    this.places = places(this.state.blocks);
    patch_container(this.blocks_el, this.state.blocks, draw_new);
    // Measured only when their text changed: a measure makes the browser lay out the page.
    for (const [el, value] of [[this.title, this.state.title], [this.summary, this.state.summary]]) {
      if (el.value === value) continue;
      el.value = value;
      fit_height(el);
    }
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
    let blk = this.blocks_el.querySelector(`.blk[data-id="${id}"]`);
    if (blk?._pending) {
      blk = draw_now(blk);
      this.selection.redraw();
    }
    if (!blk) {
      // An item id: its own line.
      const item = this.blocks_el.querySelector(`.item[data-item="${id}"]`);
      if (!item && this.finish_drawing()) return this.field_el(id, key);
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
  place({ id, key, offset }, select_to = null, { scroll = true } = {}) {
    let el = this.field_el(id, key);
    if (Array.isArray(el)) el = offset === "end" ? el[el.length - 1] : el[0];
    if (!el) return false;
    el.focus({ preventScroll: true });
    if (scroll) scroll_soon(el);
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
    root.addEventListener("click", (e) => this.on_link_click(e));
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
    // Undo and redo also when nothing has the focus (a block dragged away from under it).
    document.addEventListener("keydown", (e) => {
      if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.altKey || (e.code !== "KeyZ" && e.code !== "KeyY")) return;
      if (document.activeElement && document.activeElement !== document.body) return;
      e.preventDefault();
      if (e.code === "KeyY" || e.shiftKey) this.redo();
      else this.undo();
    });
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
        this.markdown_shortcut(this.field_of(document.activeElement) ?? field, text);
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
      // One line of text, wrapped on the screen: a pasted line break becomes a space.
      const value = field.el.value.replace(/[\r\n]+/g, " ");
      if (value !== field.el.value) {
        const at = field.el.selectionStart;
        field.el.value = value;
        field.el.setSelectionRange(at, at);
      }
      fit_height(field.el);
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
    if (!blk || action !== "callout-kind") return;
    this.set_blocks(update_block(this.state.blocks, Number(blk.dataset.id), (b) => with_members(b, { kind: e.target.value })));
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
}

Object.assign(Editor.prototype, KEY_METHODS, FORMAT_METHODS, BLOCK_METHODS, PASTE_METHODS, FIND_METHODS, SHORTCUT_METHODS);

// Brings a field into view with the next frame, when the browser lays the page out anyway, rather
// than laying it out once more for every key.
let to_scroll = null;
function scroll_soon(el) {
  if (!to_scroll) requestAnimationFrame(() => {
    if (to_scroll?.isConnected) to_scroll.scrollIntoView({ block: "nearest" });
    to_scroll = null;
  });
  to_scroll = el;
}

// A text area as high as its lines.
function fit_height(area) {
  area.style.height = "auto";
  area.style.height = area.scrollHeight + "px";
}

function static_to_range(s) {
  const range = document.createRange();
  range.setStart(s.startContainer, s.startOffset);
  range.setEnd(s.endContainer, s.endOffset);
  return range;
}
