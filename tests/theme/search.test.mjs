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
  assert.equal(panel.children.length, 2);
  assert.equal(panel.children[0].attributes.role, 'listbox');
  assert.equal(textOf(panel.children[1]), 'Ничего не найдено по запросу «зебра»');
});

test('results show the matched heading under the title, tell when only some words matched, offer more', () => {
  const doc = fakeDocument();
  const panel = doc.createElement('div');
  const answer = app.search(index, 'пароль');
  const items = app.renderResults(doc, panel, answer, '', 'пароль');
  assert.equal(textOf(items[0].children[0]), 'Вход в консоль');
  assert.equal(items[0].children[1].className, 'sr-heading');
  assert.equal(textOf(items[0].children[1]), 'Пароль');
  assert.equal(items[0].id, 'sr_0');
  // No page has both words: the pages with one of them come, and the reader is told.
  const partial = app.search(index, 'пароль ёлка');
  assert.equal(partial.partial, true);
  app.renderResults(doc, panel, partial, '', 'пароль ёлка');
  assert.equal(textOf(panel.children[0]), 'Ни на одной странице нет всех слов запроса, показаны страницы с частью слов');
  assert.equal(app.search(index, 'вход пароль').partial, undefined);
  // Beyond the first results the foot offers more.
  const many = app.buildIndex(Array.from({ length: 30 }, (_, k) => ({ u: `p${k}.html`, t: `Страница ${k}`, b: 'общая настройка' })));
  app.renderResults(doc, panel, app.search(many, 'настройка', 12), '', 'настройка');
  const foot = panel.children[panel.children.length - 1];
  assert.equal(textOf(foot.children[0]), 'Найдено страниц: 30, показаны 12');
  assert.equal(foot.children[1].className, 'sr-more');
  assert.equal(textOf(foot.children[1]), 'Показать ещё');
  assert.equal(app.search(many, 'настройка', 24).results.length, 24);
});

test('snippets read as written: no blank before punctuation where a tag stood', () => {
  const cases = [
    ['Откройте ссылку . Затем', 'Откройте ссылку. Затем'],
    ['Нажмите «Сохранить» , затем ( см. ниже ) дальше !', 'Нажмите «Сохранить», затем (см. ниже) дальше!'],
    ['« Кнопка » и [ поле ]', '«Кнопка» и [поле]'],
    ['Обычный текст, без лишнего.', 'Обычный текст, без лишнего.'],
  ];
  for (const [raw, tidy] of cases) assert.equal(app.tidy(raw), tidy, raw);
  const pages = [{ u: 'a.html', t: 'А', b: 'Откройте раздел Настройки . Затем выберите пункт .' }];
  const parts = app.search(app.buildIndex(pages), 'настройки').results[0].snippet;
  assert.equal(parts.map((p) => p.text).join(''), 'Откройте раздел Настройки. Затем выберите пункт.');
});

// The builder's prepared terms: the site's forms lead to their terms, the terms' pages are read
// from the compact numbers, and a word the site does not have is found through its stem.
test('the prepared terms answer as the builder grouped the words', () => {
  const number = (n) => {
    const digits = [];
    do { digits.unshift(n & 31); n = Math.floor(n / 32); } while (n > 0);
    return digits.map((d, i) => String.fromCharCode(i === digits.length - 1 ? 35 + d : 93 + d)).join('');
  };
  assert.deepEqual(plain(app.decodeNumbers([0, 31, 32, 1000, 123456].map(number).join(''))), [0, 31, 32, 1000, 123456]);
  const post = (list) => list.map(([page, value], k) => number(page - (k ? list[k - 1][0] : 0)) + number(value)).join('');
  // Terms sorted; page 0 says "выберите" (body), page 1 has "Выбор принтера" in its title,
  // page 2 "настройки" and "записи" in its body.
  const terms = ['выбор', 'выбрать', 'запись', 'настройка', 'принтер'];
  const data = {
    v: 1,
    pages: [['a.html', 'Печать', 'Раздел', '', []], ['b.html', 'Выбор принтера', 'Раздел', '', ['vybor', 'Выбор']],
      ['c.html', 'Журнал', 'Раздел', 'Кратко', []]],
    terms: terms.join('\n'),
    post: [post([[1, 1]]), post([[0, 16 | 1 << 5]]), post([[2, 16 | 1 << 5]]), post([[2, 16 | 2 << 5]]), post([[1, 1]])].join(' '),
    forms: ['выберите\t1', 'записи\t2', 'настроек\t3', 'настройки\t3', 'принтера\t4'].join('\n'),
    stems: terms.map((t, k) => [app.stemRu(t), k]).sort((a, b) => (a[0] < b[0] ? -1 : 1)).map(([s, k]) => `${s}\t${k}`).join('\n'),
  };
  const prepared = app.loadTerms(data);
  const found = (q) => plain(app.search(prepared, q).results.map((r) => r.url));
  assert.deepEqual(found('выбрать'), ['a.html']);
  assert.deepEqual(found('выберите'), ['a.html']);
  assert.deepEqual(found('записи'), ['c.html']);
  assert.deepEqual(found('настроек'), ['c.html']);   // a form of the site
  assert.deepEqual(found('настройками'), ['c.html']); // not one of the site's: its stem
  assert.deepEqual(found('принтер'), ['b.html']);
  // Before the page texts arrive, the snippet is the summary; then the body.
  assert.equal(app.search(prepared, 'записи').results[0].snippet.map((p) => p.text).join(''), 'Кратко');
  app.attachBodies(prepared, [{ b: '' }, { b: '' }, { b: 'Записи журнала и настройки.' }]);
  const parts = app.search(prepared, 'записи').results[0].snippet;
  assert.deepEqual(plain(parts.filter((p) => p.hit).map((p) => p.text)), ['Записи']);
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
