// The versions of the open page: a list with time and author, a version shown read-only beside
// the page's current text, and restore (a save with the version's Markdown).
import { confirm_action, notify, notify_error, tool_button } from "./messages.js";
import { diff_columns } from "./diff_view.js";

export class HistoryPanel {
  // hooks: page() → {section, slug, markdown} | null, before_restore(), restored().
  constructor(api, hooks) {
    this.api = api;
    this.hooks = hooks;
    this.el = document.getElementById("history-panel");
    this.version = null;
  }

  toggle() {
    if (this.el.hidden) this.show();
    else this.hide();
  }

  hide() {
    this.el.hidden = true;
  }

  async show() {
    const page = this.hooks.page();
    if (!page) return;
    this.el.hidden = false;
    this.version = null;
    const head = document.createElement("div");
    head.className = "history-head";
    const title = document.createElement("span");
    title.textContent = "История страницы";
    const spacer = document.createElement("span");
    spacer.className = "spacer";
    head.append(title, spacer, tool_button("×", "Закрыть историю", () => this.hide()));
    const list = document.createElement("ul");
    list.className = "history-list";
    const view = document.createElement("div");
    view.className = "history-holder";
    this.el.replaceChildren(head, list, view);
    let versions = [];
    try {
      versions = (await this.api.get("/api/history", { section: page.section, slug: page.slug })).versions ?? [];
    } catch (error) {
      notify_error(error);
    }
    if (!versions.length) {
      const empty = document.createElement("p");
      empty.className = "history-empty";
      empty.textContent = "Прежних версий пока нет. Версия появляется при сохранении (Ctrl+S), а пока вы пишете — раз в десять минут.";
      view.replaceChildren(empty);
      return;
    }
    for (const version of versions) {
      const li = document.createElement("li");
      const b = document.createElement("button");
      b.type = "button";
      b.dataset.name = version.name;
      b.append(document.createTextNode(stamp_text(version.stamp)));
      const who = document.createElement("small");
      who.textContent = version.author || "автор неизвестен";
      b.append(who);
      b.addEventListener("click", () => this.open_version(page, version, b));
      li.append(b);
      list.append(li);
    }
  }

  async open_version(page, version, button) {
    for (const other of this.el.querySelectorAll(".history-list button")) other.classList.toggle("current", other === button);
    let markdown;
    let current;
    try {
      markdown = (await this.api.get("/api/history/read", { section: page.section, slug: page.slug, name: version.name })).markdown ?? "";
      current = (await this.api.get("/api/page", { section: page.section, slug: page.slug })).markdown ?? "";
    } catch (error) {
      return notify_error(error);
    }
    this.version = { ...version, markdown };
    const old_lines = markdown.replace(/\r\n?/g, "\n").split("\n");
    const new_lines = current.replace(/\r\n?/g, "\n").split("\n");
    const { view, changed } = diff_columns(old_lines, new_lines, "Версия " + stamp_text(version.stamp), "Сейчас");
    const actions = document.createElement("div");
    actions.className = "history-actions";
    const restore = document.createElement("button");
    restore.type = "button";
    restore.className = "primary";
    restore.textContent = "Восстановить эту версию";
    restore.addEventListener("click", () => this.restore(page));
    const legend = document.createElement("small");
    legend.className = "history-legend";
    legend.textContent = changed ? "Красным — чего сейчас нет, зелёным — что появилось после этой версии." : "Эта версия совпадает с нынешним текстом.";
    actions.append(restore, legend);
    this.el.querySelector(".history-holder").replaceChildren(actions, view);
  }

  async restore(page) {
    if (!this.version) return;
    if (!(await confirm_action("Восстановить версию?", `Текст страницы станет таким, как ${stamp_text(this.version.stamp)}. Нынешний текст останется в истории.`, "Восстановить"))) return;
    try {
      await this.hooks.before_restore?.();
      await this.api.post("/api/page/save", { section: page.section, slug: page.slug, markdown: this.version.markdown });
      notify("Версия восстановлена", "ok");
      await this.hooks.restored?.();
      await this.show();
    } catch (error) {
      notify_error(error);
    }
  }
}

// "2025-03-01_14-07-09" as "01.03.2025, 14:07:09".
export function stamp_text(stamp) {
  const m = /^(\d{4})-(\d{2})-(\d{2})_(\d{2})-(\d{2})-(\d{2})/.exec(stamp ?? "");
  return m ? `${m[3]}.${m[2]}.${m[1]}, ${m[4]}:${m[5]}:${m[6]}` : String(stamp ?? "");
}
