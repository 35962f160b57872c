// The editor's screens above the page: the start screen, documents, project settings, the image
// library and the icon manager. One screen at a time takes the place of the page area; closing it
// shows the page again. Screens build their content with el(), which sets text, never HTML.

let current = null;

// An element: el("div", {class: "x", title: "…", onclick: f}, child, "text", …).
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key === "dataset") Object.assign(node.dataset, value);
    // Styles go through the object model: the page's content policy allows no style attributes.
    else if (key === "style") Object.assign(node.style, value);
    else if (value === true) node.setAttribute(key, "");
    else node.setAttribute(key, value);
  }
  for (const child of children.flat()) if (child !== null && child !== undefined && child !== false) node.append(child);
  return node;
}

export function button(text, action, cls = "tool", props = {}) {
  return el("button", { type: "button", class: cls, onclick: action, ...props }, text);
}

// Shows a screen: name (for tests and styles), title, and build(body) that fills its body and may
// return a function called when the screen closes. Closing runs on "Закрыть" and Escape.
export function open_screen(name, title, build, { closable = true } = {}) {
  close_screen();
  const area = document.getElementById("screen");
  const body = el("div", { class: "screen-body" });
  const head = el("div", { class: "screen-head" }, el("h1", { text: title }));
  if (closable) head.append(button("Закрыть", () => close_screen(), "tool screen-close", { "aria-label": "Закрыть экран" }));
  area.replaceChildren(head, body);
  area.dataset.screen = name;
  area.hidden = false;
  document.querySelector(".app")?.classList.add("screen-open");
  current = { name, closable, done: null };
  current.done = build(body) ?? null;
  return body;
}

export function close_screen() {
  if (!current) return;
  const { done } = current;
  current = null;
  const area = document.getElementById("screen");
  area.hidden = true;
  area.replaceChildren();
  delete area.dataset.screen;
  document.querySelector(".app")?.classList.remove("screen-open");
  if (typeof done === "function") done();
}

export function screen_open(name = null) {
  return !!current && (name === null || current.name === name);
}

document.addEventListener("keydown", (e) => {
  if (e.key !== "Escape" || !current?.closable || e.defaultPrevented || document.querySelector("dialog[open]")) return;
  close_screen();
});

// "3 страницы", "5 страниц": the Russian plural of a counted word (one, few, many).
export function plural(n, one, few, many) {
  const tens = n % 100, units = n % 10;
  if (tens >= 11 && tens <= 14) return `${n} ${many}`;
  if (units === 1) return `${n} ${one}`;
  if (units >= 2 && units <= 4) return `${n} ${few}`;
  return `${n} ${many}`;
}

// "12 КБ", "3,4 МБ".
export function size_text(bytes) {
  if (bytes < 1024) return `${bytes} Б`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} КБ`;
  return `${(bytes / 1024 / 1024).toFixed(1).replace(".", ",")} МБ`;
}
