/* Zabrel default theme script: colour mode, navigation drawer, "На этой странице" highlight,
   code copying, figure viewer and the search over window.__HELP_INDEX.
   Loaded synchronously in <head>, so the colour mode is set before the first paint; the rest waits
   for the document. The search part is pure (no DOM) and is also exported for node tests. */
(function () {
  'use strict';

  /* ================= text: normalisation, words, Russian stems ================= */

  // Letters and digits of the scripts a Russian document uses (Latin, Greek, Cyrillic). A plain
  // class is several times faster than Unicode property classes on a large index.
  var WORD_RE = /[0-9A-Za-z\u00b5\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f\u0370-\u03ff\u0400-\u052f]+/g;
  var CYRILLIC_RE = /[а-я]/;

  // Lower case with ё folded into е: readers type е for both, writers mix them.
  function normalize(text) {
    return String(text == null ? '' : text).toLowerCase().replace(/ё/g, 'е');
  }

  function words(text) {
    return normalize(text).match(WORD_RE) || [];
  }

  var VOWELS = 'аеиоуыэюя';
  function isVowel(c) { return VOWELS.indexOf(c) >= 0; }

  function byLength(list) {
    return list.split(' ').sort(function (a, b) { return b.length - a.length; });
  }
  // Endings a light suffix stripper removes, longest first. Lists marked "after а/я" only count
  // when the ending follows one of those letters, which stays in the stem.
  var GERUND_AYA = byLength('в вши вшись');
  var GERUND = byLength('ив ивши ившись ыв ывши ывшись');
  var ADJECTIVE = byLength('ее ие ые ое ими ыми ей ий ый ой ем им ым ом его ого ему ому их ых ую юю ая яя ою ею');
  var PARTICIPLE_AYA = byLength('ем нн вш ющ щ');
  var PARTICIPLE = byLength('ивш ывш ующ');
  var REFLEXIVE = byLength('ся сь');
  var VERB_AYA = byLength('ла на ете йте ли й л ем н ло но ет ют ны ть ешь нно');
  var VERB = byLength('ила ыла ена ейте уйте ите или ыли ей уй ил ыл им ым ен ило ыло ено ят ует уют ит ыт ены ить ыть ишь ую ю');
  var NOUN = byLength('а ев ов ие ье е иями ями ами еи ии и ией ей ой ий й иям ям ием ем ам ом о у ах иях ях ы ь ию ью ю ия ья я');
  var DERIVATIONAL = byLength('ост ость');
  var SUPERLATIVE = byLength('ейш ейше');

  // The tail (the part after the first vowel) without the first ending of the list that it has,
  // or null when it has none. The tail keeps at least one letter.
  function strip(tail, list, afterAYa) {
    for (var k = 0; k < list.length; k++) {
      var end = list[k];
      var cut = tail.length - end.length;
      if (cut < (afterAYa ? 1 : 0) || tail.slice(cut) !== end) continue;
      if (afterAYa && 'ая'.indexOf(tail[cut - 1]) < 0) continue;
      return tail.slice(0, cut);
    }
    return null;
  }
  function stripEither(tail, plain, afterAYa) {
    var a = strip(tail, plain, false);
    var b = strip(tail, afterAYa, true);
    if (a === null) return b;
    if (b === null) return a;
    return a.length <= b.length ? a : b;
  }

  // Start of the region after the first consonant that follows a vowel, from position from.
  function regionAfter(word, from) {
    for (var i = from + 1; i < word.length; i++) {
      if (!isVowel(word[i]) && isVowel(word[i - 1])) return i + 1;
    }
    return word.length;
  }

  // A compact suffix stripper in the manner of the Snowball Russian stemmer: inflections go,
  // the stem that remains is shared by the forms of one word ("настройки", "настройку" →
  // "настройк"). Words without Cyrillic letters are returned as they are.
  function stemRu(word) {
    if (!CYRILLIC_RE.test(word) || word.length < 3) return word;
    var rv = 0;
    while (rv < word.length && !isVowel(word[rv])) rv++;
    rv++;
    if (rv >= word.length) return word;
    var head = word.slice(0, rv);
    var tail = word.slice(rv);

    var t = stripEither(tail, GERUND, GERUND_AYA);
    if (t === null) {
      tail = strip(tail, REFLEXIVE, false) || tail;
      t = strip(tail, ADJECTIVE, false);
      if (t !== null) {
        t = stripEither(t, PARTICIPLE, PARTICIPLE_AYA) || t;
      } else {
        t = stripEither(tail, VERB, VERB_AYA);
        if (t === null) t = strip(tail, NOUN, false);
      }
    }
    if (t !== null) tail = t;

    if (tail.slice(-1) === 'и') tail = tail.slice(0, -1);

    var r2 = regionAfter(word, regionAfter(word, 0) - 1);
    for (var k = 0; k < DERIVATIONAL.length; k++) {
      var end = DERIVATIONAL[k];
      if (tail.slice(-end.length) === end && head.length + tail.length - end.length >= r2) {
        tail = tail.slice(0, -end.length);
        break;
      }
    }

    var sup = strip(tail, SUPERLATIVE, false);
    if (sup !== null) tail = sup;
    if (tail.slice(-2) === 'нн') tail = tail.slice(0, -1);
    else if (sup === null && tail.slice(-1) === 'ь') tail = tail.slice(0, -1);
    return head + tail;
  }

  /* ================= keyboard layout ================= */

  var LATIN_KEYS = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`";
  var CYRILLIC_KEYS = 'йцукенгшщзхъфывапролджэячсмитьбюё';

  // The text as it would read had it been typed with the other keyboard layout: Latin keys
  // become the Cyrillic letters they carry, and the other way round.
  function switchLayout(text) {
    var s = normalize(text);
    var hasLatin = /[a-z]/.test(s);
    var from = hasLatin ? LATIN_KEYS : CYRILLIC_KEYS;
    var to = hasLatin ? CYRILLIC_KEYS : LATIN_KEYS;
    var out = '';
    for (var i = 0; i < s.length; i++) {
      var k = from.indexOf(s[i]);
      out += k >= 0 ? to[k] : s[i];
    }
    return normalize(out);
  }

  /* ================= index ================= */

  var TITLE = 1, HEADING = 2, SUMMARY = 4, SECTION = 8, BODY = 16;
  var COUNT_SHIFT = 5;
  var MAX_COUNT = 255;

  // The search index in one shape, whether the builder prepared it (window.__HELP_TERMS from
  // search-terms.js) or the page made it from the page index (window.__HELP_INDEX):
  //   pages   [{u, t, s, d, h: [{i, n}]}]
  //   bodies  the pages' plain texts for snippets, or null until search-index.js is read
  //   terms   sorted terms; postings(k) gives [page, fields | bodyCount << 5, …] of term k
  //   forms   sorted lines "form\tk,k": the site's word forms whose terms differ from them
  //   stems   sorted lines "stem\tk,k": the terms of each stem, for the reader's other words

  // The part of a "key\tvalue" line before its tab.
  function lineKey(line) {
    var tab = line.indexOf('\t');
    return tab < 0 ? line : line.slice(0, tab);
  }
  function lineValues(line) {
    var tab = line.indexOf('\t');
    if (tab < 0 || tab === line.length - 1) return [];
    return line.slice(tab + 1).split(',').map(Number);
  }
  // The first position whose key is not below the key.
  function lowerBound(sorted, key, keyOf) {
    var lo = 0, hi = sorted.length;
    while (lo < hi) {
      var mid = (lo + hi) >>> 1;
      if ((keyOf ? keyOf(sorted[mid]) : sorted[mid]) < key) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  function lineOf(lines, key) {
    var at = lowerBound(lines, key, lineKey);
    return at < lines.length && lineKey(lines[at]) === key ? lines[at] : null;
  }

  // Compact numbers of search-terms.js: base 32, most significant digit first, every digit but
  // the last from ']'…'|', the last from '#'…'B'.
  var LAST_DIGIT = 35, MORE_DIGIT = 93;
  function decodeNumbers(text) {
    var out = [];
    var value = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= MORE_DIGIT) { value = value * 32 + (c - MORE_DIGIT); continue; }
      value = value * 32 + (c - LAST_DIGIT);
      out.push(value);
      value = 0;
    }
    return out;
  }

  // The index from the builder's search-terms.js. Only strings are split here: each term's
  // postings are decoded when a query first needs them.
  function loadTerms(data) {
    data = data || {};
    var pages = (Array.isArray(data.pages) ? data.pages : []).map(function (p) {
      p = Array.isArray(p) ? p : [];
      var h = [];
      var flat = Array.isArray(p[4]) ? p[4] : [];
      for (var k = 0; k + 1 < flat.length; k += 2) h.push({ i: flat[k], n: flat[k + 1] });
      return { u: p[0], t: p[1], s: p[2], d: p[3], h: h };
    });
    var terms = data.terms ? String(data.terms).split('\n') : [];
    var post = data.post ? String(data.post).split(' ') : [];
    var decoded = [];
    return {
      pages: pages,
      bodies: null,
      terms: terms,
      forms: data.forms ? String(data.forms).split('\n') : [],
      stems: data.stems ? String(data.stems).split('\n') : [],
      postings: function (k) {
        var list = decoded[k];
        if (list) return list;
        var numbers = decodeNumbers(post[k] || '');
        for (var i = 0, page = 0; i + 1 < numbers.length; i += 2) { page += numbers[i]; numbers[i] = page; }
        decoded[k] = numbers;
        return numbers;
      }
    };
  }

  // The same index made in the page from the page index, each word its own term (the builder's
  // morphology is not here), in steps: step(count) takes the next count pages and answers whether
  // pages remain; finish() gives the index. buildIndex does it all at once.
  function indexer(pages) {
    var idOfWord = new Map();  // the word as written → term id
    var idOfTerm = new Map();
    var terms = [];
    var lists = [];
    var lastPage = [];
    function idOf(w) {
      var id = idOfWord.get(w);
      if (id !== undefined) return id;
      var t = normalize(w);
      id = idOfTerm.get(t);
      if (id === undefined) {
        id = terms.length;
        terms.push(t);
        lists.push([]);
        lastPage.push(-1);
        idOfTerm.set(t, id);
      }
      idOfWord.set(w, id);
      return id;
    }
    var p = 0;
    function add(text, field) {
      if (text == null || text === '') return;
      var ws = String(text).match(WORD_RE) || [];
      for (var k = 0; k < ws.length; k++) {
        var id = idOf(ws[k]);
        var list = lists[id];
        if (lastPage[id] !== p) { lastPage[id] = p; list.push(p, 0); }
        var v = list[list.length - 1];
        if (field === BODY) {
          var c = (v >>> COUNT_SHIFT) + 1;
          v = (v & 31) | BODY | ((c > MAX_COUNT ? MAX_COUNT : c) << COUNT_SHIFT);
        } else {
          v |= field;
        }
        list[list.length - 1] = v;
      }
    }
    var list = Array.isArray(pages) ? pages : [];
    function step(count) {
      for (var end = Math.min(list.length, p + count); p < end; p++) {
        var page = list[p] || {};
        add(page.t, TITLE);
        var hs = Array.isArray(page.h) ? page.h : [];
        for (var h = 0; h < hs.length; h++) add(hs[h] && hs[h].n, HEADING);
        add(page.d, SUMMARY);
        add(page.s, SECTION);
        add(page.b, BODY);
      }
      return p < list.length;
    }
    function finish() {
      var order = terms.map(function (t, k) { return k; });
      order.sort(function (a, b) { return terms[a] < terms[b] ? -1 : terms[a] > terms[b] ? 1 : 0; });
      var sorted = order.map(function (k) { return terms[k]; });
      var sortedLists = order.map(function (k) { return lists[k]; });
      var byStem = new Map();
      sorted.forEach(function (t, k) {
        var s = stemRu(t);
        var had = byStem.get(s);
        if (had) had.push(k); else byStem.set(s, [k]);
      });
      var stems = Array.from(byStem.keys()).sort().map(function (s) { return s + '\t' + byStem.get(s).join(','); });
      return {
        pages: list.map(function (page) {
          page = page || {};
          return { u: page.u, t: page.t, s: page.s, d: page.d, h: Array.isArray(page.h) ? page.h : [] };
        }),
        bodies: list.map(function (page) { return page && page.b != null ? String(page.b) : ''; }),
        terms: sorted,
        forms: [],
        stems: stems,
        postings: function (k) { return sortedLists[k] || []; }
      };
    }
    return { step: step, finish: finish };
  }

  function buildIndex(pages) {
    var work = indexer(pages);
    work.step(Infinity);
    return work.finish();
  }

  // The page index's texts as the snippets' source.
  function attachBodies(index, pages) {
    if (!index || !Array.isArray(pages)) return;
    index.bodies = pages.map(function (page) { return page && page.b != null ? String(page.b) : ''; });
  }

  /* ================= matching ================= */

  var MAX_EXPANSION = 400;
  // Results shown at first and added by each "Показать ещё".
  var PAGE_STEP = 12;

  // The terms that stand for one query word, each with a weight: the word's own term and the terms
  // of its site forms ("выберите" → "выбрать"); the terms whose stem is the word's stem; the terms of
  // stems that begin with it or with the word as typed (the reader is still typing, and a verb's
  // stem is often the start of its noun's: "настро" of "настроить" and "настройк"); and the
  // terms of stems up to two letters shorter than the word's, for the other direction.
  // Answers {terms: Map term → weight, stems: Set of the stems taken}.
  function expandTerm(index, word, typing) {
    var found = new Map();
    var stemsTaken = new Set();
    function put(k, weight) {
      var had = found.get(k);
      if (had === undefined || had < weight) found.set(k, weight);
    }
    function putStem(line, weight) {
      stemsTaken.add(lineKey(line));
      lineValues(line).forEach(function (k) { put(k, weight); });
    }
    var at = lowerBound(index.terms, word);
    if (at < index.terms.length && index.terms[at] === word) put(at, 1);
    var form = lineOf(index.forms, word);
    if (form) lineValues(form).forEach(function (k) { put(k, 1); });
    var stem = stemRu(word);
    var own = lineOf(index.stems, stem);
    if (own) putStem(own, 1);
    var starts = stem.length < word.length ? [stem, word] : [word];
    starts.forEach(function (start) {
      if (start.length < 2) return;
      var i = lowerBound(index.stems, start, lineKey);
      for (var n = 0; i < index.stems.length && n < MAX_EXPANSION; i++, n++) {
        var line = index.stems[i];
        var v = lineKey(line);
        if (v.slice(0, start.length) !== start) break;
        if (v.length - start.length <= 2) putStem(line, 0.85);
        else if (typing) putStem(line, 0.6);
      }
    });
    if (typing && word.length >= 2) {
      // Forms being typed: "выбер" reaches "выберите" and so the term "выбрать".
      var f = lowerBound(index.forms, word, lineKey);
      for (var m = 0; f < index.forms.length && m < MAX_EXPANSION; f++, m++) {
        var key = lineKey(index.forms[f]);
        if (key.slice(0, word.length) !== word) break;
        lineValues(index.forms[f]).forEach(function (k) { put(k, 0.6); });
      }
    }
    // A vowel that drops in the other forms ("скидок" of "скидки", "настроек" of "настройки"):
    // the stem without it.
    var fleeting = /^(.{2,}[^аеиоуыэюя])[оеи]([^аеиоуыэюяйь])$/.exec(stem) ||
      /^(.{2,}[аеиоуыэюя])е([^аеиоуыэюяйь])$/.exec(stem);
    if (fleeting) {
      var vowel = /[аеиоуыэюя]$/.test(fleeting[1]) ? 'й' : '';
      var dropped = lineOf(index.stems, fleeting[1] + vowel + fleeting[2]);
      if (dropped) putStem(dropped, 0.9);
    }
    if (CYRILLIC_RE.test(stem)) {
      for (var cut = 1; cut <= 2 && stem.length - cut >= 4; cut++) {
        var shorter = lineOf(index.stems, stem.slice(0, -cut));
        if (shorter) putStem(shorter, 0.8);
      }
    }
    return { terms: found, stems: stemsTaken };
  }

  // Edit distance of a and b when it is at most max, else max + 1.
  function boundedDistance(a, b, max) {
    if (Math.abs(a.length - b.length) > max) return max + 1;
    var prev = [], cur = [];
    for (var j = 0; j <= b.length; j++) prev[j] = j;
    for (var i = 1; i <= a.length; i++) {
      cur[0] = i;
      var best = cur[0];
      for (j = 1; j <= b.length; j++) {
        var cost = a[i - 1] === b[j - 1] ? 0 : 1;
        cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost);
        if (cur[j] < best) best = cur[j];
      }
      if (best > max) return max + 1;
      var swap = prev; prev = cur; cur = swap;
    }
    return prev[b.length];
  }

  // Stems of the index one typo away from the word's stem (two for long words): the last resort
  // when a word matches nothing at all.
  function fuzzyTerm(index, word) {
    var found = new Map();
    var stemsTaken = new Set();
    var stem = stemRu(word);
    if (stem.length >= 4) {
      var max = stem.length >= 8 ? 2 : 1;
      var best = max + 1, hits = [];
      for (var i = 0; i < index.stems.length; i++) {
        var v = lineKey(index.stems[i]);
        if (Math.abs(v.length - stem.length) > max) continue;
        var d = boundedDistance(stem, v, best < max ? best : max);
        if (d < best) { best = d; hits = [i]; } else if (d === best && d <= max) hits.push(i);
      }
      if (best <= max) {
        hits.slice(0, 8).forEach(function (i) {
          stemsTaken.add(lineKey(index.stems[i]));
          lineValues(index.stems[i]).forEach(function (k) { if (!found.has(k)) found.set(k, 0.5); });
        });
      }
    }
    return { terms: found, stems: stemsTaken };
  }

  function fieldScore(value) {
    var count = value >>> COUNT_SHIFT;
    return (value & TITLE ? 1000 : 0) + (value & HEADING ? 200 : 0) + (value & SUMMARY ? 60 : 0) +
      (value & SECTION ? 25 : 0) + (value & BODY ? 10 + (count > 20 ? 20 : count) : 0);
  }

  function rank(index, terms, fuzzy) {
    var expansions = terms.map(function (w, k) {
      var e = expandTerm(index, w, k === terms.length - 1);
      return e.terms.size === 0 && fuzzy ? fuzzyTerm(index, w) : e;
    });
    var scores = new Map();
    expansions.forEach(function (exp) {
      var best = new Map();
      exp.terms.forEach(function (weight, k) {
        var arr = index.postings(k);
        for (var i = 0; i + 1 < arr.length; i += 2) {
          var s = weight * fieldScore(arr[i + 1]);
          var had = best.get(arr[i]);
          if (had === undefined || had < s) best.set(arr[i], s);
        }
      });
      best.forEach(function (s, page) {
        var r = scores.get(page);
        if (!r) { r = { page: page, score: 0, terms: 0 }; scores.set(page, r); }
        r.score += s;
        r.terms += 1;
      });
    });
    var all = Array.from(scores.values());
    var most = 0;
    all.forEach(function (r) { if (r.terms > most) most = r.terms; });
    var hits = all.filter(function (r) { return r.terms === most; });
    hits.sort(function (a, b) { return b.score - a.score || a.page - b.page; });
    var matched = { terms: new Set(), stems: new Set() };
    expansions.forEach(function (exp) {
      exp.terms.forEach(function (w, k) { matched.terms.add(index.terms[k]); });
      exp.stems.forEach(function (s) { matched.stems.add(s); });
    });
    return { hits: hits, complete: most === terms.length && most > 0, matched: matched };
  }

  // The search: pages that have every word of the query (in some form), titles first, then
  // headings, summaries and body text. When nothing has every word, the query is tried as typed
  // in the other keyboard layout, then with one-typo tolerance, before settling for the pages
  // with most of the words (partial: true). The answer: {results, total, fixed, fuzzy, partial},
  // each result {page, url, title, section, heading, headingParts, titleParts, snippet} with
  // texts split into [{text, hit}] parts for highlighting.
  function search(index, query, limit) {
    limit = limit || 12;
    var terms = words(query);
    var empty = { results: [], total: 0, fixed: null, fuzzy: false };
    if (!index || terms.length === 0) return empty;
    var alt = switchLayout(query);
    var altTerms = alt !== normalize(query) ? words(alt) : [];
    var tries = [[terms, false, null], [altTerms, false, alt], [terms, true, null], [altTerms, true, alt]];
    var first = null, chosen = null;
    for (var k = 0; k < tries.length && !chosen; k++) {
      if (tries[k][0].length === 0) continue;
      var r = rank(index, tries[k][0], tries[k][1]);
      r.fixed = tries[k][2];
      r.fuzzy = tries[k][1];
      if (!first) first = r;
      if (r.complete) chosen = r;
    }
    chosen = chosen || first;
    if (!chosen || chosen.hits.length === 0) return empty;
    var hit = matcher(index, chosen.matched);
    var results = chosen.hits.slice(0, limit).map(function (h) { return describe(index, h.page, hit); });
    var answer = { results: results, total: chosen.hits.length, fixed: chosen.fixed, fuzzy: chosen.fuzzy };
    if (!chosen.complete) answer.partial = true;
    return answer;
  }

  // Whether a word of a text is one of the query's: its own term or its form's term was taken,
  // or its stem was. Each distinct word is looked up once per query.
  function matcher(index, matched) {
    var seen = new Map();
    return function (word) {
      var w = normalize(word);
      var had = seen.get(w);
      if (had !== undefined) return had;
      var yes = matched.terms.has(w) || matched.stems.has(stemRu(w));
      if (!yes) {
        var form = lineOf(index.forms, w);
        if (form) yes = lineValues(form).some(function (k) { return matched.terms.has(index.terms[k]); });
      }
      seen.set(w, yes);
      return yes;
    };
  }

  function countHits(text, hit) {
    var ws = String(text == null ? '' : text).match(WORD_RE) || [];
    var n = 0;
    for (var k = 0; k < ws.length; k++) if (hit(ws[k])) n++;
    return n;
  }

  function describe(index, p, hit) {
    var page = index.pages[p] || {};
    var heading = null, bestCount = 0;
    (Array.isArray(page.h) ? page.h : []).forEach(function (h) {
      var n = h ? countHits(h.n, hit) : 0;
      if (n > bestCount) { bestCount = n; heading = h; }
    });
    var body = index.bodies ? index.bodies[p] : '';
    var snippet = snippetParts(body, hit, 170);
    if (!snippet.hit) {
      var fromSummary = snippetParts(page.d, hit, 170);
      if (fromSummary.hit || !snippet.parts.length) snippet = fromSummary;
    }
    var url = String(page.u || '');
    if (heading && heading.i) url += '#' + heading.i;
    var title = String(page.t || page.u || '');
    return {
      page: p,
      url: url,
      title: title,
      section: String(page.s || ''),
      heading: heading ? String(heading.n || '') : null,
      headingParts: heading ? highlight(String(heading.n || ''), hit) : null,
      titleParts: highlight(title, hit),
      snippet: snippet.parts
    };
  }

  // Text split into parts, the matching words marked as hits.
  function highlight(text, hit) {
    var parts = [];
    var last = 0;
    var re = new RegExp(WORD_RE.source, 'g');
    var m;
    while ((m = re.exec(text)) !== null) {
      if (!hit(m[0])) continue;
      if (m.index > last) parts.push({ text: text.slice(last, m.index), hit: false });
      parts.push({ text: m[0], hit: true });
      last = m.index + m[0].length;
    }
    if (last < text.length) parts.push({ text: text.slice(last), hit: false });
    return parts;
  }

  // The plain text of the page index has a blank wherever a tag stood, also before a full stop
  // after a link ("ссылка .") and after an opening bracket: the reader sees the text as written.
  function tidy(text) {
    return text.replace(/ +([.,;:!?»)\]])/g, '$1').replace(/([(«\[]) +/g, '$1');
  }

  // A window of about size characters around the first matching word of the text, cut at word
  // boundaries, with "…" where it was cut.
  function snippetParts(text, hit, size) {
    text = tidy(String(text || ''));
    if (!text) return { parts: [], hit: false };
    var re = new RegExp(WORD_RE.source, 'g');
    var m, at = -1;
    while ((m = re.exec(text)) !== null) {
      if (hit(m[0])) { at = m.index; break; }
    }
    var start = at < 0 ? 0 : Math.max(0, at - Math.round(size / 3));
    if (start > 0) {
      var space = text.lastIndexOf(' ', start);
      start = space < 0 ? 0 : space + 1;
    }
    var end = Math.min(text.length, start + size);
    if (end < text.length) {
      var sp = text.lastIndexOf(' ', end);
      if (sp > start + size / 2) end = sp;
    }
    var parts = highlight(text.slice(start, end), hit);
    if (start > 0) parts.unshift({ text: '…', hit: false });
    if (end < text.length) parts.push({ text: '…', hit: false });
    return { parts: parts, hit: at >= 0 };
  }

  /* ================= code: a light colouring of comments, strings, numbers, keywords ================= */

  var HASH = 'bash sh shell zsh console yaml yml python py toml ini conf cfg properties dockerfile makefile ruby rb r perl powershell ps1 nginx'.split(' ');
  var SLASH = 'js javascript ts typescript jsx tsx json jsonc json5 c h cpp cxx cc hpp java kotlin kt go rust rs swift cs csharp php scala dart groovy css scss less proto'.split(' ');
  var DASH = 'sql lua haskell hs'.split(' ');
  var KEYWORDS = {
    hash: 'if then else elif fi for while do done case esac in function return export local def class import from as with try except finally raise lambda pass yield not and or is None True False true false null sudo echo cd',
    slash: 'if else for while do switch case break continue return function var let const class new this import export from default try catch finally throw typeof instanceof void public private protected static final int long double float char bool boolean string struct enum interface package func go defer type impl fn mut pub use match true false null nil undefined auto namespace using include',
    dash: 'select from where and or not insert into values update set delete create table drop alter index join left right inner outer on as group by order having limit offset null is in exists distinct union primary key foreign references begin commit rollback local function end then else if return'
  };

  function codeFamily(lang) {
    lang = String(lang || '').toLowerCase();
    if (HASH.indexOf(lang) >= 0) return 'hash';
    if (SLASH.indexOf(lang) >= 0) return 'slash';
    if (DASH.indexOf(lang) >= 0) return 'dash';
    return null;
  }

  // Code text split into parts with a class each ('' for plain text), by one pass of a regular
  // expression. Colouring only: a part boundary in the wrong place never changes the text.
  // A language that is not known, or a very long block, stays one plain part.
  function codeParts(text, lang) {
    text = String(text == null ? '' : text);
    var family = codeFamily(lang);
    if (!family || text.length > 50000) return [{ text: text, cls: '' }];
    var comment = family === 'hash' ? '(?:^|(?<=\\s))#[^\\n]*'
      : family === 'slash' ? '\\/\\/[^\\n]*|\\/\\*[\\s\\S]*?\\*\\/' : '--[^\\n]*';
    var strings = '"(?:[^"\\\\\\n]|\\\\.)*"|\'(?:[^\'\\\\\\n]|\\\\.)*\'' + (family === 'slash' ? '|`(?:[^`\\\\]|\\\\.)*`' : '');
    var re = new RegExp('(' + comment + ')|(' + strings + ')(\\s*:)?|(\\b\\d+(?:\\.\\d+)?\\b)|([A-Za-z_][A-Za-z0-9_]*)', 'gm');
    var keywords = KEYWORDS[family].split(' ');
    var caseless = family === 'dash';
    var parts = [];
    var last = 0;
    function push(t, cls) {
      if (!t) return;
      var prev = parts[parts.length - 1];
      if (prev && prev.cls === cls) prev.text += t; else parts.push({ text: t, cls: cls });
    }
    var m;
    while ((m = re.exec(text)) !== null) {
      if (m[0] === '') { re.lastIndex++; continue; }
      var cls = '';
      var body = m[0];
      var tail = '';
      if (m[1]) cls = 'c-com';
      else if (m[2]) { cls = m[3] && family !== 'hash' ? 'c-key' : 'c-str'; body = m[2]; tail = m[3] || ''; }
      else if (m[4]) cls = 'c-num';
      else if (m[5] && keywords.indexOf(caseless ? m[5].toLowerCase() : m[5]) >= 0) cls = 'c-kw';
      push(text.slice(last, m.index), '');
      push(body, cls);
      push(tail, '');
      last = m.index + m[0].length;
    }
    push(text.slice(last), '');
    return parts;
  }

  var api = {
    normalize: normalize, words: words, stemRu: stemRu, switchLayout: switchLayout,
    indexer: indexer, buildIndex: buildIndex, loadTerms: loadTerms, attachBodies: attachBodies,
    decodeNumbers: decodeNumbers, search: search, codeParts: codeParts, boundedDistance: boundedDistance,
    renderResults: renderResults, tidy: tidy, PAGE_STEP: PAGE_STEP
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;

  /* ================= the search in a worker ================= */

  // Where the page runs from a web server, the search runs in a worker made from this very
  // script: the index files are read and the queries answered there, and the page only shows
  // the answers. Messages in: {id, query, limit}; out: {id, answer}, and {bodies: true} once the
  // snippets' texts are read (the page then asks again for what it shows).
  if (typeof document === 'undefined' && typeof importScripts === 'function' && typeof self !== 'undefined' &&
      typeof self.postMessage === 'function') {
    var workerIndex = null;
    var base = String(self.location.href).replace(/[^/]*$/, '');
    // The index files set globals of the window; here the worker's own global stands for it.
    self.window = self;
    var pending = [];
    var answer = function (message) {
      var data = message || {};
      self.postMessage({ id: data.id, answer: search(workerIndex, String(data.query || ''), data.limit || PAGE_STEP) });
    };
    // Only the newest query is answered: the reader typing on makes the earlier ones stale, and
    // answering each in turn would only delay the one that counts.
    var newest = null;
    var scheduled = false;
    self.onmessage = function (event) {
      if (!workerIndex) { pending = [event.data]; return; }
      newest = event.data;
      if (scheduled) return;
      scheduled = true;
      setTimeout(function () { scheduled = false; var data = newest; newest = null; if (data) answer(data); }, 0);
    };
    try {
      importScripts(base + 'search-terms.js');
      workerIndex = self.__HELP_TERMS ? loadTerms(self.__HELP_TERMS) : null;
    } catch (err) {
      workerIndex = null;
    }
    if (!workerIndex) {
      // A site without the prepared terms: the index is made here from the page index.
      try { importScripts(base + 'search-index.js'); } catch (err) { self.postMessage({ failed: true }); return; }
      workerIndex = buildIndex(self.__HELP_INDEX);
      pending.forEach(answer);
      pending = [];
      self.postMessage({ bodies: true });
      return;
    }
    pending.forEach(answer);
    pending = [];
    readBodies(workerIndex, base + 'search-index.js', function () { self.postMessage({ bodies: true }); });
    return;
  }

  // The page texts for the snippets, read in the worker without holding up its answers: the file
  // is fetched whole, then its pages are parsed a slice at a time between the queries. A page's
  // object in the file always begins with {"u": (a quote inside a text is escaped), so the
  // pages are found without parsing the rest. Without fetch the file is imported at once.
  function readBodies(index, url, done) {
    var PREFIX = 'window.__HELP_INDEX=[';
    var SLICE = 100;
    if (typeof fetch !== 'function') {
      try { importScripts(url); attachBodies(index, self.__HELP_INDEX); self.__HELP_INDEX = null; done(); } catch (err) { /* summaries stay */ }
      return;
    }
    fetch(url).then(function (response) { return response.text(); }).then(function (text) {
      if (text.slice(0, PREFIX.length) !== PREFIX) return;
      var bodies = [];
      var at = PREFIX.length;
      var end = text.lastIndexOf(']');
      (function slice() {
        for (var n = 0; n < SLICE && at < end; n++) {
          var next = text.indexOf('},{"u":', at);
          var stop = next < 0 || next > end ? end : next + 1;
          try { var page = JSON.parse(text.slice(at, stop)); bodies.push(page && page.b != null ? String(page.b) : ''); } catch (err) { bodies.push(''); }
          at = next < 0 || next > end ? end : next + 2;
        }
        if (at < end) { setTimeout(slice, 0); return; }
        index.bodies = bodies;
        text = null;
        done();
      })();
    }, function () { /* summaries stay */ });
  }

  /* ================= search results as DOM (text nodes only) ================= */

  function appendParts(doc, parent, parts) {
    parts.forEach(function (part) {
      if (part.hit) {
        var mark = doc.createElement('mark');
        mark.appendChild(doc.createTextNode(part.text));
        parent.appendChild(mark);
      } else {
        parent.appendChild(doc.createTextNode(part.text));
      }
    });
  }

  function span(doc, cls) {
    var el = doc.createElement('span');
    el.className = cls;
    return el;
  }

  // Fills the result panel: a note (a corrected layout, near matches, only some of the words),
  // the list of results (the listbox the search box controls) and a foot with the count and
  // "Показать ещё" when more pages matched. The index texts are plain text and go in as text
  // nodes only. Answers the result elements.
  function renderResults(doc, panel, answer, prefix, query) {
    while (panel.firstChild) panel.removeChild(panel.firstChild);
    var notes = [];
    if (answer.fixed) notes.push('Исправлена раскладка: «' + answer.fixed + '»');
    else if (answer.fuzzy && answer.results.length) notes.push('Точных совпадений нет, показаны похожие');
    if (answer.partial && answer.results.length && words(query).length > 1) {
      notes.push('Ни на одной странице нет всех слов запроса, показаны страницы с частью слов');
    }
    notes.forEach(function (note) {
      var n = doc.createElement('div');
      n.className = 'sr-note';
      n.appendChild(doc.createTextNode(note));
      panel.appendChild(n);
    });
    var list = doc.createElement('div');
    list.className = 'sr-list';
    list.id = 'search-results';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Результаты поиска');
    panel.appendChild(list);
    if (answer.results.length === 0) {
      var e = doc.createElement('div');
      e.className = 'sr-empty';
      e.setAttribute('role', 'status');
      e.appendChild(doc.createTextNode('Ничего не найдено по запросу «' + query + '»'));
      panel.appendChild(e);
      return [];
    }
    var items = answer.results.map(function (r, k) {
      var a = doc.createElement('a');
      a.className = 'sr-item';
      // An underscore is never in a heading's id, so no result takes the id of a heading.
      a.id = 'sr_' + k;
      a.setAttribute('role', 'option');
      a.setAttribute('aria-selected', 'false');
      a.setAttribute('href', prefix + r.url);
      var title = span(doc, 'sr-title');
      appendParts(doc, title, r.titleParts);
      a.appendChild(title);
      if (r.headingParts && r.headingParts.length) {
        var heading = span(doc, 'sr-heading');
        appendParts(doc, heading, r.headingParts);
        a.appendChild(heading);
      }
      var path = span(doc, 'sr-path');
      path.appendChild(doc.createTextNode(r.section));
      a.appendChild(path);
      if (r.snippet.length) {
        var snip = span(doc, 'sr-snippet');
        appendParts(doc, snip, r.snippet);
        a.appendChild(snip);
      }
      list.appendChild(a);
      return a;
    });
    var foot = doc.createElement('div');
    foot.className = 'sr-foot';
    var shown = answer.total > answer.results.length ? ', показаны ' + answer.results.length : '';
    var count = span(doc, 'sr-count');
    count.appendChild(doc.createTextNode('Найдено страниц: ' + answer.total + shown));
    foot.appendChild(count);
    if (answer.total > answer.results.length) {
      var more = doc.createElement('button');
      more.className = 'sr-more';
      more.setAttribute('type', 'button');
      more.appendChild(doc.createTextNode('Показать ещё'));
      foot.appendChild(more);
    }
    var keys = span(doc, 'sr-keys');
    keys.appendChild(doc.createTextNode('↑↓ — выбор, Enter — открыть, Esc — закрыть'));
    foot.appendChild(keys);
    panel.appendChild(foot);
    return items;
  }

  if (typeof document === 'undefined' || typeof window === 'undefined') return;

  /* ================= browser: colour mode (runs before the first paint) ================= */

  var root = document.documentElement;
  var THEME_KEY = 'zabrel-site-theme';

  // Storage may be refused (pages opened from disk, privacy settings): the choice then lasts
  // for this page only.
  function storedTheme() {
    try {
      var v = window.localStorage.getItem(THEME_KEY);
      return v === 'light' || v === 'dark' ? v : null;
    } catch (err) {
      return null;
    }
  }
  function storeTheme(value) {
    try { window.localStorage.setItem(THEME_KEY, value); } catch (err) { /* kept for this page */ }
  }
  var darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  function systemTheme() { return darkQuery && darkQuery.matches ? 'dark' : 'light'; }
  root.setAttribute('data-theme', storedTheme() || systemTheme());

  // The search index lies beside this script; the site root is one folder up from it.
  var script = document.currentScript;
  var src = script ? script.getAttribute('src') || '' : '';
  var assetsBase = /app\.js(?:[?#].*)?$/.test(src) ? src.replace(/app\.js(?:[?#].*)?$/, '') : null;

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();

  function start() {
    var body = document.body;
    var prefix = assetsBase !== null ? assetsBase.replace(/assets\/$/, '') : (body.getAttribute('data-prefix') || '');
    if (assetsBase === null) assetsBase = prefix + 'assets/';
    setupThemeToggle();
    setupDrawer();
    setupToc();
    setupHeadings();
    setupCode();
    setupFigures();
    setupScrolling();
    setupSearch(prefix);
  }

  function setupThemeToggle() {
    var btn = document.querySelector('.theme-toggle');
    function label() {
      var dark = root.getAttribute('data-theme') === 'dark';
      var text = dark ? 'Светлая тема' : 'Тёмная тема';
      if (btn) { btn.setAttribute('aria-label', text); btn.title = text; }
    }
    label();
    if (btn) {
      btn.addEventListener('click', function () {
        var next = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
        root.setAttribute('data-theme', next);
        storeTheme(next);
        label();
      });
    }
    if (darkQuery && darkQuery.addEventListener) {
      darkQuery.addEventListener('change', function () {
        if (!storedTheme()) { root.setAttribute('data-theme', systemTheme()); label(); }
      });
    }
  }

  /* ================= navigation drawer ================= */

  function setupDrawer() {
    var sidebar = document.getElementById('sidebar');
    var openBtn = document.querySelector('.nav-open');
    var closeBtn = document.querySelector('.nav-close');
    var backdrop = document.querySelector('.backdrop');
    if (!sidebar) return;

    var active = sidebar.querySelector('a.active');
    if (active) {
      var top = active.getBoundingClientRect().top - sidebar.getBoundingClientRect().top;
      if (top > sidebar.clientHeight - 80) sidebar.scrollTop = top - sidebar.clientHeight / 3;
    }
    if (!openBtn) return;

    function isOpen() { return root.classList.contains('drawer-open'); }
    function open() {
      root.classList.add('drawer-open');
      if (backdrop) backdrop.hidden = false;
      openBtn.setAttribute('aria-expanded', 'true');
      var target = sidebar.querySelector('a.active') || closeBtn || sidebar;
      setTimeout(function () { target.focus(); }, 30);
    }
    function close(returnFocus) {
      if (!isOpen()) return;
      root.classList.remove('drawer-open');
      if (backdrop) backdrop.hidden = true;
      openBtn.setAttribute('aria-expanded', 'false');
      if (returnFocus) openBtn.focus();
    }
    openBtn.addEventListener('click', open);
    if (closeBtn) closeBtn.addEventListener('click', function () { close(true); });
    if (backdrop) backdrop.addEventListener('click', function () { close(true); });
    sidebar.addEventListener('click', function (ev) {
      if (ev.target.closest && ev.target.closest('a')) close(false);
    });
    document.addEventListener('keydown', function (ev) {
      if (!isOpen()) return;
      if (ev.key === 'Escape') { ev.preventDefault(); close(true); return; }
      if (ev.key !== 'Tab') return;
      // Focus stays inside the open drawer.
      var focusable = Array.prototype.filter.call(
        sidebar.querySelectorAll('a[href], button, summary'),
        function (el) { return el.offsetParent !== null; });
      if (!focusable.length) return;
      var first = focusable[0], last = focusable[focusable.length - 1];
      if (!sidebar.contains(document.activeElement)) { ev.preventDefault(); first.focus(); }
      else if (ev.shiftKey && document.activeElement === first) { ev.preventDefault(); last.focus(); }
      else if (!ev.shiftKey && document.activeElement === last) { ev.preventDefault(); first.focus(); }
    });
    var wide = window.matchMedia ? window.matchMedia('(min-width: 1001px)') : null;
    if (wide && wide.addEventListener) wide.addEventListener('change', function () { if (wide.matches) close(false); });
  }

  /* ================= "На этой странице": the heading being read ================= */

  function setupToc() {
    var links = Array.prototype.slice.call(document.querySelectorAll('.toc a[href^="#"]'));
    if (!links.length) return;
    var targets = links.map(function (a) {
      var id = a.getAttribute('href').slice(1);
      try { id = decodeURIComponent(id); } catch (err) { /* a literal "%" in the anchor */ }
      return document.getElementById(id);
    });
    var current = null;
    var pending = false;
    function update() {
      pending = false;
      // A heading counts as being read once it is in the upper third of the window.
      var bar = (parseFloat(getComputedStyle(root).getPropertyValue('--topbar-h')) || 60) + 32;
      var line = Math.max(bar, window.innerHeight * 0.3);
      var pick = -1;
      for (var k = 0; k < targets.length; k++) {
        if (targets[k] && targets[k].getBoundingClientRect().top <= line) pick = k;
      }
      var atEnd = window.innerHeight + window.scrollY >= document.documentElement.scrollHeight - 4;
      if (atEnd && window.scrollY > 0) pick = targets.length - 1;
      if (pick < 0) pick = 0;
      var link = links[pick];
      if (link === current) return;
      if (current) { current.classList.remove('current'); current.removeAttribute('aria-current'); }
      current = link;
      current.classList.add('current');
      current.setAttribute('aria-current', 'location');
    }
    function schedule() {
      if (pending) return;
      pending = true;
      window.requestAnimationFrame(update);
    }
    window.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    update();
  }

  function setupHeadings() {
    var hs = document.querySelectorAll('.doc h1[id], .doc h2[id], .doc h3[id]');
    Array.prototype.forEach.call(hs, function (h) {
      var a = document.createElement('a');
      a.className = 'heading-anchor';
      a.href = '#' + h.id;
      a.setAttribute('aria-label', 'Ссылка на этот раздел');
      a.appendChild(document.createTextNode('#'));
      h.appendChild(a);
    });
  }

  /* ================= code blocks ================= */

  var SVG_NS = 'http://www.w3.org/2000/svg';
  // A small interface icon from a list of [tag, attributes] shapes.
  function svgIcon(shapes) {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'i');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    shapes.forEach(function (shape) {
      var el = document.createElementNS(SVG_NS, shape[0]);
      Object.keys(shape[1]).forEach(function (k) { el.setAttribute(k, shape[1][k]); });
      el.setAttribute('fill', 'none');
      el.setAttribute('stroke', 'currentColor');
      el.setAttribute('stroke-width', '2');
      el.setAttribute('stroke-linecap', 'round');
      svg.appendChild(el);
    });
    return svg;
  }
  var COPY_ICON = [['rect', { x: 8, y: 8, width: 12, height: 12, rx: 2 }],
    ['path', { d: 'M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2' }]];
  var CLOSE_ICON = [['path', { d: 'M6 6l12 12M18 6 6 18' }]];

  function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) return navigator.clipboard.writeText(text);
    return new Promise(function (resolve, reject) {
      var area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (err) { ok = false; }
      document.body.removeChild(area);
      if (ok) resolve(); else reject(new Error('copy refused'));
    });
  }

  function setupCode() {
    var blocks = document.querySelectorAll('.doc pre');
    Array.prototype.forEach.call(blocks, function (pre) {
      var code = pre.querySelector('code');
      var lang = '';
      if (code) {
        var m = /(?:^|\s)language-(\S+)/.exec(code.className);
        if (m) lang = m[1];
      }
      if (code && lang && codeFamily(lang)) {
        var parts = codeParts(code.textContent, lang);
        while (code.firstChild) code.removeChild(code.firstChild);
        parts.forEach(function (part) {
          if (!part.cls) { code.appendChild(document.createTextNode(part.text)); return; }
          var el = document.createElement('span');
          el.className = part.cls;
          el.appendChild(document.createTextNode(part.text));
          code.appendChild(el);
        });
      }
      var wrap = document.createElement('div');
      wrap.className = 'code-block';
      var bar = document.createElement('div');
      bar.className = 'code-bar';
      var name = document.createElement('span');
      name.appendChild(document.createTextNode(lang || 'код'));
      bar.appendChild(name);
      var btn = document.createElement('button');
      btn.type = 'button';
      btn.className = 'copy-btn';
      btn.appendChild(svgIcon(COPY_ICON));
      var label = document.createElement('span');
      label.textContent = 'Копировать';
      btn.appendChild(label);
      btn.setAttribute('aria-label', 'Копировать код');
      btn.addEventListener('click', function () {
        copyText((code || pre).textContent).then(function () {
          label.textContent = 'Скопировано';
          btn.classList.add('done');
        }, function () {
          label.textContent = 'Не удалось';
        }).then(function () {
          setTimeout(function () { label.textContent = 'Копировать'; btn.classList.remove('done'); }, 1800);
        });
      });
      bar.appendChild(btn);
      pre.parentNode.insertBefore(wrap, pre);
      wrap.appendChild(bar);
      wrap.appendChild(pre);
    });
  }

  /* ================= figures: the full image in a viewer ================= */

  function setupFigures() {
    var links = document.querySelectorAll('a.fig-link');
    if (!links.length || typeof HTMLDialogElement === 'undefined') return;
    var dialog = document.createElement('dialog');
    dialog.className = 'lightbox';
    dialog.setAttribute('aria-label', 'Изображение');
    var img = document.createElement('img');
    var caption = document.createElement('p');
    var closeBtn = document.createElement('button');
    closeBtn.type = 'button';
    closeBtn.className = 'icon-btn';
    closeBtn.setAttribute('aria-label', 'Закрыть');
    closeBtn.appendChild(svgIcon(CLOSE_ICON));
    dialog.appendChild(closeBtn);
    dialog.appendChild(img);
    dialog.appendChild(caption);
    document.body.appendChild(dialog);
    var opener = null;
    dialog.addEventListener('click', function () { dialog.close(); });
    dialog.addEventListener('close', function () { if (opener) opener.focus(); });
    Array.prototype.forEach.call(links, function (a) {
      a.addEventListener('click', function (ev) {
        if (ev.button !== 0 || ev.metaKey || ev.ctrlKey || ev.shiftKey || ev.altKey) return;
        ev.preventDefault();
        opener = a;
        var shot = a.querySelector('img');
        var fig = a.closest('figure');
        var cap = fig && fig.querySelector('figcaption');
        img.src = a.getAttribute('href');
        img.alt = shot ? shot.alt : '';
        caption.textContent = cap ? cap.textContent : (shot ? shot.alt : '');
        caption.hidden = !caption.textContent;
        dialog.showModal();
        closeBtn.focus();
      });
    });
  }

  /* ================= tables: wide ones can be scrolled from the keyboard ================= */

  // Tables and code blocks that scroll sideways can be focused and scrolled from the keyboard. Each
  // is a region of its own name ("Таблица 2 …"), so that a screen reader tells them apart.
  function setupScrolling() {
    var boxes = [];
    Array.prototype.forEach.call(document.querySelectorAll('.table-wrap'), function (w, k) {
      boxes.push([w, 'Таблица ' + (k + 1) + ', прокручивается вбок']);
    });
    Array.prototype.forEach.call(document.querySelectorAll('.doc pre'), function (pre, k) {
      boxes.push([pre, 'Код ' + (k + 1) + ', прокручивается вбок']);
    });
    if (!boxes.length) return;
    function check() {
      boxes.forEach(function (box) {
        var el = box[0];
        if (el.scrollWidth > el.clientWidth + 1) {
          el.setAttribute('tabindex', '0');
          el.setAttribute('role', 'region');
          el.setAttribute('aria-label', box[1]);
        } else {
          el.removeAttribute('tabindex');
          el.removeAttribute('role');
          el.removeAttribute('aria-label');
        }
      });
    }
    check();
    var timer = 0;
    window.addEventListener('resize', function () { clearTimeout(timer); timer = setTimeout(check, 150); });
  }

  /* ================= search box ================= */

  // The search index, read when the reader first goes to the search box. From a web server the
  // work runs in a worker; a site opened from disk (where a worker cannot start) reads the index
  // files as scripts on the page, the prepared terms first and the page texts for the snippets
  // after the first answer. ask(query, limit, reply) answers through reply(answer) or
  // reply(null) while the index is still on its way; onchange is called when answers may have
  // changed (the snippets' texts arrived) or the index failed.
  function searchEngine(assets, onchange) {
    var state = { failed: false, ready: false };
    var worker = null;
    var latest = 0;
    var replies = new Map();
    var index = null;
    var loading = false;
    var bodiesAsked = false;

    function script(name, done, failed) {
      var s = document.createElement('script');
      s.src = assets + name;
      s.async = true;
      s.onload = done;
      s.onerror = failed;
      document.head.appendChild(s);
    }
    function fail() { state.failed = true; onchange(); }

    function startWorker() {
      if (!/^https?:$/.test(location.protocol) || typeof Worker === 'undefined') return false;
      try {
        worker = new Worker(assets + 'app.js');
      } catch (err) {
        worker = null;
        return false;
      }
      worker.onmessage = function (event) {
        var data = event.data || {};
        if (data.failed) { worker = null; fail(); return; }
        if (data.bodies) { onchange(); return; }
        state.ready = true;
        var reply = replies.get(data.id);
        replies.delete(data.id);
        if (reply && data.id === latest) reply(data.answer);
      };
      worker.onerror = function () {
        // A worker that cannot run here: the page does the work itself.
        worker = null;
        replies.clear();
        loadHere();
        onchange();
      };
      return true;
    }

    // On the page: the prepared terms (small), or the page index when the site has none. The
    // script's evaluation, the terms' split and the first answer are tasks of their own, so that
    // no one of them holds a frame back for long.
    function loadHere() {
      if (index || loading || state.failed) return;
      loading = true;
      if (window.__HELP_TERMS) { index = loadTerms(window.__HELP_TERMS); loading = false; return; }
      script('search-terms.js', function () {
        if (!window.__HELP_TERMS) { indexFromPages(); return; }
        setTimeout(function () {
          index = loadTerms(window.__HELP_TERMS);
          loading = false;
          setTimeout(onchange, 0);
        }, 0);
      }, indexFromPages);
    }
    // A site without the prepared terms: the page index is indexed in slices, so the page keeps
    // answering the reader meanwhile.
    function indexFromPages() {
      loading = true;
      script('search-index.js', function () {
        var work = indexer(Array.isArray(window.__HELP_INDEX) ? window.__HELP_INDEX : []);
        (function slice() {
          if (work.step(200)) { setTimeout(slice, 0); return; }
          index = work.finish();
          bodiesAsked = true;
          loading = false;
          onchange();
        })();
      }, function () { loading = false; fail(); });
    }
    // The page texts only serve the snippets: they are read once the first answer is shown.
    function loadBodies() {
      if (bodiesAsked || !index) return;
      bodiesAsked = true;
      setTimeout(function () {
        script('search-index.js', function () {
          attachBodies(index, window.__HELP_INDEX);
          window.__HELP_INDEX = null;
          onchange();
        }, function () { /* snippets stay the summaries */ });
      }, 50);
    }

    function start() {
      if (worker || index || loading || state.failed) return;
      if (!startWorker()) loadHere();
    }
    function ask(query, limit, reply) {
      start();
      if (worker) {
        latest += 1;
        replies.clear();  // earlier queries are not answered any more
        replies.set(latest, reply);
        worker.postMessage({ id: latest, query: query, limit: limit });
        return;
      }
      if (!index) { reply(null); return; }
      // The newest query is answered in a task of its own and its answer drawn in the next, as
      // the worker's answers are, so that a key, a search and the drawing of the results (with
      // their layout) never add up in one task.
      latest += 1;
      var id = latest;
      setTimeout(function () {
        if (id !== latest) return;
        var answer = search(index, query, limit);
        setTimeout(function () {
          if (id !== latest) return;
          state.ready = true;
          reply(answer);
          loadBodies();
        }, 0);
      }, 0);
    }
    state.start = start;
    state.ask = ask;
    return state;
  }

  function setupSearch(prefix) {
    var box = document.querySelector('.search');
    var input = document.querySelector('.search-input');
    var panel = document.querySelector('.search-panel');
    var topbar = document.querySelector('.topbar');
    if (!box || !input || !panel) return;
    var openBtn = document.querySelector('.search-open');
    var closeBtn = document.querySelector('.search-close');

    var items = [];
    var selected = -1;
    var limit = PAGE_STEP;
    var lastQuery = '';
    var engine = searchEngine(assetsBase, function () { if (!panel.hidden || input.value.trim()) run(true); });

    function message(text) {
      while (panel.firstChild) panel.removeChild(panel.firstChild);
      var d = document.createElement('div');
      d.className = 'sr-empty';
      d.setAttribute('role', 'status');
      d.appendChild(document.createTextNode(text));
      panel.appendChild(d);
      show();
    }
    function show() { panel.hidden = false; input.setAttribute('aria-expanded', 'true'); }
    function hide() {
      panel.hidden = true;
      input.setAttribute('aria-expanded', 'false');
      input.removeAttribute('aria-activedescendant');
      selected = -1;
    }
    function load() { engine.start(); }

    // keep: the same query again (the snippets arrived, more results): the choice stays.
    function run(keep) {
      var q = input.value.trim();
      if (!q) { hide(); return; }
      if (engine.failed) { message('Поиск недоступен: не удалось загрузить индекс'); return; }
      if (q !== lastQuery) { limit = PAGE_STEP; lastQuery = q; keep = false; }
      var was = keep ? selected : -1;
      engine.ask(q, limit, function (answer) {
        if (input.value.trim() !== q) return;
        if (!answer) { message('Загрузка поиска…'); return; }
        // One letter that is no word of its own: wait for the next one rather than say "nothing".
        if (!answer.results.length && q.length < 2) { hide(); return; }
        items = renderResults(document, panel, answer, prefix, q);
        selected = -1;
        input.removeAttribute('aria-activedescendant');
        var chosen = pick >= 0 && pick < items.length ? pick : was >= 0 && was < items.length ? was : 0;
        pick = -1;
        if (items.length) select(chosen);
        show();
      });
    }
    // The first of the added results is chosen when they come, and the reader goes on from the
    // search box.
    var pick = -1;
    function more() {
      pick = items.length;
      limit += PAGE_STEP;
      input.focus();
      run(true);
    }
    function select(k) {
      if (!items.length) return;
      if (selected >= 0 && items[selected]) items[selected].setAttribute('aria-selected', 'false');
      selected = (k + items.length) % items.length;
      var item = items[selected];
      item.setAttribute('aria-selected', 'true');
      input.setAttribute('aria-activedescendant', item.id);
      if (item.scrollIntoView) item.scrollIntoView({ block: 'nearest' });
    }

    var scheduled = false;
    input.addEventListener('input', function () {
      if (scheduled) return;
      scheduled = true;
      window.requestAnimationFrame(function () { scheduled = false; run(); });
    });
    input.addEventListener('focus', function () {
      load();
      if (input.value.trim() && panel.hidden) run();
    });
    input.addEventListener('keydown', function (ev) {
      if (ev.key === 'ArrowDown') { ev.preventDefault(); if (panel.hidden) run(); else select(selected + 1); }
      else if (ev.key === 'ArrowUp') { ev.preventDefault(); select(selected - 1); }
      else if (ev.key === 'Enter') {
        var item = items[selected >= 0 ? selected : 0];
        if (item && !panel.hidden) { ev.preventDefault(); hide(); window.location.href = item.href; }
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        if (!panel.hidden) hide();
        else if (input.value) input.value = '';
        else closeOverlay(true);
      }
    });
    panel.addEventListener('mousedown', function (ev) { ev.preventDefault(); });
    panel.addEventListener('click', function (ev) {
      if (!ev.target.closest) return;
      if (ev.target.closest('.sr-more')) { ev.preventDefault(); more(); return; }
      if (ev.target.closest('a.sr-item')) hide();
    });
    document.addEventListener('mousedown', function (ev) {
      if (!box.contains(ev.target) && !panel.hidden) hide();
    });
    box.addEventListener('focusout', function (ev) {
      if (ev.relatedTarget && box.contains(ev.relatedTarget)) return;
      hide();
    });

    // Phones: the search box opens over the top bar.
    function openOverlay() {
      if (topbar) topbar.classList.add('search-active');
      input.focus();
    }
    function closeOverlay(returnFocus) {
      if (!topbar || !topbar.classList.contains('search-active')) { input.blur(); return; }
      topbar.classList.remove('search-active');
      hide();
      if (returnFocus && openBtn) openBtn.focus();
    }
    if (openBtn) openBtn.addEventListener('click', openOverlay);
    if (closeBtn) closeBtn.addEventListener('click', function () { closeOverlay(true); });

    document.addEventListener('keydown', function (ev) {
      if (ev.key !== '/' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
      var t = ev.target;
      var tag = t && t.tagName ? t.tagName.toLowerCase() : '';
      if (tag === 'input' || tag === 'textarea' || tag === 'select' || (t && t.isContentEditable)) return;
      ev.preventDefault();
      if (openBtn && openBtn.offsetParent !== null) openOverlay();
      else input.focus();
      input.select();
    });
  }
})();
