// The page's inline tokenizer against the dialect's rules, case by case.
import { test } from "node:test";
import assert from "node:assert/strict";
import { tokenize_inline, scan_inline, last_work, plain_text, images_of, find_em_close, read_link_at, unescape_brackets, needs_escape } from "../../../zabrel/static/js/inline.js";

const t = (text) => ({ type: "text", text });
const strong = (...children) => ({ type: "strong", children });
const em = (...children) => ({ type: "em", children });
const code = (text) => ({ type: "code", text });
const link = (href, ...children) => ({ type: "link", href, children });
const image = (alt, src) => ({ type: "image", alt, src });

const cases = [
  ["strong", "**жирный**", [strong(t("жирный"))]],
  ["strong around em", "***оба***", [strong(em(t("оба")))]],
  ["empty strong", "****", [strong()]],
  ["lone double star", "**", [t("**")]],
  ["lone star", "*", [t("*")]],
  ["strong has no space rule", "2 ** 3 ** 4", [t("2 "), strong(t(" 3 ")), t(" 4")]],
  ["triple falls to double", "***a**", [strong(t("*a"))]],
  ["two code spans", "`a` и `b`", [code("a"), t(" и "), code("b")]],
  ["unpaired backtick", "a ` b", [t("a ` b")]],
  ["two backticks give empty code", "x``y", [t("x"), code(""), t("y")]],
  ["code is verbatim", "`**x**`", [code("**x**")]],
  ["unclosed link", "[a](b", [t("[a](b")]],
  ["space before target", "[a] (b)", [t("[a] (b)")]],
  ["target with space", "[a](b c)", [link("b c", t("a"))]],
  ["nested brackets", "[раздел [2] книги](x)", [link("x", t("раздел [2] книги"))]],
  ["balanced parentheses", "[a](f(x))", [link("f(x)", t("a"))]],
  ["empty target", "[a]()", [link("", t("a"))]],
  ["link bracket last", "[a]", [t("[a]")]],
  ["image", "![схема](img/a.png)", [image("схема", "img/a.png")]],
  ["escaped bracket in alt", "![a\\]b](img/a.png)", [image("a]b", "img/a.png")]],
  ["linked image", "[![alt](img/a.png)](target)", [link("target", image("alt", "img/a.png"))]],
  ["markup inside link", "[**b** `c`](x)", [link("x", strong(t("b")), t(" "), code("c"))]],
  ["unescaped link text is tokenized", "[\\*a\\*](x)", [link("x", em(t("a")))]],
  ["spaced stars stay text", "x * y * z", [t("x * y * z")]],
  ["intra-word underscores", "имя_переменной_тут", [t("имя_переменной_тут")]],
  ["underscore emphasis", "_курсив_", [em(t("курсив"))]],
  ["star emphasis", "*курсив*", [em(t("курсив"))]],
  ["star inside a word", "сло*во*м", [t("сло"), em(t("во")), t("м")]],
  ["underscore closing before a word char", "_a_b_", [em(t("a_b"))]],
  ["underscore after digit does not open", "1_a_", [t("1_a_")]],
  ["star then space", "* a*", [t("* a*")]],
  ["closing star after space", "*a *b*", [em(t("a *b"))]],
  ["closing star never before a star", "*a**", [em(t("a*"))]],
  ["earlier construct wins", "*a `b* c`", [em(t("a `b")), t(" c`")]],
  ["backslash outside brackets", "\\*x*", [t("\\"), em(t("x"))]],
  ["astral letter before underscore", "𝐀_b_", [t("𝐀_b_")]],
  ["astral letter after closing underscore", "_a_𝐀 _c_", [em(t("a_𝐀 _c"))]],
  ["html is text", "<b>x</b>", [t("<b>x</b>")]],
  ["six stars", "******", [strong(em())]],
  ["em inside strong", "**a *b* c**", [strong(t("a "), em(t("b")), t(" c"))]],
  ["bang without image", "! [a](b)", [t("! "), link("b", t("a"))]],
  ["empty", "", []],
];

test("tokenize_inline follows the dialect", () => {
  for (const [name, src, expected] of cases) {
    assert.deepStrictEqual(tokenize_inline(src), expected, `${name}: ${JSON.stringify(src)}`);
  }
});

test("plain_text drops markup and images", () => {
  assert.equal(plain_text(tokenize_inline("**Шаг** [один](x) ![i](img/i.png)")), "Шаг один ");
  assert.equal(plain_text(tokenize_inline("`код` и _слово_")), "код и слово");
});

test("images_of tells a figure from a paragraph", () => {
  assert.deepStrictEqual(images_of("![a](img/a.png) ![b](img/b.png)"), [
    { src: "img/a.png", alt: "a" },
    { src: "img/b.png", alt: "b" },
  ]);
  assert.equal(images_of("![a](img/a.png) и текст"), null);
  assert.equal(images_of("просто текст"), null);
  assert.equal(images_of("   "), null);
  // A byte-order mark is no white space for the server.
  assert.equal(images_of("![a](img/a.png)\ufeff"), null);
  assert.deepStrictEqual(images_of("![a](img/a.png)\u0085"), [{ src: "img/a.png", alt: "a" }]);
});

test("find_em_close and read_link_at", () => {
  assert.equal(find_em_close("*a*", 0), 2);
  assert.equal(find_em_close("*", 0), -1);
  assert.equal(find_em_close("**", 0), -1);
  assert.equal(find_em_close("a_b_", 1), -1);
  assert.deepStrictEqual(
    (({ text, target, end }) => ({ text, target, end }))(read_link_at("x[a\\]](b)", 1)),
    { text: "a]", target: "b", end: 9 },
  );
  assert.equal(read_link_at("[a\\](b)", 0), null);
  assert.equal(unescape_brackets("a\\b\\"), "ab\\");
  assert.equal(unescape_brackets("a\\\nb"), "a\\\nb");
});

test("line starts treat white space and line separators as the server does", () => {
  assert.ok(needs_escape("---\u001c"));       // U+001C is white space after a fence
  assert.ok(!needs_escape("---\u180e"));      // U+180E is not
  assert.ok(needs_escape("# a\u2028b"));      // U+2028 is line text, not a line end
  assert.ok(needs_escape("- a\u2029"));
});

test("needs_escape looks through leading backslashes", () => {
  for (const text of ["# не заголовок", "1986. Год", "---", "| a |", "::: note", "\\- x", "```js"]) assert.ok(needs_escape(text), text);
  for (const text of ["\\привет", "#хэш", "::: NOTE", "обычный текст"]) assert.ok(!needs_escape(text), text);
});

// The same texts and tokens are checked against the server's tokenizer in the markup tests, so the
// page and the server cannot drift apart unnoticed.
test("the shared cases give the server's tokens", async () => {
  const { readFileSync } = await import("node:fs");
  const file = new URL("../../fixtures/markup/inline_tokens.jsonl", import.meta.url);
  const lines = readFileSync(file, "utf8").split("\n").filter((l) => l !== "");
  assert.ok(lines.length > 1000);
  for (const line of lines) {
    const { text, tokens } = JSON.parse(line);
    assert.deepStrictEqual(tokenize_inline(text), tokens, JSON.stringify(text));
  }
});

// ---- The linear tokenizer against the plain reading of the rules ------------------------------

// A small generator with a fixed seed, so that a failure names the text it failed on again.
function random_texts(seed, count, pieces, longest) {
  let state = seed >>> 0;
  const next = (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
  const texts = [];
  for (let k = 0; k < count; k++) {
    let text = "";
    for (let n = next(longest); n > 0; n--) text += pieces[next(pieces.length)];
    texts.push(text);
  }
  return texts;
}

test("scan_inline gives the reference's tokens and places on generated texts", async () => {
  const { reference_scan } = await import("./inline_reference.mjs");
  const pieces = ["*", "*", "**", "***", "_", "_", "`", "`", "[", "[", "]", "]", "(", ")", "(", ")", "!", "![", "](",
                  "\\", "\\", " ", " ", "a", "б", "1", "x_", "_y", "\n", "  ", "**a", "a*", "𝐀", "\\[", "\\]"];
  for (const text of random_texts(20261221, 30000, pieces, 40)) {
    assert.deepStrictEqual(scan_inline(text), reference_scan(text), JSON.stringify(text));
  }
});

test("scan_inline agrees with the reference on deep and long texts", async () => {
  const { reference_scan } = await import("./inline_reference.mjs");
  const texts = [
    "[".repeat(150) + "a" + "](x)".repeat(150),
    "[".repeat(120) + "\\\\".repeat(8) + "*b*" + "](x)".repeat(120),
    "**a ".repeat(300) + "*b*".repeat(300),
    "_a `".repeat(200) + " a_".repeat(200),
    ("Слово *курсив* **жирный** [ссылка](x) `код` _a_ ![i](img/i.png) ").repeat(200),
  ];
  for (const text of texts) assert.deepStrictEqual(scan_inline(text), reference_scan(text), text.slice(0, 60));
});

// The cost of tokenizing, counted in characters looked at (not timed): within a fixed multiple
// of the text's length on inputs that make a naive tokenizer quadratic, and growing with the
// length, not faster.
test("tokenizing costs time linear in the text", () => {
  const cases = [
    ["brackets without closers", (n) => "[".repeat(n), 50000],
    ["stars", (n) => "*".repeat(n), 500000],
    ["nested links", (n) => "[".repeat(n) + "a" + "](x)".repeat(n), 20000],
    ["nested brackets with escapes", (n) => "[".repeat(n) + "\\".repeat(64) + "a" + "](x)".repeat(n), 20000],
    ["unclosed emphasis", (n) => "*a **a ".repeat(n), 65000],
    ["underscores and backticks", (n) => "_a `".repeat(n) + " a_".repeat(n), 60000],
    ["a line of a megabyte", (n) => "Слово *курсив* **жирный** [ссылка](x) `код` _a_ ".repeat(n), Math.ceil((1 << 20) / 60)],
  ];
  for (const [name, make, n] of cases) {
    const cost = (text) => {
      tokenize_inline(text);
      return last_work();
    };
    const small = make(Math.ceil(n / 4));
    const full = make(n);
    const per_char = cost(full) / full.length;
    assert.ok(per_char <= 40, `${name}: ${per_char.toFixed(1)} characters looked at per character`);
    const growth = cost(full) / cost(small) / (full.length / small.length);
    assert.ok(growth < 1.5, `${name}: four times the text costs ${(growth * 4).toFixed(1)} times as much`);
  }
});
