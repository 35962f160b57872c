// Opening pages, and the work on them from the sidebar: where the caret goes, the dialogs that
// create and rename, the trash, and search.
import assert from "node:assert/strict";
import { harness } from "./setup.mjs";
import { screenshot, choose_menu } from "../lib/browser.mjs";
import { PAGE_POLICY } from "../lib/fake_server.mjs";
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

test("search finds учёт for учет, and a result opens its page with the match selected", async () => {
  const p = await h.open({
    "start/a": page([P("Начало")], { title: "Обзор", summary: "", order: 10 }),
    "start/b": page([...many("Строка"), P("Здесь ведётся Учёт рабочего времени.")], { title: "Время", summary: "", order: 20 }),
  });
  await p.fill("#search", "учет");
  const result = p.locator(".search-result").first();
  await result.waitFor();
  assert.equal(await result.locator(".title").textContent(), "Время");
  assert.equal(await result.locator("mark").textContent(), "Учёт");
  await result.click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "b");
  await p.waitForFunction(() => getSelection().toString() === "Учёт");
  const seen = await p.evaluate(() => {
    const box = getSelection().getRangeAt(0).getBoundingClientRect();
    const main = document.getElementById("main").getBoundingClientRect();
    return box.top >= main.top && box.bottom <= main.bottom && document.activeElement.textContent.includes("Учёт рабочего");
  });
  assert.ok(seen, "the match is in view, in its field");
  // Typing replaces the selection, as the writer expects.
  await p.keyboard.type("Подсчёт");
  assert.equal((await h.blocks()).at(-1).text, "Здесь ведётся Подсчёт рабочего времени.");
});

test("the new page dialog proposes the address, warns before it is refused, and keeps what was typed when it is", async () => {
  const p = await h.open({ "start/ustanovka": page([P("Уже есть")], { title: "Установка", summary: "", order: 10 }) });
  await p.locator('.section-head button[aria-label^="Новая страница"]').click();
  const dialog = p.locator("dialog.dialog");
  await dialog.locator('[name="title"]').fill("Быстрый старт");
  assert.equal(await dialog.locator('[name="slug"]').inputValue(), "bystryy-start");
  await dialog.locator('[name="title"]').fill("Установка");
  assert.equal(await dialog.locator('[name="slug"]').inputValue(), "ustanovka");
  const notes = () => dialog.locator(".field-note:not([hidden])").allTextContents();
  assert.deepStrictEqual(await notes(), ["В разделе уже есть страница с таким названием: в оглавлении их будет не отличить", "Этот адрес уже у страницы «Установка» в этом разделе"]);
  await dialog.locator('[name="summary"]').fill("Второй способ");
  // Sent anyway, the server refuses: the dialog stays with everything typed, the refusal under the address.
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await dialog.locator(".field-note.error").waitFor();
  assert.equal(await dialog.locator(".field-note.error").textContent(), "Страница «Установка» в этом разделе уже есть");
  assert.equal(await dialog.locator('[name="summary"]').inputValue(), "Второй способ");
  assert.equal(await p.evaluate(() => document.activeElement.name), "slug");
  // An address that is no address is said at once.
  await dialog.locator('[name="slug"]').fill("Ustanovka 2");
  assert.match((await notes()).at(-1), /^Только строчные латинские буквы/);
  await dialog.locator('[name="slug"]').fill("ustanovka-2");
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "ustanovka-2");
  assert.deepStrictEqual(h.server.state.pages["start/ustanovka-2"].meta, { title: "Установка", summary: "Второй способ", order: 20 });
  // Renaming: a taken address is told at once, and the server's refusal under the field.
  await p.locator('.page-row[data-slug="ustanovka-2"] button[aria-label^="Страница:"]').click();
  await dialog.locator('[name="title"]').fill("Установка, второй способ");
  assert.equal(await dialog.locator('[name="slug"]').inputValue(), "ustanovka-2", "a rename keeps the address unless the writer changes it");
  await dialog.locator('[name="slug"]').fill("ustanovka");
  assert.equal((await notes()).at(-1), "Этот адрес уже у страницы «Установка» в этом разделе");
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await dialog.locator(".field-note.error").waitFor();
  assert.equal(await dialog.locator(".field-note.error").textContent(), "В этом разделе уже есть страница с таким адресом");
  assert.equal(await dialog.locator('[name="title"]').inputValue(), "Установка, второй способ");
  await dialog.locator(".dialog-buttons button[type=button]").click();
  // The new section dialog proposes its address too.
  await p.click("#new-section");
  await dialog.locator('[name="title"]').fill("Работа с заявками");
  assert.equal(await dialog.locator('[name="id"]').inputValue(), "rabota-s-zayavkami");
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await p.waitForSelector('.section[data-section="rabota-s-zayavkami"]');
  assert.deepStrictEqual(h.errors.filter((e) => !/status of 400/.test(e)), []);
});

test("a deleted page waits in the trash and comes back from there", async () => {
  const at = Math.floor(new Date(2025, 2, 1, 14, 7).getTime() / 1000);
  const old = { section: "start", slug: "staraya", title: "Старая страница", sectionTitle: "Начало", at, page: page([P("Старый текст")], { title: "Старая страница", summary: "", order: 30 }) };
  const p = await h.open({ "start/a": page([P("А")], { title: "А", summary: "", order: 10 }), "start/b": page([P("Б")], { title: "Б", summary: "", order: 20 }) }, undefined, { trash: [old] });
  // A page deleted now comes first.
  await p.locator('.page-row[data-slug="b"] button[aria-label^="Страница:"]').click();
  await p.locator("dialog button.danger-quiet").click();
  await p.locator("dialog .dialog-buttons button[type=submit]").click();
  await p.waitForSelector('.toast:has-text("Страница удалена")');
  await p.click("#open-trash");
  const dialog = p.locator("dialog.trash");
  await dialog.waitFor();
  assert.deepStrictEqual(await dialog.locator(".trash-list .title").allTextContents(), ["Б", "Старая страница"]);
  assert.equal(await dialog.locator(".trash-list small").nth(1).textContent(), "Начало · удалена 01.03.2025, 14:07");
  await screenshot(p, "trash");
  await dialog.locator('button[aria-label="Восстановить «Старая страница»"]').click();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "staraya");
  assert.deepStrictEqual(await h.blocks(), [P("Старый текст")]);
  assert.ok(await p.locator('.page-row[data-slug="staraya"]').count());
  // A place taken meanwhile: the server's refusal is told in the trash, which stays open.
  h.server.state.pages["start/b"] = page([P("Новая Б")], { title: "Новая Б", summary: "", order: 20 });
  await p.click("#open-trash");
  await dialog.locator('button[aria-label="Восстановить «Б»"]').click();
  await dialog.locator(".field-note.error").waitFor();
  assert.equal(await dialog.locator(".field-note.error").textContent(), "«Б»: Страница с таким адресом уже есть");
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  assert.equal(await p.locator("dialog").count(), 0);
  assert.deepStrictEqual(h.errors.filter((e) => !/status of 400/.test(e)), []);
});

test("the history marks the words that changed within a changed line", async () => {
  const now = "---\ntitle: А\n---\n\nПодключитесь к серверу по адресу [порт](../net/port.md) и войдите.\n\nВторой абзац.\n";
  const before = "---\ntitle: А\n---\n\nПодключитесь к серверу по адресу [порт](port.md) и войдите.\n\nВторой абзац.\n";
  const a = { ...page([P("x")], { title: "А", summary: "", order: 10 }), markdown: now, versions: [{ stamp: "2025-03-01_14-07-09", name: "2025-03-01_14-07-09.md", author: "writer", markdown: before }] };
  const p = await h.open({ "start/a": a });
  await p.click("#open-history");
  await p.locator(".history-list button").first().click();
  await p.waitForSelector(".history-view");
  const marks = await p.evaluate(() => [...document.querySelectorAll(".history-view pre")].map((pre) => [...pre.querySelectorAll(".word")].map((w) => w.textContent)));
  assert.deepStrictEqual(marks, [["[порт](port.md)"], ["[порт](../net/port.md)"]]);
  assert.deepStrictEqual(await p.evaluate(() => [...document.querySelectorAll(".history-view pre")].map((pre) => pre.querySelectorAll(".gone, .added").length)), [1, 1]);
});

test("the editor works under its script policy: only its own scripts, nothing inline, no eval", async () => {
  const p = await h.open({ "start/a": page([P("Текст [ссылка](a.md)"), { type: "heading", level: 2, text: "Глава" }]) });
  const policy = await p.evaluate(async () => (await fetch("/")).headers.get("content-security-policy"));
  assert.equal(policy, PAGE_POLICY);
  await p.addInitScript(() => {
    window.violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective + " " + e.blockedURI));
  });
  await p.reload();
  await p.waitForFunction(() => window.zabrel?.session?.page);
  // Every screen of the page's own once.
  await h.caret(0);
  await p.keyboard.press("Control+k");
  await p.keyboard.type("стр");
  await p.keyboard.press("Escape");
  await p.click("#open-history");
  await p.locator(".history-panel .history-head").waitFor();
  for (const id of ["#open-trash", "#open-settings", "#new-section"]) {
    if (id === "#open-settings") await choose_menu(p, id);
    else await p.click(id);
    await p.locator("dialog").waitFor();
    await p.keyboard.press("Escape");
    await p.waitForFunction(() => !document.querySelector("dialog"));
  }
  await h.caret(1);
  await p.keyboard.type(" и ещё");
  await p.keyboard.press("Control+s");
  await p.waitForFunction(() => document.getElementById("save-state").textContent.startsWith("Сохранено"));
  assert.deepStrictEqual(await p.evaluate(() => window.violations), []);
  assert.deepStrictEqual(h.errors, []);
});

test("a long page shows its start at once and is drawn to the end by itself; a place not drawn yet is reached at once", async () => {
  const blocks = [...Array.from({ length: 400 }, (_, i) => P(`Абзац ${i}`)), { type: "heading", level: 2, text: "В самом конце" }, P("Последний")];
  const p = await h.open({ "start/a": page([P("Начало [в конец](long.md#v-samom-kontse)")], { title: "А", summary: "", order: 10 }), "start/long": page(blocks, { title: "Длинная", summary: "", order: 20 }) });
  // Ctrl+click on a link to the last heading: the page opens there at once.
  await p.locator(".blocks.page .rt a").click({ modifiers: ["Control"] });
  await p.waitForFunction(() => document.activeElement?.textContent === "В самом конце");
  await p.keyboard.type("!");
  assert.equal((await h.blocks()).at(-2).text, "!В самом конце", "the caret at the start of the heading");
  await p.waitForFunction(() => !document.querySelector(".blk.pending"));
  assert.equal(await p.locator(".blocks.page > .blk").count(), 402);
  assert.deepStrictEqual(await p.evaluate(() => [...document.querySelectorAll(".blocks.page > .blk .rt")].slice(0, 3).map((el) => el.textContent)), ["Абзац 0", "Абзац 1", "Абзац 2"]);
  assert.deepStrictEqual(h.errors, []);
});

test("every module the page preloads is there", async () => {
  const p = await h.open({ "start/a": page([P("x")]) });
  const missing = await p.evaluate(async () => {
    const out = [];
    for (const link of document.querySelectorAll('link[rel="modulepreload"]')) if (!(await fetch(link.href)).ok) out.push(link.getAttribute("href"));
    return out;
  });
  assert.deepStrictEqual(missing, []);
});
