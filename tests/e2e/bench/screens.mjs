// Screenshots of the editor's main states for review, into artifacts/ (not committed):
// node bench/screens.mjs
import { launch, screenshot } from "../lib/browser.mjs";
import { fake_server } from "../lib/fake_server.mjs";
import { EVERY_BLOCK } from "../harness/fixtures.mjs";

const server = await fake_server({
  pages: {
    "start/all": { meta: { title: "Установка и настройка", summary: "Как поставить программу и начать работу", order: 10 }, blocks: EVERY_BLOCK, links: ["Быстрый старт"] },
    "start/two": { meta: { title: "Быстрый старт", summary: "", order: 20 }, blocks: [{ type: "paragraph", text: "Текст" }] },
  },
});
const browser = await launch();
const page = await browser.newPage({ viewport: { width: 1360, height: 860 } });
await page.goto(server.url);
await page.waitForFunction(() => window.zabrel?.session?.page);
await screenshot(page, "01-editor-light");
await page.locator(".rt").nth(1).click();
await page.keyboard.press("End");
await page.keyboard.type(" Ещё");
await page.waitForTimeout(1500);
await screenshot(page, "02-editing-saved");
await page.keyboard.press("Enter");
await page.keyboard.type("/");
await page.waitForSelector(".block-menu");
await screenshot(page, "03-block-menu");
await page.keyboard.press("Escape");
await page.keyboard.press("Escape");
await page.keyboard.press("Shift+ArrowDown");
await screenshot(page, "04-block-selection");
await page.evaluate(() => { document.documentElement.dataset.dark = "true"; });
await page.mouse.move(600, 500);
await screenshot(page, "05-editor-dark");
await page.locator(".page-row >> nth=0 >> .tool").click();
await page.waitForSelector("dialog.dialog");
await screenshot(page, "06-page-dialog");
await page.keyboard.press("Escape");
await page.evaluate(() => { document.documentElement.dataset.dark = "false"; });
await page.fill("#search", "те");
await page.waitForTimeout(400);
await page.evaluate(() => window.scrollTo(0, 0));
await page.locator(".blk[data-type=table]").scrollIntoViewIfNeeded();
await page.locator(".blk[data-type=table] .rt").first().click();
await screenshot(page, "07-table-focused");
await browser.close();
await server.close();
