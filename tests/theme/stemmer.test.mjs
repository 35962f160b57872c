import test from 'node:test';
import assert from 'node:assert/strict';
import { loadApp } from './load_app.mjs';

const app = loadApp();
const stem = (w) => app.stemRu(app.normalize(w));

test('forms of one word share a stem', () => {
  const groups = [
    ['настройка', 'настройки', 'настройку', 'настройкой', 'настройками', 'настройках'],
    ['пользователь', 'пользователя', 'пользователей', 'пользователями', 'пользователю'],
    ['документ', 'документы', 'документов', 'документами', 'документе'],
    ['сервер', 'серверы', 'серверов', 'серверу'],
    ['установить', 'установил', 'установила', 'установили'],
    ['красивый', 'красивая', 'красивое', 'красивых', 'красивыми'],
    ['отчёт', 'отчета', 'отчёты', 'отчетов'],
    ['подключиться', 'подключился', 'подключилась'],
  ];
  for (const group of groups) {
    const stems = new Set(group.map(stem));
    assert.equal(stems.size, 1, `${group.join(', ')} → ${[...stems].join(', ')}`);
  }
});

test('stems keep the root and drop only endings', () => {
  const cases = [
    ['настройки', 'настройк'],
    ['настроить', 'настро'],
    ['установка', 'установк'],
    ['безопасность', 'безопасн'],
    ['красивейший', 'красив'],
    ['ёлка', 'елк'],
  ];
  for (const [word, expected] of cases) assert.equal(stem(word), expected, word);
});

test('different words keep different stems', () => {
  const pairs = [['касса', 'каска'], ['сервер', 'север'], ['вход', 'выход'], ['права', 'правка']];
  for (const [a, b] of pairs) assert.notEqual(stem(a), stem(b), `${a} / ${b}`);
});

test('short, Latin and numeric words stay as they are', () => {
  const cases = [['и', 'и'], ['в', 'в'], ['json', 'json'], ['API', 'api'], ['8443', '8443'], ['мгц', 'мгц']];
  for (const [word, expected] of cases) assert.equal(stem(word), expected, word);
});

test('a stem is never empty and never longer than its word', () => {
  const sample = 'а я он она оно они ее ей ею ими ой ой-ой сенсация ещё уже вдоль вокруг является являются'.split(/[\s-]+/);
  for (const w of sample) {
    const s = stem(w);
    assert.ok(s.length >= 1 && s.length <= w.length, `${w} → "${s}"`);
    assert.ok(app.normalize(w).startsWith(s), `${w} → "${s}" is not its start`);
  }
});

test('normalisation folds ё and case; words split on everything but letters and digits', () => {
  assert.equal(app.normalize('ЁЛКА Ёжик'), 'елка ежик');
  assert.deepEqual([...app.words('Порт 8443, файл «server.json» — см. раздел 2.1')],
    ['порт', '8443', 'файл', 'server', 'json', 'см', 'раздел', '2', '1']);
});

test('keyboard layout switches both ways', () => {
  const cases = [
    ['ecnfyjdrf', 'установка'],
    ['Yfcnhjqrf', 'настройка'],
    ['ghjrcb-cthdth', 'прокси-сервер'],
    ['ьфшт', 'main'],
    ['фзш', 'api'],
    [',fpf', 'база'], ['k.,jq', 'любой'],
  ];
  for (const [typed, meant] of cases) assert.equal(app.switchLayout(typed), meant, typed);
});

test('edit distance is exact up to its bound', () => {
  const cases = [['установк', 'установк', 2, 0], ['нстановк', 'установк', 2, 1], ['настройк', 'нстройка', 2, 2],
    ['кот', 'собака', 1, 2], ['', 'аб', 2, 2]];
  for (const [a, b, max, expected] of cases) assert.equal(app.boundedDistance(a, b, max), expected, `${a} ~ ${b}`);
});
