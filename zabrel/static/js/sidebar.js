// The sidebar: the document's sections and pages, the search box, and the work on pages and
// sections (create, rename or move, delete, reorder by dragging, a section's title, icon and
// blurb). Search snippets are drawn as text nodes, never as HTML.
import { icon_svg, icon_chooser } from "./icons.js";
import { ask, confirm_action, notify, notify_error, tool_button } from "./messages.js";
import { DropMarker } from "./drop_marker.js";
import { address_hints, refused_field } from "./address_hints.js";
import { show_trash } from "./trash.js";

const PAGE_HINTS = {
  same_title: "В разделе уже есть страница с таким названием: в оглавлении их будет не отличить",
  taken: (title) => `Этот адрес уже у страницы «${title}» в этом разделе`,
};
const SECTION_HINTS = {
  same_title: "Раздел с таким названием уже есть",
  taken: (title) => `Этот адрес уже у раздела «${title}»`,
};

export class Sidebar {
  // hooks: open_page(section, slug, {find}), current() → {section, slug} | null, page_moved(old, new),
  // pages_rewritten(entries | null): the server rewrote these page files ({section, slug,
  // digest}; null: it did not say which), page_deleted(section, slug), section_deleted(section),
  // before_change(), tree_loaded(sections).
  constructor(api, hooks) {
    this.api = api;
    this.hooks = hooks;
    this.tree_el = document.getElementById("tree");
    this.search_el = document.getElementById("search");
    this.results_el = document.getElementById("search-results");
    this.sections = [];
    // Nothing is drawn before the tree first came: an empty tree would say the document is empty.
    this.loaded = false;
    this.search_timer = 0;
    this.search_seq = 0;
    document.getElementById("new-section").addEventListener("click", () => this.create_section());
    document.getElementById("open-trash").addEventListener("click", () =>
      show_trash(this.api, {
        restored: async (section, slug) => {
          notify("Страница восстановлена", "ok");
          await this.refresh();
          await this.hooks.open_page(section, slug);
        },
      }),
    );
    this.search_el.addEventListener("input", () => {
      clearTimeout(this.search_timer);
      this.search_timer = setTimeout(() => this.search(), 250);
    });
    this.search_el.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && this.search_el.value) {
        // The first Escape empties the search; the next one may close the sidebar.
        e.preventDefault();
        this.search_el.value = "";
        this.search();
      }
    });
    this.bind_drag();
    this.tree_el.addEventListener("keydown", (e) => this.on_keydown(e));
  }

  async refresh() {
    try {
      const answer = await this.api.get("/api/tree");
      this.sections = answer.sections ?? [];
      this.loaded = true;
    } catch (error) {
      this.sections = [];
      notify_error(error);
    }
    this.hooks.tree_loaded?.(this.sections);
    this.draw();
  }

  draw() {
    if (!this.loaded) return;
    const current = this.hooks.current();
    const parts = this.sections.map((section) => {
      const box = document.createElement("div");
      box.className = "section";
      box.dataset.section = section.id;
      const head = document.createElement("div");
      head.className = "section-head";
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = section.title || section.id;
      // The whole title on hover: a long one is cut in the tree.
      name.title = [section.title || section.id, section.blurb].filter(Boolean).join("\n");
      name.draggable = true;
      head.append(icon_svg(section.icon), name, tool("+", "Новая страница в разделе", () => this.create_page(section)), tool("⋯", "Раздел: название, значок, описание, удаление (Alt+↑/↓ — переставить раздел)", () => this.edit_section(section)));
      const list = document.createElement("ul");
      list.className = "pages";
      for (const page of section.pages ?? []) {
        const row = document.createElement("li");
        row.className = "page-row";
        row.dataset.slug = page.slug;
        if (current && current.section === section.id && current.slug === page.slug) row.classList.add("current");
        const link = document.createElement("button");
        link.type = "button";
        link.className = "page-link";
        link.textContent = page.title || page.slug;
        link.title = [page.title || page.slug, page.summary, "Перетащите или нажмите Alt+↑/↓, чтобы переставить"].filter(Boolean).join("\n");
        link.setAttribute("aria-keyshortcuts", "Alt+ArrowUp Alt+ArrowDown");
        link.draggable = true;
        link.addEventListener("click", () => this.hooks.open_page(section.id, page.slug));
        row.append(link, tool("⋯", "Страница: переименовать, перенести, удалить", () => this.edit_page(section, page)));
        list.append(row);
      }
      if (!(section.pages ?? []).length) {
        const empty = document.createElement("li");
        empty.className = "search-empty";
        empty.textContent = "Страниц пока нет";
        list.append(empty);
      }
      box.append(head, list);
      return box;
    });
    if (!parts.length) {
      const empty = document.createElement("p");
      empty.className = "search-empty";
      empty.textContent = "В документе пока нет разделов. Создайте первый.";
      parts.push(empty);
    }
    this.tree_el.replaceChildren(...parts);
  }

  // ---- Search ----------------------------------------------------------------------------------------
  async search() {
    const q = this.search_el.value.trim();
    const seq = ++this.search_seq;
    if (q.length < 2) {
      this.results_el.hidden = true;
      this.results_el.replaceChildren();
      return;
    }
    let results;
    try {
      results = (await this.api.get("/api/search", { q })).results ?? [];
    } catch (error) {
      if (seq === this.search_seq) notify_error(error);
      return;
    }
    if (seq !== this.search_seq) return;
    const items = results.map((r) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "search-result";
      const where = document.createElement("span");
      where.className = "where";
      where.textContent = r.sectionTitle || r.section;
      const title = document.createElement("span");
      title.className = "title";
      title.textContent = r.title || r.slug;
      const snippet = document.createElement("span");
      snippet.className = "snippet";
      const mark = document.createElement("mark");
      mark.textContent = r.snippet?.match ?? "";
      snippet.append(document.createTextNode(r.snippet?.before ?? ""));
      if (mark.textContent) snippet.append(mark);
      snippet.append(document.createTextNode(r.snippet?.after ?? ""));
      b.append(where, title, snippet);
      // The page opens at the place found, the text selected.
      b.addEventListener("click", () => this.hooks.open_page(r.section, r.slug, { find: r.snippet?.match || q }));
      return b;
    });
    if (!items.length) {
      const none = document.createElement("p");
      none.className = "search-empty";
      none.textContent = "Ничего не найдено";
      items.push(none);
    }
    this.results_el.replaceChildren(...items);
    this.results_el.hidden = false;
  }

  // ---- Pages -----------------------------------------------------------------------------------------
  async create_page(section) {
    const pages = () => (section.pages ?? []).map((p) => ({ address: p.slug, title: p.title || p.slug }));
    const answer = await ask_new({
      title: "Новая страница",
      text: `Раздел «${section.title || section.id}»`,
      address: { name: "slug", label: "Адрес (имя файла)" },
      second: { name: "summary", label: "Кратко: о чём страница" },
      things: pages,
      messages: PAGE_HINTS,
      create: (values) => this.api.post("/api/page/create", { section: section.id, title: values.title, summary: values.summary, ...(values.slug.trim() ? { slug: values.slug.trim() } : {}) }),
    });
    if (!answer) return;
    await this.refresh();
    await this.hooks.open_page(answer.section ?? section.id, answer.slug);
  }

  async edit_page(section, page) {
    const options = this.sections.map((s) => [s.id, s.title || s.id]);
    const extra = document.createElement("div");
    extra.className = "dialog-extra";
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "danger-quiet";
    remove.textContent = "Удалить страницу…";
    extra.append(remove);
    let wants_delete = false;
    let target = section;
    const answer = await ask({
      title: "Страница",
      fields: [
        { name: "title", label: "Название", value: page.title },
        { name: "slug", label: "Адрес (имя файла)", value: page.slug, hint: "Латиница, цифры и дефисы. Ссылки на страницу будут исправлены." },
        { name: "section", label: "Раздел", type: "select", options, value: section.id },
      ],
      ok: "Сохранить",
      extra,
      setup: (parts) => {
        remove.addEventListener("click", () => {
          wants_delete = true;
          parts.finish(null);
        });
        parts.inputs.section.addEventListener("change", () => {
          target = this.sections.find((s) => s.id === parts.inputs.section.value) ?? section;
          parts.inputs.slug.dispatchEvent(new Event("input"));
        });
        address_hints({
          taken: () => Object.fromEntries((target.pages ?? []).filter((p) => target !== section || p.slug !== page.slug).map((p) => [p.slug, p.title || p.slug])),
          titles: () => (target.pages ?? []).filter((p) => target !== section || p.slug !== page.slug).map((p) => p.title),
          own: { address: target === section ? page.slug : null, title: page.title },
          propose: false,
          messages: PAGE_HINTS,
        })(parts);
      },
      submit: async (values) => {
        const body = { section: section.id, slug: page.slug };
        if (values.title.trim() && values.title.trim() !== page.title) body.title = values.title.trim();
        if (values.slug.trim() && values.slug.trim() !== page.slug) body.newSlug = values.slug.trim();
        else if (body.title) body.newSlug = page.slug;
        if (values.section !== section.id) body.newSection = values.section;
        if (!body.title && !body.newSlug && !body.newSection) return { unchanged: true };
        // The open page is saved first, so its file is current before it moves.
        await this.hooks.before_change?.(section.id, page.slug);
        return this.api.post("/api/page/rename", body);
      },
      error_field: (message) => refused_field(message, "slug"),
    });
    if (wants_delete) return this.delete_page(section, page);
    if (!answer || answer.unchanged) return;
    try {
      notify(`Исправлено ссылок: ${answer.linksFixed ?? 0}`, "ok");
      await this.hooks.page_moved?.({ section: section.id, slug: page.slug }, { section: answer.section, slug: answer.slug });
      if (answer.rewritten || answer.linksFixed) await this.hooks.pages_rewritten?.(answer.rewritten ?? null);
    } catch (error) {
      notify_error(error);
    }
    await this.refresh();
  }

  async delete_page(section, page) {
    if (!(await confirm_action("Удалить страницу?", `«${page.title || page.slug}» будет удалена. Её можно будет вернуть из корзины в течение 30 дней.`, "Удалить", true))) return;
    try {
      await this.api.post("/api/page/delete", { section: section.id, slug: page.slug });
    } catch (error) {
      // Pages that link here: the server names them; the writer may delete all the same.
      if (error.status !== 400) return notify_error(error);
      if (!(await confirm_action("На страницу есть ссылки", error.message, "Всё равно удалить", true))) return;
      try {
        await this.api.post("/api/page/delete", { section: section.id, slug: page.slug, force: true });
      } catch (again) {
        return notify_error(again);
      }
    }
    notify("Страница удалена", "ok");
    await this.hooks.page_deleted?.(section.id, page.slug);
    await this.refresh();
  }

  // ---- Sections ---------------------------------------------------------------------------------------
  async create_section() {
    const answer = await ask_new({
      title: "Новый раздел",
      address: { name: "id", label: "Адрес раздела (имя папки)" },
      second: { name: "blurb", label: "Описание на главной странице" },
      things: () => this.sections.map((s) => ({ address: s.id, title: s.title || s.id })),
      messages: SECTION_HINTS,
      create: (values) => this.api.post("/api/section/create", { title: values.title, blurb: values.blurb, ...(values.id.trim() ? { id: values.id.trim() } : {}) }),
    });
    if (answer) await this.refresh();
  }

  async edit_section(section) {
    const chooser = icon_chooser(section.icon);
    const extra = document.createElement("div");
    extra.className = "dialog-extra";
    const caption = document.createElement("span");
    caption.textContent = "Значок";
    caption.className = "caption";
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "danger-quiet";
    remove.textContent = "Удалить раздел…";
    let wants_delete = false;
    remove.addEventListener("click", () => {
      wants_delete = true;
      remove.closest("dialog").querySelector(".dialog-buttons button").click();
    });
    extra.append(caption, chooser, remove);
    const values = await ask({
      title: "Раздел",
      fields: [
        { name: "title", label: "Название", value: section.title },
        { name: "blurb", label: "Описание на главной странице", value: section.blurb ?? "", type: "textarea" },
      ],
      ok: "Сохранить",
      extra,
    });
    if (wants_delete) return this.delete_section(section);
    if (!values) return;
    try {
      await this.api.post("/api/section/update", { id: section.id, title: values.title.trim(), blurb: values.blurb.trim(), icon: chooser.value });
      await this.refresh();
    } catch (error) {
      notify_error(error);
    }
  }

  async delete_section(section) {
    if (!(await confirm_action("Удалить раздел?", `Раздел «${section.title || section.id}» будет удалён.`, "Удалить", true))) return;
    try {
      await this.api.post("/api/section/delete", { id: section.id });
    } catch (error) {
      if (error.status !== 400) return notify_error(error);
      if (!(await confirm_action("В разделе есть страницы", error.message + " Удалить раздел вместе со страницами? Их прежние версии останутся в истории.", "Удалить со страницами", true))) return;
      try {
        await this.api.post("/api/section/delete", { id: section.id, force: true });
      } catch (again) {
        return notify_error(again);
      }
    }
    await this.hooks.section_deleted?.(section.id);
    await this.refresh();
  }

  // ---- Reordering: by dragging, or Alt+↑/↓ on a page or a section's buttons ----------------------------------
  async reorder_pages(section, slugs) {
    try {
      await this.hooks.before_change?.(section, null);
      const answer = await this.api.post("/api/page/reorder", { section, slugs });
      await this.hooks.pages_rewritten?.(answer.rewritten ?? null);
    } catch (error) {
      notify_error(error);
    }
    await this.refresh();
  }

  async reorder_sections(ids) {
    try {
      await this.api.post("/api/section/reorder", { ids });
    } catch (error) {
      notify_error(error);
    }
    await this.refresh();
  }

  async on_keydown(e) {
    if (!e.altKey || e.ctrlKey || e.metaKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
    const box = e.target.closest(".section");
    const row = e.target.closest(".page-row");
    if (!box || (!row && !e.target.closest(".section-head"))) return;
    e.preventDefault();
    const delta = e.key === "ArrowUp" ? -1 : 1;
    const id = box.dataset.section;
    if (row) {
      const slugs = (this.sections.find((s) => s.id === id)?.pages ?? []).map((p) => p.slug);
      const moved = shifted(slugs, row.dataset.slug, delta);
      if (!moved) return;
      await this.reorder_pages(id, moved);
      this.tree_el.querySelector(`.section[data-section="${CSS.escape(id)}"] .page-row[data-slug="${CSS.escape(row.dataset.slug)}"] .page-link`)?.focus();
      return;
    }
    const moved = shifted(this.sections.map((s) => s.id), id, delta);
    if (!moved) return;
    const focused = e.target.getAttribute("aria-label");
    await this.reorder_sections(moved);
    this.tree_el.querySelector(`.section[data-section="${CSS.escape(id)}"] .section-head button[aria-label="${CSS.escape(focused ?? "")}"]`)?.focus();
  }

  bind_drag() {
    let drag = null;
    const marker = new DropMarker();
    this.tree_el.addEventListener("dragstart", (e) => {
      const row = e.target.closest(".page-row");
      const box = e.target.closest(".section");
      if (row) drag = { kind: "page", section: box.dataset.section, slug: row.dataset.slug };
      else if (e.target.classList?.contains("name")) drag = { kind: "section", section: box.dataset.section };
      else return;
      e.dataTransfer.effectAllowed = "move";
      e.dataTransfer.setData("text/plain", drag.slug ?? drag.section);
    });
    this.tree_el.addEventListener("dragover", (e) => {
      if (!drag) return;
      const target = drag.kind === "page" ? e.target.closest(".page-row") : e.target.closest(".section");
      if (!target || (drag.kind === "page" && target.closest(".section").dataset.section !== drag.section)) return marker.clear();
      e.preventDefault();
      marker.show(target, e.clientY);
    });
    this.tree_el.addEventListener("drop", async (e) => {
      if (!drag || !marker.target) return;
      e.preventDefault();
      const after = marker.after;
      const target = drag.kind === "page" ? marker.target.dataset.slug : marker.target.dataset.section;
      const moving = drag;
      marker.clear();
      drag = null;
      if (moving.kind === "page") {
        const section = this.sections.find((s) => s.id === moving.section);
        await this.reorder_pages(moving.section, reorder((section.pages ?? []).map((p) => p.slug), moving.slug, target, after));
      } else await this.reorder_sections(reorder(this.sections.map((s) => s.id), moving.section, target, after));
    });
    this.tree_el.addEventListener("dragend", () => {
      drag = null;
      marker.clear();
    });
  }
}

// The dialog that creates a page or a section: its title, its address proposed from the title,
// one more text. Resolves the server's answer (a refusal is shown in the dialog), or null.
function ask_new({ title, text = "", address, second, things, messages, create }) {
  return ask({
    title,
    text,
    fields: [{ name: "title", label: "Название" }, { ...address, hint: "Предлагается по названию; можно написать свой." }, second],
    ok: "Создать",
    setup: address_hints({
      taken: () => Object.fromEntries(things().map((t) => [t.address, t.title])),
      titles: () => things().map((t) => t.title),
      messages,
    }),
    submit: create,
    error_field: (message) => refused_field(message, address.name),
  });
}

// The list with one name moved before or after another.
export function reorder(names, moved, target, after) {
  if (moved === target) return names;
  const rest = names.filter((n) => n !== moved);
  const at = rest.indexOf(target) + (after ? 1 : 0);
  rest.splice(at, 0, moved);
  return rest;
}

// The list with one name moved one place up (-1) or down (1), or null at the edge.
function shifted(names, name, delta) {
  const i = names.indexOf(name);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= names.length) return null;
  const copy = names.slice();
  [copy[i], copy[j]] = [copy[j], copy[i]];
  return copy;
}

function tool(text, label, action) {
  return tool_button(text, label, (e) => {
    e.stopPropagation();
    action();
  });
}
