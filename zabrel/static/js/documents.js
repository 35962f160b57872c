// The documents of the project as cards: cover, title, version, pages, changes since the last
// publication; creating, renaming and deleting (a document goes to the project's trash, and the
// writer is told where it lies).
import { el, button, open_screen, plural } from "./screens.js";
import { ask, notify, notify_error } from "./messages.js";

// hooks: reload() → Promise<app state> after a change; open_document(id); other_project().
export function show_documents(api, app, hooks) {
  open_screen("documents", "Документы проекта", (body) => draw(body, api, app, hooks));
}

function cover_src(api, app, document) {
  const cover = (document.cover ?? "").trim();
  if (/^img\/[^/]+$/.test(cover)) return api.image_url(cover);
  return app.covers?.document ?? null;
}

function draw(body, api, app, hooks) {
  const documents = app.project?.documents ?? [];
  const grid = el("div", { class: "cards" });
  for (const document of documents) {
    const src = cover_src(api, app, document);
    const facts = [document.version ? `версия ${document.version}` : "", plural(document.pages, "страница", "страницы", "страниц")].filter(Boolean).join(" · ");
    const changed = document.unpublished
      ? el("span", { class: "badge warn", text: !document.published ? "Ещё не опубликован" : document.changed < 0 ? "Изменён после публикации" : `Изменено после публикации: ${plural(document.changed, "страница", "страницы", "страниц")}` })
      : el("span", { class: "badge ok", text: "Опубликован без изменений" });
    grid.append(
      el(
        "article",
        { class: "card document-card" + (document.id === api.document ? " current" : ""), dataset: { id: document.id } },
        src ? el("div", { class: "card-cover" }, el("img", { src, alt: "" })) : null,
        el("h3", { class: "card-title", text: document.title }),
        el("span", { class: "card-facts", text: facts }),
        changed,
        el(
          "div",
          { class: "card-actions" },
          button("Открыть", () => hooks.open_document(document.id), "primary"),
          button("Переименовать", () => rename(api, document, body, hooks)),
          button("Удалить", () => remove(api, document, body, hooks), "tool danger-text"),
        ),
      ),
    );
  }
  body.replaceChildren(
    el("div", { class: "screen-actions" }, button("Новый документ", () => create(api, body, hooks), "primary"), button("Другой проект…", () => hooks.other_project())),
    grid,
  );
}

async function redraw(body, api, hooks) {
  const app = await hooks.reload();
  if (app) draw(body, api, app, hooks);
}

async function create(api, body, hooks) {
  const values = await ask({ title: "Новый документ", fields: [{ name: "title", label: "Название", placeholder: "Руководство администратора" }], ok: "Создать" });
  if (!values) return;
  try {
    const made = await api.post("/api/document/create", { title: values.title });
    notify(`Документ «${made.document.title}» создан`, "ok");
    await redraw(body, api, hooks);
  } catch (error) {
    notify_error(error);
  }
}

async function rename(api, document, body, hooks) {
  const values = await ask({ title: "Переименовать документ", text: "Адрес сайта и папка документа останутся прежними.", fields: [{ name: "title", label: "Название", value: document.title }], ok: "Сохранить" });
  if (!values) return;
  try {
    await api.post("/api/document/rename", { id: document.id, title: values.title });
    await redraw(body, api, hooks);
  } catch (error) {
    notify_error(error);
  }
}

async function remove(api, document, body, hooks) {
  const pages = document.pages ?? 0;
  const text = pages
    ? `В документе ${plural(pages, "страница", "страницы", "страниц")}. Документ со всеми страницами и их историей переместится в корзину проекта (папка .zabrel-trash); оттуда его можно вернуть вручную.`
    : "Документ переместится в корзину проекта (папка .zabrel-trash).";
  const sure = await ask({ title: `Удалить «${document.title}»?`, text, ok: "Удалить", danger: true });
  if (!sure) return;
  try {
    const answer = await api.post("/api/document/delete", { id: document.id, force: true });
    notify(`Документ «${document.title}» перенесён в корзину: ${answer.trash}`, "ok");
    await hooks.deleted(document.id);
    await redraw(body, api, hooks);
  } catch (error) {
    notify_error(error);
  }
}
