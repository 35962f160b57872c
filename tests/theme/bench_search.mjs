// Measures the site search on a large document: the size of the raw index in the builder's
// format, the time to build the in-memory index and the time to answer queries.
//   node tests/theme/bench_search.mjs [PAGES]        (default 2000)
// Prints the figures; asserts nothing. The corpus is synthetic Russian with a fixed seed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { loadApp } from './load_app.mjs';

const N = Number(process.argv[2] || 2000);
let seed = 20240601;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pick = (list) => list[Math.floor(rnd() * list.length)];

const REAL = ('настройка настроить установка установить сервер пользователь права доступ отчёт смена касса чек ' +
  'журнал событие ошибка параметр подключение сеть порт адрес файл копия восстановление документ раздел ' +
  'страница справочник товар выгрузка загрузка обновление версия служба консоль пароль роль вход выход').split(' ');
const ENDINGS = ['', 'а', 'и', 'у', 'ой', 'ами', 'ах', 'ы', 'ов', 'е', 'ом', 'ение', 'ения', 'ить', 'ил', 'ает', 'ают', 'ный', 'ная', 'ные', 'ость'];
const SYL = 'ба ве го да ке ло ми но пу ра си то фе ха це чи шу ще эм юр ял ко ст пр тр кр вл зн'.split(' ');
const ROOTS = Array.from({ length: 4000 }, () => Array.from({ length: 2 + Math.floor(rnd() * 2) }, () => pick(SYL)).join(''));
const word = () => (rnd() < 0.15 ? pick(REAL) : pick(ROOTS)) + pick(ENDINGS);
const sentence = (n) => { const w = Array.from({ length: n }, word); w[0] = w[0][0].toUpperCase() + w[0].slice(1); return `${w.join(' ')}.`; };

function page(k) {
  const sec = k % 10;
  const heads = Array.from({ length: 3 + (k % 3) }, (_, h) => { const n = sentence(3).slice(0, -1); return { i: `h-${k}-${h}`, n }; });
  let body = '';
  for (let s = 0; s < 60; s++) body += `${sentence(10)} `;
  return { u: `section-${sec}/page-${k}.html`, t: sentence(3).slice(0, -1), s: `Раздел ${sec + 1}`, d: sentence(12), h: heads, b: body.trim() };
}

const pages = Array.from({ length: N }, (_, k) => page(k));
const raw = `window.__HELP_INDEX=${JSON.stringify(pages)};`;
const file = path.join(os.tmpdir(), `search-index-${N}.js`);
fs.writeFileSync(file, raw);
const words = pages.reduce((n, p) => n + p.b.split(' ').length, 0);
console.log(`pages: ${N}, body words: ${words}, raw index: ${(Buffer.byteLength(raw) / 1048576).toFixed(1)} MiB (${file})`);

const app = loadApp();
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const builds = [];
let index;
for (let r = 0; r < 5; r++) {
  const t0 = performance.now();
  index = app.buildIndex(JSON.parse(JSON.stringify(pages)));
  builds.push(performance.now() - t0);
}
console.log(`build index: median ${median(builds).toFixed(0)} ms of 5 (stems: ${index.vocab.length})`);
const heap = process.memoryUsage().heapUsed;
console.log(`heap in use with the index: ${(heap / 1048576).toFixed(0)} MiB`);

const QUERIES = ['настройки', 'наст', 'настроить сервер', 'установка пароля', 'ecnfyjdrf', 'ycnfyjdrf', 'нвстройка', 'з', 'журнал событий ошибки'];
for (const q of QUERIES) {
  const times = [];
  let answer;
  for (let r = 0; r < 21; r++) {
    const t0 = performance.now();
    answer = app.search(index, q, 12);
    times.push(performance.now() - t0);
  }
  console.log(`query «${q}»: median ${median(times).toFixed(2)} ms, found ${answer.total}${answer.fixed ? `, layout → «${answer.fixed}»` : ''}${answer.fuzzy ? ', fuzzy' : ''}`);
}

// The same in Chromium, when playwright-core and Chromium are on the machine: the index file
// loaded by a script element as the site does, then the in-memory index built and queried.
const { createRequire } = await import('node:module');
const { SOURCE, THEME } = await import('./sample_site.mjs');
const { pathToFileURL } = await import('node:url');
let playwright = null;
for (const place of [path.join(SOURCE, 'tests/e2e/package.json'), import.meta.url]) {
  try { playwright = createRequire(place)('playwright-core'); break; } catch { /* next */ }
}
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
if (!playwright || !chromium) {
  console.log('chromium: skipped (no playwright-core or Chromium)');
} else {
  const html = path.join(os.tmpdir(), `search-bench-${N}.html`);
  // app.js exposes its functions to node only; the page takes them from a copy that exports to window.
  const appCopy = path.join(os.tmpdir(), 'search-bench-app.js');
  fs.writeFileSync(appCopy, `var module = { exports: {} };\n${fs.readFileSync(path.join(THEME, 'app.js'), 'utf8')}\nwindow.__search = module.exports;`);
  fs.writeFileSync(html, `<!doctype html><meta charset="utf-8"><script src="${pathToFileURL(appCopy).href}"></script>`);
  const browser = await playwright.chromium.launch({ executablePath: chromium });
  const pageB = await browser.newPage();
  await pageB.goto(pathToFileURL(html).href);
  const figures = await pageB.evaluate(async ({ src, queries }) => {
    const t0 = performance.now();
    await new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src; s.onload = resolve; s.onerror = reject;
      document.head.appendChild(s);
    });
    const load = performance.now() - t0;
    const t1 = performance.now();
    const index = window.__search.buildIndex(window.__HELP_INDEX);
    const build = performance.now() - t1;
    const q = {};
    for (const query of queries) {
      const times = [];
      for (let r = 0; r < 21; r++) { const a = performance.now(); window.__search.search(index, query, 12); times.push(performance.now() - a); }
      q[query] = times.sort((a, b) => a - b)[10];
    }
    return { load, build, q, heap: performance.memory ? performance.memory.usedJSHeapSize : 0 };
  }, { src: pathToFileURL(file).href, queries: QUERIES });
  console.log(`chromium: index script load+parse ${figures.load.toFixed(0)} ms, build ${figures.build.toFixed(0)} ms, JS heap ${(figures.heap / 1048576).toFixed(0)} MiB`);
  for (const [q, t] of Object.entries(figures.q)) console.log(`chromium query «${q}»: median ${t.toFixed(2)} ms`);
  await browser.close();
}
