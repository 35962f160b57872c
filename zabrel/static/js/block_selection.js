// Selecting whole blocks: Escape in a field, a click on a block's handle, or a mouse selection
// that runs from one block into another selects blocks of one container; they can then be
// deleted, copied, cut, moved with Alt+↑/↓, or extended with Shift+↑/↓.
import { id_of, get_at, container_of, index_of, remove_blocks, move_blocks } from "./model.js";
import { insert_pasted } from "./block_ops.js";
import { blocks_to_text, blocks_to_html, BLOCKS_MIME } from "./paste.js";

export class BlockSelection {
  constructor(editor) {
    this.editor = editor;
    this.m_container = null;
    this.m_from = 0;
    this.m_to = -1;
    this.m_anchor = 0;
  }

  active() {
    return this.m_container !== null;
  }

  // The selected blocks, in order.
  blocks() {
    if (!this.active()) return [];
    const list = get_at(this.editor.state.blocks, this.m_container) ?? [];
    return list.slice(this.m_from, this.m_to + 1);
  }

  clear() {
    if (!this.active()) return;
    this.m_container = null;
    this.redraw();
  }

  select_ids(ids) {
    const paths = ids.map((id) => this.editor.places.get(id)).filter(Boolean);
    if (!paths.length) return;
    const container = container_of(paths[0]);
    const indexes = paths.filter((p) => same(container_of(p), container)).map(index_of);
    this.set(container, Math.min(...indexes), Math.max(...indexes), Math.min(...indexes));
  }

  set(container, from, to, anchor = from) {
    const list = get_at(this.editor.state.blocks, container) ?? [];
    if (!list.length) return this.clear();
    this.m_container = container;
    this.m_from = Math.max(0, Math.min(from, list.length - 1));
    this.m_to = Math.max(this.m_from, Math.min(to, list.length - 1));
    this.m_anchor = anchor;
    getSelection().removeAllRanges();
    this.editor.blocks_el.focus({ preventScroll: true });
    this.redraw();
  }

  select_all() {
    this.set([], 0, this.editor.state.blocks.length - 1);
  }

  click(id, extend) {
    const path = this.editor.places.get(id);
    if (!path) return;
    if (extend && this.active() && same(container_of(path), this.m_container)) {
      const i = index_of(path);
      this.set(this.m_container, Math.min(i, this.m_anchor), Math.max(i, this.m_anchor), this.m_anchor);
    } else this.set(container_of(path), index_of(path), index_of(path));
  }

  redraw() {
    // Nothing selected now or before: nothing to look for (this runs on every key).
    if (!this.active() && !this.m_marked) return;
    this.m_marked = this.active();
    const ids = new Set(this.blocks().map((b) => String(id_of(b))));
    for (const el of this.editor.blocks_el.querySelectorAll(".blk.selected")) if (!ids.has(el.dataset.id)) el.classList.remove("selected");
    for (const id of ids) this.editor.blocks_el.querySelector(`.blk[data-id="${id}"]`)?.classList.add("selected");
  }

  // A mouse selection that spans two blocks becomes a selection of blocks: the blocks of the
  // deepest container that holds both ends.
  from_mouse() {
    const sel = getSelection();
    if (sel.isCollapsed || !sel.anchorNode || !sel.focusNode) return;
    const a = sel.anchorNode.parentElement?.closest?.(".blk") ?? sel.anchorNode.closest?.(".blk");
    const f = sel.focusNode.parentElement?.closest?.(".blk") ?? sel.focusNode.closest?.(".blk");
    if (!a || !f || a === f || !this.editor.blocks_el.contains(a) || !this.editor.blocks_el.contains(f)) return;
    let pa = this.editor.places.get(Number(a.dataset.id));
    let pf = this.editor.places.get(Number(f.dataset.id));
    if (!pa || !pf) return;
    let common = 0;
    while (common < pa.length - 1 && common < pf.length - 1 && pa[common] === pf[common]) common++;
    // The container is the common prefix that ends just before a block index.
    let container = pa.slice(0, common);
    while (container.length % 2 !== 0 && container.length > 0) container = container.slice(0, -1);
    if (container.length && container[container.length - 1] === "items") container = container.slice(0, -2);
    const ia = pa[container.length];
    const ifo = pf[container.length];
    this.set(container, Math.min(ia, ifo), Math.max(ia, ifo), ia);
  }

  // Keys while blocks are selected; true when the key was used.
  on_keydown(e) {
    const editor = this.editor;
    const mod = e.ctrlKey || e.metaKey;
    if (e.target !== editor.blocks_el) return false;
    const list = get_at(editor.state.blocks, this.m_container) ?? [];
    if (e.key === "Escape") {
      this.clear();
      return true;
    }
    if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      this.remove();
      return true;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      const first = this.blocks()[0];
      this.clear();
      editor.place({ id: id_of(first), key: "", offset: "start" });
      return true;
    }
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const delta = e.key === "ArrowUp" ? -1 : 1;
      if (e.altKey) {
        const moved = move_blocks(editor.state.blocks, this.m_container, this.m_from, this.m_to - this.m_from + 1, delta);
        if (moved !== editor.state.blocks) {
          const container = this.m_container;
          const [from, to] = [this.m_from + delta, this.m_to + delta];
          editor.set_blocks(moved);
          this.set(container, from, to);
        }
      } else if (e.shiftKey) {
        const end = this.m_anchor === this.m_from ? this.m_to + delta : this.m_from + delta;
        this.set(this.m_container, Math.min(end, this.m_anchor), Math.max(end, this.m_anchor), this.m_anchor);
      } else {
        const i = Math.max(0, Math.min(list.length - 1, (delta < 0 ? this.m_from : this.m_to) + delta));
        this.set(this.m_container, i, i);
      }
      return true;
    }
    if (mod && e.code === "KeyA") {
      e.preventDefault();
      this.select_all();
      return true;
    }
    return false;
  }

  remove() {
    const editor = this.editor;
    const container = this.m_container;
    const from = this.m_from;
    const blocks = remove_blocks(editor.state.blocks, container, from, this.m_to - from + 1);
    this.m_container = null;
    editor.set_blocks(blocks);
    const rest = get_at(blocks, container) ?? [];
    if (rest.length) this.set(container, Math.min(from, rest.length - 1), Math.min(from, rest.length - 1));
  }

  on_copy(e, cut) {
    if (!this.active() || !e.clipboardData) return;
    e.preventDefault();
    const blocks = this.blocks();
    e.clipboardData.setData(BLOCKS_MIME, JSON.stringify(blocks));
    e.clipboardData.setData("text/plain", blocks_to_text(blocks));
    e.clipboardData.setData("text/html", blocks_to_html(blocks));
    if (cut) this.remove();
  }

  // Blocks pasted while blocks are selected go after the selection.
  on_paste(e) {
    const raw = e.clipboardData.getData(BLOCKS_MIME);
    if (!raw) return;
    e.preventDefault();
    let pasted;
    try {
      pasted = JSON.parse(raw);
    } catch {
      return;
    }
    if (!Array.isArray(pasted) || !pasted.length) return;
    const container = this.m_container;
    const at = this.m_to + 1;
    const result = insert_pasted(this.editor.state.blocks, container, at, pasted);
    const before = (get_at(this.editor.state.blocks, container) ?? []).length;
    this.editor.set_blocks(result.blocks);
    // What stayed in the container is selected (lists pasted into an item went to its list).
    const added = (get_at(result.blocks, container) ?? []).length - before;
    if (added > 0) this.set(container, at, at + added - 1);
    else this.clear();
  }
}

function same(a, b) {
  return a.length === b.length && a.every((step, i) => step === b[i]);
}
