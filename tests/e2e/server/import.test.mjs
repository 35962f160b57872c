// The Word import from the editor page against the real program: the dialog, the file picker and
// the drop zone, the choice of section, the report and its links, refusals in the server's words,
// and names from the document shown as text.
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { screenshot, SOURCE } from "../lib/browser.mjs";
import { write_project, temp_folder, join } from "../lib/real_server.mjs";
import { real_editor, open_window } from "../lib/real_editor.mjs";
import { docx, heading, para, run } from "../lib/docx.mjs";

const FIXTURES = join(SOURCE, "tests", "fixtures", "docx");
const tmp = temp_folder();
const root = join(tmp, "проект");
const content = join(root, "documents", "guide", "content");
{
  write_project(root, "Проект", {
    guide: { title: "Руководство", sections: [{ id: "start", title: "Начало", pages: { a: "---\ntitle: А\nsummary: \norder: 10\n---\n\nТекст.\n" } }] },
  });
}
const { browser, server, test } = await real_editor(root, join(tmp, "home"), tmp);

const open_editor = () => open_window(browser, server.url, () => window.zabrel && document.querySelector(".section"), { width: 1280 });

async function open_dialog(page) {
  await page.click("#import-word");
  const dialog = page.locator("dialog.import-dialog");
  await dialog.waitFor();
  return dialog;
}

// Drops a file on the drop zone as a file manager does.
async function drop(page, name, bytes) {
  await page.evaluate(
    ([name, base64]) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], name));
      const zone = document.querySelector(".import-drop");
      zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    },
    [name, Buffer.from(bytes).toString("base64")],
  );
}

test("a Word guide becomes a new section, and the report opens its pages", async () => {
  const { page, errors, context } = await open_editor();
  const dialog = await open_dialog(page);
  assert.equal(await dialog.locator("button[type=submit]").isDisabled(), true);
  await dialog.locator("input[type=file]").setInputFiles(join(FIXTURES, "guide-ru.docx"));
  assert.equal(await dialog.locator(".import-file").textContent(), "guide-ru.docx");
  await screenshot(page, "import-dialog");
  await dialog.locator("button[type=submit]").click();
  await dialog.locator(".import-report").waitFor();
  await screenshot(page, "import-report");

  assert.equal(await dialog.locator(".import-summary").textContent(), "Создан раздел «Руководство пользователя «Сборщик»».");
  assert.deepEqual(await dialog.locator(".import-page").allTextContents(), ["Руководство пользователя «Сборщик»", "Введение", "Установка программы", "Настройка"]);
  assert.deepEqual(await dialog.locator(".import-trouble strong").allTextContents(), ["Ссылки", "Сноски"]);
  assert.deepEqual(await dialog.locator(".import-count").allTextContents(), ["3 раза", "3 раза"]);
  assert.deepEqual(await dialog.locator(".import-trouble[data-kind=link] code").allTextContents(), ["install", "intro", "setup"]);
  assert.ok(existsSync(join(content, "rukovodstvo-polzovatelya-sborschik", "vvedenie.md")));
  // The tree shows the new section at once.
  await page.waitForSelector('.section-head:has-text("Руководство пользователя «Сборщик»")');

  await dialog.locator('.import-page:has-text("Введение")').click();
  await page.waitForFunction(() => window.zabrel.session.page?.slug === "vvedenie");
  assert.equal(await page.locator("dialog.import-dialog").count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a file dropped on the dialog goes into the chosen section", async () => {
  const { page, errors, context } = await open_editor();
  const dialog = await open_dialog(page);
  await dialog.locator("select").selectOption({ label: "В раздел «Начало»" });
  await drop(page, "Заметки.docx", docx(heading("Заметка") + para(run("Текст заметки."))));
  assert.equal(await dialog.locator(".import-file").textContent(), "Заметки.docx");
  await dialog.locator("button[type=submit]").click();
  await dialog.locator(".import-report").waitFor();
  assert.equal(await dialog.locator(".import-summary").textContent(), "Страницы добавлены в раздел «Начало».");
  assert.equal(await dialog.locator(".import-clean").textContent(), "Всё перенесено без потерь.");
  assert.equal(readFileSync(join(content, "start", "zametka.md"), "utf8"), "---\ntitle: Заметка\nsummary: \norder: 20\n---\n\nТекст заметки.\n");
  await dialog.locator("button.primary").click();
  assert.equal(await page.locator("dialog.import-dialog").count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a refusal is shown in the dialog as the server words it, and the file can be changed", async () => {
  const { page, context } = await open_editor();
  const dialog = await open_dialog(page);
  await drop(page, "старый.doc", readFileSync(join(FIXTURES, "hostile", "ole-signature.docx")));
  await dialog.locator("button[type=submit]").click();
  await dialog.locator(".import-error").waitFor();
  assert.equal(
    await dialog.locator(".import-error").textContent(),
    "Это документ Word старого образца (.doc) или защищённый паролем. Откройте его в Word и сохраните как .docx",
  );
  await screenshot(page, "import-refused");
  // The dialog stays, ready for another file.
  assert.equal(await dialog.locator("button[type=submit]").isDisabled(), false);
  await drop(page, "пустой.docx", docx(""));
  await dialog.locator("button[type=submit]").click();
  await page.waitForFunction(() => document.querySelector(".import-error")?.textContent === "В документе не нашлось ни текста, ни картинок");
  await context.close();
});

test("names and notes from the document are shown as text", async () => {
  const { page, context } = await open_editor();
  const dialog = await open_dialog(page);
  const hostile = '<img src="x" onerror="window.hacked=1">';
  const body =
    heading("Глава") +
    para(`<w:hyperlink r:id="rId1">${run("ссылка")}</w:hyperlink>`) +
    para('<w:r><w:drawing><a:blip xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" r:embed="rId2"/></w:drawing></w:r>');
  await drop(page, "x.docx", docx(body, [{ id: "rId1", target: hostile }, { id: "rId2", target: "media/<b>жирно.png" }]));
  await dialog.locator("button[type=submit]").click();
  await dialog.locator(".import-report").waitFor();
  assert.deepEqual(await dialog.locator(".import-trouble code").allTextContents(), [hostile, "<b>жирно.png"]);
  assert.equal(await dialog.locator(".import-report img, .import-report b").count(), 0);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  await context.close();
});
