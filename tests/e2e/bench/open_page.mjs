// Opening a page of 500 blocks: from the click on it in the sidebar (and, separately, from the
// start of a fresh load of the editor on it) to its first paint, to the first frame in which the
// writer can type in its first block, and the longest task of the main thread meanwhile. A
// measurement, not a test: node bench/open_page.mjs [runs] [--against <revision>] measures this
// tree's page, and the page of that revision beside it in the same run, runs alternating.
import { launch } from "../lib/browser.mjs";
import { fake_server } from "../lib/fake_server.mjs";
import { big_page_blocks } from "./big_page.mjs";
import { page_versions } from "./versions.mjs";

const runs = Number(/^\d+$/.test(process.argv[2] ?? "") ? process.argv[2] : 5);
const pages = {
  "start/small": { meta: { title: "Маленькая", summary: "", order: 5 }, blocks: [{ type: "paragraph", text: "Начало" }] },
  "start/big": { meta: { title: "Большая", summary: "", order: 10 }, blocks: big_page_blocks() },
};
const browser = await launch();
if (!browser) {
  console.log("Chromium or playwright-core is missing");
  process.exit(0);
}
const { versions, cleanup } = page_versions();
for (const v of versions) v.server = await fake_server({ pages, static_dir: v.static_dir });

// Installed before the page's own scripts: watches for the first drawn block of the big page and
// for the first frame in which its first field holds the caret, and keeps every long task.
function watch() {
  window.bench = { long: [], paint: 0, editable: 0, start: 0 };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.bench.long.push({ at: e.startTime, duration: e.duration });
  }).observe({ type: "longtask", buffered: true });
  const frame = () => {
    const b = window.bench;
    const first = document.querySelector('.blocks.page > .blk[data-type="paragraph"] .rt');
    const big = window.zabrel?.session?.page?.slug === "big";
    // A frame's rendering runs after its callbacks: the next task sees it done.
    const after_frame = (key) => setTimeout(() => (b[key] ||= performance.now()));
    if (big && !b.paint && !b.painting && first && first.textContent.startsWith("Абзац 0")) {
      b.painting = true;
      after_frame("paint");
    }
    // Editable: a frame runs (the main thread is free for the writer's keys) with the caret in the
    // first block, put there by the page or, where the page does not, by the bench.
    if (big && b.paint && !b.editable && !b.typing) {
      if (document.activeElement !== first) first.focus();
      if (document.activeElement === first) {
        b.typing = true;
        after_frame("editable");
      }
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

async function measure(url, how) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript(watch);
  if (how === "click") {
    await page.goto(url + "#/start/small");
    await page.waitForFunction(() => window.zabrel?.session?.page?.slug === "small");
    await page.waitForTimeout(300);
    await page.evaluate(() => {
      window.bench.long = [];
      window.bench.start = performance.now();
      document.querySelector('.page-row[data-slug="big"] .page-link').click();
    });
  } else await page.goto(url + "#/start/big");
  await page.waitForFunction(() => window.bench.editable, null, { timeout: 20000 });
  // The rest of the page is drawn meanwhile: its tasks count too.
  await page.waitForTimeout(3000);
  const b = await page.evaluate(() => window.bench);
  await page.close();
  return { paint: b.paint - b.start, editable: b.editable - b.start, longest: Math.max(0, ...b.long.filter((t) => t.at >= b.start).map((t) => t.duration)) };
}

for (const v of versions) v.figures = { click: [], load: [] };
for (let run = 0; run < runs; run++) {
  for (const v of versions) {
    v.figures.click.push(await measure(v.server.url, "click"));
    v.figures.load.push(await measure(v.server.url, "load"));
  }
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values) => `${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`;
for (const how of ["click", "load"]) {
  for (const v of versions) {
    const list = v.figures[how];
    const label = how === "click" ? "from the sidebar" : "fresh load      ";
    console.log(`500 blocks, ${label}, ${v.name}: first paint ${range(list.map((f) => f.paint))}, editable ${range(list.map((f) => f.editable))}, longest task ${range(list.map((f) => f.longest))}`);
  }
}
await browser.close();
for (const v of versions) await v.server.close();
cleanup();
