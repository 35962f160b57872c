// The block editors and the page's keeping of edits in Chromium, asserted on the block model and
// on what reaches the server.
import assert from "node:assert/strict";
import { harness } from "./setup.mjs";
import { choose_menu } from "../lib/browser.mjs";
import { page } from "./fixtures.mjs";

const h = await harness();
const test = h.test;
const P = (text) => ({ type: "paragraph", text });

test("tables: rows and columns added and removed, each column aligned and unaligned", async () => {
  const p = await h.open({ "start/a": page([{ type: "table", head: ["a", "b"], rows: [["1", "2"]] }]) });
  const table = p.locator('.blk[data-type="table"]');
  // The tools show while the pointer is over the table.
  const tool = async (selector) => {
    await table.hover({ position: { x: 10, y: 30 } });
    await table.locator(selector).click();
  };
  await tool('button[data-action="col-add"]');
  await tool('.col-tools [data-col="0"] button[data-action="col-insert"]');
  assert.deepStrictEqual(await h.blocks(), [{ type: "table", head: ["a", "", "b", ""], rows: [["1", "", "2", ""]] }]);
  await tool('.col-tools [data-col="3"] button[data-action="col-remove"]');
  await tool('tbody [data-row="0"] button[data-action="row-insert"]');
  await tool('button[data-action="row-add"]');
  assert.deepStrictEqual((await h.blocks())[0].rows, [["1", "", "2"], ["", "", ""], ["", "", ""]]);
  await tool('tbody [data-row="1"] button[data-action="row-remove"]');
  await tool('.col-tools [data-col="2"] button[data-value="right"]');
  await tool('.col-tools [data-col="0"] button[data-value="center"]');
  assert.deepStrictEqual((await h.blocks())[0], { type: "table", head: ["a", "", "b"], rows: [["1", "", "2"], ["", "", ""]], align: ["center", "", "right"] });
  // Pressed again, an alignment goes; with none left the member goes too.
  await tool('.col-tools [data-col="2"] button[data-value="right"]');
  await tool('.col-tools [data-col="0"] button[data-value="center"]');
  assert.equal("align" in (await h.blocks())[0], false);
  // Ctrl+Enter in a cell: a paragraph after the table.
  await h.caret(0);
  await p.keyboard.press("Control+Enter");
  await p.keyboard.type("после");
  assert.deepStrictEqual((await h.blocks())[1], P("после"));
});

test("code: the language, Tab and Shift+Tab indent, Ctrl+Enter leaves", async () => {
  const p = await h.open({ "start/a": page([{ type: "code", lang: "", text: "a\nb" }]) });
  await p.locator(".code-lang").fill("python");
  await p.locator(".code-text").click();
  await p.keyboard.press("Control+a");
  await p.keyboard.press("Tab");
  assert.deepStrictEqual(await h.blocks(), [{ type: "code", lang: "python", text: "    a\n    b" }]);
  await p.keyboard.press("Shift+Tab");
  assert.equal((await h.blocks())[0].text, "a\nb");
  await p.keyboard.press("Control+Enter");
  await p.keyboard.type("текст");
  assert.deepStrictEqual((await h.blocks())[1], P("текст"));
});

test("callouts: the kind, a block added inside, Enter in an empty last paragraph leaves", async () => {
  const p = await h.open({ "start/a": page([{ type: "callout", kind: "note", blocks: [P("Внутри")] }]) });
  await p.locator(".callout-kind").selectOption("warning");
  assert.equal((await h.blocks())[0].kind, "warning");
  await p.locator('.blk[data-type="callout"]').hover();
  await p.locator(".inner-add").click();
  await p.keyboard.type("Ещё");
  await p.keyboard.press("Enter");
  assert.equal((await h.blocks())[0].blocks.length, 3);
  await p.keyboard.press("Enter");
  await p.keyboard.type("Снаружи");
  assert.deepStrictEqual(await h.blocks(), [{ type: "callout", kind: "warning", blocks: [P("Внутри"), P("Ещё")] }, P("Снаружи")]);
});

test("figures: images chosen from the project's folder in order, alternative text, moved and removed", async () => {
  const p = await h.open({ "start/a": page([P("")]) });
  await h.caret(0);
  await p.keyboard.type("/");
  await p.keyboard.type("картин");
  await p.keyboard.press("Enter");
  const picker = p.locator("dialog.dialog");
  await picker.locator('button[data-name="b.png"]').click();
  await picker.locator('button[data-name="a.png"]').click();
  assert.deepStrictEqual(await picker.locator(".pick-order").allTextContents(), ["2", "1"]);
  await picker.locator(".dialog-buttons button[type=submit]").click();
  assert.deepStrictEqual(await h.blocks(), [{ type: "figure", images: [{ src: "img/b.png", alt: "" }, { src: "img/a.png", alt: "" }] }]);
  await p.locator(".fig-alt").first().fill("Схема подключения");
  await p.locator(".fig-img").first().hover();
  await p.locator('.fig-img >> nth=0 >> button[data-action="fig-right"]').click();
  assert.deepStrictEqual((await h.blocks())[0].images, [{ src: "img/a.png", alt: "" }, { src: "img/b.png", alt: "Схема подключения" }]);
  await p.locator(".fig-img").first().hover();
  await p.locator('.fig-img >> nth=0 >> button[data-action="fig-remove"]').click();
  assert.deepStrictEqual((await h.blocks())[0].images, [{ src: "img/b.png", alt: "Схема подключения" }]);
  assert.ok(h.server.requests.some((r) => r.path === "/api/images" && r.input._project === "/tmp/fake" && r.input._document === "guide"));
});

test("items by the keyboard: a block inside with Ctrl+Enter, out again with Enter, the marker kind with Ctrl+Shift+7 and 8", async () => {
  const p = await h.open({ "start/a": page([{ type: "list", ordered: false, items: [{ text: "Шаг", level: 0 }, { text: "Другой", level: 0 }] }]) });
  await h.caret(0);
  await p.keyboard.press("Control+Enter");
  await p.keyboard.type("Пояснение");
  await p.keyboard.press("Enter");
  await p.keyboard.press("Enter");
  await p.keyboard.type("Новый");
  await p.keyboard.press("Control+Shift+Digit7");
  assert.deepStrictEqual(await h.blocks(), [{ type: "list", ordered: false, items: [{ text: "Шаг", level: 0, blocks: [P("Пояснение")] }, { text: "Новый", level: 0, ordered: true }, { text: "Другой", level: 0 }] }]);
  await p.keyboard.press("Control+Shift+Digit8");
  assert.deepStrictEqual((await h.blocks())[0].items[1], { text: "Новый", level: 0 });
});

test("blocks move by their handle and are selected by it: drag, click and Shift+click, Delete", async () => {
  const p = await h.open({ "start/a": page([P("один"), P("два"), P("три"), P("четыре")]) });
  const block = (n) => p.locator(".blocks.page > .blk").nth(n);
  await block(0).hover();
  const box = await block(2).boundingBox();
  await p.dragAndDrop(".blocks.page > .blk >> nth=0 >> .blk-handle", ".blocks.page > .blk >> nth=2", { targetPosition: { x: 40, y: box.height - 4 } });
  assert.deepStrictEqual((await h.blocks()).map((b) => b.text), ["два", "три", "один", "четыре"]);
  await block(0).hover();
  await block(0).locator(".blk-handle").click();
  await block(2).hover();
  await block(2).locator(".blk-handle").click({ modifiers: ["Shift"] });
  assert.equal(await p.locator(".blk.selected").count(), 3);
  await p.keyboard.press("Delete");
  assert.deepStrictEqual(await h.blocks(), [P("четыре")]);
  await p.keyboard.press("Control+z");
  assert.equal((await h.blocks()).length, 4);
});

test("a block dragged up keeps the focus in the page: Ctrl+Z takes the move back", async () => {
  const p = await h.open({ "start/a": page([P("один"), P("два"), P("три")]) });
  const block = (n) => p.locator(".blocks.page > .blk").nth(n);
  await block(2).hover();
  await p.dragAndDrop(".blocks.page > .blk >> nth=2 >> .blk-handle", ".blocks.page > .blk >> nth=0", { targetPosition: { x: 40, y: 2 } });
  assert.deepStrictEqual((await h.blocks()).map((b) => b.text), ["три", "один", "два"]);
  await p.keyboard.press("Control+z");
  assert.deepStrictEqual((await h.blocks()).map((b) => b.text), ["один", "два", "три"]);
  await p.keyboard.press("Control+Shift+z");
  assert.deepStrictEqual((await h.blocks()).map((b) => b.text), ["три", "один", "два"]);
  // Every block deleted at once: undo from the keyboard brings them back.
  await h.caret(0);
  await p.keyboard.press("Escape");
  await p.keyboard.press("Control+a");
  await p.keyboard.press("Delete");
  assert.deepStrictEqual(await h.blocks(), []);
  await p.keyboard.press("Control+z");
  assert.deepStrictEqual((await h.blocks()).map((b) => b.text), ["три", "один", "два"]);
});

test("undo takes back typing a burst at a time: a pause starts a new step", async () => {
  const p = await h.open({ "start/a": page([P("")]) });
  await h.caret(0);
  await p.keyboard.type("абв");
  await p.keyboard.press("Control+z");
  assert.deepStrictEqual(await h.blocks(), [P("")]);
  await p.keyboard.type("где");
  await p.waitForTimeout(1100);
  await p.keyboard.type("ёж");
  await p.keyboard.press("Control+z");
  assert.deepStrictEqual(await h.blocks(), [P("где")]);
  await p.keyboard.press("Control+Shift+z");
  assert.deepStrictEqual(await h.blocks(), [P("гдеёж")]);
});

test("preferences: scheme and text size apply at once and are saved", async () => {
  const p = await h.open({ "start/a": page([P("x")]) });
  await choose_menu(p, "#open-settings");
  await p.locator('dialog select[name="editorTheme"]').selectOption("dark");
  await p.locator('dialog select[name="editorFontSize"]').selectOption("large");
  assert.deepStrictEqual(await p.evaluate(() => ({ ...document.documentElement.dataset })), { scheme: "dark", size: "large", dark: "true" });
  await p.locator("dialog .dialog-buttons button[type=submit]").click();
  await p.waitForFunction(() => !document.querySelector("dialog"));
  assert.deepStrictEqual(h.server.state.settings, { editorTheme: "dark", editorFontSize: "large" });
  await p.reload();
  await p.waitForFunction(() => window.zabrel?.session?.page);
  assert.equal(await p.evaluate(() => document.documentElement.dataset.size), "large");
  // Cancelled, the dialog puts the look back.
  await choose_menu(p, "#open-settings");
  await p.locator('dialog select[name="editorTheme"]').selectOption("light");
  await p.keyboard.press("Escape");
  assert.equal(await p.evaluate(() => document.documentElement.dataset.scheme), "dark");
  // Every request after the very first names this window's project and document.
  const unscoped = h.server.requests.slice(1).filter((r) => r.input._project !== "/tmp/fake" || r.input._document !== "guide");
  assert.deepStrictEqual(unscoped, []);
});

test("nothing is lost: edits are saved before another page opens and when the tab closes", async () => {
  const p = await h.open({ "start/a": page([P("первая")]), "start/b": page([P("вторая")], { title: "Вторая", summary: "", order: 20 }) });
  await h.caret(0);
  await p.keyboard.type(" правка");
  await p.locator('.page-row[data-slug="b"] .page-link').click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "b");
  assert.deepStrictEqual(h.server.saves.at(-1).blocks, [P("первая правка")]);
  await h.caret(0);
  await p.keyboard.type(" и закрыто");
  // Leaving the page (as closing the tab does) sends the edits at once and asks the browser to hold on.
  const saves = h.server.saves.length;
  const asked = [];
  p.on("dialog", (d) => {
    asked.push(d.type());
    d.accept();
  });
  await p.goto("about:blank");
  for (let i = 0; i < 50 && h.server.saves.length === saves; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepStrictEqual(asked, ["beforeunload"]);
  assert.deepStrictEqual(h.server.saves.at(-1).blocks, [P("вторая и закрыто")]);
  assert.equal(h.server.saves.at(-1).slug, "b");
});

test("of two pages opened one after the other, the later one is shown, however slow the first answer", async () => {
  const p = await h.open({ "start/a": page([P("первая")]), "start/b": page([P("вторая")]), "start/c": page([P("третья")]) });
  await p.route(/\/api\/page\?.*slug=b/, async (route) => {
    await new Promise((r) => setTimeout(r, 400));
    await route.continue();
  });
  await p.locator('.page-row[data-slug="b"] .page-link').click();
  await p.locator('.page-row[data-slug="c"] .page-link').click();
  await p.waitForTimeout(800);
  assert.equal(await p.evaluate(() => window.zabrel.session.page.slug), "c");
  assert.deepStrictEqual(await h.blocks(), [P("третья")]);
  assert.equal(await p.evaluate(() => location.hash), "#/start/c");
  assert.deepStrictEqual(h.errors, []);
});

test("an internal failure of the server is told in plain Russian, never as its text", async () => {
  const p = await h.open({ "start/a": page([P("x")]) });
  h.server.state.fail = [500, { error: "std::runtime_error: basic_string::_M_create" }];
  await h.caret(0);
  await p.keyboard.type("!");
  await p.keyboard.press("Control+s");
  await p.waitForFunction(() => document.getElementById("save-state").classList.contains("error"));
  const text = await p.textContent("#save-state");
  assert.match(text, /^Внутренняя ошибка редактора/);
  assert.doesNotMatch(text, /std::|\{|_M_/);
});
