// The editor page: starts from the application state, keeps this window's project and
// document, and wires the sidebar, the page editor, saving, history and preferences.
import { Api } from "./api.js";
import { menu_button } from "./app_menu.js";
import { Editor } from "./editor.js";
import { PageSession } from "./page.js";
import { Sidebar } from "./sidebar.js";
import { HistoryPanel } from "./history_panel.js";
import { apply_preferences, edit_preferences } from "./preferences.js";
import { pick_images } from "./image_picker.js";
import { choose_project } from "./projects.js";
import { open_import } from "./import.js";
import { load_icons } from "./icons.js";
import { ask, notify, notify_error } from "./messages.js";
import { set_image_url, set_link_problem } from "./inline_dom.js";
import { set_figure_url } from "./block_views.js";
import { PageIndex, resolve_link } from "./links.js";
import { pick_link } from "./link_picker.js";
import { plain_text, tokenize_inline } from "./inline.js";
import { Publishing, show_issue_block } from "./publish.js";
import { new_block } from "./model.js";
import { close_screen, screen_open } from "./screens.js";
import { show_start } from "./start.js";
import { show_documents } from "./documents.js";
import { show_settings } from "./settings.js";
import { show_images } from "./images.js";
import { show_icons } from "./icons_manager.js";
import { accept_drops, pasted_pictures, upload_files } from "./uploads.js";
import { open_about, show_update_notices } from "./about.js";

const api = new Api();
let app = null;
// The document's pages and their headings, for the link picker and the marks on broken links.
const index = new PageIndex(() => api.get("/api/anchors"));

const $ = (id) => document.getElementById(id);
const save_state = $("save-state");

set_image_url((src) => api.image_url(src));
set_figure_url((src) => api.image_url(src));
set_link_problem((href) => (session.page ? index.problem(session.page.section, href) : ""));

const editor = new Editor($("editor"), {
  changed: () => session.changed(),
  save_now: () => session.save(),
  notify: (text) => notify(text),
  pick_images: () => pick_images(api),
  ask_link: ask_link,
  open_link: open_link,
});

const session = new PageSession(api, editor, {
  state_shown(kind, text) {
    // Shown whenever a page is open; with no page there is nothing to save.
    save_state.hidden = kind === "none";
    save_state.className = "save-state " + kind;
    save_state.textContent = text;
    save_state.title = text;
  },
  title_changed: () => sidebar.refresh(),
  notify: (text) => notify(text),
  saved(page, blocks) {
    publishing.page_saved();
    const headings = blocks.filter((b) => b.type === "heading").map((b) => plain_text(tokenize_inline(b.text ?? "")));
    if (index.ready && index.headings_differ(page.section, page.slug, headings)) reindex();
  },
});

const sidebar = new Sidebar(api, {
  open_page: (section, slug, options) => open_page(section, slug, options),
  current: () => (session.page ? { section: session.page.section, slug: session.page.slug } : null),
  // Saves the page makes by itself (before an operation, before another page opens) are
  // autosaves; only the writer's own (Ctrl+S, «Сохранить») always take a version.
  before_change: () => session.save({ autosave: true }),
  async page_moved(old, moved) {
    if (session.is_open(old.section, old.slug)) {
      session.close();
      await open_page(moved.section, moved.slug);
    }
  },
  pages_rewritten: (entries) => session.take_rewritten(entries),
  page_deleted(section, slug) {
    if (session.is_open(section, slug)) show_no_page();
  },
  section_deleted(section) {
    if (session.page?.section === section) show_no_page();
  },
  // Reordering rewrites the order in the page files: the open page takes its new one, so that
  // its next save keeps it.
  tree_loaded(sections) {
    // Pages came or went: the index is read again (when it was read at all).
    if (index.ready) reindex();
    const open = session.page && sections.find((s) => s.id === session.page.section)?.pages?.find((p) => p.slug === session.page.slug);
    if (open) session.take_order(open.order);
  },
});

const history = new HistoryPanel(api, {
  page: () => session.page,
  before_restore: () => session.save({ autosave: true }),
  async restored() {
    const { section, slug } = session.page;
    session.close();
    await open_page(section, slug);
  },
});

const publishing = new Publishing(api, {
  save: () => session.save(),
  state: () => app,
  async reload() {
    app = await api.get("/api/app");
    return app;
  },
  titles(doc, section, slug) {
    if (doc !== api.document) return null;
    const found = sidebar.sections.find((s) => s.id === section);
    return { section: found?.title, page: found?.pages?.find((p) => p.slug === slug)?.title };
  },
  async open_issue(issue) {
    if (issue.document && issue.document !== api.document) {
      $("document-select").value = issue.document;
      await switch_document(issue.document);
    }
    await open_page(issue.section, issue.slug);
    show_issue_block($("editor"), issue);
  },
});

// ---- Links --------------------------------------------------------------------------------------------

function ask_link(current, existing) {
  const section_titles = Object.fromEntries(sidebar.sections.map((s) => [s.id, s.title || s.id]));
  return pick_link({ href: current, existing, from_section: session.page?.section ?? "", index, section_titles });
}

function reindex() {
  index.invalidate();
  index.pages().then(() => editor.mark_links());
}

// Ctrl+click on a link: a page of the document opens (at the heading the link names), an
// address outside it in a new tab.
async function open_link(href) {
  const from = session.page;
  const target = from && resolve_link(from.section, href);
  if (!target) return;
  if (target === "outside") {
    if (/^(https?|mailto):/i.test(href)) window.open(href, "_blank", "noopener");
    else notify("Ссылка ведёт за пределы документа: " + href);
    return;
  }
  const slug = target.slug || from.slug;
  if (target.slug && !session.is_open(target.section, slug) && !(await open_page(target.section, slug))) return;
  if (target.anchor) show_heading(target.section, slug, target.anchor);
}

async function show_heading(section, slug, anchor) {
  await index.pages();
  const heading = index.heading(section, slug, anchor);
  if (!heading || !editor.show_heading(heading.text)) notify(index.problem(section, `${slug}.md#${anchor}`) || `На странице нет заголовка с якорем #${anchor}`);
}

// ---- Pages ------------------------------------------------------------------------------------------

// Opens a page at its top with the caret in its first block, or with the text find selected
// where the page first shows it; the address names the page, so that Back and Forward go between
// the pages opened (push false: the address is already there). True when the page is open.
async function open_page(section, slug, { push = true, find = "" } = {}) {
  try {
    if (!(await session.open(section, slug))) return false;
  } catch (error) {
    notify_error(error);
    return false;
  }
  $("no-page").hidden = true;
  $("page-area").hidden = false;
  show_sidebar(false);
  history.hide();
  show_incoming();
  sidebar.draw();
  $("main").scrollTop = 0;
  if (!find || !editor.select_text(find)) editor.focus_start();
  index.pages().then(() => editor.mark_links());
  const hash = `#/${encodeURIComponent(section)}/${encodeURIComponent(slug)}`;
  if (location.hash !== hash) {
    if (push && location.hash) window.history.pushState(null, "", hash);
    else history_replace(hash);
  }
  return true;
}

function page_in_address() {
  const wanted = /^#\/([^/]+)\/([^/]+)$/.exec(location.hash);
  return wanted ? { section: decodeURIComponent(wanted[1]), slug: decodeURIComponent(wanted[2]) } : null;
}

window.addEventListener("popstate", () => {
  const wanted = page_in_address();
  if (wanted && !session.is_open(wanted.section, wanted.slug)) open_page(wanted.section, wanted.slug, { push: false });
});

function show_no_page() {
  session.close();
  $("page-area").hidden = true;
  $("no-page").hidden = false;
  history.hide();
  history_replace("#");
  sidebar.draw();
}

function history_replace(hash) {
  window.history.replaceState(null, "", hash === "#" ? location.pathname : hash);
}

function show_incoming() {
  const links = session.page?.links ?? [];
  const box = $("incoming");
  box.hidden = !links.length;
  box.textContent = links.length ? "Ссылаются на эту страницу: " + links.join(", ") : "";
}

// ---- The window's project and document ---------------------------------------------------------------

async function load_app() {
  try {
    return await api.get("/api/app");
  } catch (error) {
    // The project this window had can no longer be opened: start from what the program has open.
    if (api.project) {
      api.set_scope("", "");
      return api.get("/api/app");
    }
    throw error;
  }
}

async function start() {
  try {
    app = await load_app();
  } catch (error) {
    $("no-page").textContent = error.message;
    return;
  }
  apply_preferences(app.settings);
  publishing.show(app);
  document.querySelector(".app").classList.toggle("no-project", !app.project);
  show_update_notices(api, app);
  if (!app.project) {
    show_project_title("Проект не открыт");
    $("no-page").textContent = "Проект документации не открыт.";
    show_start(api, app, { entered: enter_project });
    return;
  }
  if (screen_open("start")) close_screen();
  let document_id = app.document?.id ?? "";
  const documents = app.project.documents ?? [];
  if (!documents.some((d) => d.id === document_id)) document_id = documents[0]?.id ?? "";
  api.set_scope(app.project.path, document_id);
  show_project_title(app.project.title || app.project.name);
  document.title = `${app.project.title || app.project.name} — Zabrel`;
  const select = $("document-select");
  select.replaceChildren(
    ...documents.map((d) => {
      const option = document.createElement("option");
      option.value = d.id;
      option.textContent = d.title || d.id;
      return option;
    }),
  );
  select.value = document_id;
  publishing.show(app);
  // The icons, the tree and the page that the address names are asked for at once.
  const wanted = page_in_address();
  const opened = wanted ? open_page(wanted.section, wanted.slug, { push: false }) : null;
  await load_icons(api);
  await sidebar.refresh();
  if (opened) return opened;
  const first = sidebar.sections.find((s) => (s.pages ?? []).length);
  if (first) await open_page(first.id, first.pages[0].slug, { push: false });
}

// The project at path is open in the program now: this window shows it with its first document.
async function enter_project(path) {
  close_screen();
  api.set_scope(path, "");
  show_no_page();
  const state = await api.get("/api/app").catch((error) => notify_error(error));
  const first = state?.project?.documents?.[0]?.id;
  if (first) await api.post("/api/document/open", { id: first }).catch(() => {});
  api.set_scope(path, first ?? "");
  await start();
}

// ---- The project's screens (screens.js and the modules of each) -----------------------------------------

// A long title is cut on the top bar: its tooltip keeps the whole of it.
function show_project_title(text) {
  $("project-title").textContent = text;
  $("project-title").title = text;
}

async function reload_app() {
  try {
    app = await api.get("/api/app");
    show_project_title(app.project?.title || app.project?.name || "");
    const select = $("document-select");
    for (const d of app.project?.documents ?? []) {
      const option = [...select.options].find((o) => o.value === d.id);
      if (option) option.textContent = d.title || d.id;
    }
    return app;
  } catch (error) {
    notify_error(error);
    return null;
  }
}

const screens = {
  "open-documents": () =>
    show_documents(api, app, {
      reload: reload_app,
      open_document: async (id) => {
        close_screen();
        await switch_document(id);
        const first = sidebar.sections.find((s) => (s.pages ?? []).length);
        if (first) await open_page(first.id, first.pages[0].slug);
      },
      deleted: async (id) => {
        if (id !== api.document) return;
        show_no_page();
        const state = await reload_app();
        api.set_scope(api.project, state?.project?.documents?.[0]?.id ?? "");
      },
      other_project: () => show_start(api, app, { entered: enter_project }),
    }),
  "open-project-settings": () => show_settings(api, app, { saved: reload_app }),
  "open-images": () => show_images(api, { rewritten: pages_rewritten }),
  "open-icons": () => show_icons(api, { changed: async () => { await load_icons(api); sidebar.draw(); } }),
};
for (const [id, show] of Object.entries(screens)) {
  $(id).addEventListener("click", async () => {
    if (!app?.project || !(await session.leave())) return;
    show();
  });
}

// Pages that another operation rewrote: the open one is read again (edits not yet saved merged in).
async function pages_rewritten(list) {
  await session.take_rewritten(list);
  await sidebar.refresh();
}

// Pictures dropped or pasted onto the page become a figure after the block being edited.
function place_figure(saved) {
  if (!saved.length || !session.page) return;
  const figure = new_block("figure", { images: saved.map((image) => ({ src: image.src, alt: "" })) });
  const at = editor.caret()?.id;
  if (at) editor.insert_after(at, figure);
  else editor.set_blocks([...editor.blocks(), figure]);
}
accept_drops($("page-area"), api, place_figure);
$("editor").addEventListener(
  "paste",
  (e) => {
    const files = pasted_pictures(e);
    if (!files.length) return;
    e.preventDefault();
    e.stopPropagation();
    if (session.page) upload_files(api, files, { quiet: true }).then(place_figure);
  },
  true,
);

async function switch_document(id) {
  if (!(await session.leave())) {
    $("document-select").value = api.document;
    return;
  }
  show_no_page();
  api.set_scope(api.project, id);
  publishing.show(app);
  await sidebar.refresh();
}

async function open_project() {
  if (!(await session.leave())) return;
  const opened = await choose_project(api, app);
  if (opened) await enter_project(opened.path);
}

// ---- Controls ------------------------------------------------------------------------------------------

for (const button of document.querySelectorAll(".fmt")) {
  button.addEventListener("mousedown", (e) => e.preventDefault());
  button.addEventListener("click", () => {
    const format = button.dataset.format;
    if (format === "link") {
      const field = editor.field_of(document.activeElement);
      if (field?.el.classList.contains("rt")) editor.edit_link(field);
    } else editor.format(format);
  });
}
for (const [id, action] of [
  ["undo", () => editor.undo()],
  ["redo", () => editor.redo()],
  ["save-now", () => session.save()],
  ["open-history", () => history.toggle()],
  ["open-project", () => open_project()],
]) {
  $(id).addEventListener("mousedown", (e) => id !== "open-project" && e.preventDefault());
  $(id).addEventListener("click", action);
}
$("open-settings").addEventListener("click", async () => {
  if (app) app.settings = await edit_preferences(api, app.settings);
});
$("document-select").addEventListener("change", (e) => switch_document(e.target.value));
$("import-word").addEventListener("click", () =>
  open_import(api, { sections: () => sidebar.sections, refresh: () => sidebar.refresh(), open_page }),
);
$("open-about").addEventListener("click", () => open_about(api, app ?? {}));
menu_button($("app-menu-button"), $("app-menu"));

// In a narrow window the sidebar lies over the page and opens from the top bar.
function show_sidebar(open) {
  document.querySelector(".app").classList.toggle("sidebar-open", open);
  $("toggle-sidebar").setAttribute("aria-expanded", String(open));
}
$("toggle-sidebar").addEventListener("click", () => {
  const open = !document.querySelector(".app").classList.contains("sidebar-open");
  show_sidebar(open);
  if (open) $("search").focus();
});
$("sidebar").addEventListener("keydown", (e) => {
  if (e.key !== "Escape" || e.defaultPrevented || !document.querySelector(".app.sidebar-open")) return;
  show_sidebar(false);
  $("toggle-sidebar").focus();
});
document.addEventListener("keydown", (e) => {
  if ((e.ctrlKey || e.metaKey) && e.code === "KeyS") {
    e.preventDefault();
    session.save();
  }
});

// A failure that no handler took is still told to the writer, in plain words.
window.addEventListener("unhandledrejection", (e) => notify_error(e.reason));

// Tests and the desktop window reach the page's state through this.
window.zabrel = { api, editor, session, sidebar, open_page, publishing, get app() { return app; } };

start();
