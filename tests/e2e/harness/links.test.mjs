// Links in the editor: editing and removing one, the page picker of Ctrl+K, Ctrl+click, and the
// marks on links that lead nowhere.
import assert from "node:assert/strict";
import { harness } from "./setup.mjs";
import { screenshot } from "../lib/browser.mjs";
import { page } from "./fixtures.mjs";

const h = await harness();
const test = h.test;
const P = (text) => ({ type: "paragraph", text });

// The caret inside the text of the n-th link of the page.
const into_link = (p, n = 0) =>
  p.evaluate((n) => {
    const a = document.querySelectorAll(".blocks.page .rt a")[n];
    a.closest(".rt").focus();
    const text = document.createTreeWalker(a, NodeFilter.SHOW_TEXT).nextNode();
    getSelection().collapse(text, 1);
  }, n);

test("a link's address is changed and the link removed, its text kept as it was", async () => {
  const cases = [
    { text: "См. [слово](a.md) дальше", href: "b.md", changed: "См. [слово](b.md) дальше", removed: "См. слово дальше" },
    { text: "[в начале](a.md#x)", href: "../other/c.md", changed: "[в начале](../other/c.md)", removed: "в начале" },
    { text: "Про [**жирный** текст](https://example.org/a) тут", href: "https://example.org/b", changed: "Про [**жирный** текст](https://example.org/b) тут", removed: "Про **жирный** текст тут" },
    { text: "Скобки [a\\]b](a.md)", href: "x.md", changed: "Скобки [a\\]b](x.md)", removed: "Скобки a]b" },
  ];
  for (const c of cases) {
    const p = await h.open({ "start/a": page([P(c.text)]) });
    await into_link(p);
    await p.keyboard.press("Control+k");
    const dialog = p.locator("dialog.dialog");
    await dialog.locator('[name="href"]').fill(c.href);
    await dialog.locator(".dialog-buttons button[type=submit]").click();
    assert.deepStrictEqual(await h.blocks(), [P(c.changed)], c.text);
    assert.equal(await p.locator(".blocks.page .rt").first().evaluate((el) => el.textContent.includes("](")), false, "no markup on screen");
    await into_link(p);
    await p.keyboard.press("Control+k");
    await dialog.locator('[name="href"]').fill("");
    await dialog.locator(".dialog-buttons button[type=submit]").click();
    assert.deepStrictEqual(await h.blocks(), [P(c.removed)], c.text);
  }
  assert.deepStrictEqual(h.errors, []);
});

const SECTIONS = [
  { id: "start", title: "Начало", icon: "book", blurb: "" },
  { id: "other", title: "Настройка", icon: "book", blurb: "" },
];
const LINKED = {
  "start/a": page([P("Читайте тут"), P("Ещё абзац")], { title: "Обзор", summary: "", order: 10 }),
  "start/ustanovka": page([P("Сначала"), { type: "heading", level: 2, text: "Требования" }, P("Память")], { title: "Установка", summary: "", order: 20 }),
  "other/nastroyka": page([P("Сеть")], { title: "Настройка сети", summary: "", order: 10 }),
};

test("Ctrl+K finds pages and headings as the writer types and writes their addresses itself", async () => {
  const p = await h.open(LINKED, undefined, { sections: SECTIONS });
  const dialog = p.locator("dialog.dialog");
  // The word "тут" selected becomes a link to the page found by its title.
  await p.evaluate(() => {
    const text = document.querySelector(".blocks.page .rt").firstChild;
    text.parentNode.focus();
    getSelection().setBaseAndExtent(text, 8, text, 11);
  });
  await p.keyboard.press("Control+k");
  await p.keyboard.type("устан");
  await dialog.locator(".link-results li.active").waitFor();
  assert.deepStrictEqual(await dialog.locator(".link-results li .name").allTextContents(), ["Установка"]);
  await p.keyboard.press("Enter");
  assert.deepStrictEqual((await h.blocks())[0], P("Читайте [тут](ustanovka.md)"));
  // With nothing selected the link's text is the title of the page chosen; a page of another
  // section gets its address through the section folder.
  await h.caret(1);
  await p.keyboard.type(" ");
  await p.keyboard.press("Control+k");
  await p.keyboard.type("сЕти");
  await dialog.locator(".link-results li.active").waitFor();
  await p.keyboard.press("Enter");
  assert.deepStrictEqual((await h.blocks())[1], P("Ещё абзац [Настройка сети](../other/nastroyka.md)"));
  // A heading, found by its own text, gives the page's address with its anchor.
  await p.keyboard.type(" и ");
  await p.keyboard.press("Control+k");
  await p.keyboard.type("требо");
  await dialog.locator(".link-results li.active").waitFor();
  await screenshot(p, "link-picker");
  assert.equal(await dialog.locator(".link-results li.active .name").textContent(), "# Требования");
  await p.keyboard.press("Enter");
  assert.deepStrictEqual((await h.blocks())[1], P("Ещё абзац [Настройка сети](../other/nastroyka.md) и [Требования](ustanovka.md#trebovaniya)"));
  // Ctrl+K on a Russian layout arrives as "л": the key's place (KeyK) is what counts.
  await p.keyboard.type(" и ");
  await p.evaluate(() => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "л", code: "KeyK", ctrlKey: true, bubbles: true, cancelable: true })));
  await dialog.waitFor();
  await p.keyboard.press("Escape");
  // An outside address is typed into the address field.
  await p.keyboard.type(" и сайт");
  for (let i = 0; i < 4; i++) await p.keyboard.press("Shift+ArrowLeft");
  await p.keyboard.press("Control+k");
  await dialog.locator('[name="href"]').fill("https://example.org");
  await p.keyboard.press("Enter");
  assert.match((await h.blocks())[1].text, / и \[сайт\]\(https:\/\/example\.org\)$/);
  assert.deepStrictEqual(h.errors, []);
});

test("Ctrl+click opens the linked page at its heading; Back and Forward go between the pages opened", async () => {
  const pages = { ...LINKED, "start/a": page([P("См. [требования](ustanovka.md#trebovaniya) и [сеть](../other/nastroyka.md)")], { title: "Обзор", summary: "", order: 10 }) };
  const p = await h.open(pages, undefined, { sections: SECTIONS });
  await p.locator(".blocks.page .rt a").first().click({ modifiers: ["Control"] });
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "ustanovka");
  await p.waitForFunction(() => document.activeElement?.textContent === "Требования");
  assert.equal(await p.evaluate(() => location.hash), "#/start/ustanovka");
  await p.goBack();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "a");
  await p.locator(".blocks.page .rt a").nth(1).click({ modifiers: ["Control"] });
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "nastroyka");
  await p.goBack();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "a");
  await p.goForward();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "nastroyka");
  // A plain click puts the caret into the link's text, as into any text.
  await p.goBack();
  await p.waitForFunction(() => window.zabrel.session.page?.slug === "a");
  await p.locator(".blocks.page .rt a").first().click();
  assert.equal(await p.evaluate(() => window.zabrel.session.page.slug), "a");
  assert.deepStrictEqual(h.errors, []);
});

test("links to a page or a heading that does not exist are marked in the text", async () => {
  const pages = { ...LINKED, "start/a": page([P("[есть](ustanovka.md), [нет](net.md), [нет якоря](ustanovka.md#net), [верный якорь](ustanovka.md#trebovaniya), [сайт](https://example.org)")], { title: "Обзор", summary: "", order: 10 }) };
  const p = await h.open(pages, undefined, { sections: SECTIONS });
  await p.waitForFunction(() => document.querySelector(".rt a.broken"));
  const marks = await p.evaluate(() => [...document.querySelectorAll(".blocks.page .rt a")].map((a) => [a.textContent, a.classList.contains("broken"), a.title]));
  assert.deepStrictEqual(marks.map(([t, b]) => [t, b]), [["есть", false], ["нет", true], ["нет якоря", true], ["верный якорь", false], ["сайт", false]]);
  assert.equal(marks[1][2], "net.md — Такой страницы в документе нет");
  assert.equal(marks[2][2], "ustanovka.md#net — На странице «Установка» нет заголовка с якорем #net");
  // A link typed anew is marked at once.
  await h.caret(0);
  await p.keyboard.type(" [ещё](pusto.md)");
  await p.waitForFunction(() => [...document.querySelectorAll(".rt a.broken")].some((a) => a.textContent === "ещё"));
  // The marks are no part of the text.
  assert.ok((await h.blocks())[0].text.endsWith(" [ещё](pusto.md)"));
});
