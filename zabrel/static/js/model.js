// The block model as the page holds it: the very JSON objects the server sent, never changed in
// place. An edit makes new objects along the path to the change and shares everything else, so a
// state of the page is cheap to keep for undo, and an untouched page is sent back exactly as it
// came. Objects get hidden ids (kept apart from the JSON) so the view can tell them apart.
// Pure: loaded by node for its unit tests.

const IDS = new WeakMap();
let next_id = 1;

// The hidden id of a block, an item or an image entry.
export function id_of(object) {
  let id = IDS.get(object);
  if (id === undefined) {
    id = next_id++;
    IDS.set(object, id);
  }
  return id;
}

// The new version of an object keeps the id of the old one.
export function carry(from, to) {
  if (from && to && typeof from === "object" && typeof to === "object") IDS.set(to, id_of(from));
  return to;
}

export function get_at(root, path) {
  let here = root;
  for (const step of path) {
    if (here === undefined || here === null) return undefined;
    here = here[step];
  }
  return here;
}

// A copy of root with the value at path replaced; the objects along the path are new (and keep
// their ids), the rest is shared. Member order stays as it was; a new member goes last.
export function set_at(root, path, value) {
  if (path.length === 0) return value;
  const [step, ...rest] = path;
  const child = root?.[step];
  const next = set_at(child, rest, value);
  if (rest.length === 0) carry(child, next);
  if (Array.isArray(root)) {
    const copy = root.slice();
    copy[step] = next;
    return carry(root, copy);
  }
  return carry(root, { ...root, [step]: next });
}

// A copy of an object with members changed; a member set to undefined is dropped. Members keep
// the order of `order` when given (so an item's `ordered` stays before its `blocks`).
export function with_members(object, changes, order) {
  const merged = { ...object, ...changes };
  for (const key of Object.keys(changes)) if (changes[key] === undefined) delete merged[key];
  let result = merged;
  if (order) {
    result = {};
    for (const key of order) if (key in merged) result[key] = merged[key];
    for (const key of Object.keys(merged)) if (!(key in result)) result[key] = merged[key];
  }
  return carry(object, result);
}

export const ITEM_ORDER = ["text", "level", "ordered", "blocks"];

export const BLOCK_TYPES = ["paragraph", "heading", "list", "table", "code", "callout", "figure", "raw"];
export const CALLOUT_KINDS = ["note", "warning", "tip"];

// A fresh block of a type, with its members in the order the reader makes them.
export function new_block(type, options = {}) {
  switch (type) {
    case "heading":
      return { type, level: options.level ?? 2, text: options.text ?? "" };
    case "list":
      return { type, ordered: !!options.ordered, items: [{ text: options.text ?? "", level: 0 }] };
    case "table":
      return { type, head: ["", ""], rows: [["", ""]] };
    case "code":
      return { type, lang: options.lang ?? "", text: options.text ?? "" };
    case "callout":
      return { type, kind: options.kind ?? "note", blocks: [new_block("paragraph", { text: options.text })] };
    case "figure":
      return { type, images: options.images ?? [] };
    case "raw":
      return { type, text: options.text ?? "" };
    default:
      return { type: "paragraph", text: options.text ?? "" };
  }
}

// ---- Places in the tree ---------------------------------------------------------------------------
// A block's place is the path from the page's block list to it: [i] at the top, [i, "blocks", j]
// inside a callout, [i, "items", k, "blocks", j] inside a list item. Its container is the path
// without the last step.

export function container_of(path) {
  return path.slice(0, -1);
}

export function index_of(path) {
  return path[path.length - 1];
}

export function insert_blocks(root, container, index, blocks) {
  if (!blocks.length) return root;
  const list = get_at(root, container) ?? [];
  const copy = list.slice();
  copy.splice(index, 0, ...blocks);
  carry(list, copy);
  return set_at(root, container, copy);
}

export function remove_blocks(root, container, index, count = 1) {
  const list = get_at(root, container);
  const copy = list.slice();
  copy.splice(index, count);
  carry(list, copy);
  // An item's `blocks` is present only when it holds any.
  if (!copy.length && item_owner(container)) {
    const path = container.slice(0, -1);
    return set_at(root, path, with_members(get_at(root, path), { blocks: undefined }, ITEM_ORDER));
  }
  return set_at(root, container, copy);
}

// Moves count blocks starting at index by delta places inside their container; the page stays as
// it is when the move would leave the container.
export function move_blocks(root, container, index, count, delta) {
  const list = get_at(root, container);
  const target = index + delta;
  if (target < 0 || target + count > list.length) return root;
  const copy = list.slice();
  const moved = copy.splice(index, count);
  copy.splice(target, 0, ...moved);
  carry(list, copy);
  return set_at(root, container, copy);
}

// True when a container lies inside a list item's blocks, at any depth. No list can stand there:
// the page file has no way to write one, and would read it back as items of the enclosing list.
export function in_item(container) {
  return container.includes("items");
}

// The list item whose own blocks a container is: {list, k} (the list's path and the item's
// index), or null for any other container.
export function item_owner(container) {
  const n = container.length;
  if (n < 4 || container[n - 1] !== "blocks" || container[n - 3] !== "items") return null;
  return { list: container.slice(0, -3), k: container[n - 2] };
}

// True when blocks hold a raw block at any depth.
export function has_raw(blocks) {
  let found = false;
  walk_blocks(blocks ?? [], (b) => {
    if (b.type === "raw") found = true;
  });
  return found;
}

// True when blocks hold a list, also inside a callout or an item.
export function has_list(blocks) {
  return (blocks ?? []).some((b) => b.type === "list" || (b.type === "callout" && has_list(b.blocks)));
}

// Blocks for a place inside an item: every list, also inside a callout, gives its items as
// paragraphs, each followed by the item's own blocks; nothing else changes.
export function without_lists(blocks) {
  if (!has_list(blocks)) return blocks;
  const out = [];
  for (const b of blocks) {
    if (b.type === "list") {
      for (const item of b.items ?? []) {
        if (item.text) out.push(new_block("paragraph", { text: item.text }));
        if (Array.isArray(item.blocks)) out.push(...without_lists(item.blocks));
      }
    } else if (b.type === "callout" && has_list(b.blocks)) out.push(with_members(b, { blocks: without_lists(b.blocks) }));
    else out.push(b);
  }
  return out;
}

// Every block place in document order, nested blocks after their owner.
export function walk_blocks(blocks, visit, prefix = []) {
  blocks.forEach((block, i) => {
    const path = [...prefix, i];
    visit(block, path);
    if (block.type === "callout" && Array.isArray(block.blocks)) walk_blocks(block.blocks, visit, [...path, "blocks"]);
    if (block.type === "list" && Array.isArray(block.items)) {
      block.items.forEach((item, k) => {
        if (Array.isArray(item.blocks)) walk_blocks(item.blocks, visit, [...path, "items", k, "blocks"]);
      });
    }
  });
}

// Where each block, item and image entry is now, by id.
export function places(blocks) {
  const map = new Map();
  walk_blocks(blocks, (block, path) => {
    map.set(id_of(block), path);
    if (block.type === "list" && Array.isArray(block.items)) block.items.forEach((item, k) => map.set(id_of(item), [...path, "items", k]));
  });
  return map;
}

// ---- Lists ------------------------------------------------------------------------------------------

// The marker kind an item shows: its own `ordered`, else the list's.
export function item_ordered(list, item) {
  return item.ordered !== undefined ? !!item.ordered : !!list.ordered;
}

// An item with the marker kind set; `ordered` is present only where it differs from the list's.
export function item_with_kind(list, item, ordered) {
  return with_members(item, { ordered: ordered === !!list.ordered ? undefined : ordered }, ITEM_ORDER);
}

// The list with its own kind switched: the items that follow the list switch with it, an item
// with a marker of its own keeps it.
export function list_with_kind(list, ordered) {
  const items = list.items.map((item) => {
    if (item.ordered === undefined) return item;
    return with_members(item, { ordered: !!item.ordered === ordered ? undefined : !!item.ordered }, ITEM_ORDER);
  });
  return with_members(list, { ordered, items: carry(list.items, items) });
}

// ---- Tables -------------------------------------------------------------------------------------------

export function column_count(table) {
  let count = (table.head ?? []).length;
  for (const row of table.rows ?? []) count = Math.max(count, row.length);
  return Math.max(count, 1);
}

// A row padded with empty cells up to a column, for an edit that reaches past its end.
export function padded(row, length) {
  if (row.length >= length) return row;
  return carry(row, [...row, ...Array(length - row.length).fill("")]);
}

export function table_add_column(table, at) {
  const insert = (row) => {
    if (row.length < at) return row;
    const copy = row.slice();
    copy.splice(at, 0, "");
    return carry(row, copy);
  };
  const changes = { head: insert(padded(table.head ?? [], at)), rows: (table.rows ?? []).map(insert) };
  if (Array.isArray(table.align)) changes.align = insert(padded(table.align, at));
  return with_members(table, changes);
}

export function table_remove_column(table, at) {
  if (column_count(table) <= 1) return table;
  const cut = (row) => {
    if (row.length <= at) return row;
    const copy = row.slice();
    copy.splice(at, 1);
    return carry(row, copy);
  };
  const changes = { head: cut(table.head ?? []), rows: (table.rows ?? []).map(cut) };
  if (Array.isArray(table.align)) {
    changes.align = cut(table.align);
    if (changes.align.every((a) => !a)) changes.align = undefined;
  }
  return with_members(table, changes);
}

export function table_add_row(table, at) {
  const rows = (table.rows ?? []).slice();
  rows.splice(at, 0, Array(column_count(table)).fill(""));
  return with_members(table, { rows: carry(table.rows, rows) });
}

export function table_remove_row(table, at) {
  const rows = (table.rows ?? []).slice();
  rows.splice(at, 1);
  return with_members(table, { rows: carry(table.rows, rows) });
}

// The alignment of a column; `align` stays absent while no column has one.
export function table_align(table, column, value) {
  let align = Array.isArray(table.align) ? table.align.slice() : [];
  const width = Math.max(column + 1, (table.head ?? []).length, align.length);
  while (align.length < width) align.push("");
  align[column] = value;
  if (align.every((a) => !a)) return with_members(table, { align: undefined });
  return with_members(table, { align: carry(table.align, align) });
}

// ---- Pages ----------------------------------------------------------------------------------------------

// The header a save sends: the title and summary as edited, and the order the page came with
// when the server takes it, so that a save never drops a good order or is refused for one the
// writer never touched. The server keeps orders as 64-bit integers: an order beyond the range a
// JavaScript number holds exactly goes back as the nearest 64-bit integer written as text, and a
// text beyond 64 bits is dropped, as the server would refuse it.
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;

export function save_meta(received, title, summary) {
  const meta = { title, summary };
  const order = received?.order;
  if (typeof order === "number" && Number.isFinite(order)) {
    if (Number.isSafeInteger(Math.trunc(order))) meta.order = order;
    else {
      const whole = BigInt(Math.trunc(order));
      meta.order = String(whole < INT64_MIN ? INT64_MIN : whole > INT64_MAX ? INT64_MAX : whole);
    }
  } else if (typeof order === "string") {
    const text = order.trim().replace(/^\+(?=\d)/, "");
    if (/^-?\d+$/.test(text) && BigInt(text) >= INT64_MIN && BigInt(text) <= INT64_MAX) meta.order = text;
  }
  return meta;
}
