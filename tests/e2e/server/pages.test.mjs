// The editor's page work against the real program, asserted on the files it writes: links that
// survive a move, saves of two windows, history that lasts and follows its page, the trash,
// anchors for links, search with ё, and the editing keys inside spans and lists.
import assert from "node:assert/strict";
import { readFileSync, existsSync, writeFileSync } from "node:fs";
import { screenshot } from "../lib/browser.mjs";
import { write_project, temp_folder, join } from "../lib/real_server.mjs";
import { real_editor, open_window } from "../lib/real_editor.mjs";
import { PAGE_POLICY } from "../lib/fake_server.mjs";

const page_text = (title, body, order = 10, extra = "") => `---\ntitle: ${title}\nsummary: \n${extra}order: ${order}\n---\n\n${body}\n`;
const tmp = temp_folder();
const root = join(tmp, "проект");
write_project(root, "Проект", {
  guide: {
    title: "Руководство",
    sections: [
      { id: "start", title: "Начало", pages: { a: page_text("Обзор", "См. [икс](x.md) и пример `[код](x.md)`.\n\nВторой абзац.", 10), x: page_text("Икс", "Про икс.\n\n## Требования\n\nПамять.", 20) } },
      { id: "other", title: "Другой", pages: { uchet: page_text("Учёт времени", "Здесь ведётся учёт рабочего времени.", 10, "description: Страница для поиска\n") } },
      { id: "keys", title: "Клавиши", pages: { k: page_text("Клавиши", "Ответ придёт по *электронной почте* завтра\n\n- первый\n- второй") } },
      { id: "tabs", title: "Окна", pages: { t: page_text("Два окна", "Первый абзац.\n\nВторой абзац.") } },
    ],
  },
});
const { browser, server, test } = await real_editor(root, join(tmp, "home"), tmp);

const file = (section, slug) => join(root, "documents", "guide", "content", section, slug + ".md");
const read = (section, slug) => readFileSync(file(section, slug), "utf8");
const saved = (page) => page.waitForFunction(() => !window.zabrel.session.dirty() && /^Сохранено в/.test(document.getElementById("save-state").textContent), null, { timeout: 10000 });
const blocks = (page) => page.evaluate(() => window.zabrel.editor.state.blocks);

const open_editor = (hash) =>
  open_window(browser, server.url + hash, (slug) => window.zabrel?.session?.page?.slug === slug && document.querySelector(".section"), { arg: hash.split("/").pop() });

// The caret at the end of the n-th text field of the page.
const caret_end = (page, n) =>
  page.evaluate((n) => {
    const el = document.querySelectorAll(".blocks.page .rt")[n];
    const field = window.zabrel.editor.field_of(el);
    window.zabrel.editor.place({ id: field.id, key: field.key, offset: "end" });
  }, n);

test("a link repaired by a move stays in the open page, and the example in code is left alone", async () => {
  const { page, errors, context } = await open_editor("#/start/a");
  await page.locator('.page-row[data-slug="x"] button[aria-label^="Страница:"]').click();
  const dialog = page.locator("dialog.dialog");
  await dialog.locator('select[name="section"]').selectOption("other");
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await page.waitForSelector('.toast:has-text("Исправлено ссылок: 1")');
  await page.waitForFunction(() => window.zabrel.editor.state.blocks[0].text.includes("../other/x.md"));
  await caret_end(page, 1);
  await page.keyboard.type(" Слово.");
  await saved(page);
  assert.equal(read("start", "a"), page_text("Обзор", "См. [икс](../other/x.md) и пример `[код](x.md)`.\n\nВторой абзац. Слово.", 10));
  assert.equal(existsSync(file("start", "x")), false);
  // Its history followed the page.
  await page.locator('.page-row[data-slug="x"] .page-link').click();
  await page.waitForFunction(() => window.zabrel.session.page?.section === "other" && window.zabrel.session.page?.slug === "x");
  await page.click("#open-history");
  await page.locator(".history-list button").first().waitFor();
  assert.deepStrictEqual(errors, []);
  await context.close();
});

test("a link's address changed and the link removed through Ctrl+K; the picker writes the address of a heading", async () => {
  const { page, errors, context } = await open_editor("#/start/a");
  await page.evaluate(() => {
    const a = document.querySelector(".blocks.page .rt a");
    a.closest(".rt").focus();
    getSelection().collapse(a.firstChild, 1);
  });
  await page.keyboard.press("Control+k");
  const dialog = page.locator("dialog.dialog");
  await dialog.locator('[name="find"]').fill("требов");
  await dialog.locator(".link-results li.active").waitFor();
  await page.keyboard.press("Enter");
  await caret_end(page, 1);
  await page.keyboard.press("Control+s");
  await saved(page);
  assert.match(read("start", "a"), /^См\. \[икс\]\(\.\.\/other\/x\.md#trebovaniya\) и пример/m);
  await page.evaluate(() => {
    const a = document.querySelector(".blocks.page .rt a");
    a.closest(".rt").focus();
    getSelection().collapse(a.firstChild, 1);
  });
  await page.keyboard.press("Control+k");
  await dialog.locator("button.danger-quiet").click();
  await page.keyboard.press("Control+s");
  await saved(page);
  assert.match(read("start", "a"), /^См\. икс и пример/m);
  assert.deepStrictEqual(errors, []);
  await context.close();
});

test("two windows on one page: the second save is refused and the writer's choice is written", async () => {
  const one = await open_editor("#/tabs/t");
  const two = await open_editor("#/tabs/t");
  await caret_end(one.page, 0);
  await one.page.keyboard.type(" Из первого окна.");
  await one.page.keyboard.press("Control+s");
  await saved(one.page);
  await caret_end(two.page, 1);
  await two.page.keyboard.type(" Из второго окна.");
  await two.page.keyboard.press("Control+s");
  const dialog = two.page.locator("dialog.conflict");
  await dialog.waitFor();
  await screenshot(two.page, "e2e-conflict");
  await dialog.locator('button[data-choice="merged"]').click();
  await saved(two.page);
  assert.equal(read("tabs", "t"), page_text("Два окна", "Первый абзац. Из первого окна.\n\nВторой абзац. Из второго окна."));
  assert.deepStrictEqual(one.errors, []);
  assert.deepStrictEqual(two.errors.filter((e) => !/status of 400/.test(e)), []);
  await one.context.close();
  await two.context.close();
});

test("autosaves of one window keep the text from before the editing in one version; Ctrl+S takes its own", async () => {
  const { page, context } = await open_editor("#/keys/k");
  const versions = () => page.evaluate(async () => (await window.zabrel.api.get("/api/history", { section: "keys", slug: "k" })).versions.length);
  const before = await versions();
  for (const word of [" раз", " два", " три"]) {
    await caret_end(page, 0);
    await page.keyboard.type(word);
    await saved(page);
  }
  assert.equal(await versions(), before + 1, "one version for the stretch of autosaves");
  await page.keyboard.type(" и Ctrl+S");
  await page.keyboard.press("Control+s");
  await saved(page);
  assert.equal(await versions(), before + 2);
  await context.close();
});

test("Enter inside emphasis and Backspace at the start of an item write markup that reads back as the writer saw it", async () => {
  const { page, errors, context } = await open_editor("#/keys/k");
  await page.evaluate(() => window.zabrel.editor.take_state({ ...window.zabrel.editor.state, blocks: [{ type: "paragraph", text: "Ответ придёт по *электронной почте* завтра" }, { type: "list", ordered: false, items: [{ text: "первый", level: 0 }, { text: "второй", level: 0 }] }] }));
  await page.evaluate(() => window.zabrel.editor.place({ id: window.zabrel.editor.field_of(document.querySelector(".blocks.page .rt")).id, key: "text", offset: "Ответ придёт по *электронной ".length }));
  await page.keyboard.press("Enter");
  await page.locator(".item >> nth=1 >> .rt").click();
  await page.keyboard.press("Home");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Control+s");
  await saved(page);
  assert.equal(read("keys", "k").split("---\n\n")[1], "Ответ придёт по *электронной*\n\n*почте* завтра\n\n- первый\n\nвторой\n");
  await page.reload();
  await page.waitForFunction(() => window.zabrel?.session?.page);
  assert.deepStrictEqual(await blocks(page), [
    { type: "paragraph", text: "Ответ придёт по *электронной*" },
    { type: "paragraph", text: "*почте* завтра" },
    { type: "list", ordered: false, items: [{ text: "первый", level: 0 }] },
    { type: "paragraph", text: "второй" },
  ]);
  assert.deepStrictEqual(errors, []);
  await context.close();
});

test("search finds учёт for учет and opens the page at the match; a save keeps the header's own keys", async () => {
  const { page, context } = await open_editor("#/start/a");
  await page.fill("#search", "учет");
  const result = page.locator(".search-result").first();
  await result.waitFor();
  await result.click();
  await page.waitForFunction(() => window.zabrel.session.page?.slug === "uchet" && getSelection().toString() === "учёт");
  await page.keyboard.type("подсчёт");
  await saved(page);
  assert.equal(read("other", "uchet"), page_text("Учёт времени", "Здесь ведётся подсчёт рабочего времени.", 10, "description: Страница для поиска\n"));
  await context.close();
});

test("a deleted page comes back from the trash; a title in quotes reads back as typed", async () => {
  const { page, errors, context } = await open_editor("#/start/a");
  await page.locator('.section[data-section="keys"] .section-head button[aria-label^="Новая страница"]').click();
  const dialog = page.locator("dialog.dialog");
  await dialog.locator('[name="title"]').fill('"Быстрый старт"');
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await page.waitForFunction(() => window.zabrel.session.page?.slug === "bystryy-start");
  assert.equal(await page.evaluate(() => window.zabrel.editor.state.title), '"Быстрый старт"');
  await page.keyboard.type("Текст новой страницы.");
  await page.keyboard.press("Control+s");
  await saved(page);
  await page.locator('.page-row[data-slug="bystryy-start"] button[aria-label^="Страница:"]').click();
  await dialog.locator("button.danger-quiet").click();
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await page.waitForSelector('.toast:has-text("Страница удалена")');
  assert.equal(existsSync(file("keys", "bystryy-start")), false);
  await page.click("#open-trash");
  const trash = page.locator("dialog.trash");
  await trash.locator(".trash-list li").first().waitFor();
  await screenshot(page, "e2e-trash");
  await trash.locator("li", { hasText: "Быстрый старт" }).locator("button").click();
  await page.waitForFunction(() => window.zabrel.session.page?.slug === "bystryy-start");
  assert.match(read("keys", "bystryy-start"), /Текст новой страницы\.\n$/);
  assert.equal(await page.evaluate(() => window.zabrel.editor.state.title), '"Быстрый старт"');
  assert.deepStrictEqual(errors, []);
  await context.close();
});

test("the editor is served under its script policy (the stand-in's of the page tests) and runs under it", async () => {
  const answer = await fetch(server.url);
  assert.equal(answer.headers.get("content-security-policy"), PAGE_POLICY);
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective));
  });
  await page.goto(server.url + "#/start/a");
  await page.waitForFunction(() => window.zabrel?.session?.page);
  await page.keyboard.press("Control+k");
  await page.keyboard.press("Escape");
  assert.deepStrictEqual(await page.evaluate(() => window.violations), []);
  await context.close();
});

// A page edited by hand while the editor is open: its next save names the old file.
test("a file changed on disk behind the page is not overwritten unseen", async () => {
  const { page, context } = await open_editor("#/tabs/t");
  writeFileSync(file("tabs", "t"), page_text("Два окна", "Правка в другой программе."));
  await caret_end(page, 0);
  await page.keyboard.type(" Моё.");
  await page.keyboard.press("Control+s");
  await page.locator("dialog.conflict").waitFor();
  await page.locator('dialog.conflict button[data-choice="theirs"]').click();
  assert.deepStrictEqual(await blocks(page), [{ type: "paragraph", text: "Правка в другой программе." }]);
  assert.equal(read("tabs", "t"), page_text("Два окна", "Правка в другой программе."));
  await context.close();
});
