// What Enter, Backspace, Delete, Tab and Alt+arrows do to the block model. Each operation takes
// the page's blocks and the place of the caret (a block id and a field key) and returns the new
// blocks and where the caret goes ({id, key, offset}, the offset in markup characters, or
// "start"/"end"), or null when the key does nothing here.
// Pure: loaded by node for its unit tests.
import { get_at, set_at, with_members, carry, id_of, places, container_of, index_of, insert_blocks, remove_blocks, move_blocks, new_block, ITEM_ORDER, padded, in_item, item_owner, has_list, without_lists, item_ordered, item_with_kind } from "./model.js";
import { join_markup } from "./inline_edit.js";

const TEXT_TYPES = ["paragraph", "heading"];

function find(blocks, id) {
  const path = places(blocks).get(id);
  return path ? { path, block: get_at(blocks, path) } : null;
}

// The item of a list by its id: {k, item}.
function item_by_id(list, item_id) {
  const k = list.items.findIndex((item) => id_of(item) === item_id);
  return k < 0 ? null : { k, item: list.items[k] };
}

// The list item a field key names in a list block: {path, list, k, item}, or null.
function find_item(blocks, id, key) {
  const found = find(blocks, id);
  if (!found || found.block.type !== "list" || !key.startsWith("item:")) return null;
  const current = item_by_id(found.block, Number(key.slice(5)));
  return current ? { path: found.path, list: found.block, ...current } : null;
}

function with_items(list, items) {
  return with_members(list, { items: carry(list.items, items) });
}

// The field of a block: its markup or text.
export function field_value(block, key) {
  if (key === "text" || key === "code" || key === "raw") return block.text ?? "";
  if (key === "lang") return block.lang ?? "";
  if (key.startsWith("item:")) return item_by_id(block, Number(key.slice(5)))?.item.text ?? "";
  if (key.startsWith("cell:")) {
    const [r, c] = key.slice(5).split(":").map(Number);
    const row = r < 0 ? block.head ?? [] : block.rows?.[r] ?? [];
    const value = row[c];
    return value === undefined || value === null ? "" : String(value);
  }
  if (key.startsWith("alt:")) return block.images?.[Number(key.slice(4))]?.alt ?? "";
  return "";
}

// The block with one field set. A table cell past the end of its row pads the row.
export function with_field(block, key, value) {
  if (key === "text" || key === "code" || key === "raw") return with_members(block, { text: value });
  if (key === "lang") return with_members(block, { lang: value });
  if (key.startsWith("item:")) {
    const found = item_by_id(block, Number(key.slice(5)));
    if (!found) return block;
    const items = block.items.slice();
    items[found.k] = with_members(found.item, { text: value });
    return with_items(block, items);
  }
  if (key.startsWith("cell:")) {
    const [r, c] = key.slice(5).split(":").map(Number);
    if (r < 0) {
      const head = padded(block.head ?? [], c + 1).slice();
      head[c] = value;
      return with_members(block, { head: carry(block.head, head) });
    }
    const rows = (block.rows ?? []).slice();
    const row = padded(rows[r] ?? [], c + 1).slice();
    row[c] = value;
    rows[r] = carry(block.rows?.[r], row);
    return with_members(block, { rows: carry(block.rows, rows) });
  }
  if (key.startsWith("alt:")) {
    const i = Number(key.slice(4));
    const images = block.images.slice();
    images[i] = with_members(images[i], { alt: value });
    return with_members(block, { images: carry(block.images, images) });
  }
  return block;
}

export function set_field(blocks, id, key, value) {
  const found = find(blocks, id);
  if (!found) return blocks;
  return set_at(blocks, found.path, with_field(found.block, key, value));
}

export function update_block(blocks, id, change) {
  const found = find(blocks, id);
  if (!found) return blocks;
  return set_at(blocks, found.path, change(found.block));
}

// ---- Enter ----------------------------------------------------------------------------------------
// left and right are the markup before and after the caret.
export function split(blocks, id, key, left, right) {
  const found = find(blocks, id);
  if (!found) return null;
  const { path, block } = found;
  const container = container_of(path);
  const index = index_of(path);
  if (TEXT_TYPES.includes(block.type) && key === "text") {
    if (block.type === "paragraph" && left === "" && right === "" && container.length && index === get_at(blocks, container).length - 1) {
      const left_container = leave_container(blocks, path);
      if (left_container) return left_container;
    }
    if (left === "" && right !== "") {
      const fresh = new_block("paragraph");
      return { blocks: insert_blocks(blocks, container, index, [fresh]), focus: { id, key, offset: "start" } };
    }
    const fresh = new_block("paragraph", { text: right });
    let next = set_at(blocks, path, with_members(block, { text: left }));
    next = insert_blocks(next, container, index + 1, [fresh]);
    return { blocks: next, focus: { id: id_of(fresh), key: "text", offset: "start" } };
  }
  if (block.type === "list" && key.startsWith("item:")) {
    const found_item = item_by_id(block, Number(key.slice(5)));
    if (!found_item) return null;
    const { k, item } = found_item;
    if (left === "" && right === "") return leave_item(blocks, path, block, k, item);
    const fresh = { text: right, level: item.level === 1 ? 1 : 0 };
    if (item.ordered !== undefined) fresh.ordered = item.ordered;
    const items = block.items.slice();
    items[k] = with_members(item, { text: left });
    items.splice(k + 1, 0, fresh);
    return { blocks: set_at(blocks, path, with_items(block, items)), focus: { id, key: `item:${id_of(fresh)}`, offset: "start" } };
  }
  return null;
}

// Enter in an empty last paragraph of a callout or of an item's blocks leaves it, as Enter in an
// empty item leaves a list: after a callout the paragraph goes on below it (a callout keeps at
// least one block); after an item's blocks a new item follows the item and its sub-items.
function leave_container(blocks, path) {
  const container = container_of(path);
  const index = index_of(path);
  const owner = item_owner(container);
  if (owner) {
    let next = remove_blocks(blocks, container, index);
    const list = get_at(next, owner.list);
    const items = list.items.slice();
    const item = items[owner.k];
    let at = owner.k + 1;
    if (item.level !== 1) while (at < items.length && items[at].level === 1) at++;
    const fresh = { text: "", level: item.level === 1 && owner.k > 0 ? 1 : 0 };
    if (item.ordered !== undefined) fresh.ordered = item.ordered;
    items.splice(at, 0, fresh);
    next = set_at(next, owner.list, with_items(list, items));
    return { blocks: next, focus: { id: id_of(list), key: `item:${id_of(fresh)}`, offset: "start" } };
  }
  const callout_path = container.slice(0, -1);
  const callout = get_at(blocks, callout_path);
  if (callout?.type !== "callout" || index === 0) return null;
  const paragraph = get_at(blocks, path);
  let next = remove_blocks(blocks, container, index);
  next = insert_blocks(next, container_of(callout_path), index_of(callout_path) + 1, [paragraph]);
  return { blocks: next, focus: { id: id_of(paragraph), key: "text", offset: "start" } };
}

// Enter in an empty item: a sub-item becomes a top-level item; a top-level item ends the list,
// the items after it going on as a list of their own after a new paragraph.
function leave_item(blocks, path, list, k, item) {
  if (item.level === 1) {
    const items = list.items.slice();
    items[k] = with_members(item, { level: 0 }, ITEM_ORDER);
    return { blocks: set_at(blocks, path, with_items(list, items)), focus: { id: id_of(list), key: `item:${id_of(item)}`, offset: "start" } };
  }
  const container = container_of(path);
  const index = index_of(path);
  const before = list.items.slice(0, k);
  const after = list.items.slice(k + 1);
  const paragraph = new_block("paragraph");
  const moved = Array.isArray(item.blocks) ? item.blocks : [];
  const replacement = [];
  if (before.length) replacement.push(with_items(list, before));
  replacement.push(paragraph, ...moved);
  if (after.length) {
    const rest = after.slice();
    if (rest[0].level === 1) rest[0] = with_members(rest[0], { level: 0 }, ITEM_ORDER);
    replacement.push({ type: "list", ordered: !!list.ordered, items: rest });
  }
  let next = remove_blocks(blocks, container, index);
  next = insert_blocks(next, container, index, replacement);
  return { blocks: next, focus: { id: id_of(paragraph), key: "text", offset: "start" } };
}

// ---- Backspace at the start of a field --------------------------------------------------------------
export function merge_back(blocks, id, key) {
  const found = find(blocks, id);
  if (!found) return null;
  const { path, block } = found;
  const container = container_of(path);
  const index = index_of(path);
  if (block.type === "heading" && key === "text") {
    const paragraph = carry(block, { type: "paragraph", text: block.text ?? "" });
    return { blocks: set_at(blocks, path, paragraph), focus: { id, key: "text", offset: 0 } };
  }
  if (block.type === "list" && key.startsWith("item:")) return item_back(blocks, path, block, Number(key.slice(5)));
  if (block.type !== "paragraph" || key !== "text") return null;
  const text = block.text ?? "";
  const siblings = get_at(blocks, container);
  if (index === 0) {
    // The first block inside a callout or an item: an empty one goes, the caret goes up.
    // The owner is the callout, or the list item, whose blocks these are.
    if (container.length && text === "") return { blocks: remove_blocks(blocks, container, index), focus: { id: id_of(get_at(blocks, container.slice(0, -1))), key: "", offset: "end" } };
    return null;
  }
  const previous = siblings[index - 1];
  if (TEXT_TYPES.includes(previous.type)) {
    const joined = join_markup(previous.text ?? "", text);
    let next = remove_blocks(blocks, container, index);
    next = set_at(next, [...container, index - 1], with_members(previous, { text: joined }));
    return { blocks: next, focus: { id: id_of(previous), key: "text", offset: (previous.text ?? "").length } };
  }
  if (previous.type === "list" && previous.items.length) {
    const last = previous.items[previous.items.length - 1];
    const items = previous.items.slice();
    items[items.length - 1] = with_members(last, { text: join_markup(last.text ?? "", text) });
    let next = remove_blocks(blocks, container, index);
    next = set_at(next, [...container, index - 1], with_items(previous, items));
    return { blocks: next, focus: { id: id_of(previous), key: `item:${id_of(last)}`, offset: (last.text ?? "").length } };
  }
  if (text === "") return { blocks: remove_blocks(blocks, container, index), focus: { id: id_of(previous), key: "", offset: "end" } };
  return { blocks, focus: { id: id_of(previous), key: "", offset: "end" } };
}

// Backspace at the start of an item: a sub-item comes up to the top level; a top-level item
// leaves the list as a paragraph in its place (its own blocks after it), the items after it going
// on as a list of their own, as writers' editors do. A second Backspace then joins the paragraph
// to the item above.
function item_back(blocks, path, list, item_id) {
  const found = item_by_id(list, item_id);
  if (!found) return null;
  const { k, item } = found;
  const items = list.items.slice();
  if (item.level === 1 && k > 0) {
    items[k] = with_members(item, { level: 0 }, ITEM_ORDER);
    return { blocks: set_at(blocks, path, with_items(list, items)), focus: { id: id_of(list), key: `item:${item_id}`, offset: 0 } };
  }
  const container = container_of(path);
  const index = index_of(path);
  const paragraph = new_block("paragraph", { text: item.text ?? "" });
  const moved = Array.isArray(item.blocks) ? item.blocks : [];
  const before = items.slice(0, k);
  const rest = items.slice(k + 1);
  if (rest.length && rest[0].level === 1) rest[0] = with_members(rest[0], { level: 0 }, ITEM_ORDER);
  const replacement = [];
  if (before.length) replacement.push(with_items(list, before));
  replacement.push(paragraph, ...moved);
  // The items after keep their kind of marker: the new list takes the kind the first of them shows.
  if (rest.length) replacement.push(before.length ? list_of(list, rest) : with_items(list, rest));
  let next = remove_blocks(blocks, container, index);
  next = insert_blocks(next, container, index, replacement);
  return { blocks: next, focus: { id: id_of(paragraph), key: "text", offset: 0 } };
}

// A new list of some items of a list, each showing the kind of marker it showed there.
function list_of(list, items) {
  const ordered = item_ordered(list, items[0]);
  return { type: "list", ordered, items: items.map((item) => item_with_kind({ ordered }, item, item_ordered(list, item))) };
}

// ---- Delete at the end of a field: the next text block joins this one ----------------------------------
export function merge_forward(blocks, id, key) {
  const found = find(blocks, id);
  if (!found || !TEXT_TYPES.includes(found.block.type) || key !== "text") return null;
  const { path, block } = found;
  const container = container_of(path);
  const index = index_of(path);
  const next_block = get_at(blocks, container)[index + 1];
  if (!next_block || !TEXT_TYPES.includes(next_block.type)) return null;
  const at = (block.text ?? "").length;
  let next = remove_blocks(blocks, container, index + 1);
  next = set_at(next, path, with_members(block, { text: join_markup(block.text ?? "", next_block.text ?? "") }));
  return { blocks: next, focus: { id, key, offset: at } };
}

// ---- The kind of one item's marker (Ctrl+Shift+7 numbered, Ctrl+Shift+8 bulleted) ---------------------
export function set_item_kind(blocks, id, key, ordered) {
  const found = find_item(blocks, id, key);
  if (!found) return null;
  const { path, list, k, item } = found;
  const items = list.items.slice();
  items[k] = item_with_kind(list, item, ordered);
  return { blocks: set_at(blocks, path, with_items(list, items)), focus: null };
}

// ---- Tab and Shift+Tab in a list ---------------------------------------------------------------------
export function indent_item(blocks, id, key, deeper) {
  const found = find_item(blocks, id, key);
  if (!found) return null;
  const { list, k, item } = found;
  const level = deeper ? 1 : 0;
  // The first item is always top-level: a sub-item needs an item above it.
  if ((deeper && k === 0) || (item.level === 1) === deeper) return { blocks, focus: null };
  const items = list.items.slice();
  items[k] = with_members(item, { level }, ITEM_ORDER);
  return { blocks: set_at(blocks, found.path, with_items(list, items)), focus: null };
}

// ---- Alt+↑ and Alt+↓ --------------------------------------------------------------------------------------
// An item moves among the items of its list; any other block among the blocks of its container.
export function move(blocks, id, key, delta) {
  const found = find(blocks, id);
  if (!found) return null;
  if (found.block.type === "list" && key.startsWith("item:")) {
    const list = found.block;
    const item_found = item_by_id(list, Number(key.slice(5)));
    const target = item_found.k + delta;
    if (target < 0 || target >= list.items.length) return { blocks, focus: null };
    const items = list.items.slice();
    const [moved] = items.splice(item_found.k, 1);
    items.splice(target, 0, moved);
    if (items[0].level === 1) items[0] = with_members(items[0], { level: 0 }, ITEM_ORDER);
    return { blocks: set_at(blocks, found.path, with_items(list, items)), focus: null };
  }
  return { blocks: move_blocks(blocks, container_of(found.path), index_of(found.path), 1, delta), focus: null };
}

// True when a block may stand in a container: a list, or a callout holding one, may not stand
// among an item's blocks.
export function fits_in(container, block) {
  return !in_item(container) || !has_list([block]);
}

// Moves a block before or after another one, also into another container; a block is never moved
// into itself, nor where it cannot stand.
export function move_to(blocks, id, target_id, after) {
  const source = places(blocks).get(id);
  const target = places(blocks).get(target_id);
  if (!source || !target || id === target_id) return blocks;
  if (target.length > source.length && source.every((step, i) => target[i] === step)) return blocks;
  const block = get_at(blocks, source);
  if (!fits_in(container_of(target), block)) return blocks;
  const without = remove_blocks(blocks, container_of(source), index_of(source));
  const place = places(without).get(target_id);
  return insert_blocks(without, container_of(place), index_of(place) + (after ? 1 : 0), [block]);
}

// ---- Paste ---------------------------------------------------------------------------------------------

// Where the caret goes after pasted blocks: the end of the last one.
function end_of(blocks, path) {
  const block = get_at(blocks, path);
  if (block?.type === "list" && block.items?.length) return { id: id_of(block), key: `item:${id_of(block.items[block.items.length - 1])}`, offset: "end" };
  return block ? { id: id_of(block), key: "", offset: "end" } : null;
}

// Inserts pasted blocks into a container at an index, followed by the blocks of after (the rest
// of a split paragraph). Inside an item's blocks no list can stand: a list pasted among the item's
// own blocks gives its items to the enclosing list, as sub-items of that item after those it has
// (where the page file and the site put an item's sub-items), each with the kind of marker it
// had; a list deeper down (in a callout of an item) gives paragraphs. Returns the blocks and
// where the caret goes: the end of what was pasted.
export function insert_pasted(blocks, container, index, pasted, after = []) {
  if (!in_item(container)) {
    const next = insert_blocks(blocks, container, index, [...pasted, ...after]);
    return { blocks: next, focus: pasted.length ? end_of(next, [...container, index + pasted.length - 1]) : null };
  }
  const owner = item_owner(container);
  const kept = [];
  const hoisted = [];
  for (const b of pasted) {
    if (b.type !== "list" || !owner) {
      kept.push(...without_lists([b]));
      continue;
    }
    for (const item of b.items ?? []) {
      hoisted.push({ text: item.text ?? "", ordered: item_ordered(b, item) });
      // The item's own blocks stay here: a last sub-item with blocks under an item with blocks
      // would give its blocks to that item when the page is read again.
      if (Array.isArray(item.blocks)) kept.push(...without_lists(item.blocks));
    }
  }
  let next = insert_blocks(blocks, container, index, [...kept, ...after]);
  if (!hoisted.length) return { blocks: next, focus: kept.length ? end_of(next, [...container, index + kept.length - 1]) : null };
  const list = get_at(next, owner.list);
  const items = list.items.slice();
  let at = owner.k + 1;
  if (items[owner.k].level !== 1) while (at < items.length && items[at].level === 1) at++;
  const fresh = hoisted.map(({ text, ordered }) => item_with_kind(list, { text, level: 1 }, ordered));
  items.splice(at, 0, ...fresh);
  next = set_at(next, owner.list, with_items(list, items));
  return { blocks: next, focus: { id: id_of(list), key: `item:${id_of(fresh[fresh.length - 1])}`, offset: "end" } };
}

// Blocks pasted into a paragraph at the caret: the paragraph splits there (left and right are its
// markup before and after the caret) and the blocks go between its halves; an empty half goes.
export function paste_into_paragraph(blocks, id, left, right, pasted) {
  const found = find(blocks, id);
  if (!found) return null;
  const { path, block } = found;
  const before = left ? [with_members(block, { text: left })] : [];
  const after = right ? [new_block("paragraph", { text: right })] : [];
  const without = remove_blocks(blocks, container_of(path), index_of(path));
  return insert_pasted(without, container_of(path), index_of(path), [...before, ...pasted], after);
}

// Paragraphs, headings and lists pasted into a list item's line become items of that list: the
// first joins the text before the caret, the last the text after it. Pasted items keep their
// level below a top-level item and their own kind of marker; paragraphs take the level and kind
// of the item they are pasted into. Null when anything else is pasted.
export function paste_into_item(blocks, id, key, left, right, pasted) {
  const found = find_item(blocks, id, key);
  if (!found) return null;
  if (!pasted.length || !pasted.every((b) => b.type === "paragraph" || b.type === "heading" || b.type === "list")) return null;
  const { list, k, item } = found;
  const deep = item.level === 1 && k > 0;
  const own_kind = item_ordered(list, item);
  const lines = [];
  for (const b of pasted) {
    if (b.type !== "list") {
      lines.push({ text: b.text ?? "", level: deep ? 1 : 0, ordered: own_kind });
      continue;
    }
    for (const entry of b.items ?? []) {
      const line = { text: entry.text ?? "", level: deep || entry.level === 1 ? 1 : 0, ordered: item_ordered(b, entry) };
      if (Array.isArray(entry.blocks) && entry.blocks.length) line.blocks = without_lists(entry.blocks);
      lines.push(line);
    }
  }
  const last = lines.length - 1;
  // The first line goes into the item itself, which keeps its place, level, kind and blocks.
  const made = lines.map((line, i) => {
    const text = (i === 0 ? left : "") + line.text + (i === last ? right : "");
    if (i === 0) return with_members(item, line.blocks ? { text, blocks: [...(item.blocks ?? []), ...line.blocks] } : { text }, ITEM_ORDER);
    const fresh = item_with_kind(list, { text, level: line.level }, line.ordered);
    return line.blocks ? with_members(fresh, { blocks: line.blocks }, ITEM_ORDER) : fresh;
  });
  const items = list.items.slice();
  items.splice(k, 1, ...made);
  const offset = (last === 0 ? left.length : 0) + lines[last].text.length;
  return { blocks: set_at(blocks, found.path, with_items(list, items)), focus: { id: id_of(list), key: `item:${id_of(made[last])}`, offset } };
}
