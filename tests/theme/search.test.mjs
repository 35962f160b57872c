import test from 'node:test';
import assert from 'node:assert/strict';
import { loadApp, fakeDocument, textOf } from './load_app.mjs';

const app = loadApp();

const PAGES = [
  { u: 'start/setup.html', t: 'Установка', s: 'Начало работы', d: 'Как установить сервер',
    h: [{ i: 'podgotovka', n: 'Подготовка' }], b: 'Скачайте пакет и выполните команды из этого раздела.' },
  { u: 'settings/network.html', t: 'Настройка сети', s: 'Параметры', d: '',
    h: [{ i: 'proxy', n: 'Прокси-сервер' }], b: 'Сетевые параметры задаются в файле server.json.' },
  { u: 'settings/login.html', t: 'Вход в консоль', s: 'Параметры', d: '',
    h: [{ i: 'parol', n: 'Пароль' }, { i: 'kak-nastroit', n: 'Как настроить вход' }], b: 'Чтобы настроить вход, откройте раздел «Пользователи».' },
  { u: 'help/faq.html', t: 'Вопросы', s: 'Справка', d: 'Ответы на частые вопросы', h: [],
    b: 'Если настройки потерялись, восстановите их из резервной копии. Установка повторно не нужна.' },
  { u: 'help/tree.html', t: 'Ёлка', s: 'Справка', d: '', h: [], b: 'Страница о ёлке.' },
  { u: 'help/notes.html', t: 'Заметки', s: 'Справка', d: '', h: [],
    b: 'установка установка установка установка установка установка' },
];
const index = app.buildIndex(PAGES);
const urls = (query) => app.search(index, query).results.map((r) => r.url);
const plain = (x) => JSON.parse(JSON.stringify(x));

test('word forms find each other: a noun finds its verb and the other way round', () => {
  const cases = [
    ['настройки', ['settings/network.html', 'settings/login.html#kak-nastroit', 'help/faq.html']],
    ['настроить', ['settings/network.html', 'settings/login.html#kak-nastroit', 'help/faq.html']],
    ['установить', ['start/setup.html', 'help/notes.html', 'help/faq.html']],
    ['серверы', ['settings/network.html#proxy', 'start/setup.html']],
  ];
  for (const [query, expected] of cases) {
    assert.deepEqual([...urls(query)].sort(), [...expected].sort(), query);
  }
});

test('title matches come first, then headings, then summary, then body', () => {
  assert.deepEqual(plain(urls('установка')), ['start/setup.html', 'help/notes.html', 'help/faq.html']);
  // A heading outranks the body of another page, however often the body repeats the word.
  assert.equal(urls('настроить')[0], 'settings/network.html');
  assert.equal(urls('настроить')[1], 'settings/login.html#kak-nastroit');
});

test('every word of the query must match when some page has them all', () => {
  assert.deepEqual(plain(urls('настройка прокси')), ['settings/network.html#proxy']);
  assert.deepEqual(plain(urls('вход пароль')), ['settings/login.html#parol']);
});

test('the word being typed matches as a prefix, earlier words only by their forms', () => {
  assert.deepEqual([...urls('наст')].sort(), ['help/faq.html', 'settings/login.html#kak-nastroit', 'settings/network.html']);
  assert.deepEqual(plain(urls('пол')), ['settings/login.html']);
  // "пол" is a complete earlier word here, so it does not stand for "пользователи": the page
  // is found by "вход" alone, and "Пользователи" is not marked.
  const r = app.search(index, 'пол вход').results[0];
  assert.equal(r.url, 'settings/login.html#kak-nastroit');
  assert.deepEqual(plain(r.snippet.filter((p) => p.hit).map((p) => p.text)), ['вход']);
});

test('ё and е are one letter, upper and lower case alike', () => {
  assert.deepEqual(plain(urls('елка')), ['help/tree.html']);
  assert.deepEqual(plain(urls('ЁЛКЕ')), ['help/tree.html']);
});

test('a query typed in the wrong keyboard layout is corrected and says so', () => {
  const answer = app.search(index, 'ecnfyjdrf');
  assert.equal(answer.fixed, 'установка');
  assert.equal(answer.results[0].url, 'start/setup.html');
  // One key off as well: the layout is switched, then one typo is forgiven.
  const typo = app.search(index, 'ycnfyjdrf');
  assert.equal(typo.fixed, 'нстановка');
  assert.equal(typo.fuzzy, true);
  assert.equal(typo.results[0].url, 'start/setup.html');
});

test('a typo is forgiven only when nothing matches exactly', () => {
  const answer = app.search(index, 'нвстройка');
  assert.equal(answer.fuzzy, true);
  assert.ok(answer.results.some((r) => r.url === 'settings/network.html'));
  assert.equal(app.search(index, 'настройка').fuzzy, false);
});

test('queries without matches, blank queries and damaged index entries give no error', () => {
  assert.deepEqual(plain(app.search(index, 'зебра')), { results: [], total: 0, fixed: null, fuzzy: false });
  assert.equal(app.search(index, '   ').results.length, 0);
  assert.equal(app.search(index, '—,.!').results.length, 0);
  const damaged = app.buildIndex([null, {}, { t: 5, h: 'x', b: null }, { u: 'a.html', t: 'Настройка', h: [null, { n: 7 }] }]);
  assert.deepEqual(plain(app.search(damaged, 'настройка').results.map((r) => r.url)), ['a.html']);
  assert.equal(app.buildIndex(undefined).pages.length, 0);
});

test('snippets cut around the first match and mark exactly the matching words', () => {
  const r = app.search(index, 'резервной').results[0];
  assert.equal(r.url, 'help/faq.html');
  const hits = r.snippet.filter((p) => p.hit).map((p) => p.text);
  assert.deepEqual(plain(hits), ['резервной']);
  const text = r.snippet.map((p) => p.text).join('');
  assert.ok(PAGES[3].b.includes(text.replace(/^…|…$/g, '')), text);
  const long = app.buildIndex([{ u: 'x.html', t: 'X', b: `${'слово '.repeat(200)}настройка ${'текст '.repeat(200)}` }]);
  const parts = app.search(long, 'настройка').results[0].snippet;
  assert.equal(parts[0].text, '…');
  assert.equal(parts[parts.length - 1].text, '…');
  const inner = parts.map((p) => p.text).join('');
  assert.ok(inner.length < 200, `snippet of ${inner.length} characters`);
  assert.ok(!/^…\S*[а-я]слово|текс…$/.test(inner), 'cut inside a word');
});

test('title parts mark the matched words of the title', () => {
  const r = app.search(index, 'сети').results[0];
  assert.deepEqual(plain(r.titleParts), [{ text: 'Настройка ', hit: false }, { text: 'сети', hit: true }]);
});

test('results are built from text nodes: markup in the index stays text', () => {
  const evil = app.buildIndex([{ u: 'x/"><img src=x>.html', t: 'Настройка <img src=x onerror=alert(1)>', s: '<b>раздел</b>', d: '',
    h: [], b: 'настройка <script>alert(1)</script>' }]);
  const doc = fakeDocument();
  const panel = doc.createElement('div');
  const answer = app.search(evil, 'настройка');
  const items = app.renderResults(doc, panel, answer, '../', 'настройка');
  assert.equal(items.length, 1);
  const tags = new Set(doc.created.map((el) => el.tagName));
  assert.deepEqual([...tags].sort(), ['A', 'DIV', 'MARK', 'SPAN']);
  assert.ok(doc.created.every((el) => !('innerHTML' in el) && !('outerHTML' in el)));
  assert.equal(textOf(items[0].children[0]), 'Настройка <img src=x onerror=alert(1)>');
  assert.equal(items[0].attributes.href, '../x/"><img src=x>.html');
  assert.equal(items[0].attributes.role, 'option');
});

test('the result list tells about corrections and empty answers in Russian', () => {
  const doc = fakeDocument();
  const panel = doc.createElement('div');
  app.renderResults(doc, panel, app.search(index, 'ecnfyjdrf'), '', 'ecnfyjdrf');
  assert.equal(textOf(panel.children[0]), 'Исправлена раскладка: «установка»');
  assert.match(textOf(panel.children[panel.children.length - 1]), /^Найдено страниц: \d+/);
  app.renderResults(doc, panel, app.search(index, 'зебра'), '', 'зебра');
  assert.equal(panel.children.length, 1);
  assert.equal(textOf(panel.children[0]), 'Ничего не найдено по запросу «зебра»');
});

test('the result limit keeps the total', () => {
  const many = app.buildIndex(Array.from({ length: 30 }, (_, k) => ({ u: `p${k}.html`, t: `Страница ${k}`, b: 'общая настройка' })));
  const answer = app.search(many, 'настройка', 12);
  assert.equal(answer.results.length, 12);
  assert.equal(answer.total, 30);
});

test('an index built in slices answers as one built at once', () => {
  const work = app.indexer(PAGES);
  const steps = [];
  while (work.step(2)) steps.push('more');
  assert.equal(steps.length, 2);
  const sliced = work.finish();
  for (const q of ['настройки', 'установка', 'вход пароль', 'ecnfyjdrf']) {
    assert.deepEqual(plain(app.search(sliced, q)), plain(app.search(index, q)), q);
  }
});
