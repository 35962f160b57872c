// Inline markup of text fields: strong, emphasis, code, links and images, tokenized by exactly
// the rules the server uses, so the page shows a field the way the site will. Positions are
// UTF-16 indexes; the marks are ASCII, so only the word test needs whole code points.
// Pure functions: this module is also loaded by node for its unit tests.

const WORD = /^[\p{L}\p{N}_]$/u;
// White space in the sense of the server's text helpers (not JavaScript's \s, which takes in
// U+FEFF and leaves out U+001C to U+001F and U+0085).
const ONLY_SPACE = /^[\t\n\v\f\r\u001c-\u001f\u0085\p{Zs}\u2028\u2029]*$/u;

// A Unicode letter or number, or an underscore; false for the empty text.
export function is_word(ch) {
  return ch !== undefined && ch !== "" && WORD.test(ch);
}

// The whole code point that ends just before i, or "" at the start.
function char_before(src, i) {
  if (i <= 0) return "";
  const low = src.charCodeAt(i - 1);
  if (low >= 0xdc00 && low <= 0xdfff && i >= 2) {
    const high = src.charCodeAt(i - 2);
    if (high >= 0xd800 && high <= 0xdbff) return src.slice(i - 2, i);
  }
  return src[i - 1];
}

// The whole code point that starts at i, or "" past the end.
function char_at(src, i) {
  if (i >= src.length) return "";
  const cp = src.codePointAt(i);
  return String.fromCodePoint(cp);
}

// Every backslash followed by a character (other than a line break) becomes that character;
// a backslash at the very end stays.
export function unescape_brackets(text) {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\\" && i + 1 < text.length && text[i + 1] !== "\n" && text[i + 1] !== "\r") {
      const next = char_at(text, i + 1);
      out += next;
      i += next.length;
    } else {
      out += c;
    }
  }
  return out;
}

// A bracket construct whose "[" stands at start: {text, target, end} or null.
export function read_link_at(src, start) {
  if (src[start] !== "[") return null;
  let depth = 0;
  let close = -1;
  for (let i = start; i < src.length; i++) {
    const c = src[i];
    if (c === "\\") {
      i++;
      continue;
    }
    if (c === "[") depth++;
    else if (c === "]") {
      depth--;
      if (depth === 0) {
        close = i;
        break;
      }
    }
  }
  if (close < 0 || close === src.length - 1 || src[close + 1] !== "(") return null;
  let count = 0;
  let end = -1;
  for (let i = close + 1; i < src.length; i++) {
    if (src[i] === "(") count++;
    else if (src[i] === ")") {
      count--;
      if (count === 0) {
        end = i;
        break;
      }
    }
  }
  if (end < 0) return null;
  return {
    raw: src.slice(start + 1, close),
    text: unescape_brackets(src.slice(start + 1, close)),
    target: src.slice(close + 2, end),
    end: end + 1,
  };
}

// The closing mark of an emphasis opened at i, or -1.
export function find_em_close(src, i) {
  const m = src[i];
  if (i >= src.length - 1) return -1;
  const next = src[i + 1];
  if (next === " " || next === m) return -1;
  if (m === "_" && is_word(char_before(src, i))) return -1;
  for (let j = i + 2; j < src.length; j++) {
    if (src[j] !== m) continue;
    if (m === "*" && src[j + 1] === "*") continue;
    if (src[j - 1] === " ") continue;
    if (m === "_" && is_word(char_at(src, j + 1))) continue;
    return j;
  }
  return -1;
}

// Inside this many spans (strong, em, link; *** counts as two) no further span opens and their
// marks are plain text, as on the server; code spans and images still apply.
export const MAX_SPAN_DEPTH = 100;

// The work of the last tokenizing, in characters looked at: the unit tests hold it to a bound
// linear in the text's length.
let work = 0;
export function last_work() {
  return work;
}

// One text being tokenized: the field's markup, or the unescaped text of a link. The forward
// searches of the rules remember their last answer (the scan only moves forward, so every
// character is looked at once per kind of search), and brackets and parentheses are matched
// once for the whole text, so that no text makes the tokenizer quadratic.
class Text {
  constructor(s) {
    this.s = s;
    this.memos = new Map();
    this.brackets = null; // close of the scan from each "[", by position; -1 for none
    this.parens = null;
    this.escapes = null; // the next escaping backslash at or after each position
  }

  // The first place at or after `from` that `test` accepts, remembered per kind of search.
  next(kind, from, test) {
    let memo = this.memos.get(kind);
    if (memo === undefined) this.memos.set(kind, (memo = { from: -1, found: -1 }));
    if (memo.from >= 0 && from >= memo.from && (memo.found < 0 || from <= memo.found)) return memo.found;
    memo.from = from;
    memo.found = -1;
    for (let q = from; q < this.s.length; q++) {
      work++;
      if (test(q)) {
        memo.found = q;
        break;
      }
    }
    return memo.found;
  }
  two(from) {
    return this.next("two", from, (q) => this.s[q] === "*" && this.s[q + 1] === "*");
  }
  three(from) {
    return this.next("three", from, (q) => this.s[q] === "*" && this.s[q + 1] === "*" && this.s[q + 2] === "*");
  }
  tick(from) {
    return this.next("tick", from, (q) => this.s[q] === "`");
  }
  // The next character that may start a construct; plain text is most of every text, so it is
  // skipped by the regular expression engine.
  starter(from) {
    let memo = this.memos.get("starter");
    if (memo === undefined) this.memos.set("starter", (memo = { from: -1, found: -1 }));
    if (memo.from >= 0 && from >= memo.from && (memo.found < 0 || from <= memo.found)) return memo.found;
    STARTER.lastIndex = from;
    const hit = STARTER.exec(this.s);
    memo.from = from;
    memo.found = hit ? hit.index : -1;
    work += (hit ? hit.index : this.s.length) - from;
    return memo.found;
  }
  // A closing mark as the whole text would take it: not after a space, a star not before a
  // star, an underscore not before a word character.
  star_close(from) {
    return this.next("star", from, (q) => this.s[q] === "*" && q > 0 && this.s[q - 1] !== " " && this.s[q + 1] !== "*");
  }
  under_close(from) {
    return this.next("under", from, (q) => this.s[q] === "_" && q > 0 && this.s[q - 1] !== " " && !is_word(char_at(this.s, q + 1)));
  }

  bracket_close(p) {
    if (this.brackets === null) this.match();
    return this.brackets[p];
  }
  paren_close(p) {
    if (this.parens === null) this.match();
    return this.parens[p];
  }
  // Whether [begin, end) holds a backslash that unescape_brackets removes.
  has_escape(begin, end) {
    if (this.escapes === null) this.match();
    return end > begin && this.escapes[begin] + 1 < end;
  }

  // The scan from a "[" skips every character behind a backslash that it steps on. It enters
  // every run of backslashes after its start at the run's first backslash, so a character is
  // skipped exactly when an odd run stands right before it, whatever "[" the scan started from.
  // An unskipped "[" then closes at its matching "]"; a skipped "[" closes where its innermost
  // enclosing "[" closes, or at the next unmatched "]". Parentheses know no escapes.
  match() {
    const s = this.s;
    const n = s.length;
    this.brackets = new Int32Array(n + 1).fill(-1);
    this.parens = new Int32Array(n + 1).fill(-1);
    this.escapes = new Int32Array(n + 1).fill(n + 1);
    const open = [];
    const open_parens = [];
    const waiting = []; // [position of a skipped "[", the open "[" count it waits on]
    const settle = (depth, at) => {
      while (waiting.length > 0 && waiting[waiting.length - 1][1] === depth) this.brackets[waiting.pop()[0]] = at;
    };
    let run = 0;
    for (let p = 0; p < n; p++) {
      work++;
      const c = s[p];
      if (c === "\\") {
        run++;
        continue;
      }
      const skipped = run % 2 === 1;
      run = 0;
      if (c === "(") open_parens.push(p);
      else if (c === ")") {
        if (open_parens.length > 0) this.parens[open_parens.pop()] = p;
      } else if (c === "[") {
        if (skipped) waiting.push([p, open.length]);
        else open.push(p);
      } else if (c === "]" && !skipped) {
        if (open.length > 0) {
          this.brackets[open[open.length - 1]] = p;
          settle(open.length, p);
          open.pop();
        } else {
          settle(0, p);
        }
      }
    }
    for (let p = n - 1; p >= 0; p--) {
      const escaping = s[p] === "\\" && p + 1 < n && s[p + 1] !== "\n" && s[p + 1] !== "\r";
      this.escapes[p] = escaping ? p : this.escapes[p + 1];
    }
  }
}

// One span being read: [begin, end) of its text at the scan position `pos`; its tokens, whose
// places count from `origin` (the start of the link text they belong to); how many spans are
// around its tokens; and the token it makes when it ends.
function frame(text, begin, end, origin, depth, token) {
  return { text, begin, end, pos: begin, origin, depth, token, tokens: [], plain: -1 };
}

// The closing mark of an emphasis opened at i inside the frame, or -1.
function em_close(f, i) {
  const s = f.text.s;
  const m = s[i];
  const e = f.end;
  if (i + 1 >= e || s[i + 1] === " " || s[i + 1] === m) return -1;
  if (m === "_" && i > f.begin && is_word(char_before(s, i))) return -1;
  // Below the span's last place the whole text's answer holds; at the last place there is no
  // character after the mark, which the whole text's answer does not know.
  const q = m === "*" ? f.text.star_close(i + 1) : f.text.under_close(i + 1);
  if (q >= 0 && q + 1 < e) return q;
  const last = e - 1;
  if (last > i && s[last] === m && s[last - 1] !== " ") return last;
  return -1;
}

// The bracket construct from the "[" at st inside the frame: {close, paren}, or null.
function bracket_at(f, st) {
  const s = f.text.s;
  const close = f.text.bracket_close(st);
  if (close < 0 || close + 1 >= f.end || s[close + 1] !== "(") return null;
  const paren = f.text.paren_close(close + 1);
  if (paren < 0 || paren >= f.end) return null;
  return { close, paren };
}

const STARTERS = new Set(["*", "_", "`", "!", "["]);
const STARTER = /[*_`!\[]/g;

// Tokens with their source places: each token carries `from` and `to` (its range in src) and,
// for spans, `inner` (where its children's source starts); emphasis carries its `mark`, links
// and images their bracket text as written (`raw`). Link children are tokenized from the
// unescaped bracket text, so their places count in that text, not in src.
export function scan_inline(src) {
  work = 0;
  const root = frame(new Text(src), 0, src.length, 0, 0, null);
  const stack = [root];
  const flush = (f, at) => {
    if (f.plain < 0) return;
    f.tokens.push({ type: "text", text: f.text.s.slice(f.plain, at), from: f.plain - f.origin, to: at - f.origin });
    f.plain = -1;
  };
  while (true) {
    const f = stack[stack.length - 1];
    if (f.pos >= f.end) {
      flush(f, f.end);
      if (stack.length === 1) return f.tokens;
      stack.pop();
      const done = f.token;
      done.children = f.tokens;
      if (done.type === "strong" && done.em) {
        // *** gives a strong whose only child is an emphasis.
        const em = done.em;
        delete done.em;
        em.children = f.tokens;
        done.children = [em];
      }
      stack[stack.length - 1].tokens.push(done);
      continue;
    }
    const s = f.text.s;
    const i = f.pos;
    const c = s[i];
    work++;
    if (!STARTERS.has(c)) {
      if (f.plain < 0) f.plain = i;
      const next = f.text.starter(i + 1);
      f.pos = next < 0 || next > f.end ? f.end : next;
      continue;
    }
    const at = (p) => p - f.origin;
    const spans_open = f.depth < MAX_SPAN_DEPTH;
    // A span: flush the plain text, step past its marks, then read its inside.
    const open = (begin, end, after, depth, token) => {
      flush(f, i);
      f.pos = after;
      stack.push(frame(f.text, begin, end, f.origin, depth, token));
    };
    if (spans_open && c === "*" && i + 2 < f.end && s[i + 1] === "*" && s[i + 2] === "*") {
      const q = f.text.three(i + 3);
      if (q >= 0 && q + 3 <= f.end) {
        const strong = { type: "strong", children: null, from: at(i), to: at(q + 3), inner: at(i + 2) };
        strong.em = { type: "em", children: null, mark: "*", from: at(i + 2), to: at(q + 1), inner: at(i + 3) };
        open(i + 3, q, q + 3, f.depth + 2, strong);
        continue;
      }
    }
    if (spans_open && c === "*" && i + 1 < f.end && s[i + 1] === "*") {
      const q = f.text.two(i + 2);
      if (q >= 0 && q + 2 <= f.end) {
        open(i + 2, q, q + 2, f.depth + 1, { type: "strong", children: null, from: at(i), to: at(q + 2), inner: at(i + 2) });
        continue;
      }
    }
    if (spans_open && (c === "*" || c === "_")) {
      const q = em_close(f, i);
      if (q >= 0) {
        open(i + 1, q, q + 1, f.depth + 1, { type: "em", children: null, mark: c, from: at(i), to: at(q + 1), inner: at(i + 1) });
        continue;
      }
    }
    if (c === "`") {
      const q = f.text.tick(i + 1);
      if (q >= 0 && q < f.end) {
        flush(f, i);
        f.tokens.push({ type: "code", text: s.slice(i + 1, q), from: at(i), to: at(q + 1), inner: at(i + 1) });
        f.pos = q + 1;
        continue;
      }
    } else if (c === "!" && i + 1 < f.end && s[i + 1] === "[") {
      const b = bracket_at(f, i + 1);
      if (b) {
        flush(f, i);
        const raw = s.slice(i + 2, b.close);
        f.tokens.push({ type: "image", alt: unescape_brackets(raw), src: s.slice(b.close + 2, b.paren), raw, from: at(i), to: at(b.paren + 1) });
        f.pos = b.paren + 1;
        continue;
      }
    } else if (c === "[" && spans_open) {
      const b = bracket_at(f, i);
      if (b) {
        flush(f, i);
        const raw = s.slice(i + 1, b.close);
        const token = { type: "link", href: s.slice(b.close + 2, b.paren), children: null, raw, from: at(i), to: at(b.paren + 1), inner: at(i + 1) };
        f.pos = b.paren + 1;
        // The link's text is tokenized after its escapes are removed; without any, that is the
        // same stretch of this text, read in place. Its places count from its own start.
        if (f.text.has_escape(i + 1, b.close)) {
          const text = unescape_brackets(raw);
          work += raw.length;
          stack.push(frame(new Text(text), 0, text.length, 0, f.depth + 1, token));
        } else {
          stack.push(frame(f.text, i + 1, b.close, i + 1, f.depth + 1, token));
        }
        continue;
      }
    }
    // No rule applies: the character is plain text.
    if (f.plain < 0) f.plain = i;
    f.pos = i + 1;
  }
}

// The token list of the server: only the members of each token, in their order.
export function tokenize_inline(src) {
  return strip(scan_inline(src ?? ""));
}

function strip(tokens) {
  return tokens.map((t) => {
    switch (t.type) {
      case "text":
        return { type: "text", text: t.text };
      case "code":
        return { type: "code", text: t.text };
      case "image":
        return { type: "image", alt: t.alt, src: t.src };
      case "link":
        return { type: "link", href: t.href, children: strip(t.children) };
      default:
        return { type: t.type, children: strip(t.children) };
    }
  });
}

// The visible text without markup; images give nothing.
export function plain_text(tokens) {
  let out = "";
  for (const t of tokens) {
    if (t.type === "text" || t.type === "code") out += t.text;
    else if (t.children) out += plain_text(t.children);
  }
  return out;
}

// The images of a text made only of images and white space (at least one), else null.
export function images_of(text) {
  const tokens = tokenize_inline(text);
  const images = [];
  for (const t of tokens) {
    if (t.type === "image") images.push({ src: t.src, alt: t.alt });
    else if (!(t.type === "text" && ONLY_SPACE.test(t.text))) return null;
  }
  return images.length ? images : null;
}

// Bracket text as the reader takes it back: backslashes doubled, brackets escaped.
export function escape_brackets(text) {
  return text.replace(/[\\[\]]/g, (c) => "\\" + c);
}

// A link or image target whose parentheses would end it early gets them percent-encoded.
export function safe_target(target) {
  let depth = 0;
  for (const c of target) {
    if (c === "(") depth++;
    else if (c === ")" && --depth < 0) break;
  }
  if (depth === 0) return target;
  return target.replace(/\(/g, "%28").replace(/\)/g, "%29");
}

// ---- The paragraph escape -----------------------------------------------------------------------
// Lines never hold LF, and every other character (U+2028 and U+2029 included) is line text, as
// on the server: hence the s flag on the expressions with a dot.
const RE_HEADING = /^(#{1,6}) +(.*)$/su;
const RE_FENCE = /^ *(`{3,})(.*)$/su;
const RE_CALLOUT_OPEN = /^ *::: *(note|warning|tip) *$/u;
const RE_CALLOUT_CLOSE = /^ *::: *$/u;
const RE_ITEM = /^( *)([-*+]|\p{Nd}+[.)]) +(.*)$/su;
const RE_ROW = /^ *\|/u;
// White space after the dashes is the same Unicode white space as everywhere else.
const RE_FRONT_FENCE = /^-{3}[\t\n\v\f\r\u001c-\u001f\u0085\p{Zs}\u2028\u2029]*$/u;

export function starts_block(line) {
  return [RE_HEADING, RE_FENCE, RE_CALLOUT_OPEN, RE_CALLOUT_CLOSE, RE_ITEM, RE_ROW].some((re) => re.test(line));
}

export function needs_escape(text) {
  const rest = text.replace(/^\\+/, "");
  return starts_block(rest) || RE_FRONT_FENCE.test(rest);
}
