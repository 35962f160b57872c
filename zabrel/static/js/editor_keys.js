// The editor's keys: shortcuts (matched by the key's place, event.code, so that a Russian layout
// works), Tab in lists, tables and code, moving between fields with the arrows, and Enter,
// Backspace and Delete, which change the block model rather than the browser's DOM.
import { id_of, new_block, column_count, table_add_row } from "./model.js";
import { field_value, update_block, split, merge_back, merge_forward, indent_item, move, set_item_kind } from "./block_ops.js";
import { render_markup, split_at } from "./inline_dom.js";

export const KEY_METHODS = {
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
      if (e.shiftKey && (e.code === "Digit7" || e.code === "Digit8") && field.key.startsWith("item:")) {
        e.preventDefault();
        const caret = this.caret();
        const result = set_item_kind(this.state.blocks, field.id, field.key, e.code === "Digit7");
        if (result) this.set_blocks(result.blocks, { after: caret });
        this.place(caret);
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
    // Ctrl+Enter: a block inside the item, or a paragraph after the block (the way out of a
    // table, a code block or a callout by the keyboard).
    if (e.key === "Enter" && mod && !e.altKey && field.id) {
      e.preventDefault();
      if (field.key.startsWith("item:")) return this.add_in_item(field.id, Number(field.key.slice(5)));
      this.insert_after(field.id, new_block("paragraph"));
      return;
    }
    if (!mod && !e.altKey && !e.shiftKey && ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"].includes(e.key)) this.arrow(e, field, rich);
  },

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
  },

  enter_in_input(e, field) {
    const header = field.key === "title" || field.key === "summary";
    if (field.el.tagName === "TEXTAREA" && !header) return;
    e.preventDefault();
    if (field.key === "title") return this.summary.focus();
    if (field.key === "summary") {
      if (!this.state.blocks.length) return this.start_writing();
      return this.place({ id: id_of(this.state.blocks[0]), key: "", offset: "start" });
    }
    if (field.key === "lang") return this.place({ id: field.id, key: "code", offset: "start" });
    this.insert_after(field.id, new_block("paragraph"));
  },

  arrow(e, field, rich) {
    const up = e.key === "ArrowUp" || e.key === "ArrowLeft";
    let leave = false;
    if (rich) {
      if (e.key === "ArrowLeft") leave = this.at_edge(field.el, "start");
      else if (e.key === "ArrowRight") leave = this.at_edge(field.el, "end");
      else leave = on_edge_line(field.el, up);
    } else if (field.id === 0) {
      // The title and the summary are one line each, however they wrap.
      const { selectionStart: s, selectionEnd: t, value } = field.el;
      if (s !== t) return;
      leave = e.key === "ArrowUp" || e.key === "ArrowLeft" ? s === 0 : s === value.length;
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
    const all = () => [...this.root.querySelectorAll(".page-title, .page-summary, .rt, textarea.fld, input.fld")];
    let fields = all();
    let next = fields[fields.indexOf(field.el) + (up ? -1 : 1)];
    // Past the blocks drawn so far: the rest are drawn now.
    if (!next && !up && this.finish_drawing()) {
      fields = all();
      next = fields[fields.indexOf(field.el) + 1];
    }
    if (!next) return;
    e.preventDefault();
    const target = this.field_of(next);
    this.place({ id: target.id, key: target.key, offset: up ? "end" : "start" });
  },

  whole_field_selected(el) {
    const range = this.range_in(el);
    if (!range) return false;
    return range.toString() === el.textContent;
  },

  // ---- Enter, Backspace, Delete ------------------------------------------------------------------------

  enter(field) {
    const before = this.caret();
    if (field.key.startsWith("cell:")) return this.cell_below(field);
    const range = this.range_in(field.el);
    if (!range) return;
    const { left, right } = split_at(field.el, range);
    const result = split(this.state.blocks, field.id, field.key, left, right);
    if (!result) {
      render_markup(field.el, field_value(this.block_of(field), field.key));
      return;
    }
    this.set_blocks(result.blocks, { caret: before, after: result.focus });
    this.patch_field(field);
    this.place(result.focus);
  },

  // Draws a field anew when its markup in the DOM may no longer be what the model holds.
  patch_field(field) {
    const el = this.field_el(field.id, field.key);
    const block = this.block_of(field);
    if (el && block && el.classList?.contains("rt")) render_markup(el, field_value(block, field.key));
  },

  backspace_at_start(field) {
    const before = this.caret();
    if (field.key.startsWith("cell:")) return this.next_cell(field, -1, "end");
    const result = merge_back(this.state.blocks, field.id, field.key);
    if (!result) return;
    this.set_blocks(result.blocks, { caret: before, after: result.focus });
    if (result.focus) this.place(result.focus);
  },

  delete_at_end(field) {
    const before = this.caret();
    const result = merge_forward(this.state.blocks, field.id, field.key);
    if (!result) return;
    this.set_blocks(result.blocks, { caret: before, after: result.focus });
    this.place(result.focus);
  },

  // ---- Tables ------------------------------------------------------------------------------------------

  cell_of(field) {
    const [r, c] = field.key.slice(5).split(":").map(Number);
    return { r, c };
  },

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
  },

  cell_below(field) {
    const table = this.block_of(field);
    const { r, c } = this.cell_of(field);
    const rows = (table.rows ?? []).length;
    if (r + 1 >= rows) this.set_blocks(update_block(this.state.blocks, field.id, (t) => table_add_row(t, rows)));
    this.place({ id: field.id, key: `cell:${r + 1}:${c}`, offset: "end" });
  },
};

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
