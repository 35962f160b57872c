// The start screen, shown when this window has no project: the recent projects as cards, a new
// project (product, first document, theme, folder), and opening a folder by its path. The native
// folder picker is offered where the program runs in its own window.
import { el, button, open_screen, plural } from "./screens.js";
import { notify_error } from "./messages.js";

// hooks.entered(path): the project at path is open now and this window should show it.
export function show_start(api, app, hooks) {
  open_screen("start", "Zabrel — документация продукта", (body) => {
    body.append(
      el("p", { class: "screen-lead", text: "Откройте проект, с которым работали, или создайте новый: один проект — один продукт со всеми его документами." }),
      recent_cards(api, app, hooks),
      el("div", { class: "start-columns" }, create_form(api, app, hooks), open_form(api, app, hooks)),
    );
  }, { closable: !!app?.project });
}

async function enter(api, hooks, request) {
  try {
    const opened = await request();
    await hooks.entered(opened.path);
  } catch (error) {
    notify_error(error);
  }
}

function recent_cards(api, app, hooks) {
  const recent = app?.recent ?? [];
  const section = el("section", { class: "start-recent", "aria-label": "Недавние проекты" }, el("h2", { text: "Недавние проекты" }));
  if (!recent.length) {
    section.append(el("p", { class: "muted", text: "Здесь появятся проекты, которые вы откроете или создадите." }));
    return section;
  }
  const grid = el("div", { class: "cards" });
  for (const card of recent) {
    const cover = app.covers?.project ? el("img", { src: app.covers.project, alt: "" }) : null;
    const facts = [plural(card.documents, "документ", "документа", "документов"), plural(card.pages, "страница", "страницы", "страниц")].join(" · ");
    grid.append(
      el(
        "button",
        { type: "button", class: "card project-card" + (card.current ? " current" : ""), dataset: { path: card.path },
          onclick: () => enter(api, hooks, () => api.post("/api/project/open", { path: card.path })) },
        cover && el("div", { class: "card-cover" }, cover),
        el("span", { class: "card-title", text: card.title || card.name }),
        el("span", { class: "card-path", text: card.path }),
        el("span", { class: "card-facts", text: facts }),
        card.unpublished ? el("span", { class: "badge warn", text: "Есть неопубликованные изменения" }) : null,
      ),
    );
  }
  section.append(grid);
  return section;
}

function create_form(api, app, hooks) {
  const product = el("input", { name: "product", required: true, placeholder: "Например, Касса Онлайн", autocomplete: "off" });
  const first = el("input", { name: "document", value: "Руководство пользователя" });
  const theme = el("select", { name: "theme" });
  for (const card of app?.themes ?? []) theme.append(el("option", { value: card.id, text: card.title }));
  theme.value = (app?.themes ?? []).some((t) => t.id === "default") ? "default" : theme.value;
  const folder = el("input", { name: "path", placeholder: app?.projectsHome ?? "" });
  let folder_edited = false;
  folder.addEventListener("input", () => (folder_edited = folder.value.trim() !== ""));
  let asked = 0;
  // The folder follows the product's name until the writer types one of their own.
  product.addEventListener("input", async () => {
    if (folder_edited) return;
    const mine = ++asked;
    try {
      const { path } = await api.get("/api/project/suggest", { product: product.value });
      if (mine === asked && !folder_edited) folder.value = path;
    } catch {
      // The suggestion is a convenience; the server proposes one again when the field is empty.
    }
  });
  const form = el(
    "form",
    { class: "start-create", "aria-label": "Новый проект" },
    el("h2", { text: "Создать проект" }),
    field("Продукт или заказчик", product),
    field("Первый документ", first),
    field("Тема сайта", theme),
    field("Папка проекта", folder, "Предлагается по названию продукта; можно указать свою. Полный путь, можно начать с ~"),
    el("div", { class: "form-buttons" }, el("button", { type: "submit", class: "primary", text: "Создать проект" })),
  );
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    enter(api, hooks, () =>
      api.post("/api/project/create", { product: product.value, document: first.value, theme: theme.value, path: folder.value }),
    );
  });
  return form;
}

function open_form(api, app, hooks) {
  const path = el("input", { name: "open-path", placeholder: "~/Документы/Касса", autocomplete: "off" });
  const form = el(
    "form",
    { class: "start-open", "aria-label": "Открыть папку" },
    el("h2", { text: "Открыть папку" }),
    field("Папка проекта", path, "Вставьте путь к папке, в которой лежит zabrel.yaml"),
  );
  const buttons = el("div", { class: "form-buttons" });
  if (app?.desktop) {
    buttons.append(
      button("Выбрать…", async () => {
        try {
          const chosen = await api.post("/api/dialog/folder", { start: path.value });
          if (chosen.path) path.value = chosen.path;
        } catch (error) {
          notify_error(error);
        }
      }),
    );
  }
  buttons.append(el("button", { type: "submit", class: "primary", text: "Открыть" }));
  form.append(buttons);
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    if (!path.value.trim()) return path.focus();
    enter(api, hooks, () => api.post("/api/project/open", { path: path.value.trim() }));
  });
  return form;
}

export function field(caption, input, hint = "") {
  return el("label", { class: "field" }, el("span", { text: caption }), input, hint ? el("small", { text: hint }) : null);
}
