// Screenshots of the editor's main states for review, taken against the real program on a copy
// of the demo project: node bench/screens.mjs (ZABREL_BINARY names the program, build/zabrel-test by
// default, which serves on a free port of its own). The pictures go to artifacts/, which git ignores.
import { launch, screenshot, SOURCE, choose_menu } from "../lib/browser.mjs";
import { writeFileSync } from "node:fs";
import { URL, temp_folder, copy_tree, start_server, remove, join } from "../lib/real_server.mjs";

process.env.ZABREL_BINARY ??= join(SOURCE, "build", "zabrel-test");
const tmp = temp_folder();
const project = join(tmp, "demo");
copy_tree(join(SOURCE, "examples", "demo"), project);
// A page with an unclosed code block, to show how a stretch the reader could not take apart looks.
writeFileSync(
  join(project, "documents", "rukovodstvo-polzovatelya", "content", "requests", "draft.md"),
  "---\ntitle: Черновик\nsummary: Страница с незакрытым блоком кода\norder: 90\n---\n\nКоманда для проверки:\n\n```bash\ncurl https://marshrut.example.ru/health\n",
);
const browser = await launch();
const server = browser && (await start_server(project, join(tmp, "home")));
if (!server) {
  console.log("Chromium, playwright-core or the built program is missing");
  await browser?.close();
  process.exit(0);
}

const shot = async (page, name) => {
  await page.waitForTimeout(150);
  await screenshot(page, name);
  console.log("artifacts/" + name + ".png");
};
const open = async (page, doc, section, slug) => {
  await page.evaluate(async ([doc, section, slug]) => {
    const { api, sidebar, open_page } = window.zabrel;
    if (api.document !== doc) {
      const select = document.getElementById("document-select");
      select.value = doc;
      select.dispatchEvent(new Event("change"));
      await new Promise((r) => setTimeout(r, 300));
    }
    await sidebar.refresh();
    await open_page(section, slug);
  }, [doc, section, slug]);
  await page.waitForFunction((slug) => window.zabrel.session.page?.slug === slug, slug);
};
const USER = "rukovodstvo-polzovatelya";
const ADMIN = "rukovodstvo-administratora";

try {
  const context = await browser.newContext({ viewport: { width: 1360, height: 880 } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.log("page error: " + e));
  await page.goto(URL);
  await page.waitForFunction(() => window.zabrel?.session?.page);
  await open(page, USER, "start", "about");
  await shot(page, "01-page-open");

  await page.locator(".blk[data-type=paragraph] .rt").first().click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" Работает в браузере.");
  for (let i = 0; i < 9; i++) await page.keyboard.press("Shift+ArrowLeft");
  await page.keyboard.press("Control+b");
  await shot(page, "02-editing-toolbar");

  await page.keyboard.press("Control+End");
  await page.keyboard.press("Enter");
  await page.keyboard.type("/");
  await page.waitForSelector(".block-menu");
  await shot(page, "03-slash-menu");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Control+s");

  await page.locator(".blk[data-type=list]").first().scrollIntoViewIfNeeded();
  await page.locator(".item[data-level='1'] .rt").first().click();
  await shot(page, "04-list-with-sub-items");

  await open(page, USER, "requests", "track");
  await page.locator(".blk[data-type=table] .rt").nth(4).click();
  await shot(page, "05-table");

  await open(page, USER, "start", "login");
  await page.locator(".blk[data-type=callout]").first().scrollIntoViewIfNeeded();
  await page.locator(".blk[data-type=callout] .rt").first().click();
  await shot(page, "06-callouts");

  await open(page, USER, "requests", "create");
  await page.locator(".item[data-level='0'] >> nth=3 >> .item-line .rt").click();
  await shot(page, "07-item-blocks");

  await open(page, USER, "requests", "draft");
  await page.locator(".raw-text").click();
  await shot(page, "07-raw");

  await open(page, ADMIN, "install", "setup");
  await page.locator(".blk[data-type=code] textarea").first().click();
  await shot(page, "07-code");
  await open(page, USER, "start", "about");

  await page.click("#open-history");
  await page.locator(".history-list button").first().click();
  await page.waitForSelector(".history-view");
  await shot(page, "08-history");
  await page.click('.history-head button[aria-label="Закрыть историю"]');

  await page.locator('.page-row[data-slug="about"] button[aria-label^="Страница:"]').click();
  await page.waitForSelector("dialog.dialog");
  await shot(page, "09-dialog-page");
  await page.keyboard.press("Escape");
  await page.locator('.section[data-section="start"] .section-head button[aria-label^="Раздел:"]').click();
  await page.waitForSelector("dialog.dialog");
  await shot(page, "10-dialog-section");
  await page.keyboard.press("Escape");

  await page.locator(".blk[data-type=figure]").first().scrollIntoViewIfNeeded();
  await page.locator(".blk[data-type=figure]").first().hover();
  await page.locator(".blk[data-type=figure] .fig-add").first().click();
  await page.waitForSelector(".image-grid");
  await shot(page, "11-image-picker");
  await page.keyboard.press("Escape");

  await choose_menu(page, "#open-settings");
  await page.waitForSelector("dialog.dialog");
  await page.locator('dialog select[name="editorTheme"]').selectOption("dark");
  await shot(page, "12-preferences-dark");
  await page.locator("dialog .dialog-buttons button[type=submit]").click();
  await page.mouse.move(700, 400);
  await shot(page, "13-dark");
  await page.fill("#search", "заявк");
  await page.waitForSelector(".search-result");
  await shot(page, "14-dark-search");
  await page.fill("#search", "");

  await page.setViewportSize({ width: 1000, height: 760 });
  await choose_menu(page, "#open-settings");
  await page.locator('dialog select[name="editorTheme"]').selectOption("light");
  await page.locator("dialog .dialog-buttons button[type=submit]").click();
  await shot(page, "15-narrow-1000");
  await page.click("#open-history");
  await page.locator(".history-list button").first().click();
  await page.waitForSelector(".history-view");
  await shot(page, "16-narrow-history");
  await page.keyboard.press("Escape");
  await page.click('.history-head button[aria-label="Закрыть историю"]');
  await page.setViewportSize({ width: 860, height: 760 });
  await page.click("#toggle-sidebar");
  await shot(page, "17-narrow-sidebar");
  await context.close();
} finally {
  await browser.close();
  await server.stop();
  remove(tmp);
}
