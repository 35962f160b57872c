// The site search as a reader meets it in Chromium: the time from the first key typed in the
// search box to the first result on screen, and the longest task of the page's main thread and
// its longest frame meanwhile (until the snippets' texts are in), at full speed and with the CPU
// slowed 4× (CDP), from a web server (the search in a worker) and from disk (file://, on the page).
//
//   node bench/site_search_bench.mjs [build folder] [pages] [--before app.js]
//
// The corpus is bench/site_corpus.py's (about 600 words a page), built with the program. With
// --before the same site is measured with another theme script and without search-terms.js
// (the search as it was: the page index read and indexed in the browser). Prints a Markdown table
// and the sizes of the index files, raw and gzipped. Asserts nothing.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '..');
const args = process.argv.slice(2);
const beforeAt = args.indexOf('--before');
const beforeApp = beforeAt >= 0 ? args.splice(beforeAt, 2)[1] : null;
const build = path.resolve(args[0] || path.join(source, 'build'));
const pages = Number(args[1] || 2000);
const work = path.join(os.tmpdir(), `zabrel-search-bench-${pages}`);
const QUERIES = ['настройка сервера', 'журнал событий', 'пароль'];
const RUNS = 3;

const playwright = createRequire(path.join(source, 'tests/e2e/package.json'))('playwright-core');
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));

if (!fs.existsSync(path.join(work, 'zabrel'))) {
  execFileSync('python3', [path.join(source, 'bench/site_corpus.py'), work, String(pages)], { stdio: 'ignore' });
}
execFileSync(path.join(build, 'zabrel'), ['build', path.join(work, 'zabrel')], { stdio: 'ignore' });
const site = path.join(work, 'zabrel', 'dist', 'guide');
let root = site;
if (beforeApp) {
  root = path.join(work, 'before');
  fs.rmSync(root, { recursive: true, force: true });
  fs.cpSync(site, root, { recursive: true });
  fs.copyFileSync(beforeApp, path.join(root, 'assets', 'app.js'));
  fs.rmSync(path.join(root, 'assets', 'search-terms.js'), { force: true });
}

const sizes = {};
for (const name of ['search-index.js', 'search-terms.js']) {
  const file = path.join(root, 'assets', name);
  if (!fs.existsSync(file)) continue;
  const raw = fs.readFileSync(file);
  sizes[name] = { raw: raw.length, gzip: zlib.gzipSync(raw, { level: 9 }).length };
}

// A static server on a free loopback port.
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' };
const server = http.createServer((req, res) => {
  const file = path.join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await playwright.chromium.launch({ executablePath: chromium });
const firstPage = fs.readdirSync(path.join(root, 'start')).sort()[0];

async function measure(url, rate, query) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await page.goto(url, { waitUntil: 'load' });
  // Playwright's own script is put into the page at its first query: that happens here, before
  // the watching starts, not within the first key typed.
  await page.waitForSelector('.search-input');
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
  await page.evaluate(() => {
    window.__long = [];
    window.__frames = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__long.push(e.duration); })
      .observe({ type: 'longtask', buffered: false });
    // A frame longer than 50 ms, whatever its tasks (Chromium's long animation frames).
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__frames.push(e.duration); })
      .observe({ type: 'long-animation-frame', buffered: false });
    const panel = document.querySelector('.search-panel');
    window.__first = null;
    new MutationObserver(() => {
      if (window.__first === null && panel.querySelector('.sr-item')) window.__first = performance.now();
    }).observe(panel, { childList: true, subtree: true });
    document.querySelector('.search-input').addEventListener('input', () => { if (!window.__typed) window.__typed = performance.now(); });
  });
  await page.focus('.search-input');
  await page.keyboard.type(query);
  await page.waitForFunction(() => window.__first !== null, null, { timeout: 60000 });
  // The snippets' texts are read after the first answer: the main thread is watched until they
  // are surely in.
  await page.waitForTimeout(rate * 2500);
  const figures = await page.evaluate(() => ({ first: window.__first - window.__typed, longest: Math.max(0, ...window.__long), frame: Math.max(0, ...window.__frames) }));
  await context.close();
  return figures;
}

const rows = [];
for (const [mode, base] of [['http (worker)', `${origin}/start/${firstPage}`], ['file://', pathToFileURL(path.join(root, 'start', firstPage)).href]]) {
  for (const rate of [1, 4]) {
    const firsts = [], longest = [], frames = [];
    for (let r = 0; r < RUNS; r++) {
      const f = await measure(base, rate, QUERIES[r % QUERIES.length]);
      firsts.push(f.first);
      longest.push(f.longest);
      frames.push(f.frame);
    }
    firsts.sort((a, b) => a - b);
    rows.push(`| ${mode} | ${rate}× | ${firsts[Math.floor(RUNS / 2)].toFixed(0)} | ${Math.max(...longest).toFixed(0)} | ${Math.max(...frames).toFixed(0)} |`);
  }
}
await browser.close();
server.close();

console.log(`\n${pages} pages, ${beforeApp ? `theme script ${beforeApp}, no search-terms.js` : 'this theme script'}; ${os.cpus().length} cores, load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
for (const [name, s] of Object.entries(sizes)) console.log(`${name}: ${(s.raw / 1048576).toFixed(2)} MiB raw, ${(s.gzip / 1048576).toFixed(2)} MiB gzipped`);
console.log('\n| served | CPU | first result ms (median of 3) | longest main-thread task ms | longest frame ms |');
console.log('|---|---|---|---|---|');
for (const row of rows) console.log(row);
