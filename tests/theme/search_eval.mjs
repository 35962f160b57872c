// Builds the search corpus with the real program and asks every query/page pair of it: the rank
// of the right page among the results of the theme's script, answering from the prepared terms,
// and (for comparison) from the page index alone as the script made it in the browser.
//   evaluate({binary, folder, pages, app}) → {pairs: [{query, page, kind, rank, pagesRank}], …}
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { execFileSync } from 'node:child_process';
import { writeCorpus } from './search_corpus.mjs';

// A script of the site read as the browser reads it: the globals it sets.
function runScript(file, globals = {}) {
  const context = vm.createContext({ window: globals, ...globals });
  vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  return context.window;
}

export function loadAppFrom(file) {
  const module = { exports: {} };
  vm.runInContext(fs.readFileSync(file, 'utf8'), vm.createContext({ module }), { filename: file });
  return module.exports;
}

export function buildCorpus({ binary, folder, pages }) {
  const { project, pairs } = writeCorpus(folder, pages);
  execFileSync(binary, ['build', project], { stdio: ['ignore', 'ignore', 'pipe'] });
  const assets = path.join(project, 'dist', 'guide', 'assets');
  return { project, pairs, assets };
}

// The 1-based rank of the page among the answer's results (anchors aside), or 0. An answer for
// only some of the query's words counts as not found: the reader's words did not match.
export function rankOf(answer, page) {
  if (answer.partial || answer.fuzzy) return 0;
  const at = answer.results.findIndex((r) => r.url.split('#')[0] === page);
  return at + 1;
}

export function evaluate({ app, assets, pairs, limit = 50, pagesOnly = false }) {
  const pagesIndex = runScript(path.join(assets, 'search-index.js')).__HELP_INDEX;
  let index;
  if (pagesOnly || !app.loadTerms) {
    index = app.buildIndex(pagesIndex);
  } else {
    index = app.loadTerms(runScript(path.join(assets, 'search-terms.js')).__HELP_TERMS);
    app.attachBodies(index, pagesIndex);
  }
  return pairs.map((pair) => {
    const answer = app.search(index, pair.query, limit);
    // The script of before had no "partial": an answer is complete when every word matched the page.
    const partial = answer.partial || (!('partial' in answer) && !completeFor(app, index, pair.query, answer));
    return { ...pair, rank: rankOf({ ...answer, partial }, pair.page) };
  });
}

// For a script that does not tell: whether each word of the query alone finds pages.
function completeFor(app, index, query, answer) {
  if (!answer.results.length) return false;
  return app.words(query).every((word) => app.search(index, word, 1).results.length > 0 && !app.search(index, word, 1).fuzzy);
}

// Recall within the first `within` results and the mean reciprocal rank.
export function summary(rows, within = 12) {
  const found = rows.filter((r) => r.rank > 0 && r.rank <= within).length;
  const mrr = rows.reduce((s, r) => s + (r.rank ? 1 / r.rank : 0), 0) / rows.length;
  return { found, total: rows.length, recall: found / rows.length, mrr };
}
