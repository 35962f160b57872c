// Cutting and joining inline markup: each piece reads back as the spans the writer saw on it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { split_markup, join_markup, looks } from "../../../zabrel/static/js/inline_edit.js";

test("a cut inside spans closes them on the left and opens them on the right, white space outside", () => {
  const cases = [
    ["по *электронной почте*", "по *электронной ".length, "по *электронной* ", "*почте*"],
    ["по *электронной почте*", "по *электронной".length, "по *электронной*", " *почте*"],
    ["**жирный текст** дальше", "**жирный ".length, "**жирный** ", "**текст** дальше"],
    ["[два слова](a.md)", "[два ".length, "[два](a.md) ", "[слова](a.md)"],
    ["**a *b c* d**", "**a *b ".length, "**a _b_** ", "***c* d**"],
    ["_раз два_", "_раз ".length, "_раз_ ", "_два_"],
    ["`код с пробелом`", "`код ".length, "`код `", "`с пробелом`"],
    ["*в конце*", "*в конце".length, "*в конце*", ""],
    ["*в начале*", 1, "", "*в начале*"],
    ["без разметки", 4, "без ", "разметки"],
  ];
  for (const [markup, at, left, right] of cases) assert.deepStrictEqual(split_markup(markup, at), { left, right }, markup + " @" + at);
});

test("a join makes the same span on both sides one, and leaves different ones apart", () => {
  const cases = [
    ["по *электронной*", "*почте*", "по *электронной почте*".replace(" почте", "почте")],
    ["Первый **вт**", "**Норой**", "Первый **втНорой**"],
    ["[a](x.md)", "[b](x.md)", "[ab](x.md)"],
    ["[a](x.md)", "[b](y.md)", "[a](x.md)[b](y.md)"],
    ["*a*", "**b**", "_a_**b**"],
    ["**a _b_**", "***c* d**", "**a _bc_ d**"],
    ["текст", "ещё", "текстещё"],
  ];
  for (const [left, right, joined] of cases) {
    const result = join_markup(left, right);
    assert.equal(result, joined, left + " + " + right);
    assert.deepStrictEqual(looks(result).map((c) => [c.ch, c.spans]), [...looks(left), ...looks(right)].map((c) => [c.ch, c.spans]), left + " + " + right);
  }
});

test("on generated texts, every cut gives two pieces that look as the text did on each side, and joining them back looks the same (fixed seed)", () => {
  let seed = 20250301;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pieces = ["*", "**", "_", "`", "[", "](a.md)", " ", "  ", "а", "бв", "x", "1", "**жир**", "*курс*", "_под_", "`к д`", "[сс ыл](b.md)", "![i](img/i.png)", "\\[", "\\"];
  const visible = (list) => list.map((c) => [c.ch, c.spans]);
  let cuts = 0;
  for (let n = 0; n < 1500; n++) {
    let text = "";
    const length = 1 + Math.floor(random() * 10);
    for (let i = 0; i < length; i++) text += pieces[Math.floor(random() * pieces.length)];
    const all = looks(text);
    // Every place between two visible characters of the text's own markup is a place to cut.
    for (const at of new Set(all.map((c) => c.at).concat(text.length))) {
      const { left, right } = split_markup(text, at);
      const want_left = all.filter((c) => c.at < at);
      const want_right = all.filter((c) => c.at >= at);
      const plain = left === text.slice(0, at) && right === text.slice(at);
      if (!plain) {
        assert.deepStrictEqual(visible(looks(left)), visible(want_left), `left of ${JSON.stringify(text)} @${at}`);
        assert.deepStrictEqual(visible(looks(right)), visible(want_right), `right of ${JSON.stringify(text)} @${at}`);
        cuts++;
      }
      const joined = join_markup(left, right);
      if (!plain) assert.deepStrictEqual(visible(looks(joined)), visible([...looks(left), ...looks(right)]), `join of ${JSON.stringify(text)} @${at}`);
    }
  }
  assert.ok(cuts > 1000, `${cuts} cuts inside spans`);
});
