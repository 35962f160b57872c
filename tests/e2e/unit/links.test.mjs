// Where links lead, how the page writes them, and what the index of pages answers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { resolve_link, relative_link, PageIndex } from "../../../zabrel/static/js/links.js";

test("links resolve from the folder of the section that holds the page", () => {
  const cases = [
    ["ustanovka.md", { section: "start", slug: "ustanovka", anchor: "" }],
    ["./ustanovka.md#shag-1", { section: "start", slug: "ustanovka", anchor: "shag-1" }],
    ["../other/x.md", { section: "other", slug: "x", anchor: "" }],
    ["../start/../other/x.md#%D0%B0", { section: "other", slug: "x", anchor: "а" }],
    ["#svoy", { section: "start", slug: "", anchor: "svoy" }],
    ["../../x.md", "outside"],
    ["sub/x.md", "outside"],
    ["https://example.org/a.md", "outside"],
    ["mailto:a@b.ru", "outside"],
    ["img/a.png", "outside"],
    ["", null],
  ];
  for (const [href, expected] of cases) assert.deepStrictEqual(resolve_link("start", href), expected, href);
  assert.equal(relative_link("start", "start", "a"), "a.md");
  assert.equal(relative_link("start", "other", "b", "h"), "../other/b.md#h");
  for (const [section, slug, anchor] of [["start", "a", ""], ["other", "b", "h-2"]]) {
    assert.deepStrictEqual(resolve_link("start", relative_link("start", section, slug, anchor)), { section, slug, anchor });
  }
});

test("the index finds pages and headings, folding case and ё, and tells links that lead nowhere", async () => {
  const index = new PageIndex(async () => ({
    pages: {
      "start/uchet": { title: "Учёт заявок", anchors: [{ id: "novaya-zayavka", text: "Новая заявка", level: 2 }] },
      "start/zayavki": { title: "Заявки", anchors: [] },
      "other/x": { title: "", anchors: [] },
    },
  }));
  assert.equal(index.problem("start", "nowhere.md"), "", "nothing is told before the index is there");
  await index.pages();
  assert.deepStrictEqual(index.find("УЧЕТ").map((r) => r.title), ["Учёт заявок"]);
  assert.deepStrictEqual(index.find("заяв").map((r) => [r.title, r.anchor]), [["Заявки", ""], ["Учёт заявок", ""], ["Новая заявка", "novaya-zayavka"]]);
  assert.deepStrictEqual(index.find("x").map((r) => r.title), ["x"], "a page without a title goes by its slug");
  assert.equal(index.problem("start", "uchet.md"), "");
  assert.equal(index.problem("start", "uchet.md#novaya-zayavka"), "");
  assert.equal(index.problem("start", "net.md"), "Такой страницы в документе нет");
  assert.equal(index.problem("other", "uchet.md"), "Такой страницы в документе нет");
  assert.equal(index.problem("start", "uchet.md#net"), "На странице «Учёт заявок» нет заголовка с якорем #net");
  assert.equal(index.problem("start", "https://example.org"), "");
  assert.equal(index.headings_differ("start", "uchet", ["Новая заявка"]), false);
  assert.equal(index.headings_differ("start", "uchet", ["Другая"]), true);
});
