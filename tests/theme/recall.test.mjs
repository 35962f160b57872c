// The search as a reader meets it, on a Russian guide built by the real program: every query of
// the corpus (infinitives for imperatives, "-ет" forms, nouns in other cases, dropped vowels, ё
// typed as е) finds its page among the first three results, with every word matched; and the
// stems the builder ships are the ones the theme's script computes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { SOURCE } from './sample_site.mjs';
import { loadApp } from './load_app.mjs';
import { buildCorpus, evaluate, summary } from './search_eval.mjs';

const binary = process.env.ZABREL_BINARY || path.join(SOURCE, 'build', 'zabrel');
const app = loadApp();
let built, folder;

before(() => {
  assert.ok(fs.existsSync(binary), `the program is not built: ${binary}`);
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zabrel-recall-'));
  built = buildCorpus({ binary, folder, pages: 400 });
});
after(() => { if (folder) fs.rmSync(folder, { recursive: true, force: true }); });

test('every query finds its page first or nearly, with all its words', () => {
  const rows = evaluate({ app, assets: built.assets, pairs: built.pairs });
  assert.ok(rows.length >= 60, `${rows.length} pairs`);
  const missed = rows.filter((r) => r.rank === 0 || r.rank > 3).map((r) => `${r.query} → ${r.page}: ${r.rank || 'нет'}`);
  assert.deepEqual(missed, []);
  assert.ok(summary(rows).mrr > 0.95, JSON.stringify(summary(rows)));
});

test('the stems of the prepared terms are the script\'s own', () => {
  const file = path.join(built.assets, 'search-terms.js');
  const context = vm.createContext({ window: {} });
  vm.runInContext(fs.readFileSync(file, 'utf8'), context);
  const data = context.window.__HELP_TERMS;
  const terms = data.terms.split('\n');
  assert.ok(terms.length > 200, `${terms.length} terms`);
  const wrong = [];
  for (const line of data.stems.split('\n')) {
    const [stem, list] = line.split('\t');
    for (const k of list.split(',')) if (app.stemRu(terms[Number(k)]) !== stem) wrong.push(`${terms[Number(k)]}: ${stem}`);
  }
  assert.deepEqual(wrong, []);
  // Every term is listed under its stem, once.
  const listed = data.stems.split('\n').flatMap((line) => line.split('\t')[1].split(',').map(Number));
  assert.equal(listed.length, terms.length);
  assert.equal(new Set(listed).size, terms.length);
});
