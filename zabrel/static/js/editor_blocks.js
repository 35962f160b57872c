// Inserting, changing and moving blocks: the "/" menu and the "+" button, the buttons of each
// block editor (levels, list and item kinds, table rows and columns, figures), and dragging a
// block by its handle.
import { id_of, get_at, set_at, container_of, in_item, index_of, insert_blocks, new_block, with_members, carry, item_ordered, item_with_kind, list_with_kind, table_add_column, table_remove_column, table_add_row, table_remove_row, table_align, column_count, ITEM_ORDER } from "./model.js";
import { update_block, move_to, fits_in } from "./block_ops.js";
import { open_block_menu } from "./block_menu.js";
import { DropMarker } from "./drop_marker.js";

export const BLOCK_METHODS = {
  insert_after(id, block, focus = true) {
    const path = this.places.get(id);
    const before = this.caret();
    let blocks;
    if (!path) blocks = insert_blocks(this.state.blocks, [], this.state.blocks.length, [block]);
    else blocks = insert_blocks(this.state.blocks, container_of(path), index_of(path) + 1, [block]);
    const after = { id: id_of(block), key: first_key(block), offset: "start" };
    this.set_blocks(blocks, { caret: before, after });
    if (focus) this.place(after);
  },

  replace_block(id, block) {
    const path = this.places.get(id);
    if (!path) return;
    this.set_blocks(set_at(this.state.blocks, path, block));
    this.place({ id: id_of(block), key: first_key(block), offset: "start" });
  },

  // A new paragraph at the end of a list item's own blocks (⊕ or Ctrl+Enter in the item).
  add_in_item(list_id, item_id) {
    const paragraph = new_block("paragraph");
    const before = this.caret();
    const blocks = update_block(this.state.blocks, list_id, (b) => {
      const items = b.items.map((item) => (id_of(item) === item_id ? with_members(item, { blocks: [...(item.blocks ?? []), paragraph] }, ITEM_ORDER) : item));
      return with_members(b, { items: carry(b.items, items) });
    });
    const after = { id: id_of(paragraph), key: "text", offset: "start" };
    this.set_blocks(blocks, { caret: before, after });
    this.place(after);
  },

  start_writing() {
    const block = new_block("paragraph");
    this.set_blocks([block]);
    this.place({ id: id_of(block), key: "text", offset: "start" });
  },

  // The insert menu of a block: "replace" turns an empty paragraph into the chosen block,
  // "after" adds the block after it.
  open_menu(id, mode) {
    const blk = this.blocks_el.querySelector(`.blk[data-id="${id}"]`);
    const anchor = blk ?? this.empty_el;
    const before = this.caret();
    const path = this.places.get(id);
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
      // The new block stands beside this one; among an item's blocks that leaves lists out.
      without: path && in_item(container_of(path)) ? ["list"] : [],
    });
  },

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
      case "item-add":
        return this.add_in_item(id, Number(button.closest(".item").dataset.item));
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
      case "align": {
        const c = Number(button.closest("[data-col]").dataset.col);
        const value = button.dataset.value;
        return change((t) => table_align(t, c, (Array.isArray(t.align) ? t.align[c] : "") === value ? "" : value));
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
  },


  // ---- Dragging blocks by their handle ------------------------------------------------------------------------

  bind_drag() {
    const root = this.blocks_el;
    const marker = new DropMarker();
    let dragged = null;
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
      if (!target || Number(target.dataset.id) === dragged || target.closest(`.blk[data-id="${dragged}"]`)) return marker.clear();
      const place = this.places.get(Number(target.dataset.id));
      if (!place || !fits_in(container_of(place), get_at(this.state.blocks, this.places.get(dragged)))) return marker.clear();
      e.preventDefault();
      marker.show(target, e.clientY);
    });
    root.addEventListener("drop", (e) => {
      if (dragged === null || !marker.target) return;
      e.preventDefault();
      const moved = dragged;
      const blocks = move_to(this.state.blocks, moved, Number(marker.target.dataset.id), marker.after);
      marker.clear();
      this.set_blocks(blocks);
      // The moved block stays selected and the focus in the page, so that Ctrl+Z takes the move back.
      this.selection.select_ids([moved]);
    });
    root.addEventListener("dragend", () => {
      root.querySelector(".dragging")?.classList.remove("dragging");
      dragged = null;
      marker.clear();
    });
  },
};

// The field a new block is entered at: the code itself rather than its language.
function first_key(block) {
  return block.type === "code" ? "code" : "";
}
