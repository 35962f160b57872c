// "О программе": the version, the support address, the update check with the notes of a newer
// version, the download with its progress and cancelling, the install, the rollback after an
// update, and the note that a failed install left. Texts are set as text, never as HTML.
import { ApiError } from "./api.js";
import { notify, notify_error } from "./messages.js";

const POLL_MS = 500;

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(text, cls, action) {
  const b = el("button", cls, text);
  b.type = "button";
  b.addEventListener("click", action);
  return b;
}

function size_text(bytes) {
  if (!bytes) return "";
  const mb = bytes / 1048576;
  return mb >= 1 ? `${mb.toFixed(1).replace(".", ",")} МБ` : `${Math.max(1, Math.round(bytes / 1024))} КБ`;
}

// What the writer can do about a failure of the update: a file that is not the published one
// will not get better by trying again; a network or server failure passes; a soft trust failure
// is a publication caught half-way.
export function failure_advice(reason, soft, support) {
  if (reason === "fingerprint") return `Файл не тот, что был опубликован, и повтор не поможет. Напишите в поддержку: ${support}`;
  if (reason === "trust" && soft) return "Похоже, новую версию публикуют прямо сейчас. Попробуйте через несколько минут.";
  if (reason === "trust") return `Скачивать обновление небезопасно. Напишите в поддержку: ${support}`;
  if (reason === "network" || reason === "server") return "Попробуйте позже.";
  return "";
}

class About {
  constructor(api, app) {
    this.api = api;
    this.app = app;
    this.timer = null;
    this.dialog = el("dialog", "dialog about");
    this.dialog.setAttribute("aria-label", "О программе");
    this.body = el("div", "about-body");
    this.status = el("div", "about-status");
    this.status.setAttribute("role", "status");
    this.status.setAttribute("aria-live", "polite");
    const close = el("div", "dialog-buttons");
    close.append(button("Закрыть", "", () => this.close()));
    this.dialog.append(this.body, this.status, close);
    this.dialog.addEventListener("cancel", (e) => {
      e.preventDefault();
      this.close();
    });
  }

  open() {
    this.draw();
    document.body.append(this.dialog);
    this.dialog.showModal();
    // A download that runs already (started in another window, or before a reload) is shown.
    this.poll();
  }

  close() {
    clearTimeout(this.timer);
    this.timer = null;
    this.dialog.close();
    this.dialog.remove();
  }

  draw() {
    const app = this.app;
    this.body.replaceChildren();
    this.body.append(el("h2", "", "О программе"), el("p", "about-version", `${app.app ?? "Zabrel"} ${app.version ?? ""}`));
    if (app.updateNote) this.body.append(this.note_box());
    const rollback = app.rollback ?? {};
    if (rollback.from) this.body.append(this.rollback_box(rollback));
    const support = el("p", "about-support", "Поддержка: ");
    const mail = el("a", "", app.support ?? "");
    mail.href = "mailto:" + (app.support ?? "");
    support.append(mail);
    this.body.append(support);
    const actions = el("div", "about-actions");
    actions.append(button("Проверить обновления", "primary", () => this.check()));
    this.body.append(actions);
  }

  note_box() {
    const box = el("div", "about-note");
    box.append(el("p", "", "Прошлое обновление не встало:"), el("p", "about-note-text", this.app.updateNote));
    box.append(
      button("Понятно", "", async () => {
        try {
          await this.api.post("/api/update/forget");
          this.app.updateNote = "";
          box.remove();
        } catch (error) {
          notify_error(error);
        }
      }),
    );
    return box;
  }

  rollback_box(rollback) {
    const box = el("div", "about-rollback");
    box.append(el("p", "", `Программа обновлена с версии ${rollback.from}${rollback.at ? ` (${rollback.at})` : ""}.`));
    if (rollback.can) {
      box.append(el("p", "about-hint", "Если новая версия мешает работать, можно вернуть прежнюю — она хранится неделю."));
      box.append(button("Вернуть прежнюю версию", "", () => this.roll_back()));
    }
    return box;
  }

  say(text, kind = "info", advice = "") {
    this.status.replaceChildren();
    const line = el("p", "about-message " + kind, text);
    this.status.append(line);
    if (advice) this.status.append(el("p", "about-hint", advice));
    return this.status;
  }

  failure(error) {
    if (!(error instanceof ApiError)) return notify_error(error);
    const reason = error.reason || (error.status === 400 ? "" : "server");
    this.say(error.message, "error", failure_advice(reason, error.soft, this.app.support));
  }

  async check() {
    this.say("Проверяем…");
    let result;
    try {
      result = await this.api.post("/api/update/check");
    } catch (error) {
      return this.failure(error);
    }
    this.status.replaceChildren();
    if (result.rolledBack)
      this.status.append(
        el("p", "about-message warning", `Сервер обновлений предлагает версию ${result.version} — старше той, что он предлагал раньше. Возможно, его подменили: обновляться не стоит, напишите в поддержку: ${this.app.support}`),
      );
    if (result.stale)
      this.status.append(
        el("p", "about-message warning", `Описание версии на сервере не обновлялось ${result.staleDays} дн. Возможно, обновления больше не выпускаются — уточните в поддержке: ${this.app.support}`),
      );
    if (!result.newer) {
      this.status.append(el("p", "about-message ok", `У вас последняя версия: ${result.current}.`));
      return;
    }
    this.status.append(el("p", "about-message", `Есть новая версия: ${result.version}${result.pubDate ? ` от ${result.pubDate.slice(0, 10)}` : ""}.`));
    if (result.notes) this.status.append(el("p", "about-notes", result.notes));
    if (!result.available) {
      this.status.append(el("p", "about-hint", `Для вашей системы (${result.platform}) сборки этой версии нет.`));
      return;
    }
    this.offer = result;
    this.progress_box = el("div", "about-download");
    this.status.append(this.progress_box);
    // The check may have found this very build verified on disk already.
    await this.poll();
  }

  async download() {
    try {
      this.show_state(await this.api.post("/api/update/download"));
    } catch (error) {
      return this.failure(error);
    }
    this.poll();
  }

  async poll() {
    clearTimeout(this.timer);
    let state;
    try {
      state = await this.api.post("/api/update/progress");
    } catch (error) {
      return this.failure(error);
    }
    if (state.state === "idle" && !this.progress_box) return;
    if (!this.progress_box) {
      this.progress_box = el("div", "about-download");
      this.status.append(this.progress_box);
    }
    this.show_state(state);
    if (state.state === "running" && this.dialog.open) this.timer = setTimeout(() => this.poll(), POLL_MS);
  }

  show_state(state) {
    const box = this.progress_box;
    box.replaceChildren();
    if (state.state === "running") {
      const bar = el("progress", "about-progress");
      bar.max = state.total || 1;
      if (state.total) bar.value = state.got;
      else bar.removeAttribute("value");
      bar.setAttribute("aria-label", "Скачивание");
      const got = size_text(state.got);
      box.append(el("p", "", "Скачиваем…" + (got ? ` ${got}${state.total ? " из " + size_text(state.total) : ""}` : "")), bar);
      box.append(
        button("Отменить", "", async () => {
          try {
            await this.api.post("/api/update/cancel");
          } catch (error) {
            notify_error(error);
          }
        }),
      );
      return;
    }
    if (state.state === "done") {
      box.append(el("p", "about-message ok", "Сборка скачана, её отпечаток совпал с опубликованным."));
      box.append(button("Установить и перезапустить", "primary", () => this.install(state.file)));
      return;
    }
    if (state.state === "error") {
      box.append(el("p", "about-message error", state.error));
      const advice = failure_advice(state.reason, state.soft, this.app.support);
      if (advice) box.append(el("p", "about-hint", advice));
    }
    if (this.offer) {
      const size = size_text(this.offer.size);
      box.append(button(state.state === "error" ? "Скачать заново" : `Скачать${size ? " (" + size + ")" : ""}`, "primary", () => this.download()));
    }
  }

  // The answer goes under the download, so that the version and its notes stay in view.
  async install(file) {
    const box = this.progress_box;
    box.querySelector(".about-install")?.remove();
    const said = el("div", "about-install");
    box.append(said);
    try {
      const answer = await this.api.post("/api/update/install", { file });
      said.append(el("p", "about-message ok", answer.closing ? "Программа закроется и поставит новую версию. Она запустится сама." : "Закройте программу — новая версия поставится и запустится сама."));
    } catch (error) {
      if (!(error instanceof ApiError)) return notify_error(error);
      said.append(el("p", "about-message error", error.message));
      const advice = failure_advice(error.reason, error.soft, this.app.support);
      if (advice) said.append(el("p", "about-hint", advice));
    }
  }

  async roll_back() {
    try {
      const answer = await this.api.post("/api/update/rollback");
      this.say(answer.closing ? "Программа закроется и вернёт прежнюю версию." : "Закройте программу — вернётся прежняя версия.", "ok");
    } catch (error) {
      this.failure(error);
    }
  }
}

export function open_about(api, app) {
  new About(api, app).open();
}

// At start: the note of a failed install, and once after an update its notice with the offer
// to go back.
let notices_shown = false;

export async function show_update_notices(api, app) {
  if (notices_shown) return;
  notices_shown = true;
  if (app.updateNote) {
    const item = notify("Прошлое обновление не встало: " + app.updateNote, "error");
    item.classList.add("update-note");
  }
  const rollback = app.rollback ?? {};
  if (rollback.from && !rollback.shown) {
    const item = notify(`Программа обновлена с версии ${rollback.from}. Что нового и как вернуть прежнюю — в «О программе».`, "ok");
    item.classList.add("update-notice");
    try {
      const answer = await api.post("/api/app/settings", { updatedShown: "1" });
      if (answer.settings) app.settings = answer.settings;
      rollback.shown = true;
    } catch {
      // Shown again next time: nothing is lost.
    }
  }
}
