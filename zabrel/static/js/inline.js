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

// Tokens with their source places: each token carries `from` and `to` (its range in src) and,
// for spans, `inner` (where its children's source starts); emphasis carries its `mark`, links
// and images their bracket text as written (`raw`). Link children are tokenized from the
// unescaped bracket text, so their places count in that text, not in src.
// Inside this many spans (strong, em, link; *** counts as two) no further span opens and their
// marks are plain text, as on the server; code spans and images still apply.
export const MAX_SPAN_DEPTH = 100;

export function scan_inline(src, depth = 0) {
  const spans_open = depth < MAX_SPAN_DEPTH;
  const out = [];
  let buffer = "";
  let buffer_from = 0;
  const flush = (at) => {
    if (buffer !== "") out.push({ type: "text", text: buffer, from: buffer_from, to: at });
    buffer = "";
  };
  const span = (token, i) => {
    flush(i);
    out.push(token);
  };
  let i = 0;
  while (i < src.length) {
    const c = src[i];
    if (buffer === "") buffer_from = i;
    if (spans_open && src.startsWith("***", i)) {
      const close = src.indexOf("***", i + 3);
      if (close >= 0) {
        const inner = src.slice(i + 3, close);
        const em = { type: "em", children: shift(scan_inline(inner, depth + 2), i + 3), mark: "*", from: i + 2, to: close + 1, inner: i + 3 };
        span({ type: "strong", children: [em], from: i, to: close + 3, inner: i + 2 }, i);
        i = close + 3;
        continue;
      }
    }
    if (spans_open && src.startsWith("**", i)) {
      const close = src.indexOf("**", i + 2);
      if (close >= 0) {
        span({ type: "strong", children: shift(scan_inline(src.slice(i + 2, close), depth + 1), i + 2), from: i, to: close + 2, inner: i + 2 }, i);
        i = close + 2;
        continue;
      }
    }
    if (spans_open && (c === "*" || c === "_")) {
      const close = find_em_close(src, i);
      if (close >= 0) {
        span({ type: "em", children: shift(scan_inline(src.slice(i + 1, close), depth + 1), i + 1), mark: c, from: i, to: close + 1, inner: i + 1 }, i);
        i = close + 1;
        continue;
      }
    }
    if (c === "`") {
      const close = src.indexOf("`", i + 1);
      if (close >= 0) {
        span({ type: "code", text: src.slice(i + 1, close), from: i, to: close + 1, inner: i + 1 }, i);
        i = close + 1;
        continue;
      }
    }
    if (c === "!" && src[i + 1] === "[") {
      const link = read_link_at(src, i + 1);
      if (link) {
        span({ type: "image", alt: link.text, src: link.target, raw: link.raw, from: i, to: link.end }, i);
        i = link.end;
        continue;
      }
    }
    if (spans_open && c === "[") {
      const link = read_link_at(src, i);
      if (link) {
        span({ type: "link", href: link.target, children: scan_inline(link.text, depth + 1), raw: link.raw, from: i, to: link.end, inner: i + 1 }, i);
        i = link.end;
        continue;
      }
    }
    buffer += c;
    i++;
  }
  flush(src.length);
  return out;
}

// Moves the places of tokens read from a slice to the places in the whole text. Link children
// keep their own places (they count in the unescaped text).
function shift(tokens, by) {
  for (const t of tokens) {
    t.from += by;
    t.to += by;
    if (t.inner !== undefined) t.inner += by;
    if (t.children && t.type !== "link") shift(t.children, by);
  }
  return tokens;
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
