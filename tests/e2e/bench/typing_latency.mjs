// Typing latency on a page of 500 blocks: from the moment the browser made a keystroke's input
// event to the end of the page's handling of it, style and layout done (what must fit in one
// frame, 16 ms). Text typed by a driver or an input method sends no keydown, so the input
// event's own time stamp is the start. A measurement, not a test: node bench/typing_latency.mjs
import { launch } from "../lib/browser.mjs";
import { fake_server } from "../lib/fake_server.mjs";
import { big_page_blocks } from "./big_page.mjs";

const blocks = big_page_blocks();
const server = await fake_server({ pages: { "start/big": { meta: { title: "Большая", summary: "", order: 10 }, blocks } } });
const browser = await launch();
if (!browser) {
  console.log("Chromium or playwright-core is missing");
  process.exit(0);
}
const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
await page.goto(server.url);
await page.waitForFunction(() => window.zabrel?.session?.page);
await page.evaluate(() => {
  window.latencies = [];
  document.addEventListener("beforeinput", (e) => {
    document.body.getBoundingClientRect();
    window.latencies.push(performance.now() - e.timeStamp);
  });
  const el = document.querySelectorAll(".blocks.page > .blk")[250].querySelector(".rt");
  const field = window.zabrel.editor.field_of(el);
  window.zabrel.editor.place({ id: field.id, key: field.key, offset: "end" });
});
await page.keyboard.type(" Проверка скорости набора текста на большой странице редактора", { delay: 5 });
const values = (await page.evaluate(() => window.latencies)).sort((a, b) => a - b);
const at = (q) => values[Math.min(values.length - 1, Math.floor(q * values.length))];
console.log(`blocks: 500, keystrokes: ${values.length}, median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${values[values.length - 1].toFixed(2)} ms`);
await browser.close();
await server.close();
