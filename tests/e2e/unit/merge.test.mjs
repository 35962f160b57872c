// The three-way merge of page states behind rewritten pages, restored drafts and conflicts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { merge_states, merge_lists } from "../../../zabrel/static/js/merge.js";
import { id_of } from "../../../zabrel/static/js/model.js";

const P = (text) => ({ type: "paragraph", text });
const state = (blocks, title = "Т") => ({ title, summary: "", blocks });

test("changes of different places merge; the same place changed two ways does not", () => {
  const base = state([P("Один [ссылка](x.md) тут."), P("Два."), P("Три.")]);
  const cases = [
    {
      name: "a link repaired in one paragraph, a word typed in another",
      mine: state([base.blocks[0], P("Два и ещё."), base.blocks[2]]),
      theirs: state([P("Один [ссылка](../b/y.md) тут."), P("Два."), P("Три.")]),
      merged: state([P("Один [ссылка](../b/y.md) тут."), P("Два и ещё."), P("Три.")]),
    },
    {
      name: "a link repaired in the paragraph the writer types in",
      mine: state([P("Один [ссылка](x.md) тут и там."), base.blocks[1], base.blocks[2]]),
      theirs: state([P("Один [ссылка](../b/y.md) тут."), P("Два."), P("Три.")]),
      merged: state([P("Один [ссылка](../b/y.md) тут и там."), P("Два."), P("Три.")]),
    },
    {
      name: "blocks added on both sides at different places, the title changed on one",
      mine: state([P("Ноль."), ...base.blocks], "Новое"),
      theirs: state([...base.blocks, P("Четыре.")]),
      merged: state([P("Ноль."), ...base.blocks, P("Четыре.")], "Новое"),
    },
    {
      name: "one side removed a block the other left alone",
      mine: state([base.blocks[0], base.blocks[2]]),
      theirs: state([base.blocks[0], base.blocks[1], P("Три!")]),
      merged: state([base.blocks[0], P("Три!")]),
    },
    { name: "the same word changed two ways", mine: state([P("Один [ссылка](x.md) здесь."), ...base.blocks.slice(1)]), theirs: state([P("Один [ссылка](x.md) там."), ...base.blocks.slice(1)]), merged: null },
    { name: "a block removed on one side and changed on the other", mine: state([base.blocks[0], base.blocks[2]]), theirs: state([base.blocks[0], P("Два!"), base.blocks[2]]), merged: null },
    { name: "the title changed two ways", mine: state(base.blocks, "А"), theirs: state(base.blocks, "Б"), merged: null },
    { name: "both made the same change", mine: state([P("Х"), ...base.blocks.slice(1)]), theirs: state([P("Х"), ...base.blocks.slice(1)]), merged: state([P("Х"), ...base.blocks.slice(1)]) },
  ];
  for (const c of cases) assert.deepStrictEqual(merge_states(base, c.mine, c.theirs), c.merged, c.name);
});

test("the merge keeps the writer's own objects, and their ids, wherever it takes them", () => {
  const list = { type: "list", ordered: false, items: [{ text: "а", level: 0 }, { text: "б", level: 0 }] };
  const base = state([P("x"), list]);
  const my_list = { ...list, items: [list.items[0], { text: "б и в", level: 0 }] };
  const mine = state([base.blocks[0], my_list]);
  const theirs = state([P("y"), { ...list, items: [{ text: "а!", level: 0 }, list.items[1]] }]);
  const merged = merge_states(base, mine, theirs);
  assert.deepStrictEqual(merged.blocks, [P("y"), { type: "list", ordered: false, items: [{ text: "а!", level: 0 }, { text: "б и в", level: 0 }] }]);
  assert.equal(id_of(merged.blocks[1]), id_of(my_list));
  assert.equal(merged.blocks[1].items[1], my_list.items[1]);
});

test("sequences merge as the writer expects on generated edits (fixed seed)", () => {
  let seed = 11;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  for (let round = 0; round < 300; round++) {
    const base = Array.from({ length: 5 + Math.floor(random() * 20) }, (_, i) => "b" + i);
    const edit = (tag) => base.flatMap((x) => (random() < 0.15 ? [] : random() < 0.1 ? [x, tag + x] : [x]));
    const mine = edit("m");
    const theirs = edit("t");
    const merged = merge_lists(base, mine, theirs, () => Symbol("conflict"));
    if (!Array.isArray(merged)) continue;
    // Every element either side added is there, none that either side removed, in the order of both.
    for (const x of [...mine, ...theirs].filter((x) => !base.includes(x))) assert.ok(merged.includes(x), `round ${round}: ${x} lost`);
    for (const x of base.filter((x) => !mine.includes(x) || !theirs.includes(x))) assert.ok(!merged.includes(x), `round ${round}: ${x} came back`);
    assert.deepStrictEqual(merged.filter((x) => mine.includes(x)), mine.filter((x) => merged.includes(x)), `round ${round}`);
    assert.deepStrictEqual(merged.filter((x) => theirs.includes(x)), theirs.filter((x) => merged.includes(x)), `round ${round}`);
  }
});
