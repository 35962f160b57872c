// The block model operations behind the editor's keys, on plain data.
import { test } from "node:test";
import assert from "node:assert/strict";
import { id_of, set_at, list_with_kind, table_add_column, table_remove_column, table_align, save_meta, remove_blocks, without_lists } from "../../../zabrel/static/js/model.js";
import { split, merge_back, merge_forward, indent_item, move, move_to, set_field, insert_pasted, paste_into_paragraph, paste_into_item } from "../../../zabrel/static/js/block_ops.js";
import { History } from "../../../zabrel/static/js/history.js";

const P = (text) => ({ type: "paragraph", text });

test("an edit shares every untouched block and keeps ids and member order", () => {
  const blocks = [P("a"), { type: "callout", kind: "note", blocks: [P("b")] }, P("c")];
  const inner = blocks[1].blocks[0];
  const next = set_field(blocks, id_of(inner), "text", "B");
  assert.equal(next[0], blocks[0]);
  assert.equal(next[2], blocks[2]);
  assert.notEqual(next[1], blocks[1]);
  assert.equal(id_of(next[1]), id_of(blocks[1]));
  assert.equal(id_of(next[1].blocks[0]), id_of(inner));
  assert.deepStrictEqual(Object.keys(next[1]), ["type", "kind", "blocks"]);
  assert.deepStrictEqual(blocks[1].blocks[0], P("b"), "the old state is untouched");
});

test("Enter in paragraphs, headings and items", () => {
  const blocks = [{ type: "heading", level: 2, text: "Заголовок" }, { type: "list", ordered: false, items: [{ text: "a", level: 1, ordered: true }, { text: "", level: 0, blocks: [P("x")] }, { text: "b", level: 0 }] }];
  const heading = split(blocks, id_of(blocks[0]), "text", "Заго", "ловок");
  assert.deepStrictEqual(heading.blocks.slice(0, 2), [{ type: "heading", level: 2, text: "Заго" }, P("ловок")]);
  const at_start = split(blocks, id_of(blocks[0]), "text", "", "Заголовок");
  assert.deepStrictEqual(at_start.blocks.slice(0, 2), [P(""), blocks[0]]);
  const list = blocks[1];
  const item = split(blocks, id_of(list), `item:${id_of(list.items[0])}`, "a", "");
  assert.deepStrictEqual(item.blocks[1].items.slice(0, 2), [{ text: "a", level: 1, ordered: true }, { text: "", level: 1, ordered: true }]);
  // Enter on an empty top-level item ends the list; its blocks and the items after it stay.
  const leave = split(blocks, id_of(list), `item:${id_of(list.items[1])}`, "", "");
  assert.deepStrictEqual(leave.blocks.slice(1), [{ type: "list", ordered: false, items: [{ text: "a", level: 1, ordered: true }] }, P(""), P("x"), { type: "list", ordered: false, items: [{ text: "b", level: 0 }] }]);
});

test("Backspace at the start and Delete at the end", () => {
  const blocks = [P("один"), { type: "heading", level: 3, text: "два" }, P("три"), { type: "list", ordered: true, items: [{ text: "п", level: 0 }, { text: "с", level: 1 }] }, P("")];
  assert.deepStrictEqual(merge_back(blocks, id_of(blocks[1]), "text").blocks[1], P("два"));
  const merged = merge_back(blocks, id_of(blocks[2]), "text");
  assert.deepStrictEqual(merged.blocks.slice(0, 2), [P("один"), { type: "heading", level: 3, text: "дватри" }]);
  assert.deepStrictEqual(merged.focus.offset, 3);
  const into_list = merge_back(blocks, id_of(blocks[4]), "text");
  assert.equal(into_list.blocks.length, 4);
  const list = blocks[3];
  assert.deepStrictEqual(merge_back(blocks, id_of(list), `item:${id_of(list.items[1])}`).blocks[3].items[1], { text: "с", level: 0 });
  const first = merge_back(blocks, id_of(list), `item:${id_of(list.items[0])}`);
  assert.deepStrictEqual(first.blocks.slice(3, 5), [P("п"), { type: "list", ordered: true, items: [{ text: "с", level: 0 }] }]);
  // A later top-level item leaves the list as a paragraph between the items before and after it.
  const steps = { type: "list", ordered: true, items: [{ text: "раз", level: 0 }, { text: "два", level: 0, blocks: [P("пояснение")] }, { text: "три", level: 0 }, { text: "◦", level: 1, ordered: false }] };
  const out = merge_back([steps], id_of(steps), `item:${id_of(steps.items[1])}`);
  assert.deepStrictEqual(out.blocks, [
    { type: "list", ordered: true, items: [{ text: "раз", level: 0 }] },
    P("два"),
    P("пояснение"),
    { type: "list", ordered: true, items: [{ text: "три", level: 0 }, { text: "◦", level: 1, ordered: false }] },
  ]);
  assert.deepStrictEqual(out.focus, { id: id_of(out.blocks[1]), key: "text", offset: 0 });
  assert.deepStrictEqual(merge_forward(blocks, id_of(blocks[0]), "text").blocks[0], P("одиндва"));
  assert.equal(merge_back(blocks, id_of(blocks[0]), "text"), null, "nothing before the first block");
});

test("Tab keeps the first item at the top level; Alt+arrows stay inside the container", () => {
  const list = { type: "list", ordered: false, items: [{ text: "a", level: 0 }, { text: "b", level: 0 }] };
  const blocks = [list, P("x")];
  assert.equal(indent_item(blocks, id_of(list), `item:${id_of(list.items[0])}`, true).blocks, blocks);
  assert.deepStrictEqual(indent_item(blocks, id_of(list), `item:${id_of(list.items[1])}`, true).blocks[0].items[1], { text: "b", level: 1 });
  assert.equal(move(blocks, id_of(list), "", -1).blocks, blocks);
  assert.deepStrictEqual(move(blocks, id_of(blocks[1]), "text", -1).blocks, [P("x"), list]);
  const moved_item = move(blocks, id_of(list), `item:${id_of(list.items[1])}`, -1).blocks[0];
  assert.deepStrictEqual(moved_item.items.map((i) => i.text), ["b", "a"]);
});

test("dragging a block into a callout, never into itself", () => {
  const callout = { type: "callout", kind: "tip", blocks: [P("in")] };
  const blocks = [P("a"), callout];
  const moved = move_to(blocks, id_of(blocks[0]), id_of(callout.blocks[0]), true);
  assert.deepStrictEqual(moved, [{ type: "callout", kind: "tip", blocks: [P("in"), P("a")] }]);
  assert.equal(move_to(blocks, id_of(callout), id_of(callout.blocks[0]), false), blocks);
});

test("no list is dragged among an item's blocks, also inside a callout", () => {
  const list = { type: "list", ordered: true, items: [{ text: "шаг", level: 0, blocks: [P("в шаге")] }] };
  const other = { type: "list", ordered: false, items: [{ text: "x", level: 0 }] };
  const boxed = { type: "callout", kind: "note", blocks: [other] };
  const blocks = [list, boxed, P("абзац")];
  const target = id_of(list.items[0].blocks[0]);
  assert.equal(move_to(blocks, id_of(boxed), target, true), blocks);
  assert.equal(move_to(blocks, id_of(other), target, true), blocks);
  assert.deepStrictEqual(move_to(blocks, id_of(blocks[2]), target, true)[0].items[0].blocks, [P("в шаге"), P("абзац")]);
});

test("a list pasted among an item's blocks becomes sub-items of that item; deeper down, paragraphs", () => {
  const pasted = () => [P("до"), { type: "list", ordered: false, items: [{ text: "раз", level: 0 }, { text: "два", level: 1, ordered: true, blocks: [P("пояснение")] }] }];
  const steps = () => ({ type: "list", ordered: true, items: [{ text: "шаг 1", level: 0, blocks: [P("текст шага")] }, { text: "под", level: 1 }, { text: "шаг 2", level: 0 }] });
  const cases = [
    {
      name: "after the item's existing sub-items, each keeping its kind; the blocks of an item stay with the paragraphs",
      at: (list) => ({ blocks: [list], id: id_of(list.items[0].blocks[0]), left: "текст", right: " шага" }),
      expected: [{ type: "list", ordered: true, items: [
        { text: "шаг 1", level: 0, blocks: [P("текст"), P("до"), P("пояснение"), P(" шага")] },
        { text: "под", level: 1 },
        { text: "раз", level: 1, ordered: false },
        { text: "два", level: 1 },
        { text: "шаг 2", level: 0 },
      ] }],
      focus: (blocks) => ({ id: id_of(blocks[0]), key: `item:${id_of(blocks[0].items[3])}`, offset: "end" }),
    },
    {
      name: "an empty paragraph goes, and an item left without blocks has no blocks member",
      at: (list) => {
        const only = { type: "list", ordered: true, items: [{ text: "шаг", level: 0, blocks: [P("")] }] };
        return { blocks: [only], id: id_of(only.items[0].blocks[0]), left: "", right: "", pasted: [pasted()[1]] };
      },
      expected: [{ type: "list", ordered: true, items: [{ text: "шаг", level: 0, blocks: [P("пояснение")] }, { text: "раз", level: 1, ordered: false }, { text: "два", level: 1 }] }],
    },
    {
      name: "inside a callout of an item the items become paragraphs",
      at: () => {
        const box = { type: "callout", kind: "tip", blocks: [P("совет")] };
        const list = { type: "list", ordered: false, items: [{ text: "шаг", level: 0, blocks: [box] }] };
        return { blocks: [list], id: id_of(box.blocks[0]), left: "совет", right: "" };
      },
      expected: [{ type: "list", ordered: false, items: [{ text: "шаг", level: 0, blocks: [{ type: "callout", kind: "tip", blocks: [P("совет"), P("до"), P("раз"), P("два"), P("пояснение")] }] }] }],
    },
    {
      name: "outside lists nothing changes",
      at: () => {
        const para = P("абзац");
        return { blocks: [para], id: id_of(para), left: "аб", right: "зац" };
      },
      expected: [P("аб"), ...pasted(), P("зац")],
    },
  ];
  for (const c of cases) {
    const at = c.at(steps());
    const result = paste_into_paragraph(at.blocks, at.id, at.left, at.right, at.pasted ?? pasted());
    assert.deepStrictEqual(result.blocks, c.expected, c.name);
    if (c.focus) assert.deepStrictEqual(result.focus, c.focus(result.blocks), c.name);
  }
  // Blocks pasted over a selection of blocks inside an item go the same way.
  const list = steps();
  const result = insert_pasted([list], [0, "items", 0, "blocks"], 1, [pasted()[1]]);
  assert.deepStrictEqual(result.blocks[0].items.map((i) => i.text), ["шаг 1", "под", "раз", "два", "шаг 2"]);
  assert.deepStrictEqual(without_lists([P("a")]).length, 1);
});

test("paragraphs and lists pasted into an item's line become items of its list", () => {
  const list = { type: "list", ordered: true, items: [{ text: "первый", level: 0 }, { text: "второй", level: 1, blocks: [P("x")] }] };
  const pasted = [P("абзац"), { type: "list", ordered: false, items: [{ text: "a", level: 0 }, { text: "b", level: 1 }] }];
  const top = paste_into_item([list], id_of(list), `item:${id_of(list.items[0])}`, "пер", "вый", pasted);
  assert.deepStrictEqual(top.blocks[0].items, [
    { text: "перабзац", level: 0 },
    { text: "a", level: 0, ordered: false },
    { text: "bвый", level: 1, ordered: false },
    { text: "второй", level: 1, blocks: [P("x")] },
  ]);
  assert.deepStrictEqual(top.focus, { id: id_of(top.blocks[0]), key: `item:${id_of(top.blocks[0].items[2])}`, offset: 1 });
  // Into a sub-item everything stays at the second level; the sub-item keeps its blocks.
  const deep = paste_into_item([list], id_of(list), `item:${id_of(list.items[1])}`, "второй", "", pasted);
  assert.deepStrictEqual(deep.blocks[0].items.slice(1).map((i) => [i.text, i.level, i.blocks?.length ?? 0]), [["второйабзац", 1, 1], ["a", 1, 0], ["b", 1, 0]]);
  assert.equal(paste_into_item([list], id_of(list), `item:${id_of(list.items[0])}`, "", "", [{ type: "code", lang: "", text: "x" }]), null);
});

test("an item whose last block goes loses its blocks member", () => {
  const list = { type: "list", ordered: false, items: [{ text: "a", level: 0, blocks: [P("x")] }] };
  assert.deepStrictEqual(remove_blocks([list], [0, "items", 0, "blocks"], 0), [{ type: "list", ordered: false, items: [{ text: "a", level: 0 }] }]);
});

test("list kinds, table columns and alignment keep absent members absent", () => {
  const list = { type: "list", ordered: false, items: [{ text: "a", level: 0 }, { text: "b", level: 0, ordered: true }] };
  assert.deepStrictEqual(list_with_kind(list, true), { type: "list", ordered: true, items: [{ text: "a", level: 0 }, { text: "b", level: 0 }] });
  const table = { type: "table", head: ["a", "b"], rows: [["1"], ["1", "2", "3"]] };
  assert.deepStrictEqual(table_add_column(table, 1), { type: "table", head: ["a", "", "b"], rows: [["1", ""], ["1", "", "2", "3"]] });
  assert.deepStrictEqual(table_remove_column(table, 0), { type: "table", head: ["b"], rows: [[], ["2", "3"]] });
  const aligned = table_align(table, 1, "center");
  assert.deepStrictEqual(aligned.align, ["", "center"]);
  assert.equal("align" in table_align(aligned, 1, ""), false);
});

test("a save keeps the order it received, and leaves out one the server would refuse", () => {
  assert.deepStrictEqual(save_meta({ title: "x", order: 10 }, "T", "S"), { title: "T", summary: "S", order: 10 });
  assert.deepStrictEqual(save_meta({ order: 2.5 }, "T", ""), { title: "T", summary: "", order: 2.5 });
  assert.deepStrictEqual(save_meta({ order: "десять" }, "T", ""), { title: "T", summary: "" });
  assert.deepStrictEqual(save_meta({}, "T", ""), { title: "T", summary: "" });
  // Orders a JavaScript number cannot hold exactly, and texts the server would refuse.
  for (const [order, sent] of [
    [-9223372036854775808, "-9223372036854775808"],
    [9223372036854775807, "9223372036854775807"],
    [1e300, "9223372036854775807"],
    [2 ** 60, String(2n ** 60n)],
    [" 42 ", "42"],
    ["+7", "7"],
    ["-9223372036854775808", "-9223372036854775808"],
    ["9223372036854775808", undefined],
    ["99999999999999999999", undefined],
    ["1e3", undefined],
  ]) assert.deepStrictEqual(save_meta({ order }, "T", "").order, sent, String(order));
});

test("history groups typing by field and pause", () => {
  let now = 0;
  const history = new History("s0", () => now);
  history.record("s1", { group: "a" });
  now = 500;
  history.record("s2", { group: "a" });
  now = 700;
  history.record("s3", { group: "b" });
  now = 5000;
  history.record("s4", { group: "b" });
  assert.equal(history.undo().state, "s3");
  assert.equal(history.undo().state, "s2");
  assert.equal(history.undo().state, "s0");
  assert.equal(history.undo(), null);
  assert.equal(history.redo().state, "s2");
  history.record("t", { group: null });
  assert.equal(history.can_redo(), false);
});
