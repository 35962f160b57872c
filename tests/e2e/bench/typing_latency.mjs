// Typing latency on a page of 500 blocks: from the moment the browser made a keystroke's input
// event to the end of the page's handling of it, style and layout done (what must fit in one
// frame, 16 ms). Text typed by a driver or an input method sends no keydown, so the input
// event's own time stamp is the start. A measurement, not a test: node bench/typing_latency.mjs
// [runs] [--against <revision>] measures this tree's page, and that revision's beside it.
import { launch } from "../lib/browser.mjs";
import { fake_server } from "../lib/fake_server.mjs";
import { big_page_blocks } from "./big_page.mjs";
import { page_versions } from "./versions.mjs";

const runs = Number(/^\d+$/.test(process.argv[2] ?? "") ? process.argv[2] : 3);
const browser = await launch();
if (!browser) {
  console.log("Chromium or playwright-core is missing");
  process.exit(0);
}
const { versions, cleanup } = page_versions();
const pages = { "start/big": { meta: { title: "Большая", summary: "", order: 10 }, blocks: big_page_blocks() } };
for (const v of versions) {
  v.server = await fake_server({ pages, static_dir: v.static_dir });
  v.latencies = [];
}

async function measure(v) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(v.server.url);
  await page.waitForFunction(() => window.zabrel?.session?.page);
  // A long page may be drawn a slice at a time: the typing starts once all of it is there.
  await page.waitForFunction(() => document.querySelectorAll(".blocks.page > .blk").length === 500 && !document.querySelector(".blk.pending"));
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
  v.latencies.push(...(await page.evaluate(() => window.latencies)));
  await page.close();
}

for (let run = 0; run < runs; run++) for (const v of versions) await measure(v);
for (const v of versions) {
  const values = v.latencies.sort((a, b) => a - b);
  const at = (q) => values[Math.min(values.length - 1, Math.floor(q * values.length))];
  console.log(`typing on 500 blocks, ${v.name}: keystrokes ${values.length}, median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${values[values.length - 1].toFixed(2)} ms`);
}
await browser.close();
for (const v of versions) await v.server.close();
cleanup();
