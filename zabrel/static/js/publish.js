// Building and publishing from the editor: the two buttons of the top bar with the publication's
// target beside them, the publish window (what held a publication back and what to fix, with a
// way to each page; where the site went; the publish settings), and the marks that tell the
// writer the open document changed since its readers last saw it.
import { notify, notify_error } from "./messages.js";

const TARGETS = [
  ["none", "Никуда — только собрать и отметить как опубликованное"],
  ["folder", "В папку на этом компьютере"],
  ["git", "В ветку git-репозитория"],
];

// What the writer can do about each kind of problem the build reports.
const FIXES = {
  link: "Исправьте адрес ссылки на странице или уберите ссылку.",
  image: "Вставьте картинку заново или уберите её со страницы.",
  icon: "Выберите для раздела значок из справочника.",
  theme: "Проверьте оформление проекта: логотип, тему и цвет.",
  section: "Верните папку раздела или удалите раздел.",
  meta: "Откройте страницу и сохраните её: редактор допишет служебный заголовок.",
  empty: "Создайте в проекте документ и хотя бы один раздел в нём.",
};

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("data-") || key.startsWith("aria-") || ["role", "title", "type", "name", "for", "href", "target", "rel"].includes(key)) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

// 1 страница, 2 страницы, 5 страниц.
export function plural(n, one, few, many) {
  const tens = n % 100, units = n % 10;
  const word = tens >= 11 && tens <= 14 ? many : units === 1 ? one : units >= 2 && units <= 4 ? few : many;
  return `${n} ${word}`;
}

// The short text beside the publish button.
export function target_label(settings) {
  const target = settings?.target ?? "none";
  if (target === "folder") {
    const folder = String(settings.folder ?? "").trim();
    const name = folder.replace(/[\\/]+$/, "").split(/[\\/]/).pop();
    return folder ? `в папку «${name || folder}»` : "папка не указана";
  }
  if (target === "git") return `в ветку ${String(settings.branch ?? "").trim() || "gh-pages"}`;
  return "место не выбрано";
}

// The problems of a build by page: [{document, section, slug, issues}], pages in the order their
// first problem came; problems that name no page (the theme, an empty project) first.
export function group_issues(issues) {
  const groups = new Map();
  for (const issue of issues ?? []) {
    const key = issue.section && issue.slug ? `${issue.document}/${issue.section}/${issue.slug}` : `${issue.document}//`;
    if (!groups.has(key)) groups.set(key, { document: issue.document ?? "", section: issue.section ?? "", slug: issue.slug ?? "", issues: [] });
    groups.get(key).issues.push(issue);
  }
  return [...groups.values()].sort((a, b) => Number(Boolean(a.slug)) - Number(Boolean(b.slug)));
}

// What a link problem names in the page: the link's address ("ссылка «…»" or "#якорь на
// странице …"), to find the block that holds it.
export function link_named(issue) {
  const where = String(issue?.where ?? "");
  const address = /ссылка «(.*)»$/.exec(where);
  if (address) return { href: address[1] };
  const anchor = /: (#[^ ]+) на странице (.+)$/.exec(where);
  if (anchor) return { anchor: anchor[1] };
  return null;
}

// Brings the block with the link that an issue names into view and marks it for a moment.
export function show_issue_block(root, issue) {
  const named = link_named(issue);
  if (!named) return null;
  const links = [...root.querySelectorAll("a[data-href]")];
  const link = links.find((a) => (named.href !== undefined ? a.dataset.href === named.href : a.dataset.href.endsWith(named.anchor)));
  const block = link?.closest(".blk");
  if (!block) return null;
  block.classList.add("issue-here");
  block.scrollIntoView({ block: "center" });
  setTimeout(() => block.classList.remove("issue-here"), 4000);
  link.closest("[contenteditable=true]")?.focus();
  return block;
}

export class Publishing {
  // hooks: save() → Promise (the open page saved first), open_issue(issue) → Promise,
  // state() → the application state, reload() → Promise<application state>,
  // titles(document, section, slug) → {section, page} titles the sidebar knows, or null.
  constructor(api, hooks) {
    this.api = api;
    this.hooks = hooks;
    this.busy = false;
    this.dialog = null;
    this.mark_timer = 0;
    this.$ = (id) => document.getElementById(id);
    this.$("build-site").addEventListener("click", () => this.build());
    this.$("publish-site").addEventListener("click", () => this.publish());
    this.$("publish-target").addEventListener("click", () => this.open_window({ settings_open: true }));
  }

  // Draws what the state says: the target beside the button, the open document's mark and the
  // marks of the document list.
  show(state) {
    const project = state?.project;
    for (const id of ["build-site", "publish-site", "publish-target"]) this.$(id).hidden = !project;
    this.$("publish-target").textContent = "→ " + target_label(state?.publish);
    // The target stays told where the bar is too narrow to show it beside the button.
    this.$("publish-site").title = `Собрать и выложить для читателей (${target_label(state?.publish)}); при любой ошибке сборки публикация останавливается`;
    this.$("publish-target").title = state?.publish?.target === "folder" ? String(state.publish.folder ?? "") : "Куда публиковать";
    const mark = this.$("publish-mark");
    const current = project?.documents?.find((d) => d.id === this.api.document);
    const text = document_mark(current);
    mark.hidden = !text;
    mark.textContent = text;
    for (const option of this.$("document-select").options) {
      const doc = project?.documents?.find((d) => d.id === option.value);
      option.textContent = (doc?.title || option.value) + (doc?.unpublished ? " •" : "");
      option.title = document_mark(doc) || "Опубликован, изменений нет";
    }
  }

  // After a page was saved the marks change; they are asked for once the writer pauses.
  page_saved() {
    clearTimeout(this.mark_timer);
    this.mark_timer = setTimeout(() => this.refresh().catch(() => {}), 800);
  }

  async refresh() {
    this.show(await this.hooks.reload());
  }

  // ---- Commands -----------------------------------------------------------------------------------------

  async build() {
    if (this.busy) return;
    const win = this.open_window({ title: "Сборка" });
    await this.run(win, "Собираю сайты документов…", async () => {
      const result = await this.api.post("/api/build");
      win.show_build(result);
      if (result.ok && !(result.warnings ?? []).length) {
        notify("Сайты собраны", "ok");
        window.open(this.preview_url(), "_blank", "noopener");
      }
    });
  }

  // From the top bar a new window opens; the window's own button publishes again in it, with the
  // message and settings the writer sees there.
  async publish(win = null) {
    if (this.busy) return;
    win ??= this.open_window({ title: "Публикация" });
    await this.run(win, "Собираю и публикую…", async () => {
      const message = win.message();
      const result = await this.api.post("/api/publish", message ? { message } : {});
      win.show_publication(result);
    });
  }

  async run(win, progress, work) {
    this.busy = true;
    win.progress(progress);
    try {
      await this.hooks.save();
      await work();
    } catch (error) {
      win.failed(error);
    } finally {
      this.busy = false;
      win.done();
      await this.refresh().catch(() => {});
    }
  }

  preview_url(id = this.api.document) {
    const query = this.api.scope_query().toString();
    return `/preview/${encodeURIComponent(id)}/index.html${query ? "?" + query : ""}`;
  }

  // ---- The window ---------------------------------------------------------------------------------------

  open_window({ title = "Публикация", settings_open = false } = {}) {
    this.dialog?.close();
    const state = this.hooks.state();
    const win = new PublishWindow(this, state, title, settings_open || (state?.publish?.target ?? "none") === "none");
    this.dialog = win.dialog;
    return win;
  }
}

// The same problem reported again (a missing icon, once for every page that draws it) is told once.
export function distinct(issues) {
  const seen = new Map();
  for (const issue of issues) {
    const key = [issue.kind, issue.level, issue.title, issue.where].join("\u0000");
    if (seen.has(key)) seen.get(key).times += 1;
    else seen.set(key, { issue, times: 1 });
  }
  return [...seen.values()];
}

function document_mark(doc) {
  if (!doc || !doc.unpublished) return "";
  if (!doc.published) return "Документ ещё не опубликован";
  if (doc.changed < 0) return "Изменён после публикации";
  return "Изменено после публикации: " + plural(doc.changed, "страница", "страницы", "страниц");
}

class PublishWindow {
  constructor(owner, state, title, settings_open) {
    this.owner = owner;
    this.state = state;
    const dialog = el("dialog", { class: "dialog publish-window", "aria-labelledby": "publish-title" });
    this.status = el("p", { class: "publish-status", role: "status", "aria-live": "polite" });
    this.summary = el("div", { class: "publish-summary", hidden: true });
    this.issues = el("div", { class: "publish-issues" });
    this.log = el("details", { class: "publish-log", hidden: true }, el("summary", { text: "Что писала сборка" }), el("pre"));
    this.settings = this.settings_form(state?.publish ?? {}, settings_open);
    this.again = el("button", { type: "button", class: "primary", text: "Опубликовать" });
    this.again.addEventListener("click", () => owner.publish(this));
    const close = el("button", { type: "button", text: "Закрыть" });
    close.addEventListener("click", () => dialog.close());
    dialog.addEventListener("close", () => dialog.remove());
    dialog.append(
      el("h2", { id: "publish-title", text: title }),
      this.status,
      this.summary,
      this.issues,
      this.log,
      this.settings,
      el("div", { class: "dialog-buttons" }, close, this.again),
    );
    document.body.append(dialog);
    dialog.showModal();
    this.dialog = dialog;
  }

  message() {
    return this.settings.querySelector("[name=message]")?.value.trim() ?? "";
  }

  progress(text) {
    this.dialog.classList.add("busy");
    this.again.disabled = true;
    this.status.textContent = text;
    this.summary.hidden = true;
    this.issues.replaceChildren();
  }

  done() {
    this.dialog.classList.remove("busy");
    this.again.disabled = false;
    this.status.textContent = "";
  }

  failed(error) {
    this.say("failed", "Не получилось", error?.message ?? String(error));
  }

  say(kind, heading, ...lines) {
    this.summary.className = "publish-summary " + kind;
    this.summary.replaceChildren(el("strong", { text: heading }), ...lines.filter(Boolean).map((line) => el("p", { text: line })));
    this.summary.hidden = false;
  }

  show_build(result) {
    this.show_problems(result, false);
    if (result.ok && !(result.warnings ?? []).length) {
      const link = el("a", { href: this.owner.preview_url(), target: "_blank", rel: "noopener", text: "Открыть собранный сайт" });
      this.say("ok", "Сайты собраны без замечаний", "Так их увидят читатели после публикации.");
      this.summary.append(link);
    }
  }

  show_publication(result) {
    const delivery = result.delivery ?? {};
    if (delivery.held) return this.show_problems(result, true);
    this.show_problems(result, false);
    if (!delivery.ok) {
      this.say("failed", "Публикация не удалась", delivery.error ?? "Не удалось опубликовать.", "Отметка о публикации не поставлена: документы остались неопубликованными.");
      if (delivery.target === "folder" || delivery.target === "git") this.settings.open = true;
      return;
    }
    if (delivery.target === "folder") {
      this.say("ok", "Опубликовано", `Сайты лежат в папке ${delivery.folder}.`, `Записано файлов: ${delivery.written}, удалено лишних: ${delivery.removed}.`);
    } else if (delivery.target === "git") {
      const commit = String(delivery.commit ?? "").slice(0, 7);
      const where = `ветку ${delivery.branch} репозитория ${delivery.remote}`;
      const lines = delivery.nothing
        ? [`В ${where} сайт уже такой же, отправлять было нечего (версия ${commit}).`]
        : [`Сайт отправлен в ${where}: версия ${commit}, файлов ${delivery.files}.`];
      lines.push(sources_line(delivery.sources));
      this.say(delivery.sources && !delivery.sources.ok ? "partly" : "ok", "Опубликовано", ...lines);
    } else {
      this.say("ok", "Сайты собраны и отмечены как опубликованные", "Место публикации не выбрано: укажите ниже папку или репозиторий, и Zabrel будет выкладывать сайты сам.");
      this.settings.open = true;
    }
  }

  // The build's problems by page, each with a way to it; `held` says why nothing was delivered.
  show_problems(result, held) {
    const warnings = result.warnings ?? [];
    const groups = group_issues(result.issues);
    this.log.hidden = !result.log;
    this.log.querySelector("pre").textContent = result.log ?? "";
    if (!result.ok) {
      this.say("failed", held ? "Публикация остановлена: сборка прервалась" : "Сборка прервалась", warnings[warnings.length - 1] ?? "", held ? "Ничего не отправлено читателям. Устраните причину и опубликуйте снова." : "");
    } else if (warnings.length) {
      // The sum of broken links is a warning line but no problem of its own.
      const count = plural((result.issues ?? []).length || warnings.length, "замечание", "замечания", "замечаний");
      if (held)
        this.say("held", "Публикация остановлена", `Сборка нашла ${count}. Пока они есть, ничего не уходит читателям: так в опубликованную документацию не попадут битые ссылки и пропавшие картинки.`, "Исправьте всё, что перечислено ниже, и опубликуйте снова.");
      else this.say("held", "Сборка нашла " + count, "С ними публикация будет остановлена. Исправьте всё, что перечислено ниже.");
    }
    this.issues.replaceChildren(...groups.map((group) => this.issue_group(group)));
    // Warnings the build printed without an issue record (a damaged theme file, say).
    if (!groups.length && warnings.length && result.ok) this.issues.append(el("ul", { class: "issue-list" }, ...warnings.map((w) => el("li", { text: w }))));
    this.issues.hidden = !this.issues.childElementCount;
  }

  issue_group(group) {
    const project = this.state?.project;
    const doc = project?.documents?.find((d) => d.id === group.document);
    const titles = group.slug ? this.owner.hooks.titles(group.document, group.section, group.slug) : null;
    const place = group.slug
      ? [doc?.title || group.document, titles?.section || group.section, titles?.page || group.slug].join(" → ")
      : doc
        ? `Документ «${doc.title || doc.id}» целиком`
        : "Проект целиком";
    const head = el("div", { class: "issue-page" }, el("span", { class: "issue-place", text: place }));
    if (group.slug) {
      const open = el("button", { type: "button", class: "tool issue-open", text: "Открыть страницу" });
      open.addEventListener("click", async () => {
        this.dialog.close();
        try {
          await this.owner.hooks.open_issue(group.issues[0]);
        } catch (error) {
          notify_error(error);
        }
      });
      head.append(open);
    }
    const list = el("ul", { class: "issue-list" });
    for (const { issue, times } of distinct(group.issues)) {
      const fix = FIXES[issue.kind];
      const where = issue.where + (times > 1 ? ` (${plural(times, "раз", "раза", "раз")})` : "");
      list.append(
        el("li", { class: "issue " + (issue.level === "fail" ? "fail" : "warn") },
          el("span", { class: "issue-title", text: issue.title }),
          where ? el("span", { class: "issue-where", text: where }) : null,
          fix ? el("span", { class: "issue-fix", text: fix }) : null),
      );
    }
    return el("section", { class: "issue-group" }, head, list);
  }

  // ---- Settings -------------------------------------------------------------------------------------------

  settings_form(settings, open) {
    const form = el("details", { class: "publish-settings" }, el("summary", { text: "Куда публиковать" }));
    form.open = open;
    const body = el("form", { class: "publish-fields" });
    const radios = el("fieldset", { class: "publish-targets" }, el("legend", { class: "visually-hidden", text: "Куда публиковать" }));
    for (const [value, text] of TARGETS) {
      const input = el("input", { type: "radio", name: "target", value });
      input.checked = (settings.target ?? "none") === value;
      radios.append(el("label", { class: "radio" }, input, el("span", { text })));
    }
    const field = (name, label, hint = "", extra = {}) => {
      const input = el("input", { type: "text", name, ...extra });
      input.value = String(settings[name] ?? "");
      return el("label", { "data-for": name }, el("span", { text: label }), input, hint ? el("small", { text: hint }) : null);
    };
    const keep = el("input", { type: "checkbox", name: "keepSources" });
    keep.checked = settings.keepSources === true;
    const folder = el("div", { class: "for-folder" },
      field("folder", "Папка публикации", "Полный путь. Zabrel распоряжается папкой целиком: кладёт туда сайты и удаляет из неё лишнее.", { placeholder: "/home/…/Сайт руководства" }));
    const git = el("div", { class: "for-git" },
      field("remote", "Удалённый репозиторий", "Имя, под которым он подключён к папке проекта, обычно origin."),
      field("branch", "Ветка для сайта", "Например, gh-pages. Не та ветка, в которой лежат исходники."),
      field("message", "Что изменилось", "Попадёт в описание версии. Можно не заполнять.", { placeholder: "обновление документации" }),
      el("label", { class: "check" }, keep, el("span", { text: "Отправлять в репозиторий и исходники документации" })),
      el("div", { class: "for-sources" },
        field("sourceBranch", "Ветка для исходников"),
        field("author", "Автор версий исходников", "Например: Иван Петров <ivan@example.com>. Пусто — как настроено в git."),
        field("commitPrefix", "Начало описания каждой версии")));
    const save = el("button", { type: "submit", class: "primary", text: "Сохранить настройки" });
    body.append(radios, folder, git, el("div", { class: "dialog-buttons" }, save));
    const shown = () => {
      const target = body.querySelector("[name=target]:checked")?.value ?? "none";
      folder.hidden = target !== "folder";
      git.hidden = target !== "git";
      git.querySelector(".for-sources").hidden = !keep.checked;
    };
    body.addEventListener("change", shown);
    shown();
    body.addEventListener("submit", (e) => {
      e.preventDefault();
      this.save_settings(body);
    });
    form.append(body);
    return form;
  }

  async save_settings(body) {
    const values = Object.fromEntries(new FormData(body).entries());
    delete values.message;
    values.keepSources = body.querySelector("[name=keepSources]").checked;
    try {
      await this.owner.api.post("/api/settings/save", { publish: values });
      this.state = await this.owner.hooks.reload();
      this.owner.show(this.state);
      notify("Настройки публикации сохранены", "ok");
    } catch (error) {
      notify_error(error);
    }
  }
}

function sources_line(sources) {
  if (!sources) return "";
  if (!sources.ok) return "Исходники не отправлены: " + sources.error;
  if (sources.nothing) return "В исходниках нет новых изменений.";
  return `Исходники отправлены в ветку ${sources.branch}.`;
}
