import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { LIBRARY } from './sample_site.mjs';

const ALLOWED_TAGS = new Set(['g', 'line', 'path', 'rect', 'circle', 'ellipse', 'polygon', 'polyline']);
const BAD_ATTR = /\son[a-z]+\s*=|\s(?:id|class|style|onload)\s*=/i;
const TAG = /<\s*\/?\s*([a-zA-Z]+)/g;
const FALLBACK_BOOK = '<path d="M4 4h7a3 3 0 0 1 3 3v13a2 2 0 0 0-2-2H4zm16 0h-7a3 3 0 0 0-3 3v13a2 2 0 0 1 2-2h8z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/>';

const text = fs.readFileSync(LIBRARY, 'utf8');
const library = JSON.parse(text);
const entries = Object.entries(library.icons);

test('the library file has the house form: version 1, icons, two-space indent, final line break', () => {
  assert.equal(library.version, 1);
  assert.equal(typeof library.icons, 'object');
  assert.equal(text, `${JSON.stringify(library, null, 2)}\n`);
  assert.ok(!/\\u04/.test(text), 'Cyrillic written as escapes');
});

test('at least 30 icons, start and book among them, book as the built-in one', () => {
  assert.ok(entries.length >= 30, `${entries.length} icons`);
  assert.ok(library.icons.start, 'start');
  assert.deepEqual(library.icons.book, { title: 'Книга', group: 'Документы', body: FALLBACK_BOOK });
});

test('keys, titles and groups: Latin keys, Russian titles, groups of several icons each', () => {
  const groups = new Map();
  for (const [key, icon] of entries) {
    assert.match(key, /^[a-z0-9][a-z0-9-]{0,38}$/, key);
    assert.deepEqual(Object.keys(icon), ['title', 'group', 'body'], key);
    assert.match(icon.title, /^[А-ЯЁ][а-яёА-ЯЁ -]*$/, `${key}: ${icon.title}`);
    assert.match(icon.group, /^[А-ЯЁ][а-яё ]*$/, `${key}: ${icon.group}`);
    groups.set(icon.group, (groups.get(icon.group) || 0) + 1);
  }
  for (const [group, count] of groups) assert.ok(count >= 3, `${group}: ${count}`);
  const titles = entries.map(([, icon]) => icon.title);
  assert.equal(new Set(titles).size, titles.length, 'titles repeat');
  // Members of a group stand together, so the editor lists each group in one run.
  const order = entries.map(([, icon]) => icon.group).filter((g, i, all) => i === 0 || all[i - 1] !== g);
  assert.equal(new Set(order).size, order.length, 'a group is split');
});

test('every body passes the icon body rules', () => {
  for (const [key, { body }] of entries) {
    assert.equal(body, body.trim(), `${key}: not trimmed`);
    assert.ok(body.length > 0, `${key}: empty`);
    assert.ok(!BAD_ATTR.test(body), `${key}: forbidden attribute`);
    for (const m of body.matchAll(TAG)) assert.ok(ALLOWED_TAGS.has(m[1].toLowerCase()), `${key}: <${m[1]}>`);
  }
});

test('every body draws in currentColor only, as well-formed elements on the 24 × 24 grid', () => {
  for (const [key, { body }] of entries) {
    assert.match(body, /currentColor/, key);
    for (const m of body.matchAll(/\b(fill|stroke)="([^"]*)"/g)) {
      assert.ok(m[2] === 'none' || m[2] === 'currentColor', `${key}: ${m[1]}="${m[2]}"`);
    }
    assert.ok(!/#[0-9a-f]{3,8}\b|rgb\(/i.test(body), `${key}: a fixed colour`);
    // Elements close in order: a stray or missing </g> would swallow the rest of the page's SVG.
    const open = [];
    for (const m of body.matchAll(/<(\/?)([a-z]+)\b[^>]*?(\/?)>/g)) {
      if (m[1]) assert.equal(open.pop(), m[2], `${key}: </${m[2]}>`);
      else if (!m[3]) open.push(m[2]);
    }
    assert.deepEqual(open, [], `${key}: unclosed`);
    for (const m of body.matchAll(/\b(?:cx|cy|x|y|x1|y1|x2|y2)="(-?[\d.]+)"/g)) {
      const v = Number(m[1]);
      assert.ok(v >= 0 && v <= 24, `${key}: coordinate ${v}`);
    }
  }
});
