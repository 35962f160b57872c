// The eight block editors: how each block type is drawn, and how a drawn block is brought up to
// date with a newer version of its block without touching the parts that did not change (the
// field being typed in keeps its caret). Every editable part carries data-key, its address
// inside the block; the editor reads and writes the model through these keys.
import { render_markup } from "./inline_dom.js";
import { id_of, item_ordered, column_count } from "./model.js";

export const CALLOUT_LABELS = { note: "Заметка", warning: "Внимание", tip: "Совет" };
const ALIGN_LABELS = [
  ["left", "По левому краю"],
  ["center", "По центру"],
  ["right", "По правому краю"],
];

let image_src = (src) => "/" + src;
export function set_figure_url(fn) {
  image_src = fn;
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("data-") || key.startsWith("aria-") || key === "role" || key === "title" || key === "placeholder" || key === "type") node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) if (child) node.appendChild(child);
  return node;
}

function button(action, label, text, extra = {}) {
  return el("button", { type: "button", class: "tool " + (extra.class ?? ""), "data-action": action, "aria-label": label, title: label, text, tabIndex: extra.tabIndex ?? 0 });
}

function rich(key, placeholder, cls = "") {
  return el("div", { class: "rt " + cls, contentEditable: "true", spellcheck: true, "data-key": key, "data-placeholder": placeholder, role: "textbox", "aria-label": placeholder });
}

function set_rich(node, markup) {
  if (node._markup !== markup) render_markup(node, markup ?? "");
}

function set_value(node, value) {
  if (node.value !== value) node.value = value;
}

// Grows a text area with its lines, so code reads as a block, not a scrolled box.
export function fit_lines(area) {
  area.rows = Math.max(1, area.value.split("\n").length);
}

// ---- The frame around every block ------------------------------------------------------------------

export function create_block(block) {
  const node = el("div", { class: "blk", "data-id": String(id_of(block)), "data-type": block.type });
  const side = el(
    "div",
    { class: "blk-side", contentEditable: "false" },
    button("add", "Добавить блок ниже (с клавиатуры: Ctrl+Enter, затем «/»)", "+", { class: "blk-add", tabIndex: -1 }),
    el("button", { type: "button", class: "tool blk-handle", draggable: true, "data-action": "handle", "aria-label": "Выделить блок; перетащите, чтобы переместить (Alt+↑/↓)", title: "Перетащите, чтобы переместить, или Alt+↑/↓", text: "⠿", tabIndex: -1 }),
  );
  const body = el("div", { class: "blk-body" });
  node.append(side, body);
  (BUILD[block.type] ?? BUILD.raw)(body, block);
  patch_block(node, block);
  return node;
}

// Brings a drawn block up to date. Returns false when the block must be drawn anew (its type
// changed).
export function patch_block(node, block) {
  if (node.dataset.type !== block.type) return false;
  const id = String(id_of(block));
  if (node.dataset.id !== id) node.dataset.id = id;
  if (node._block === block) return true;
  const body = node.querySelector(":scope > .blk-body");
  (PATCH[block.type] ?? PATCH.raw)(body, block, node);
  node._block = block;
  return true;
}

// Brings a container of blocks up to date, reusing drawn blocks by id. draw_new: how many blocks
// not drawn before are drawn now; the others get a placeholder of about their size, drawn later
// by draw_pending (a long page shows its start at once and the rest a slice at a time).
export function patch_container(container, blocks, draw_new = Infinity) {
  if (patch_in_place(container, blocks)) return;
  container._drawn = blocks;
  const drawn = new Map();
  for (const child of container.children) if (child.classList.contains("blk")) drawn.set(child.dataset.id, child);
  let at = container.firstElementChild;
  for (const block of blocks) {
    const id = String(id_of(block));
    let node = drawn.get(id);
    if (node?._pending) {
      drawn.delete(id);
      if (node.dataset.type === block.type) node._pending = block;
      else {
        const fresh = placeholder(block);
        node.replaceWith(fresh);
        if (at === node) at = fresh;
        node = fresh;
      }
    } else if (node) {
      drawn.delete(id);
      if (!patch_block(node, block)) {
        const fresh = create_block(block);
        node.replaceWith(fresh);
        if (at === node) at = fresh;
        node = fresh;
      }
    } else if (draw_new > 0) {
      node = create_block(block);
      draw_new--;
    } else node = placeholder(block);
    if (node !== at) container.insertBefore(node, at);
    else at = at.nextElementSibling;
  }
  for (const node of drawn.values()) node.remove();
}

// The common change while typing: the same blocks in the same places, one or two of them new
// versions of themselves. Those are brought up to date where they stand; false when the change
// is of another kind (blocks added, removed, moved or of another type).
function patch_in_place(container, blocks) {
  const before = container._drawn;
  if (!before || before.length !== blocks.length || container.children.length !== blocks.length) return false;
  const changed = [];
  for (let i = 0; i < blocks.length; i++) {
    if (blocks[i] === before[i]) continue;
    if (id_of(blocks[i]) !== id_of(before[i]) || blocks[i].type !== before[i].type) return false;
    changed.push(i);
  }
  for (const i of changed) {
    const node = container.children[i];
    if (node._pending) node._pending = blocks[i];
    else patch_block(node, blocks[i]);
  }
  container._drawn = blocks;
  return true;
}

// The stand-in of a block not drawn yet: about as high as the block will be.
function placeholder(block) {
  const node = el("div", { class: "blk pending", "data-id": String(id_of(block)), "data-type": block.type });
  node._pending = block;
  node.style.setProperty("--lines", String(estimated_lines(block)));
  return node;
}

function estimated_lines(block) {
  const text = (t) => Math.max(1, Math.ceil(String(t ?? "").length / 90));
  switch (block.type) {
    case "list":
      return (block.items ?? []).reduce((n, item) => n + text(item.text), 0) + 0.4;
    case "table":
      return ((block.rows ?? []).length + 1) * 1.45;
    case "code":
    case "raw":
      return String(block.text ?? "").split("\n").length + 1.4;
    case "figure":
      return 10;
    case "callout":
      return (block.blocks ?? []).length + 1.5;
    case "heading":
      return 1.6;
    default:
      return text(block.text);
  }
}

// Draws placeholders of a container in order until the time given runs out (a time of the
// performance clock); true when some are left.
export function draw_pending(container, until = Infinity) {
  for (const node of container.querySelectorAll(":scope > .blk.pending")) {
    if (performance.now() >= until) return true;
    node.replaceWith(create_block(node._pending));
  }
  return false;
}

// Draws one block that is still a placeholder; the drawn block, or null.
export function draw_now(node) {
  if (!node?._pending) return null;
  const fresh = create_block(node._pending);
  node.replaceWith(fresh);
  return fresh;
}

// ---- Per type ------------------------------------------------------------------------------------------

const BUILD = {
  paragraph(body) {
    body.append(rich("text", "Текст; «/» — выбрать вид блока", "para"));
  },
  heading(body) {
    body.append(el("div", { class: "heading-row" }, rich("text", "Заголовок", "head"), button("level", "Уровень заголовка: второй или третий", "H2", { class: "level" })));
  },
  list(body) {
    body.append(el("div", { class: "block-bar" }, button("list-kind", "Сменить вид списка", "")), el("div", { class: "items" }));
  },
  table(body) {
    body.append(
      el("div", { class: "block-bar" }, button("row-add", "Добавить строку в конец", "+ строка"), button("col-add", "Добавить столбец справа", "+ столбец")),
      el("div", { class: "table-wrap" }, el("table", { class: "grid" }, el("thead"), el("tbody"))),
    );
  },
  code(body) {
    body.append(
      el("div", { class: "block-bar" }, el("input", { class: "code-lang fld", "data-key": "lang", placeholder: "язык, например bash", "aria-label": "Язык кода", spellcheck: false })),
      el("textarea", { class: "code-text fld", "data-key": "code", spellcheck: false, "aria-label": "Код", placeholder: "Код" }),
    );
  },
  callout(body) {
    const kinds = el("select", { class: "callout-kind", "data-action": "callout-kind", "aria-label": "Вид выноски" });
    for (const [value, label] of Object.entries(CALLOUT_LABELS)) kinds.append(el("option", { value, text: label }));
    body.append(el("div", { class: "callout-bar" }, kinds, button("inner-add", "Добавить блок в выноску", "+ блок в выноску", { class: "inner-add" })), el("div", { class: "blocks inner" }));
  },
  figure(body) {
    body.append(el("div", { class: "fig-row" }), button("fig-add", "Добавить картинку", "+ картинка", { class: "fig-add" }));
  },
  raw(body) {
    body.append(
      el("p", {
        class: "raw-note",
        text: "Этот кусок страницы не удалось разобрать — например, в нём не закрыт блок кода или выноска. Он сохранится как есть. Править его можно только чтобы починить: скажем, дописать закрывающую строку ``` или :::.",
      }),
      el("textarea", { class: "raw-text fld", "data-key": "raw", spellcheck: false, "aria-label": "Неразобранный текст" }),
    );
  },
};

const PATCH = {
  paragraph(body, block) {
    set_rich(body.querySelector(".rt"), block.text);
  },
  heading(body, block) {
    const level = Number(block.level) >= 3 ? 3 : 2;
    const field = body.querySelector(".rt");
    field.classList.toggle("h3", level === 3);
    field.classList.toggle("h2", level !== 3);
    body.querySelector(".level").textContent = "H" + level;
    set_rich(field, block.text);
  },
  list(body, block) {
    body.querySelector('[data-action="list-kind"]').textContent = block.ordered ? "1. Нумерованный" : "• Маркированный";
    patch_items(body.querySelector(".items"), block);
  },
  table(body, block) {
    patch_table(body.querySelector("table"), block);
  },
  code(body, block) {
    set_value(body.querySelector(".code-lang"), block.lang ?? "");
    const area = body.querySelector(".code-text");
    set_value(area, block.text ?? "");
    fit_lines(area);
  },
  callout(body, block) {
    body.parentNode.dataset.kind = block.kind;
    set_value(body.querySelector(".callout-kind"), block.kind);
    const inner = body.querySelector(".inner");
    patch_container(inner, Array.isArray(block.blocks) ? block.blocks : []);
  },
  figure(body, block) {
    patch_figure(body.querySelector(".fig-row"), block);
  },
  raw(body, block) {
    const area = body.querySelector(".raw-text");
    set_value(area, typeof block.text === "string" ? block.text : JSON.stringify(block.text ?? ""));
    fit_lines(area);
  },
};

// A list's items: each top-level item's row holds its line, then the rows of its sub-items, then
// its own blocks, which is where the page file and the site put them.
function patch_items(holder, list) {
  const drawn = new Map();
  for (const row of holder.querySelectorAll(".item")) if (row.closest(".items") === holder) drawn.set(row.dataset.item, row);
  const counters = [0, 0];
  const kinds = [null, null];
  let at = holder.firstElementChild;
  let parent = null;
  let sub_at = null;
  list.items.forEach((item, k) => {
    const id = String(id_of(item));
    let row = drawn.get(id);
    if (row) drawn.delete(id);
    else row = create_item();
    const level = item.level === 1 && k > 0 ? 1 : 0;
    const ordered = item_ordered(list, item);
    if (level === 0) {
      counters[1] = 0;
      kinds[1] = null;
    }
    if (kinds[level] !== ordered) {
      counters[level] = 0;
      kinds[level] = ordered;
    }
    if (ordered) counters[level]++;
    row.dataset.item = id;
    row.dataset.level = String(level);
    const marker = row.querySelector(":scope > .item-line > .marker");
    marker.textContent = ordered ? counters[level] + "." : level ? "◦" : "•";
    set_rich(row.querySelector(":scope > .item-line > .rt"), item.text);
    patch_container(row.querySelector(":scope > .item-blocks"), Array.isArray(item.blocks) ? item.blocks : []);
    if (level === 0) {
      at = put(holder, row, at);
      parent = row.querySelector(":scope > .subitems");
      sub_at = parent.firstElementChild;
    } else sub_at = put(parent, row, sub_at);
  });
  for (const row of drawn.values()) row.remove();
}

// Puts a row at a place of a container (before the row at, which may have moved elsewhere in
// the meantime); returns the place after it.
function put(container, row, at) {
  if (at && at.parentNode !== container) at = null;
  if (row === at) return at.nextElementSibling;
  container.insertBefore(row, at);
  return at;
}

function create_item() {
  const row = el("div", { class: "item" });
  const line = el(
    "div",
    { class: "item-line" },
    button("item-kind", "Сменить вид пункта: номер или маркер (Ctrl+Shift+7 — номер, Ctrl+Shift+8 — маркер)", "", { class: "marker", tabIndex: -1 }),
    rich("item", "Пункт списка"),
    button("item-add", "Добавить блок внутрь пункта (Ctrl+Enter)", "⊕", { class: "item-add", tabIndex: -1 }),
  );
  line.querySelector(".rt").dataset.key = "item";
  row.append(line, el("div", { class: "subitems" }), el("div", { class: "blocks inner item-blocks" }));
  return row;
}

function patch_table(table, block) {
  const columns = column_count(block);
  const head = block.head ?? [];
  const rows = block.rows ?? [];
  const align = Array.isArray(block.align) ? block.align : [];
  const thead = table.tHead;
  const tbody = table.tBodies[0];
  // Tools row: alignment and removal per column.
  let tools = thead.rows[0];
  if (!tools) tools = thead.insertRow();
  tools.className = "col-tools";
  sync_cells(tools, columns + 1, (cell, c) => {
    if (c === columns) {
      cell.className = "row-tool";
      cell.replaceChildren();
      delete cell.dataset.col;
      return;
    }
    cell.className = "";
    if (!cell.firstChild) {
      const group = el("span", { class: "align-group", role: "group", "aria-label": "Выравнивание столбца" });
      for (const [value, label] of ALIGN_LABELS) {
        const choice = button("align", label + " (нажмите ещё раз, чтобы убрать)", "", { class: "align" });
        choice.dataset.value = value;
        choice.append(align_icon(value));
        group.append(choice);
      }
      cell.append(el("div", { class: "col-box" }, group, button("col-remove", "Удалить столбец", "×", { class: "col-remove" }), button("col-insert", "Вставить столбец правее", "+", { class: "col-insert" })));
    }
    cell.dataset.col = String(c);
    for (const choice of cell.querySelectorAll("button.align")) choice.setAttribute("aria-pressed", String((align[c] ?? "") === choice.dataset.value));
  });
  let headRow = thead.rows[1];
  if (!headRow) headRow = thead.insertRow();
  headRow.className = "head";
  fill_row(headRow, -1, head, columns, align, "th");
  while (tbody.rows.length > rows.length) tbody.deleteRow(-1);
  rows.forEach((row, r) => {
    const tr = tbody.rows[r] ?? tbody.insertRow();
    fill_row(tr, r, row, columns, align, "td");
  });
}

// Three lines of text set to one side, as alignment is usually drawn.
function align_icon(value) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("aria-hidden", "true");
  const widths = [12, 8, 10];
  widths.forEach((w, i) => {
    const x = value === "left" ? 2 : value === "right" ? 14 - w : 8 - w / 2;
    const line = document.createElementNS(ns, "rect");
    for (const [k, v] of Object.entries({ x, y: 3 + i * 4, width: w, height: 1.6, rx: 0.8, fill: "currentColor" })) line.setAttribute(k, String(v));
    svg.append(line);
  });
  return svg;
}

function sync_cells(tr, count, each, tag = "td") {
  while (tr.cells.length > count) tr.deleteCell(-1);
  while (tr.cells.length < count) tr.appendChild(document.createElement(tag));
  [...tr.cells].forEach((cell, c) => each(cell, c));
}

function fill_row(tr, r, cells, columns, align, tag) {
  sync_cells(
    tr,
    columns + 1,
    (cell, c) => {
      // A cell changes its part when columns come or go: what it held for the other part goes.
      if ((c === columns) !== cell.classList.contains("row-tool")) {
        cell.replaceChildren();
        cell.className = c === columns ? "row-tool" : "";
        delete cell.dataset.row;
      }
      if (c === columns) {
        if (r >= 0 && !cell.firstChild) cell.append(el("div", { class: "row-box" }, button("row-remove", "Удалить строку", "×"), button("row-insert", "Вставить строку ниже", "+")));
        cell.dataset.row = String(r);
        return;
      }
      let field = cell.querySelector(".rt");
      if (!field) {
        field = rich("", r < 0 ? "Заголовок столбца" : "Ячейка", "cell");
        cell.append(field);
      }
      field.dataset.key = `cell:${r}:${c}`;
      cell.style.textAlign = align[c] || "";
      cell.classList.toggle("missing", c >= cells.length);
      const value = cells[c];
      set_rich(field, value === undefined || value === null ? "" : String(value));
    },
    tag,
  );
}

function patch_figure(row, block) {
  const images = Array.isArray(block.images) ? block.images : [];
  while (row.children.length > images.length) row.lastElementChild.remove();
  images.forEach((image, i) => {
    let card = row.children[i];
    if (!card) {
      card = el(
        "figure",
        { class: "fig-img" },
        el("img", { alt: "" }),
        el("input", { class: "fig-alt fld", placeholder: "Описание картинки", "aria-label": "Описание картинки" }),
        el("div", { class: "fig-tools" }, button("fig-left", "Сдвинуть картинку левее", "←"), button("fig-right", "Сдвинуть картинку правее", "→"), button("fig-remove", "Убрать картинку", "×")),
      );
      row.append(card);
    }
    card.dataset.index = String(i);
    const img = card.querySelector("img");
    const src = image_src(String(image.src ?? ""));
    if (img.getAttribute("src") !== src) img.setAttribute("src", src);
    img.alt = image.alt ?? "";
    const alt = card.querySelector(".fig-alt");
    alt.dataset.key = `alt:${i}`;
    set_value(alt, image.alt ?? "");
  });
}
