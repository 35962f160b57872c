import test from 'node:test';
import assert from 'node:assert/strict';
import { loadApp } from './load_app.mjs';

const app = loadApp();
const parts = (text, lang) => app.codeParts(text, lang).map((p) => [p.cls, p.text]);

test('code colouring marks comments, strings, keys, numbers and keywords', () => {
  const cases = [
    ['bash', 'echo "a#b" ${#v} 42 # done', [['c-kw', 'echo'], ['', ' '], ['c-str', '"a#b"'], ['', ' ${#v} '], ['c-num', '42'], ['', ' '], ['c-com', '# done']]],
    ['json', '{"port": 8443, "tls": true}', [['', '{'], ['c-key', '"port"'], ['', ': '], ['c-num', '8443'], ['', ', '], ['c-key', '"tls"'], ['', ': '], ['c-kw', 'true'], ['', '}']]],
    ['SQL', "SELECT 1 -- x\nwhere a = 'b'", [['c-kw', 'SELECT'], ['', ' '], ['c-num', '1'], ['', ' '], ['c-com', '-- x'], ['', '\n'], ['c-kw', 'where'], ['', ' a = '], ['c-str', "'b'"]]],
    ['js', 'const a = `x` /* c */ // d', [['c-kw', 'const'], ['', ' a = '], ['c-str', '`x`'], ['', ' '], ['c-com', '/* c */'], ['', ' '], ['c-com', '// d']]],
    ['yaml', 'url: https://x.example/#top # note', [['', 'url: https://x.example/#top '], ['c-com', '# note']]],
  ];
  for (const [lang, text, expected] of cases) assert.deepEqual(JSON.parse(JSON.stringify(parts(text, lang))), expected, lang);
});

test('unknown languages, no language and huge blocks stay plain', () => {
  for (const [text, lang] of [['if x then 1', 'pascal-like'], ['if x then 1', ''], ['if x then 1', undefined], ['x '.repeat(30000), 'bash']]) {
    const p = app.codeParts(text, lang);
    assert.equal(p.length, 1);
    assert.equal(p[0].cls, '');
    assert.equal(p[0].text, text);
  }
});

test('colouring never changes the text (generated code, fixed seed)', () => {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pieces = ['"', "'", '`', '#', '//', '/*', '*/', '--', '\\', '\n', ' ', ':', '12', '3.5', 'if', 'select', 'x', 'ё', '{', '}', '$', '\t'];
  for (let round = 0; round < 400; round++) {
    const text = Array.from({ length: Math.floor(rnd() * 40) }, () => pieces[Math.floor(rnd() * pieces.length)]).join('');
    for (const lang of ['bash', 'json', 'sql', 'cpp', 'python']) {
      const got = app.codeParts(text, lang);
      assert.equal(got.map((p) => p.text).join(''), text, `seed round ${round}, ${lang}: ${JSON.stringify(text)}`);
      assert.ok(got.every((p, i) => p.text.length > 0 || got.length === 1), `empty part in round ${round}`);
    }
  }
});
