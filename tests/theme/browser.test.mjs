// The sample site opened from disk in headless Chromium, as a reader would use it.
// Skips itself when playwright-core or Chromium is not on the machine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { SOURCE, buildSite } from './sample_site.mjs';

function findPlaywright() {
  const places = [path.join(SOURCE, 'tests/e2e/package.json'), import.meta.url];
  for (const place of places) {
    try { return createRequire(place)('playwright-core'); } catch { /* try the next place */ }
  }
  return null;
}
const playwright = findPlaywright();
const chromiumPath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
const skip = !playwright ? 'playwright-core is not installed' : !chromiumPath ? 'Chromium is not installed' : false;
// Under CTest the setup has installed both: a missing one is a failure there, not a skip.
if (skip && process.env.ZABREL_REQUIRE_BROWSER) throw new Error(skip + ' (scripts/setup installs it)');

// The accent rules the builder appends for #1a73e8 with a light base scheme.
const ACCENT = '\n/* фирменный цвет проекта */\n:root, :root[data-theme="light"] {\n  --accent: #1a73e8;\n  --accent-soft: #1a73e814;\n  --accent-text: #1a73e8;\n}\n:root[data-theme="dark"] {\n  --accent: #257ae9;\n  --accent-soft: #257ae926;\n  --accent-text: #5f9def;\n}\n';

let browser, dir;
const url = (file) => pathToFileURL(path.join(dir, file)).href;

before(async () => {
  if (skip) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'theme-browser-'));
  buildSite(dir, undefined, { accentCss: ACCENT });
  browser = await playwright.chromium.launch({ executablePath: chromiumPath });
});
after(async () => {
  if (browser) await browser.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function open(file, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url(file));
  return { context, page, requests, errors };
}

test('search loads its index on first focus and finds word forms, from disk', { skip }, async () => {
  const { context, page, requests, errors } = await open('start/overview.html');
  assert.ok(!requests.some((r) => r.endsWith('search-index.js')), 'index loaded before the reader searched');
  await page.fill('.search-input', 'настроить');
  await page.waitForSelector('.sr-item');
  assert.equal(requests.filter((r) => r.endsWith('search-index.js')).length, 1);
  const titles = await page.$$eval('.sr-item .sr-title', (els) => els.map((e) => e.textContent));
  assert.equal(titles[0], 'Первая настройка');
  assert.ok(await page.$('.sr-item mark'), 'no highlighted words');
  await page.fill('.search-input', 'часовой пояс');
  await page.waitForFunction(() => document.querySelector('.sr-title')?.textContent === 'Первая настройка' &&
    document.querySelector('.sr-heading')?.textContent.includes('Часовой пояс'));
  await page.keyboard.press('Enter');
  await page.waitForURL(/first-steps\.html#chasovoi-poias$/);
  assert.deepEqual(errors, []);
  assert.ok(requests.every((r) => r.startsWith('file:')), requests.filter((r) => !r.startsWith('file:')).join(' '));
  await context.close();
});

test('search keys: "/" focuses, arrows move the choice, Esc closes; a wrong layout is corrected', { skip }, async () => {
  const { context, page } = await open('index.html');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'search-input');
  await page.keyboard.type('ecnfyjdrf');
  await page.waitForSelector('.sr-note');
  assert.equal(await page.textContent('.sr-note'), 'Исправлена раскладка: «установка»');
  const selected = () => page.$eval('.sr-item[aria-selected="true"]', (e) => e.id);
  assert.equal(await selected(), 'sr_0');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), 'sr_1');
  assert.equal(await page.getAttribute('.search-input', 'aria-activedescendant'), 'sr_1');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.notEqual(await selected(), 'sr_0', 'the choice wraps around');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#search-results'), true);
  const href = await page.getAttribute('.sr-item', 'href');
  assert.ok(!href.startsWith('../'), `home page result address ${href}`);
  await context.close();
});

test('colour mode follows the system first, then the reader, and survives a reload', { skip }, async () => {
  const { context, page } = await open('start/setup.html', { colorScheme: 'dark' });
  const mode = () => page.getAttribute('html', 'data-theme');
  const accent = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
  assert.equal(await mode(), 'dark');
  assert.equal(await accent(), '#257ae9');
  assert.equal(await page.getAttribute('.theme-toggle', 'aria-label'), 'Светлая тема');
  await page.click('.theme-toggle');
  assert.equal(await mode(), 'light');
  assert.equal(await accent(), '#1a73e8');
  const active = await page.$eval('.nav-section a.active', (a) => getComputedStyle(a).color);
  assert.equal(active, 'rgb(26, 115, 232)');
  await page.reload();
  assert.equal(await mode(), 'light');
  await context.close();
});

test('a refused storage keeps the page working and the toggle switching', { skip }, async () => {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('refused', 'SecurityError'); } });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url('start/setup.html'));
  await page.click('.theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.deepEqual(errors, []);
  await context.close();
});

test('on a phone the navigation is a drawer that keeps focus inside and gives it back', { skip }, async () => {
  const { context, page } = await open('settings/users.html', { viewport: { width: 390, height: 844 } });
  assert.equal(await page.isVisible('#sidebar'), false);
  assert.equal(await page.isVisible('.search-input'), false);
  await page.click('.nav-open');
  await page.waitForFunction(() => document.activeElement.classList.contains('active'));
  assert.equal(await page.getAttribute('.nav-open', 'aria-expanded'), 'true');
  for (let k = 0; k < 30; k++) await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.getElementById('sidebar').contains(document.activeElement)), 'focus left the drawer');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('nav-open')), true);
  assert.equal(await page.getAttribute('.nav-open', 'aria-expanded'), 'false');
  await page.click('.search-open');
  assert.equal(await page.isVisible('.search-input'), true);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'search-input');
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.equal(width, 390, 'the page scrolls sideways');
  await context.close();
});

test('the contents box follows the heading being read', { skip }, async () => {
  const { context, page } = await open('start/setup.html', { viewport: { width: 1280, height: 600 } });
  const current = () => page.$eval('.toc a.current', (a) => a.getAttribute('href'));
  assert.equal(await current(), '#podgotovka');
  await page.evaluate(() => document.getElementById('proverka-sluzhby').scrollIntoView({ block: 'start', behavior: 'instant' }));
  await page.waitForFunction(() => document.querySelector('.toc a.current')?.getAttribute('href') === '#proverka-sluzhby');
  await page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'instant' }));
  await page.waitForFunction(() => document.querySelector('.toc a.current')?.getAttribute('href') === '#pervyi-vkhod');
  await context.close();
});

test('figures open their image in a viewer; code blocks get a language label and a copy button', { skip }, async () => {
  const { context, page } = await open('start/first-steps.html');
  const boxes = await page.$$eval('.fig-multi .fig-link', (els) => els.map((e) => e.getBoundingClientRect().top));
  assert.equal(boxes.length, 2);
  assert.equal(boxes[0], boxes[1], 'multi-image figure is not side by side');
  await page.click('.fig-multi .fig-link >> nth=1');
  assert.equal(await page.isVisible('dialog.lightbox'), true);
  assert.match(await page.getAttribute('dialog.lightbox img', 'src'), /settings-network\.webp$/);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('dialog.lightbox'), false);
  assert.match(await page.evaluate(() => document.activeElement.getAttribute('href')), /settings-network\.webp$/);
  await page.goto(url('start/setup.html'));
  assert.equal(await page.textContent('.code-bar > span'), 'bash');
  await page.click('.copy-btn');
  await page.waitForFunction(() => /Скопировано|Не удалось/.test(document.querySelector('.copy-btn').textContent));
  await context.close();
});

test('print leaves out navigation and search and shows outside addresses', { skip }, async () => {
  const { context, page } = await open('start/setup.html');
  await page.emulateMedia({ media: 'print' });
  for (const sel of ['.topbar', '#sidebar', '.toc-col', '.pager']) {
    assert.equal(await page.$eval(sel, (e) => getComputedStyle(e).display), 'none', sel);
  }
  const after = await page.$eval('.doc a[href^="https"]', (a) => getComputedStyle(a, '::after').content);
  assert.equal(after, '" (https://localhost:8443)"');
  await context.close();
});

test('the skip link appears on the first Tab and leads to the text', { skip }, async () => {
  const { context, page } = await open('start/overview.html');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip-link');
  const box = await page.$eval('.skip-link', (e) => e.getBoundingClientRect().top);
  assert.ok(box >= 0, 'skip link off screen when focused');
  const outline = await page.$eval('.skip-link', (e) => getComputedStyle(e).outlineStyle);
  assert.equal(outline, 'solid');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'main');
  await context.close();
});
