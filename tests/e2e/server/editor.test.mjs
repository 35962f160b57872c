// A whole editing session against the real program, asserted on the page files it writes.
import assert from "node:assert/strict";
import { readFileSync, readdirSync, existsSync, writeFileSync } from "node:fs";
import { screenshot, SOURCE, choose_menu } from "../lib/browser.mjs";
import { write_project, temp_folder, copy_tree, join } from "../lib/real_server.mjs";
import { real_editor, open_window } from "../lib/real_editor.mjs";

const A_PAGE = "---\ntitle: Страница А\nsummary: О странице А\norder: 10\n---\n\nТекст страницы А.\n";
const B_PAGE = "---\ntitle: Страница Б\nsummary: \norder: 20\n---\n\nСм. [ссылка](a.md) и поиск по слову вишня.\n";

const project_a = () => join(tmp, "проект-а");
const project_b = () => join(tmp, "project-b");
const page_file = (root, section, slug) => join(root, "documents", "guide", "content", section, slug + ".md");

const tmp = temp_folder();
{
  write_project(project_a(), "Проект А", { guide: { title: "Руководство", sections: [{ id: "start", title: "Начало", pages: { a: A_PAGE, b: B_PAGE } }] } });
  write_project(project_b(), "Проект Б", { guide: { title: "Справочник", sections: [{ id: "ref", title: "Справка", pages: { x: "---\ntitle: Икс\nsummary: \norder: 10\n---\n\nИкс.\n" } }] } });
}
const { browser, server, test } = await real_editor(project_a(), join(tmp, "home"), tmp);

const open_editor = (hash = "") => open_window(browser, server.url + hash, () => window.zabrel && document.querySelector(".section"));

// Opens a project through the dialog and waits until its first page is open.
async function open_project(page, root) {
  await choose_menu(page, "#open-project");
  await fill_dialog(page, { path: root });
  await page.waitForFunction((root) => {
    const { api, session } = window.zabrel;
    return api.project === root && api.document && session.page;
  }, root);
}

// A new page opens with the caret in its one empty paragraph.
const caret_in_new_page = (page) => page.waitForFunction(() => document.activeElement?.matches(".blocks.page .rt") && document.activeElement.textContent === "");

const saved = (page) => page.waitForFunction(() => /^Сохранено в/.test(document.getElementById("save-state").textContent), null, { timeout: 10000 });
const blocks = (page) => page.evaluate(() => window.zabrel.editor.state.blocks);

async function fill_dialog(page, values, submit = true) {
  const dialog = page.locator("dialog.dialog");
  await dialog.waitFor();
  for (const [name, value] of Object.entries(values)) await dialog.locator(`[name="${name}"]`).fill(value);
  if (submit) await dialog.locator(".dialog-buttons button[type=submit]").click();
}

test("a whole page written through the editor, found again after a reload and on disk", async () => {
  const { page, errors, context } = await open_editor();
  await page.click("#new-section");
  await fill_dialog(page, { title: "Установка" });
  await page.waitForSelector('.section-head:has-text("Установка")');
  const section = page.locator('.section:has(.section-head:has-text("Установка"))');
  await section.locator('.section-head button[aria-label^="Новая страница"]').click();
  await fill_dialog(page, { title: "Быстрый старт", summary: "Коротко" });
  await page.waitForFunction(() => window.zabrel.session.page?.meta?.title === "Быстрый старт");
  const { section: section_id, slug } = await page.evaluate(() => window.zabrel.session.page);

  await caret_in_new_page(page);
  await page.keyboard.type("Привет, ");
  await page.keyboard.press("Control+b");
  await page.keyboard.type("мир");
  await page.keyboard.press("Control+b");
  await page.keyboard.type(" и сайт");
  for (let i = 0; i < 4; i++) await page.keyboard.press("Shift+ArrowLeft");
  await page.keyboard.press("Control+k");
  await fill_dialog(page, { href: "https://example.org" });
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.keyboard.type("/");
  await page.keyboard.type("маркир");
  await page.keyboard.press("Enter");
  await page.keyboard.type("первый");
  await page.keyboard.press("Enter");
  await page.keyboard.type("вложенный");
  await page.keyboard.press("Tab");
  for (let i = 0; i < 3; i++) await page.keyboard.press("Enter");
  await page.keyboard.type("/");
  await page.keyboard.type("табл");
  await page.keyboard.press("Enter");
  for (const text of ["Имя", "Значение", "a", "1"]) {
    await page.keyboard.type(text);
    await page.keyboard.press("Tab");
  }
  const table = page.locator('.blk[data-type="table"]');
  await table.locator('.col-tools [data-col="1"] button[data-value="right"]').click();
  // The Tab after the last cell added an empty row; it goes again.
  await table.locator('button[data-action="row-remove"]').nth(1).click();
  await table.hover();
  await table.locator(".blk-add").click();
  await page.keyboard.type("код");
  await page.keyboard.press("Enter");
  await page.keyboard.type("echo привет");
  await table.locator("xpath=following-sibling::*[1]").locator(".code-lang").fill("bash");
  const code = page.locator('.blk[data-type="code"]');
  await code.hover();
  await code.locator(".blk-add").click();
  await page.keyboard.type("заметка");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Осторожно");
  await screenshot(page, "e2e-written-page");
  await page.keyboard.press("Control+s");
  await saved(page);

  const expected_blocks = [
    { type: "paragraph", text: "Привет, **мир** и [сайт](https://example.org)" },
    { type: "list", ordered: false, items: [{ text: "первый", level: 0 }, { text: "вложенный", level: 1 }] },
    { type: "table", head: ["Имя", "Значение"], rows: [["a", "1"]], align: ["", "right"] },
    { type: "code", lang: "bash", text: "echo привет" },
    { type: "callout", kind: "note", blocks: [{ type: "paragraph", text: "Осторожно" }] },
  ];
  assert.deepStrictEqual(await blocks(page), expected_blocks);
  await page.reload();
  await page.waitForFunction(() => window.zabrel.session.page);
  assert.deepStrictEqual(await blocks(page), expected_blocks);
  assert.equal(
    readFileSync(page_file(project_a(), section_id, slug), "utf8"),
    "---\ntitle: Быстрый старт\nsummary: Коротко\norder: 10\n---\n\n" +
      "Привет, **мир** и [сайт](https://example.org)\n\n- первый\n    - вложенный\n\n| Имя | Значение |\n|---|---:|\n| a | 1 |\n\n```bash\necho привет\n```\n\n:::note\nОсторожно\n:::\n",
  );
  assert.deepStrictEqual(errors, []);
  await context.close();
});

test("a list pasted into a step's blocks survives a save as sub-items of the step", async () => {
  const { page, errors, context } = await open_editor();
  const slug = await page.evaluate(async () => {
    const { api, sidebar, open_page } = window.zabrel;
    const answer = await api.post("/api/page/create", { section: "start", title: "Шаги" });
    await sidebar.refresh();
    await open_page("start", answer.slug);
    return answer.slug;
  });
  await caret_in_new_page(page);
  await page.keyboard.type("/");
  await page.keyboard.type("нумер");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Откройте окно входа");
  await page.locator(".item-line").hover();
  await page.locator(".item-add").click();
  await page.keyboard.type("В окне:");
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/html", "<p class=MsoNormal>Поля<o:p></o:p></p><ul><li>Имя</li><li><b>Пароль</b></li></ul>");
    document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await page.keyboard.press("Control+s");
  await saved(page);
  const expected = [{ type: "list", ordered: true, items: [
    { text: "Откройте окно входа", level: 0, blocks: [{ type: "paragraph", text: "В окне:" }, { type: "paragraph", text: "Поля" }] },
    { text: "Имя", level: 1, ordered: false },
    { text: "**Пароль**", level: 1, ordered: false },
  ] }];
  assert.deepStrictEqual(await blocks(page), expected);
  assert.equal(
    readFileSync(page_file(project_a(), "start", slug), "utf8"),
    "---\ntitle: Шаги\nsummary: \norder: 30\n---\n\n1. Откройте окно входа\n    - Имя\n    - **Пароль**\n\n    В окне:\n\n    Поля\n",
  );
  await page.reload();
  await page.waitForFunction(() => window.zabrel.session.page);
  assert.deepStrictEqual(await blocks(page), expected);
  assert.deepStrictEqual(errors, []);
  await context.close();
});

test("rename with link repair, a refused delete and a forced one", async () => {
  const { page, context } = await open_editor("#/start/a");
  await page.waitForFunction(() => window.zabrel.session.page?.slug === "a");
  assert.equal(await page.textContent("#incoming"), "Ссылаются на эту страницу: Страница Б");
  await page.locator('.page-row[data-slug="a"] button[aria-label^="Страница:"]').click();
  await fill_dialog(page, { slug: "novaya" });
  await page.waitForSelector('.toast:has-text("Исправлено ссылок: 1")');
  await page.waitForFunction(() => window.zabrel.session.page?.slug === "novaya");
  assert.match(readFileSync(page_file(project_a(), "start", "b"), "utf8"), /\[ссылка\]\(novaya\.md\)/);
  assert.equal(existsSync(page_file(project_a(), "start", "a")), false);

  await page.locator('.page-row[data-slug="novaya"] button[aria-label^="Страница:"]').click();
  await page.locator("dialog.dialog button.danger-quiet").click();
  await page.locator("dialog.dialog .dialog-buttons button[type=submit]").click();
  // The server names the page that links here; the writer confirms.
  const refusal = page.locator("dialog.dialog p");
  await refusal.waitFor();
  assert.match(await refusal.textContent(), /^На страницу ссылаются: Страница Б\. Уберите ссылки или подтвердите удаление\.$/);
  await page.locator("dialog.dialog .dialog-buttons button[type=submit]").click();
  await page.waitForSelector('.toast:has-text("Страница удалена")');
  assert.equal(existsSync(page_file(project_a(), "start", "novaya")), false);
  await context.close();
});

test("pages and sections reorder by dragging, and the open page keeps its new place when saved", async () => {
  const { page, errors, context } = await open_editor();
  await page.evaluate(async () => {
    const { api, sidebar, open_page } = window.zabrel;
    await api.post("/api/section/create", { id: "poryadok", title: "Порядок" });
    for (const title of ["Первая", "Вторая", "Третья"]) await api.post("/api/page/create", { section: "poryadok", title });
    await sidebar.refresh();
    await open_page("poryadok", "pervaya");
  });
  const rows = '.section[data-section="poryadok"] .page-row';
  const box = await page.locator(`${rows}[data-slug="tretya"]`).boundingBox();
  await page.dragAndDrop(`${rows}[data-slug="pervaya"] .page-link`, `${rows}[data-slug="tretya"]`, { targetPosition: { x: 20, y: box.height - 3 } });
  await page.waitForFunction(() => [...document.querySelectorAll('.section[data-section="poryadok"] .page-row')].map((r) => r.dataset.slug).join() === "vtoraya,tretya,pervaya");
  const order_of = (slug) => /\norder: (\d+)\n/.exec(readFileSync(page_file(project_a(), "poryadok", slug), "utf8"))[1];
  assert.deepStrictEqual(["vtoraya", "tretya", "pervaya"].map(order_of), ["10", "20", "30"]);
  // The open page was moved: a save after the move keeps its new order.
  await page.locator(".blocks.page .rt").first().click();
  await page.keyboard.type("Текст");
  await page.keyboard.press("Control+s");
  await saved(page);
  assert.equal(order_of("pervaya"), "30");
  // By the keyboard: Alt+↓ on a page of the sidebar; the page keeps the focus.
  await page.locator(`${rows}[data-slug="vtoraya"] .page-link`).focus();
  await page.keyboard.press("Alt+ArrowDown");
  await page.waitForFunction(() => [...document.querySelectorAll('.section[data-section="poryadok"] .page-row')].map((r) => r.dataset.slug).join() === "tretya,vtoraya,pervaya");
  assert.equal(await page.evaluate(() => document.activeElement.closest(".page-row")?.dataset.slug), "vtoraya");
  assert.deepStrictEqual(["tretya", "vtoraya", "pervaya"].map(order_of), ["10", "20", "30"]);
  // A section dragged above the first one.
  await page.dragAndDrop('.section[data-section="poryadok"] .section-head .name', '.section[data-section="start"] .section-head', { targetPosition: { x: 40, y: 2 } });
  await page.waitForFunction(() => document.querySelector(".section")?.dataset.section === "poryadok");
  const ids = JSON.parse(readFileSync(join(project_a(), "documents", "guide", "content", "sections.json"), "utf8")).map((s) => s.id);
  assert.equal(ids[0], "poryadok");
  assert.deepStrictEqual(errors, []);
  await context.close();
});

test("search shows the highlighted snippet, history restores an older version", async () => {
  const { page, context } = await open_editor("#/start/b");
  await page.fill("#search", "вишня");
  const result = page.locator(".search-result").first();
  await result.waitFor();
  assert.equal(await result.locator(".title").textContent(), "Страница Б");
  assert.equal(await result.locator("mark").textContent(), "вишня");
  await result.click();
  await page.waitForFunction(() => window.zabrel.session.page?.slug === "b");
  const before_edit = readFileSync(page_file(project_a(), "start", "b"), "utf8");
  await page.locator(".blocks.page .rt").first().click();
  await page.keyboard.press("End");
  await page.keyboard.type(" Новое.");
  await page.keyboard.press("Control+s");
  await saved(page);
  assert.notEqual(readFileSync(page_file(project_a(), "start", "b"), "utf8"), before_edit);
  await page.click("#open-history");
  const version = page.locator(".history-list button").first();
  await version.waitFor();
  assert.ok((await version.locator("small").textContent()).trim().length > 0, "the version names its author");
  await version.click();
  await page.waitForSelector(".history-view");
  await screenshot(page, "e2e-history");
  assert.equal(await page.locator(".history-view pre").first().textContent(), before_edit);
  await page.click('.history-actions button:has-text("Восстановить")');
  await page.locator("dialog.dialog .dialog-buttons button[type=submit]").click();
  await page.waitForSelector('.toast:has-text("Версия восстановлена")');
  assert.equal(readFileSync(page_file(project_a(), "start", "b"), "utf8"), before_edit);
  assert.ok((await blocks(page))[0].text.endsWith("вишня."));
  await context.close();
});

test("a section's title, icon and blurb; a page moved to another section, its links repaired", async () => {
  const { page, errors, context } = await open_editor();
  await page.evaluate(async () => {
    const { api, sidebar } = window.zabrel;
    await api.post("/api/section/create", { id: "drugoy", title: "Другой" });
    await api.post("/api/page/create", { section: "start", title: "Перенос", slug: "perenos" });
    await api.post("/api/page/create", { section: "drugoy", title: "Ссылка", slug: "ssylka" });
    await api.post("/api/page/save", { section: "drugoy", slug: "ssylka", meta: { title: "Ссылка", summary: "", order: 10 }, blocks: [{ type: "paragraph", text: "См. [перенос](../start/perenos.md)." }] });
    await sidebar.refresh();
  });
  await page.locator('.section[data-section="drugoy"] .section-head button[aria-label^="Раздел:"]').click();
  await fill_dialog(page, { title: "Справочник", blurb: "Всё, что полезно знать" }, false);
  const icon = await page.locator("dialog .icon-grid button").nth(3).getAttribute("data-key");
  await page.locator("dialog .icon-grid button").nth(3).click();
  await page.locator("dialog.dialog .dialog-buttons button[type=submit]").click();
  await page.waitForSelector('.section[data-section="drugoy"] .name:has-text("Справочник")');
  const record = JSON.parse(readFileSync(join(project_a(), "documents", "guide", "content", "sections.json"), "utf8")).find((s) => s.id === "drugoy");
  assert.deepStrictEqual(record, { id: "drugoy", title: "Справочник", icon, blurb: "Всё, что полезно знать" });

  await page.locator('.page-row[data-slug="perenos"] button[aria-label^="Страница:"]').click();
  const dialog = page.locator("dialog.dialog");
  await dialog.locator('select[name="section"]').selectOption("drugoy");
  await dialog.locator(".dialog-buttons button[type=submit]").click();
  await page.waitForSelector('.toast:has-text("Исправлено ссылок: 1")');
  await page.waitForSelector('.section[data-section="drugoy"] .page-row[data-slug="perenos"]');
  assert.equal(existsSync(page_file(project_a(), "start", "perenos")), false);
  assert.match(readFileSync(page_file(project_a(), "drugoy", "ssylka"), "utf8"), /\[перенос\]\(perenos\.md\)/);
  // A section with pages is deleted only when the writer confirms the server's count.
  await page.locator('.section[data-section="drugoy"] .section-head button[aria-label^="Раздел:"]').click();
  await page.locator("dialog.dialog button.danger-quiet").click();
  await page.locator("dialog.dialog .dialog-buttons button[type=submit]").click();
  const refusal = page.locator("dialog.dialog p");
  await refusal.waitFor();
  assert.match(await refusal.textContent(), /^В разделе есть страницы \(2\)\. Сначала перенесите или удалите их\./);
  await page.locator("dialog.dialog .dialog-buttons button[type=submit]").click();
  await page.waitForFunction(() => !document.querySelector('.section[data-section="drugoy"]'));
  assert.equal(existsSync(page_file(project_a(), "drugoy", "ssylka")), false);
  assert.deepStrictEqual(errors, []);
  await context.close();
});

test("a raw block is mended by the writer and becomes blocks; an invented one is refused with the server's message", async () => {
  writeFileSync(page_file(project_a(), "start", "syroy"), "---\ntitle: Сырой\nsummary: \norder: 90\n---\n\nТекст.\n\n```bash\necho 1\n");
  const { page, errors, context } = await open_editor("#/start/syroy");
  await page.waitForFunction(() => window.zabrel.session.page?.slug === "syroy");
  assert.deepStrictEqual((await blocks(page))[1], { type: "raw", text: "```bash\necho 1" });
  const raw = page.locator(".raw-text");
  await raw.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("\n```");
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => window.zabrel.editor.state.blocks[1]?.type === "code", null, { timeout: 10000 });
  assert.deepStrictEqual(await blocks(page), [{ type: "paragraph", text: "Текст." }, { type: "code", lang: "bash", text: "echo 1" }]);
  assert.match(readFileSync(page_file(project_a(), "start", "syroy"), "utf8"), /```bash\necho 1\n```\n$/);

  writeFileSync(page_file(project_a(), "start", "syroy"), "---\ntitle: Сырой\nsummary: \norder: 90\n---\n\n```\nнезакрытый\n");
  await page.reload();
  await page.waitForFunction(() => window.zabrel.editor.state.blocks[0]?.type === "raw");
  await page.locator(".raw-text").fill("Придуманный текст\n```\nдругое");
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => document.getElementById("save-state").classList.contains("error"));
  assert.equal(await page.textContent("#save-state"), "Неразобранный кусок страницы можно только вернуть или починить, но не придумать");
  assert.match(readFileSync(page_file(project_a(), "start", "syroy"), "utf8"), /незакрытый\n$/);
  assert.deepStrictEqual(errors.filter((e) => !/status of 400/.test(e)), []);
  await context.close();
});

test("two tabs on two projects never mix", async () => {
  const one = await open_editor("#/start/b");
  const two = await open_editor();
  await choose_menu(two.page, "#open-project");
  await fill_dialog(two.page, { path: project_b() });
  await two.page.waitForFunction(() => window.zabrel.session.page?.slug === "x");
  // The first tab still edits its own project.
  await one.page.locator(".blocks.page .rt").first().click();
  await one.page.keyboard.press("End");
  await one.page.keyboard.type(" Из первой вкладки.");
  await one.page.keyboard.press("Control+s");
  await saved(one.page);
  assert.match(readFileSync(page_file(project_a(), "start", "b"), "utf8"), /Из первой вкладки\.\n$/);
  await two.page.locator(".blocks.page .rt").first().click();
  await two.page.keyboard.press("End");
  await two.page.keyboard.type(" Из второй.");
  await two.page.keyboard.press("Control+s");
  await saved(two.page);
  assert.match(readFileSync(page_file(project_b(), "ref", "x"), "utf8"), /Икс\. Из второй\.\n$/);
  assert.doesNotMatch(readFileSync(page_file(project_a(), "start", "b"), "utf8"), /Из второй/);
  const titles = await one.page.evaluate(() => [...document.querySelectorAll(".page-link")].map((b) => b.textContent));
  assert.ok(titles.includes("Страница Б"));
  await one.context.close();
  await two.context.close();
});

test("every demo page saved without an edit sends back the model it received", async () => {
  const demo = join(SOURCE, "examples", "demo");
  if (!existsSync(demo)) return console.log("# no demo project: nothing to compare");
  const copy = join(tmp, "demo");
  copy_tree(demo, copy);
  const { page, context } = await open_editor();
  await open_project(page, copy);
  const report = await page.evaluate(async () => {
    const { api, session, open_page } = window.zabrel;
    const app = await api.get("/api/app");
    const out = [];
    for (const doc of app.project.documents) {
      api.set_scope(api.project, doc.id);
      const tree = await api.get("/api/tree");
      for (const section of tree.sections) {
        for (const p of section.pages) {
          await open_page(section.id, p.slug);
          const received = await api.get("/api/page", { section: section.id, slug: p.slug });
          const sent = session.body();
          await api.post("/api/page/save", sent);
          const first = await api.get("/api/page", { section: section.id, slug: p.slug });
          await api.post("/api/page/save", { ...sent, blocks: first.blocks });
          const second = await api.get("/api/page", { section: section.id, slug: p.slug });
          out.push({
            page: `${doc.id}/${section.id}/${p.slug}`,
            sent_equal: JSON.stringify(sent.blocks) === JSON.stringify(received.blocks) || JSON.stringify([sent.blocks, received.blocks]),
            read_back_equal: JSON.stringify(first.blocks) === JSON.stringify(received.blocks),
            identical: first.markdown === received.markdown,
            stable: second.markdown === first.markdown,
          });
        }
      }
    }
    return out;
  });
  assert.ok(report.length > 0);
  for (const r of report) {
    assert.ok(r.sent_equal, r.page + ": the page sent other blocks than it received");
    assert.ok(r.stable, r.page + ": a second save changed the file");
  }
  console.log(`# demo pages: ${report.length}, byte-identical on the first save: ${report.filter((r) => r.identical).length}`);
  await context.close();
});

// The markup cases kept as data for the reader: a line "=== name", the input lines, ".", the
// expected lines, "." (control pictures stand for tab, CR, NUL and a meaningful space).
function case_inputs(file) {
  const pictures = { "\u2409": "\t", "\u240D": "\r", "\u2400": "\0", "\u2420": " " };
  const visible = (line) => line.replace(/[\u2409\u240D\u2400\u2420]/g, (c) => pictures[c]);
  const out = [];
  let state = "between";
  for (const line of readFileSync(join(SOURCE, "tests", "fixtures", "markup", file), "utf8").split("\n")) {
    if (state === "between") {
      if (line.startsWith("=== ")) out.push({ name: `${file}: ${line.slice(4)}`, lines: [] }), (state = "input");
    } else if (line === ".") state = state === "input" ? "expected" : "between";
    else if (state === "input") out.at(-1).lines.push(visible(line));
  }
  return out.map(({ name, lines }) => ({ name, text: lines.join("\n") + "\n" }));
}

test("every markup fixture opened and saved without an edit: the model it received, then the same file", async () => {
  const folder = join(SOURCE, "tests", "fixtures", "markup", "fuzz_cases");
  const cases = [
    ...case_inputs("reader.txt"),
    ...case_inputs("format.txt"),
    ...readdirSync(folder).filter((f) => f.endsWith(".md")).map((f) => ({ name: "fuzz_cases/" + f, text: readFileSync(join(folder, f), "utf8"), unprotected: true })),
  ];
  const slug = (i) => "case-" + String(i + 1).padStart(3, "0");
  const root = join(tmp, "markup-cases");
  write_project(root, "Случаи разметки", {
    guide: { title: "Случаи", sections: [{ id: "cases", title: "Случаи", pages: Object.fromEntries(cases.map((c, i) => [slug(i), c.text])) }] },
  });
  const { page, errors, context } = await open_editor();
  await open_project(page, root);
  const report = await page.evaluate(async (slugs) => {
    const { api, session, open_page } = window.zabrel;
    const { read_markup } = await import("/static/js/inline_dom.js");
    // What the page's fields show, read back from the page: the markup each was drawn from.
    const drawn_back = () => [...document.querySelectorAll(".rt")].every((el) => read_markup(el).markup === el._markup);
    const out = [];
    for (const slug of slugs) {
      await open_page("cases", slug);
      const received = await api.get("/api/page", { section: "cases", slug });
      const sent = session.body();
      const fields_exact = drawn_back();
      const first_refused = await api.post("/api/page/save", sent).then(() => "", (e) => e.message);
      const first = await api.get("/api/page", { section: "cases", slug });
      // Opened again and saved, three times: the file is in the server's own form from here on and
      // comes back unchanged (a structure the page format cannot protect may take two more saves
      // to settle: a code language holding backticks settles on the third).
      let refused = "";
      const again = [];
      for (let round = 0; round < 3; round++) {
        session.close();
        await open_page("cases", slug);
        const before = await api.get("/api/page", { section: "cases", slug });
        const body = session.body();
        if (JSON.stringify(body.blocks) !== JSON.stringify(before.blocks)) refused ||= "the page opened as other blocks than the server read";
        refused ||= await api.post("/api/page/save", body).then(() => "", (e) => e.message);
        again.push((await api.get("/api/page", { section: "cases", slug })).markdown);
      }
      out.push({
        slug,
        sent_equal: JSON.stringify(sent.blocks) === JSON.stringify(received.blocks) || JSON.stringify([sent.blocks, received.blocks]),
        fields_exact,
        refused: first_refused || refused,
        second_same: again.every((text) => text === first.markdown),
        fixed: again[2] === again[1],
      });
    }
    return out;
  }, cases.map((_, i) => slug(i)));
  assert.equal(report.length, cases.length);
  for (const [i, r] of report.entries()) {
    const name = `${cases[i].name} (${r.slug})`;
    assert.equal(r.sent_equal, true, name + ": the page sent other blocks than it received");
    assert.ok(r.fields_exact, name + ": a field does not read back as the markup it shows");
    assert.equal(r.refused, "", name + ": the saved page, opened again, could not be saved");
    assert.ok(r.fixed, name + ": a file in the server's own form was not written back byte for byte");
    if (!cases[i].unprotected) assert.ok(r.second_same, name + ": the first save's file changed when saved again");
  }
  console.log(`# markup fixtures opened and saved: ${report.length}`);
  assert.deepStrictEqual(errors, []);
  await context.close();
});
