// The demo project's sites built by the real program and checked with axe-core in Chromium: every
// page, in the light and the dark mode, on a desktop and on a phone, and in the states a reader
// brings about (search results with highlighted words, the phone's navigation drawer, the image
// viewer), with no violation at all. The keyboard behaviour that works stays: the skip link, the
// focus rings, "/", scrolling wide code from the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { SOURCE } from './sample_site.mjs';

const require = createRequire(import.meta.url);
const playwright = createRequire(path.join(SOURCE, 'tests/e2e/package.json'))('playwright-core');
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const chromiumPath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
const binary = process.env.ZABREL_BINARY || path.join(SOURCE, 'build', 'zabrel');

const MODES = ['light', 'dark'];
const SCREENS = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

let browser, dir, pages;

before(async () => {
  assert.ok(chromiumPath, 'Chromium is not installed');
  assert.ok(fs.existsSync(binary), `the program is not built: ${binary}`);
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zabrel-a11y-'));
  fs.cpSync(path.join(SOURCE, 'examples/demo'), path.join(dir, 'demo'), { recursive: true });
  for (const kept of ['dist', '.zabrel-cache', '.zabrel-history', '.zabrel-trash']) {
    fs.rmSync(path.join(dir, 'demo', kept), { recursive: true, force: true });
  }
  execFileSync(binary, ['build', path.join(dir, 'demo')], { stdio: 'ignore' });
  pages = [];
  (function walk(folder) {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const file = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (file.endsWith('.html')) pages.push(file);
    }
  })(path.join(dir, 'demo', 'dist'));
  pages.sort();
  browser = await playwright.chromium.launch({ executablePath: chromiumPath });
});
after(async () => {
  if (browser) await browser.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The violations axe finds on the page as it is now, one line each.
async function violations(page) {
  await page.addScriptTag({ content: AXE });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} ${n.failureSummary.split('\n')[1] || ''}`.trim()));
  });
}

async function open(file, mode, screen) {
  const context = await browser.newContext({ colorScheme: mode, viewport: SCREENS[screen] });
  const page = await context.newPage();
  await page.goto(pathToFileURL(file).href);
  return { context, page };
}

test('every page of the demo has no violation, in both modes, on a desktop and a phone', async () => {
  assert.ok(pages.length >= 8, `${pages.length} pages`);
  const found = [];
  for (const mode of MODES) {
    for (const screen of Object.keys(SCREENS)) {
      for (const file of pages) {
        const { context, page } = await open(file, mode, screen);
        assert.equal(await page.getAttribute('html', 'data-theme'), mode);
        for (const line of await violations(page)) found.push(`${mode} ${screen} ${path.relative(dir, file)}: ${line}`);
        await context.close();
      }
    }
  }
  assert.deepEqual(found, []);
});

test('search results, the drawer and the image viewer have no violation either', async () => {
  const content = pages.filter((file) => !file.endsWith('index.html'));
  const withFigure = content.find((file) => fs.readFileSync(file, 'utf8').includes('class="fig-link"'));
  assert.ok(withFigure, 'no page of the demo shows a figure');
  const found = [];
  for (const mode of MODES) {
    // Results with highlighted words, on a desktop.
    {
      const { context, page } = await open(content[0], mode, 'desktop');
      await page.focus('.search-input');
      await page.keyboard.type('настройка');
      await page.waitForSelector('.sr-item mark');
      for (const line of await violations(page)) found.push(`${mode} search: ${line}`);
      await context.close();
    }
    // The phone's drawer.
    {
      const { context, page } = await open(content[0], mode, 'phone');
      await page.click('.nav-open');
      await page.waitForFunction(() => document.documentElement.classList.contains('drawer-open'));
      await page.waitForTimeout(300);
      for (const line of await violations(page)) found.push(`${mode} drawer: ${line}`);
      await context.close();
    }
    // The image viewer.
    {
      const { context, page } = await open(withFigure, mode, 'desktop');
      await page.click('.fig-link');
      await page.waitForSelector('dialog.lightbox[open]');
      for (const line of await violations(page)) found.push(`${mode} viewer: ${line}`);
      await context.close();
    }
  }
  assert.deepEqual(found, []);
});

test('a code block that scrolls sideways takes the focus and scrolls from the keyboard', async () => {
  const { context, page } = await open(pages.find((file) => fs.readFileSync(file, 'utf8').includes('<pre>')) || pages[0], 'light', 'phone');
  const wide = await page.evaluate(() => {
    const pre = [...document.querySelectorAll('.doc pre')].find((p) => p.scrollWidth > p.clientWidth + 1);
    if (!pre) return null;
    return { tabindex: pre.getAttribute('tabindex'), label: pre.getAttribute('aria-label') };
  });
  assert.ok(wide, 'no code block of the demo scrolls on a phone');
  assert.equal(wide.tabindex, '0');
  assert.match(wide.label, /^Код \d+, прокручивается вбок$/);
  await page.focus('.doc pre[tabindex="0"]');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  // Scrolling may be smooth: it is waited for, not read at once.
  await page.waitForFunction(() => document.querySelector('.doc pre[tabindex="0"]').scrollLeft > 0, null, { timeout: 5000 });
  // Region names differ.
  const labels = await page.$$eval('[role="region"]', (els) => els.map((e) => e.getAttribute('aria-label')));
  assert.equal(new Set(labels).size, labels.length, labels.join(', '));
  await context.close();
});
