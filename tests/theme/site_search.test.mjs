// The search of a site built by the real program, in Chromium, as a reader uses it: from a web
// server (the search runs in a worker made from the theme's script) and from disk (on the page).
// The reader's infinitive finds the writer's imperative, snippets arrive, "Показать ещё" adds
// results, and the page needs nothing from elsewhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { SOURCE } from './sample_site.mjs';
import { buildCorpus } from './search_eval.mjs';

const playwright = createRequire(path.join(SOURCE, 'tests/e2e/package.json'))('playwright-core');
const chromiumPath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
const binary = process.env.ZABREL_BINARY || path.join(SOURCE, 'build', 'zabrel');

let browser, server, folder, site, origin;

before(async () => {
  assert.ok(chromiumPath, 'Chromium is not installed');
  assert.ok(fs.existsSync(binary), `the program is not built: ${binary}`);
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zabrel-site-search-'));
  const built = buildCorpus({ binary, folder, pages: 120 });
  site = path.dirname(built.assets);
  server = http.createServer((req, res) => {
    const file = path.join(site, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(site) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': file.endsWith('.js') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : 'text/html' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await playwright.chromium.launch({ executablePath: chromiumPath });
});
after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

for (const served of ['http', 'file']) {
  test(`from ${served === 'http' ? 'a web server, in a worker' : 'disk, on the page'}: forms, snippets and more results`, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const workers = [];
    const errors = [];
    const requests = [];
    page.on('worker', (w) => workers.push(w.url()));
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('request', (r) => requests.push(r.url()));
    const first = path.join(site, 's0', 'printer.html');
    await page.goto(served === 'http' ? `${origin}/s0/printer.html` : pathToFileURL(first).href);
    await page.focus('.search-input');
    await page.keyboard.type('выбрать принтер');
    await page.waitForSelector('.sr-item');
    assert.equal(await page.textContent('.sr-item .sr-title'), 'Выбор принтера');
    // The snippets' texts arrive after the first answer: the writer's word is marked.
    await page.waitForFunction(() => [...document.querySelectorAll('.sr-item .sr-snippet mark')].some((m) => /^выберите$/i.test(m.textContent)));
    // One verb on every page: more results than the first dozen, and more on request.
    await page.fill('.search-input', 'выбрать');
    await page.waitForSelector('.sr-more');
    assert.equal(await page.$$eval('.sr-item', (els) => els.length), 12);
    await page.click('.sr-more');
    await page.waitForFunction(() => document.querySelectorAll('.sr-item').length === 24);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'search-input');
    assert.equal(await page.getAttribute('.search-input', 'aria-activedescendant'), 'sr_12');
    // The chosen result is brought into the panel's view (a frame after the results are drawn).
    await page.waitForFunction(() => {
      const panel = document.querySelector('.search-panel').getBoundingClientRect();
      const item = document.getElementById('sr_12').getBoundingClientRect();
      return item.top >= panel.top - 1 && item.bottom <= panel.bottom + 1;
    }, null, { timeout: 5000 });
    assert.deepEqual(errors, []);
    assert.equal(workers.length, served === 'http' ? 1 : 0);
    const base = served === 'http' ? origin : 'file:';
    assert.ok(requests.every((r) => r.startsWith(base)), requests.filter((r) => !r.startsWith(base)).join(' '));
    await context.close();
  });
}
