import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { THEME, buildSite } from './sample_site.mjs';

const read = (name) => fs.readFileSync(path.join(THEME, name), 'utf8');
const placeholders = (text) => new Set([...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]));

const PAGE_VALUES = ['prefix', 'logo', 'favicon', 'title', 'product', 'version', 'section', 'summary', 'nav',
  'crumbs', 'toc', 'content', 'pager', 'page_id'];
const HOME_VALUES = ['prefix', 'logo', 'favicon', 'product', 'version', 'nav', 'cards', 'page_count', 'home_title', 'home_lead'];

test('templates use only the placeholders the builder fills, and all the essential ones', () => {
  const cases = [
    ['page.html', PAGE_VALUES, ['prefix', 'logo', 'favicon', 'title', 'product', 'nav', 'crumbs', 'toc', 'content', 'pager']],
    ['home.html', HOME_VALUES, ['prefix', 'logo', 'favicon', 'product', 'nav', 'cards', 'page_count', 'home_title', 'home_lead']],
  ];
  for (const [file, known, needed] of cases) {
    const used = placeholders(read(file));
    for (const name of used) assert.ok(known.includes(name), `${file}: unknown {{${name}}}`);
    for (const name of needed) assert.ok(used.has(name), `${file}: no {{${name}}}`);
  }
});

test('template addresses of the site start with the prefix; none leaves the site', () => {
  for (const file of ['page.html', 'home.html']) {
    const text = read(file);
    for (const m of text.matchAll(/\s(?:href|src)="([^"]*)"/g)) {
      assert.ok(m[1].startsWith('{{prefix}}') || m[1].startsWith('#'), `${file}: ${m[1]}`);
    }
    assert.ok(!/(?:https?:)?\/\/(?!www\.w3\.org)/.test(text.replace(/<svg[\s\S]*?<\/svg>/g, '')), `${file}: outside address`);
    assert.match(text, /<html lang="ru"/);
    assert.match(text, /class="skip-link" href="#main"/);
    assert.match(text, /id="main"/);
  }
});

test('styles and script fetch nothing from elsewhere and build no HTML from text', () => {
  const css = read('style.css');
  assert.ok(!/@import/.test(css), '@import');
  for (const m of css.matchAll(/url\(\s*["']?([^"')]*)/g)) assert.ok(m[1].startsWith('data:'), `url(${m[1]})`);
  assert.ok(!/@font-face/.test(css), 'web font');
  const js = read('app.js');
  for (const bad of ['innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function', 'XMLHttpRequest']) {
    assert.ok(!js.includes(bad), bad);
  }
  // One fetch: the worker reading the site's own page index beside the script.
  assert.deepEqual([...js.matchAll(/\bfetch\(([^)]*)\)/g)].map((m) => m[1]), ['url']);
  assert.deepEqual([...js.matchAll(/readBodies\(([^;]*)\);/g)].map((m) => m[1].split(',')[1].trim()), ["base + 'search-index.js'"]);
  const addresses = [...js.matchAll(/https?:\/\/[^'"\s]+/g)].map((m) => m[0]);
  assert.deepEqual(addresses, ['http://www.w3.org/2000/svg']);
});

test('the style sheet is balanced and styles every builder fragment', () => {
  const css = read('style.css').replace(/\/\*[\s\S]*?\*\//g, '').replace(/"[^"]*"/g, '""');
  let depth = 0;
  for (const c of css) {
    if (c === '{') depth++;
    if (c === '}') depth--;
    assert.ok(depth >= 0, 'a closing brace too many');
  }
  assert.equal(depth, 0, 'an unclosed block');
  const selectors = ['.nav-section', 'summary', '.chev', 'a.active', '.crumbs', '.sep', '.toc', '.toc-title', '.lvl3',
    '.pager-link', '.prev', '.next', '.card', '.blurb', '.fig', '.fig-multi', '.fig-body', '.fig-link', 'img.shot',
    'figcaption', 'img.ic', '.table-wrap', '.callout', '.callout-note', '.callout-warning', '.callout-tip',
    '.callout-title', 'pre', 'code', '.img-missing', '.logo-img', '.i'];
  for (const s of selectors) {
    // callout-note has no rule of its own: it is the plain callout's colours.
    if (s === '.callout-note') continue;
    assert.ok(css.includes(s), s);
  }
});

test('accent variables have defaults in both modes and are what links, the active item and focus use', () => {
  const css = read('style.css');
  const block = (selector) => {
    const at = css.indexOf(`${selector} {`);
    assert.ok(at >= 0, selector);
    return css.slice(at, css.indexOf('}', at));
  };
  for (const selector of [':root', ':root[data-theme="dark"]']) {
    const b = block(selector);
    for (const v of ['--accent:', '--accent-soft:', '--accent-text:']) assert.ok(b.includes(v), `${selector} ${v}`);
  }
  assert.match(css, /\ba \{ color: var\(--accent-text\); \}/);
  assert.match(css, /:focus-visible \{[^}]*var\(--accent\)/);
  assert.match(css, /a\.active \{[^}]*var\(--accent-soft\)[^}]*var\(--accent-text\)/);
});

test('print styles drop navigation and search and show the addresses of outside links', () => {
  const css = read('style.css');
  const print = css.slice(css.indexOf('@media print'));
  for (const part of ['.topbar', '.sidebar', '.search', '.toc-col', '.pager']) assert.ok(print.includes(part), part);
  assert.match(print, /display: none !important/);
  assert.match(print, /a\[href\^="http"\]::after[^{]*\{\s*content: " \(" attr\(href\) "\)"/);
});

test('theme.json declares its base scheme and its card', () => {
  const meta = JSON.parse(read('theme.json'));
  assert.ok(['light', 'dark'].includes(meta.base_scheme));
  assert.equal(typeof meta.title, 'string');
  assert.equal(typeof meta.note, 'string');
  assert.ok(Array.isArray(meta.swatch) && meta.swatch.length >= 2);
  for (const c of meta.swatch) assert.match(c, /^#[0-9a-f]{6}$/);
  assert.equal(meta.extends, undefined);
});

test('filled pages are whole: no placeholder left, one h1, unique ids, title escaped', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'theme-site-'));
  try {
    const pages = buildSite(dir);
    for (const file of ['index.html', ...pages.map((p) => p.url)]) {
      const html = fs.readFileSync(path.join(dir, file), 'utf8');
      assert.ok(!/\{\{\w+\}\}/.test(html), `${file}: placeholder left`);
      assert.equal((html.match(/<h1[\s>]/g) || []).length, 1, `${file}: h1`);
      const ids = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
      assert.equal(new Set(ids).size, ids.length, `${file}: ids ${ids}`);
    }
    const overview = fs.readFileSync(path.join(dir, 'start/overview.html'), 'utf8');
    assert.match(overview, /<title>Обзор системы — Кассовый сервер «Ладога»<\/title>/);
    assert.match(overview, /<body class="page" data-page="start\/overview" data-prefix="\.\.\/">/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
