// Opening pages, and the work on them from the sidebar: where the caret goes, the dialogs that
// create and rename, the trash, and search.
import assert from "node:assert/strict";
import { harness } from "./setup.mjs";
import { screenshot } from "../lib/browser.mjs";
import { page } from "./fixtures.mjs";

const h = await harness();
const test = h.test;
const P = (text) => ({ type: "paragraph", text });
const many = (word) => Array.from({ length: 60 }, (_, i) => P(`${word} ${i}`));

test("a page opens at its top with the caret in its first block; a new page with the caret in it", async () => {
  const p = await h.open({ "start/a": page(many("Первая"), { title: "А", summary: "", order: 10 }), "start/b": page([{ type: "code", lang: "", text: "x" }, ...many("Вторая")], { title: "Б", summary: "", order: 20 }) });
  // How far the page is scrolled, and the text of the block that holds the caret.
  const where = () =>
    p.evaluate(() => {
      const field = document.activeElement.closest(".blk")?.querySelector(".rt, textarea");
      return { top: document.getElementById("main").scrollTop, caret: field?.tagName === "TEXTAREA" ? field.value : field?.textContent };
    });
  assert.deepStrictEqual(await where(), { top: 0, caret: "Первая 0" });
  await h.caret(50);
  await p.keyboard.type("!");
  assert.ok((await where()).top > 0);
  await p.locator('.page-row[data-slug="b"] .page-link').click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "b");
  assert.deepStrictEqual(await where(), { top: 0, caret: "x" });
  assert.equal(await p.evaluate(() => document.activeElement.classList.contains("code-text")), true);
  await p.locator('.section-head button[aria-label^="Новая страница"]').click();
  await p.locator('dialog [name="title"]').fill("Новая");
  await p.locator("dialog .dialog-buttons button[type=submit]").click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "novaya");
  await p.keyboard.type("Сразу пишу");
  await p.keyboard.press("Control+s");
  await p.waitForFunction(() => document.getElementById("save-state").textContent.startsWith("Сохранено"));
  assert.deepStrictEqual(h.server.saves.at(-1).blocks, [P("Сразу пишу")]);
  // An untouched new page is no change: nothing is saved when another page opens.
  const saves = h.server.saves.length;
  await p.locator('.section-head button[aria-label^="Новая страница"]').click();
  await p.locator('dialog [name="title"]').fill("Пустая");
  await p.locator("dialog .dialog-buttons button[type=submit]").click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "pustaya");
  assert.deepStrictEqual(await p.evaluate(() => window.zabrel.session.body().blocks), []);
  await p.locator('.page-row[data-slug="a"] .page-link').click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "a");
  assert.equal(h.server.saves.length, saves);
  assert.deepStrictEqual(h.errors, []);
});
