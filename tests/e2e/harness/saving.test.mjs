// Saving: what a save says of itself, pages the server rewrote, two windows on one page, edits
// kept through a reload and a lost connection.
import assert from "node:assert/strict";
import { harness } from "./setup.mjs";
import { screenshot, watch_errors } from "../lib/browser.mjs";
import { page } from "./fixtures.mjs";

const h = await harness();
const test = h.test;
const P = (text) => ({ type: "paragraph", text });
const state_text = (p) => p.evaluate(() => document.getElementById("save-state").textContent);
const saved = (p) => p.waitForFunction(() => document.getElementById("save-state").textContent.startsWith("Сохранено"));

test("an autosave says so and names its window and the file it was made from; Ctrl+S is no autosave", async () => {
  const p = await h.open({ "start/a": page([P("Текст.")]) });
  const digest = h.server.digest("start", "a");
  await h.caret(0);
  await p.keyboard.type(" Дальше.");
  await saved(p);
  const auto = h.server.saves.at(-1);
  const after_auto = h.server.digest("start", "a");
  assert.equal(auto.autosave, true);
  assert.equal(auto.digest, digest);
  assert.match(auto.window, /^[\w-]{8,}$/);
  const count = h.server.saves.length;
  await p.keyboard.type(" Ещё.");
  await p.keyboard.press("Control+s");
  await p.waitForFunction(() => !window.zabrel.session.dirty() && document.getElementById("save-state").textContent.startsWith("Сохранено"));
  assert.equal(h.server.saves.length, count + 1);
  const manual = h.server.saves.at(-1);
  assert.equal("autosave" in manual, false);
  assert.equal(manual.window, auto.window);
  assert.equal(manual.digest, after_auto, "the next save names the file the last one wrote");
  // Leaving the page saves it as an autosave: the writer did not ask.
  await p.keyboard.type(" И уйти.");
  await p.evaluate(() => window.zabrel.session.leave());
  assert.equal(h.server.saves.at(-1).autosave, true);
  // A reload is the same window.
  await p.reload();
  await p.waitForFunction(() => window.zabrel?.session?.page);
  assert.equal(await p.evaluate(() => window.zabrel.session.window), auto.window);
});

const LINKING = {
  "start/a": page([P("См. [икс](x.md)."), P("Второй абзац.")], { title: "А", summary: "", order: 10 }),
  "start/x": page([P("Икс.")], { title: "Икс", summary: "", order: 20 }),
};

test("a link repaired by a move stays: the open page takes the rewritten file before its next save", async () => {
  const p = await h.open(LINKING);
  await p.locator('.page-row[data-slug="x"] button[aria-label^="Страница:"]').click();
  await p.locator('dialog [name="slug"]').fill("novyy");
  await p.locator("dialog .dialog-buttons button[type=submit]").click();
  await p.waitForSelector('.toast:has-text("Исправлено ссылок: 1")');
  await p.waitForFunction(() => window.zabrel.editor.state.blocks[0].text.includes("novyy.md"));
  await h.caret(1);
  await p.keyboard.type(" Слово.");
  await saved(p);
  assert.deepStrictEqual(h.server.saves.at(-1).blocks, [P("См. [икс](novyy.md)."), P("Второй абзац. Слово.")]);
  assert.deepStrictEqual(h.errors, []);
});

test("edits not yet saved are merged into a rewritten page, the caret where it was", async () => {
  const p = await h.open(LINKING);
  await h.caret(1);
  await p.keyboard.type(" Моё");
  // The server rewrites the page meanwhile (as a move of x would) and says so.
  h.server.state.pages["start/a"].blocks[0] = P("См. [икс](../b/x.md).");
  await p.evaluate((digest) => window.zabrel.session.take_rewritten([{ section: "start", slug: "a", digest }]), h.server.digest("start", "a"));
  assert.deepStrictEqual(await h.blocks(), [P("См. [икс](../b/x.md)."), P("Второй абзац. Моё")]);
  await p.keyboard.type(" слово.");
  await saved(p);
  assert.deepStrictEqual(h.server.saves.at(-1).blocks, [P("См. [икс](../b/x.md)."), P("Второй абзац. Моё слово.")]);
  // Undo takes back the writer's words, never the server's change.
  await p.keyboard.press("Control+z");
  await p.keyboard.press("Control+z");
  await p.keyboard.press("Control+z");
  assert.deepStrictEqual(await h.blocks(), [P("См. [икс](../b/x.md)."), P("Второй абзац.")]);
  assert.deepStrictEqual(h.errors, []);
});

test("the page's own reorder, rename and link repair never make its next save a conflict", async () => {
  const p = await h.open({ ...LINKING, "start/b": page([P("Б.")], { title: "Б", summary: "", order: 30 }) });
  // Alt+↓ on the open page in the sidebar: its order is rewritten.
  await p.locator('.page-row[data-slug="a"] .page-link').focus();
  await p.keyboard.press("Alt+ArrowDown");
  await p.waitForFunction(() => [...document.querySelectorAll(".page-row")].map((r) => r.dataset.slug).join() === "x,a,b");
  await h.caret(1);
  await p.keyboard.type(" После.");
  await saved(p);
  assert.equal(h.server.saves.at(-1).meta.order, 20);
  // Renamed by its title alone.
  await p.locator('.page-row[data-slug="a"] button[aria-label^="Страница:"]').click();
  await p.locator('dialog [name="title"]').fill("А новое");
  await p.locator("dialog .dialog-buttons button[type=submit]").click();
  await p.waitForSelector('.page-row .page-link:has-text("А новое")');
  await h.caret(1);
  await p.keyboard.type(" И ещё.");
  await saved(p);
  assert.equal(h.server.saves.at(-1).meta.title, "А новое");
  assert.equal(await p.locator("dialog.conflict").count(), 0);
  assert.deepStrictEqual(h.errors.filter((e) => !/status of 400/.test(e)), []);
});

test("two windows on one page: the later save is refused, the writer sees both versions and chooses", async () => {
  const p = await h.open({ "start/a": page([P("Первый абзац."), P("Второй абзац.")]) });
  const other = await h.browser.newPage({ viewport: { width: 1280, height: 900 } });
  const other_errors = watch_errors(other);
  await other.goto(h.server.url + "#/start/a");
  await other.waitForFunction(() => window.zabrel?.session?.page);
  // The other window saves first.
  await other.locator(".blocks.page .rt").nth(0).click();
  await other.keyboard.press("End");
  await other.keyboard.type(" Из другого окна.");
  await other.keyboard.press("Control+s");
  await saved(other);
  // This window's save is refused; both versions are shown.
  await h.caret(0);
  await p.keyboard.type(" Отсюда.");
  await p.keyboard.press("Control+s");
  const dialog = p.locator("dialog.conflict");
  await dialog.waitFor();
  await screenshot(p, "conflict-dialog");
  assert.match(await dialog.locator(".history-view").textContent(), /Из другого окна[\s\S]*Отсюда/);
  assert.equal(await dialog.locator('button[data-choice="merged"]').count(), 0, "both changed the same place");
  assert.equal(await state_text(p), "Изменена в другом окне — Ctrl+S, чтобы выбрать версию");
  // The writer keeps theirs: saved over the other window's, knowingly.
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await saved(p);
  assert.deepStrictEqual(h.server.state.pages["start/a"].blocks, [P("Первый абзац. Отсюда."), P("Второй абзац.")]);
  // Edits of different places: both are taken.
  await other.keyboard.type(" Снова.");
  await other.keyboard.press("Control+s");
  await other.locator("dialog.conflict").waitFor();
  await other.locator('dialog.conflict button[data-choice="theirs"]').click();
  assert.deepStrictEqual(await other.evaluate(() => window.zabrel.editor.state.blocks), [P("Первый абзац. Отсюда."), P("Второй абзац.")]);
  assert.equal(await other.evaluate(() => window.zabrel.session.dirty()), false);
  await h.caret(1);
  await p.keyboard.type(" Здесь.");
  await p.keyboard.press("Control+s");
  await saved(p);
  await other.locator(".blocks.page .rt").nth(0).click();
  await other.keyboard.press("Home");
  await other.keyboard.type("Там. ");
  await other.keyboard.press("Control+s");
  await other.locator('dialog.conflict button[data-choice="merged"]').click();
  await saved(other);
  assert.deepStrictEqual(h.server.state.pages["start/a"].blocks, [P("Там. Первый абзац. Отсюда."), P("Второй абзац. Здесь.")]);
  assert.deepStrictEqual(other_errors.filter((e) => !/status of 400/.test(e)), []);
  await other.close();
});

test("edits survive a reload of the tab and a lost connection, and are saved when it returns", async () => {
  const p = await h.open({ "start/a": page([P("Текст.")]) });
  h.server.state.drop_saves = true;
  await h.caret(0);
  await p.keyboard.type(" Не потерять.");
  await p.keyboard.press("Control+s");
  await p.waitForFunction(() => document.getElementById("save-state").textContent.startsWith("Нет связи"));
  p.on("dialog", (d) => d.accept());
  await p.reload();
  await p.waitForFunction(() => window.zabrel?.session?.page);
  assert.deepStrictEqual(await h.blocks(), [P("Текст. Не потерять.")]);
  h.server.state.drop_saves = false;
  await saved(p);
  assert.deepStrictEqual(h.server.state.pages["start/a"].blocks, [P("Текст. Не потерять.")]);
  // Saved, nothing is kept any more: another reload shows the file.
  await p.reload();
  await p.waitForFunction(() => window.zabrel?.session?.page);
  assert.equal(await p.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith("zabrel.draft:")).length), 0);
  // A connection lost while typing: the save is tried again by itself.
  h.server.state.drop_saves = true;
  await h.caret(0);
  await p.keyboard.type(" Ещё.");
  await p.waitForFunction(() => document.getElementById("save-state").textContent.startsWith("Нет связи"));
  const tries = h.server.saves.length;
  h.server.state.drop_saves = false;
  await saved(p);
  assert.ok(h.server.saves.length > tries);
  assert.deepStrictEqual(h.server.state.pages["start/a"].blocks, [P("Текст. Не потерять. Ещё.")]);
});

test("a page left while it cannot be saved gets its edits back when opened again", async () => {
  const p = await h.open({ "start/a": page([P("Первая.")]), "start/b": page([P("Вторая.")], { title: "Б", summary: "", order: 20 }) });
  h.server.state.drop_saves = true;
  await h.caret(0);
  await p.keyboard.type(" Правка.");
  const asked = [];
  p.on("dialog", (d) => {
    asked.push(d.message());
    d.accept();
  });
  await p.locator('.page-row[data-slug="b"] .page-link').click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "b");
  assert.match(asked[0], /^Страницу не удалось сохранить: .*\n\nПравки останутся в этом окне и вернутся, когда вы снова откроете страницу\. Перейти\?$/s);
  h.server.state.drop_saves = false;
  await p.locator('.page-row[data-slug="a"] .page-link').click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "a");
  assert.deepStrictEqual(await h.blocks(), [P("Первая. Правка.")]);
  await saved(p);
  assert.deepStrictEqual(h.server.state.pages["start/a"].blocks, [P("Первая. Правка.")]);
});
