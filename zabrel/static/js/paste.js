// Pasted text and HTML become blocks of the model, never foreign HTML in the page. HTML from
// Word (class="MsoNormal", inline styles, <o:p>, list paragraphs with mso-list) and from web
// pages gives paragraphs, headings, lists, tables, code, bold, italic, inline code and links;
// everything else is dropped or kept as its text. Plain text splits into paragraphs at empty
// lines. Blocks also go out to the clipboard as text and simple HTML.
import { new_block } from "./model.js";
import { tokenize_inline, plain_text } from "./inline.js";

// The page's own blocks on the clipboard, as JSON: pasted back exactly as they were copied.
export const BLOCKS_MIME = "application/x-zabrel-blocks";

const SKIP = new Set(["SCRIPT", "STYLE", "META", "LINK", "TITLE", "HEAD", "XML", "TEMPLATE", "NOSCRIPT", "IFRAME", "OBJECT", "SVG", "BUTTON", "SELECT", "INPUT", "TEXTAREA"]);
const BLOCK_TAGS = new Set(["P", "DIV", "SECTION", "ARTICLE", "MAIN", "HEADER", "FOOTER", "ASIDE", "NAV", "H1", "H2", "H3", "H4", "H5", "H6", "UL", "OL", "LI", "TABLE", "PRE", "BLOCKQUOTE", "FIGURE", "DL", "DT", "DD", "HR", "BODY", "FORM", "CENTER", "ADDRESS"]);

export function clean_text(text) {
  const blocks = [];
  for (const part of (text ?? "").replace(/\r\n?/g, "\n").split(/\n[ \t]*\n/)) {
    const line = part.split("\n").map((l) => l.trim()).filter(Boolean).join(" ");
    if (line) blocks.push(new_block("paragraph", { text: line }));
  }
  return blocks;
}

export function clean_html(html) {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const blocks = [];
  read_blocks(doc.body, blocks);
  return group_word_lists(blocks).filter((b) => !(b.type === "paragraph" && b.text === ""));
}

function read_blocks(parent, out) {
  let loose = [];
  const flush = () => {
    const text = inline_of(loose);
    if (text) out.push(new_block("paragraph", { text }));
    loose = [];
  };
  for (const node of parent.childNodes) {
    if (node.nodeType === Node.ELEMENT_NODE && SKIP.has(node.tagName)) continue;
    if (node.nodeType === Node.ELEMENT_NODE && node.tagName.includes(":")) {
      // Office namespaces (<o:p>, <w:...>): their text only.
      loose.push(node);
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE || !BLOCK_TAGS.has(node.tagName)) {
      loose.push(node);
      continue;
    }
    flush();
    read_block(node, out);
  }
  flush();
}

function read_block(node, out) {
  const tag = node.tagName;
  if (/^H[1-6]$/.test(tag)) {
    const text = inline_of(node.childNodes);
    if (text) out.push(new_block("heading", { level: tag <= "H2" ? 2 : 3, text }));
    return;
  }
  if (tag === "P" || tag === "DT" || tag === "DD") {
    const list = word_list_item(node);
    if (list) return out.push(list);
    const heading = word_heading(node);
    const text = inline_of(node.childNodes);
    if (!text) return;
    out.push(heading ? new_block("heading", { level: heading, text }) : new_block("paragraph", { text }));
    return;
  }
  if (tag === "UL" || tag === "OL") return out.push(read_list(node));
  if (tag === "TABLE") {
    const table = read_table(node);
    if (table) out.push(table);
    return;
  }
  if (tag === "PRE") return out.push(new_block("code", { text: node.textContent.replace(/\r\n?/g, "\n").replace(/\n$/, "") }));
  if (tag === "BLOCKQUOTE") {
    const inner = [];
    read_blocks(node, inner);
    if (inner.length) out.push({ type: "callout", kind: "note", blocks: inner });
    return;
  }
  if (tag === "HR") return;
  if (tag === "LI") return out.push(read_list_items([node], false));
  read_blocks(node, out);
}

function read_list(node) {
  return read_list_items([...node.children].filter((c) => c.tagName === "LI"), node.tagName === "OL");
}

function read_list_items(lis, ordered) {
  const items = [];
  for (const li of lis) {
    const own = [...li.childNodes].filter((c) => !(c.nodeType === Node.ELEMENT_NODE && (c.tagName === "UL" || c.tagName === "OL")));
    items.push({ text: inline_of(own), level: 0 });
    for (const sub of li.children) {
      if (sub.tagName !== "UL" && sub.tagName !== "OL") continue;
      for (const inner of sub.querySelectorAll("li")) {
        const text = inline_of([...inner.childNodes].filter((c) => !(c.nodeType === Node.ELEMENT_NODE && (c.tagName === "UL" || c.tagName === "OL"))));
        const item = { text, level: 1 };
        if ((sub.tagName === "OL") !== ordered) item.ordered = sub.tagName === "OL";
        items.push(item);
      }
    }
  }
  return { type: "list", ordered, items: items.length ? items : [{ text: "", level: 0 }] };
}

function read_table(node) {
  const rows = [...node.querySelectorAll("tr")].filter((tr) => tr.closest("table") === node);
  if (!rows.length) return null;
  const cells = (tr) => [...tr.children].filter((c) => c.tagName === "TD" || c.tagName === "TH").map((c) => inline_of(c.childNodes));
  const [head, ...body] = rows.map(cells);
  // A head is bold anyway: bold that covers a whole head cell (as Word writes it) goes.
  return { type: "table", head: head.length ? head.map(unbolded) : [""], rows: body };
}

function unbolded(cell) {
  const tokens = tokenize_inline(cell);
  if (tokens.length !== 1 || tokens[0].type !== "strong") return cell;
  return cell.slice(2, -2);
}

// Word writes a heading as a paragraph of class MsoHeading1 (or MsoTitle) when no <h1> is used.
function word_heading(p) {
  const cls = p.className || "";
  if (/MsoTitle|MsoHeading1|MsoHeading2/i.test(cls)) return 2;
  if (/MsoHeading[3-9]|MsoSubtitle/i.test(cls)) return 3;
  return 0;
}

// Word writes list items as paragraphs whose style holds "mso-list: l0 level1 lfo1", with the
// marker in a span styled "mso-list: Ignore"; some copies lose that style and keep the marker as
// plain text at the start (·, o and § are the bullets of its Symbol, Courier and Wingdings fonts).
const MARKER = /^[\s\u00a0]*([·o§•▪■◦‣\-–—*]|\d{1,3}[.)]|[a-zа-я][.)])[\s\u00a0]+/i;

function word_list_item(p) {
  const style = p.getAttribute("style") ?? "";
  if (!/mso-list\s*:\s*l\d+/i.test(style) && !/MsoListParagraph/i.test(p.className || "")) return null;
  const level = Number(/level(\d+)/i.exec(style)?.[1] ?? 1) > 1 ? 1 : 0;
  const ignored = [...p.querySelectorAll("span")].filter((s) => /mso-list\s*:\s*ignore/i.test(s.getAttribute("style") ?? ""));
  let marker = ignored.map((s) => s.textContent).join("").trim();
  for (const s of ignored) s.remove();
  if (!ignored.length) {
    const found = MARKER.exec(p.textContent);
    if (found) {
      marker = found[1];
      drop_leading(p, found[0].length);
    }
  }
  const ordered = /^[0-9a-zа-я]{1,3}[.)]$/i.test(marker);
  const list = /mso-list\s*:\s*(l\d+)/i.exec(style)?.[1] ?? "";
  return { type: "__word_item", ordered, list, item: { text: inline_of(p.childNodes), level } };
}

// Removes the first count characters of an element's text, wherever they stand.
function drop_leading(el, count) {
  const walker = el.ownerDocument.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node && count > 0; node = walker.nextNode()) {
    const cut = Math.min(count, node.data.length);
    node.deleteData(0, cut);
    count -= cut;
  }
}

function group_word_lists(blocks) {
  const out = [];
  for (const b of blocks) {
    if (b.type !== "__word_item") {
      out.push(b);
      continue;
    }
    const last = out[out.length - 1];
    // The items of one Word list follow one another; another list's start a list of their own.
    if (last && last.type === "list" && last.__word === b.list) {
      const item = { ...b.item };
      if (b.ordered !== last.ordered) item.ordered = b.ordered;
      last.items.push(item);
    } else {
      const list = { type: "list", ordered: b.ordered, items: [{ ...b.item, level: 0 }] };
      Object.defineProperty(list, "__word", { value: b.list, enumerable: false });
      out.push(list);
    }
  }
  return out;
}

// ---- Inline content -------------------------------------------------------------------------------

// The inline markup of a run of nodes, white space folded as a browser shows it.
function inline_of(nodes) {
  let out = "";
  for (const node of nodes) out += inline_node(node);
  return out.replace(/[\s\u00a0]+/g, " ").trim();
}

function inline_node(node) {
  if (node.nodeType === Node.TEXT_NODE) return node.data;
  if (node.nodeType !== Node.ELEMENT_NODE || SKIP.has(node.tagName)) return "";
  const tag = node.tagName;
  if (tag === "BR") return " ";
  if (tag === "IMG") return "";
  const style = (node.getAttribute("style") ?? "").toLowerCase();
  if (/mso-list\s*:\s*ignore/.test(style) || /display\s*:\s*none/.test(style)) return "";
  let inner = "";
  for (const child of node.childNodes) inner += inline_node(child);
  if (tag === "CODE" || tag === "KBD" || tag === "TT" || tag === "SAMP") {
    const text = inner.replace(/[\s\u00a0]+/g, " ");
    return text.trim() && !text.includes("`") ? wrap(text, "`", "`") : text;
  }
  if (tag === "A" && node.getAttribute("href") && !node.getAttribute("href").startsWith("#")) {
    const text = inner.replace(/[\s\u00a0]+/g, " ");
    if (!text.trim()) return text;
    const href = node.getAttribute("href").trim().replace(/[()\s]/g, (c) => ({ "(": "%28", ")": "%29" })[c] ?? "%20");
    return wrap(text.replace(/[\\[\]]/g, (c) => "\\" + c), "[", "](" + href + ")");
  }
  const bold = tag === "B" || tag === "STRONG" || /font-weight\s*:\s*(bold|[6-9]00)/.test(style);
  const italic = tag === "I" || tag === "EM" || /font-style\s*:\s*italic/.test(style);
  if (bold && italic) return wrap(inner, "***", "***");
  if (bold) return wrap(inner, "**", "**");
  if (italic) return wrap(inner, "*", "*");
  if (BLOCK_TAGS.has(tag)) return " " + inner + " ";
  return inner;
}

// Marks around text, with the white space at its ends moved outside (emphasis cannot start or
// end with a space).
function wrap(text, open, close) {
  const m = /^([\s\u00a0]*)([\s\S]*?)([\s\u00a0]*)$/.exec(text);
  if (!m[2]) return text;
  return m[1] + open + m[2] + close + m[3];
}

// ---- Out to the clipboard ---------------------------------------------------------------------------

export function blocks_to_text(blocks) {
  const lines = [];
  for (const b of blocks) {
    switch (b.type) {
      case "paragraph":
      case "heading":
        lines.push(plain(b.text));
        break;
      case "list":
        for (const item of b.items ?? []) lines.push((item.level === 1 ? "    " : "") + "• " + plain(item.text));
        break;
      case "table":
        for (const row of [b.head ?? [], ...(b.rows ?? [])]) lines.push(row.map((c) => plain(String(c ?? ""))).join("\t"));
        break;
      case "callout":
        lines.push(blocks_to_text(b.blocks ?? []));
        break;
      case "figure":
        lines.push((b.images ?? []).map((i) => i.alt).join(" "));
        break;
      default:
        lines.push(String(b.text ?? ""));
    }
  }
  return lines.join("\n\n");
}

function plain(markup) {
  return plain_text(tokenize_inline(markup ?? ""));
}

export function blocks_to_html(blocks) {
  const esc = (s) => String(s ?? "").replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
  const inline = (markup) => tokens_html(tokenize_inline(markup ?? ""), esc);
  return blocks
    .map((b) => {
      switch (b.type) {
        case "paragraph":
          return `<p>${inline(b.text)}</p>`;
        case "heading":
          return `<h${Number(b.level) >= 3 ? 3 : 2}>${inline(b.text)}</h${Number(b.level) >= 3 ? 3 : 2}>`;
        case "list": {
          const tag = b.ordered ? "ol" : "ul";
          return `<${tag}>${(b.items ?? []).map((i) => `<li>${inline(i.text)}</li>`).join("")}</${tag}>`;
        }
        case "table":
          return `<table>${[b.head ?? [], ...(b.rows ?? [])].map((row) => `<tr>${row.map((c) => `<td>${inline(String(c ?? ""))}</td>`).join("")}</tr>`).join("")}</table>`;
        case "code":
        case "raw":
          return `<pre>${esc(b.text)}</pre>`;
        case "callout":
          return `<blockquote>${blocks_to_html(b.blocks ?? [])}</blockquote>`;
        default:
          return "";
      }
    })
    .join("");
}

function tokens_html(tokens, esc) {
  return tokens
    .map((t) => {
      switch (t.type) {
        case "text":
          return esc(t.text);
        case "strong":
          return `<strong>${tokens_html(t.children, esc)}</strong>`;
        case "em":
          return `<em>${tokens_html(t.children, esc)}</em>`;
        case "code":
          return `<code>${esc(t.text)}</code>`;
        case "link":
          return `<a href="${esc(t.href)}">${tokens_html(t.children, esc)}</a>`;
        default:
          return "";
      }
    })
    .join("");
}
