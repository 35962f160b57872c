// The open page: reading it, saving it after a pause in typing and on Ctrl+S, and never losing
// an edit. The save sends the header the page came with (title and summary as edited, the order
// as received) and the blocks as the editor holds them, so an untouched page goes back exactly as
// it came; it names the digest of the file the page was read from, so that a file changed
// meanwhile (by another window) is never overwritten unseen: the writer then sees both versions
// and chooses. A page the server rewrote itself (links repaired, a new order) is read again and
// the writer's unsaved edits are merged into it. Until the server confirms a save, the edits are
// kept in the tab, so that a reload or a lost connection takes nothing; saves are retried when
// the connection returns.
import { save_meta, has_raw } from "./model.js";
import { merge_states, same } from "./merge.js";
import { Drafts, window_id } from "./drafts.js";
import { choose_version } from "./conflict.js";

export const AUTOSAVE_MS = 1200;
export const RETRY_MS = 3000;
const DRAFT_MS = 300;
export const ALL_SAVED = "Все изменения сохранены";
const OFFLINE = "Нет связи с редактором. Правки хранятся в этом окне и сохранятся, как только связь вернётся";
const UNDECIDED = "Изменена в другом окне — Ctrl+S, чтобы выбрать версию";

export class PageSession {
  // hooks: state_shown(kind, text), saved(page, blocks), title_changed(), notify(text).
  constructor(api, editor, hooks) {
    this.api = api;
    this.editor = editor;
    this.hooks = hooks;
    this.page = null;
    this.saved_state = null;
    this.timer = 0;
    this.retry_timer = 0;
    this.draft_timer = 0;
    this.saving = null;
    this.resolving = null;
    this.error = "";
    this.opening = 0;
    // The file changed under the page and the writer has not chosen a version yet: no save.
    this.conflict = false;
    this.offline = false;
    this.drafts = new Drafts();
    this.window = window_id();
    window.addEventListener("beforeunload", (e) => this.on_unload(e));
    window.addEventListener("pagehide", () => this.keep_draft());
    window.addEventListener("online", () => {
      if (this.offline) this.save({ autosave: true });
    });
  }

  is_open(section, slug) {
    return this.page && this.page.section === section && this.page.slug === slug;
  }

  dirty() {
    if (!this.page) return false;
    const state = this.editor.state;
    const saved = this.saved_state;
    return state.blocks !== saved.blocks || state.title !== saved.title || state.summary !== saved.summary;
  }

  // Reads a page into the editor; the current one is saved first. False when the writer chose
  // to stay because the current page could not be saved, or when a later open overtook this one
  // (of two opens under way the later wins, whichever answer arrives last).
  async open(section, slug) {
    const ticket = ++this.opening;
    if (!(await this.leave())) return false;
    const answer = await this.api.get("/api/page", { section, slug });
    if (ticket !== this.opening) return false;
    this.stop_timers();
    this.page = { section, slug };
    this.take_file(answer);
    this.editor.load(shown(answer));
    this.saved_state = this.editor.state;
    this.error = "";
    this.last_saved = "";
    this.conflict = false;
    this.offline = false;
    this.show("clean", ALL_SAVED);
    this.take_draft();
    return true;
  }

  // What the page knows of its file from a read of it.
  take_file(answer) {
    Object.assign(this.page, { meta: answer.meta ?? {}, markdown: answer.markdown ?? "", links: answer.links ?? [], digest: answer.digest ?? "" });
  }

  // The order the page now has in its file (after the pages of its section were reordered). A
  // page whose file had no order keeps none.
  take_order(order) {
    if (this.page && this.page.meta.order !== undefined && typeof order === "number") this.page.meta = { ...this.page.meta, order };
  }

  close() {
    this.keep_draft();
    this.stop_timers();
    this.page = null;
    this.saved_state = null;
    this.conflict = false;
    this.show("none", "");
  }

  stop_timers() {
    clearTimeout(this.timer);
    clearTimeout(this.retry_timer);
    clearTimeout(this.draft_timer);
    this.draft_timer = 0;
  }

  // Called on every change of the editor's state.
  changed() {
    if (!this.page) return;
    clearTimeout(this.timer);
    if (this.dirty()) {
      if (this.conflict) this.show("error", UNDECIDED);
      else if (this.offline) this.show("error", OFFLINE);
      else {
        this.show("dirty", "Есть несохранённые изменения");
        this.timer = setTimeout(() => this.save({ autosave: true }), AUTOSAVE_MS);
      }
      if (!this.draft_timer) this.draft_timer = setTimeout(() => this.keep_draft(), DRAFT_MS);
    } else {
      // Back at what the file holds (an undo, say): nothing is left to save, whatever the last
      // attempt said.
      this.error = "";
      this.drafts.remove(this.draft_key());
      if (!this.conflict) this.show("clean", this.last_saved ? "Сохранено в " + this.last_saved : ALL_SAVED);
    }
  }

  // What a save sends: exactly what the server needs to write the page. autosave: the save came
  // from a pause in typing (the server keeps fewer versions of those).
  body({ autosave = false } = {}) {
    const state = this.editor.state;
    const body = {
      section: this.page.section,
      slug: this.page.slug,
      meta: save_meta(this.page.meta, state.title, state.summary),
      blocks: sent_blocks(state.blocks),
      window: this.window,
    };
    if (this.page.digest) body.digest = this.page.digest;
    if (autosave) body.autosave = true;
    return body;
  }

  // Saves now when anything changed; resolves true when everything is saved.
  async save({ autosave = false } = {}) {
    clearTimeout(this.timer);
    clearTimeout(this.retry_timer);
    if (!this.page) return true;
    if (this.saving) {
      await this.saving;
      if (!this.dirty()) return true;
    }
    if (!this.dirty()) return true;
    if (this.conflict) {
      // Ctrl+S asks again which version to keep.
      if (!autosave) this.resolve_conflict();
      return false;
    }
    const page = this.page;
    const state = this.editor.state;
    const body = this.body({ autosave });
    this.show("saving", "Сохраняю…");
    this.saving = this.api
      .post("/api/page/save", body)
      .then((answer) => this.saved(page, state, body, answer))
      .catch((error) => this.failed(page, error))
      .finally(() => {
        this.saving = null;
      });
    return this.saving;
  }

  saved(page, state, body, answer) {
    if (this.page !== page) return true;
    const title_changed = state.title !== this.saved_state.title;
    this.saved_state = state;
    this.page.meta = { ...this.page.meta, ...body.meta };
    if (body.meta.order === undefined) delete this.page.meta.order;
    if (answer.digest) this.page.digest = answer.digest;
    this.last_saved = answer.saved ?? "";
    this.error = "";
    this.offline = false;
    if (this.dirty()) this.changed();
    else {
      this.drafts.remove(this.draft_key());
      this.show("saved", "Сохранено в " + this.last_saved);
    }
    if (title_changed) this.hooks.title_changed?.();
    this.hooks.saved?.(page, body.blocks);
    return has_raw(body.blocks) ? this.take_repairs(page) : true;
  }

  failed(page, error) {
    if (this.page !== page) return false;
    this.error = error.message;
    if (error.reason === "changed") {
      this.conflict = true;
      this.show("error", UNDECIDED);
      this.resolve_conflict();
    } else if (error.status === 0) {
      // No connection: the edits stay in the tab, and the save goes again shortly (at once when
      // the browser sees the network come back).
      this.offline = true;
      this.keep_draft();
      this.show("error", OFFLINE);
      this.retry_timer = setTimeout(() => this.save({ autosave: true }), RETRY_MS);
    } else this.show("error", error.message);
    return false;
  }

  // A repaired raw block is made into ordinary blocks by the server: the page shows what was
  // written, unless the writer has gone on typing meanwhile.
  async take_repairs(page) {
    let answer;
    try {
      answer = await this.api.get("/api/page", { section: page.section, slug: page.slug });
    } catch {
      return true;
    }
    if (this.page !== page || this.dirty() || !Array.isArray(answer.blocks)) return true;
    this.take_file(answer);
    if (JSON.stringify(answer.blocks) === JSON.stringify(this.editor.state.blocks)) return true;
    this.editor.set_blocks(answer.blocks);
    this.saved_state = this.editor.state;
    this.changed();
    return true;
  }

  // ---- The file changed under the page ---------------------------------------------------------------------

  // The server rewrote pages (entries {section, slug, digest}): the open page, when among them,
  // is read again before its next save. Without entries (an older server) it is read again
  // whenever told.
  async take_rewritten(entries) {
    if (!this.page) return;
    if (Array.isArray(entries)) {
      const entry = entries.find((e) => this.is_open(e.section, e.slug));
      if (!entry || (entry.digest && entry.digest === this.page.digest)) return;
    }
    await this.read_again("Сервер изменил эту страницу (например, исправил в ней ссылки), пока вы её правили, и ваши правки задевают те же места.");
  }

  // Reads the file again and merges the writer's unsaved edits into it; when both changed the
  // same place, the writer chooses.
  async read_again(why) {
    if (this.saving) await this.saving;
    const page = this.page;
    if (!page) return;
    let answer;
    try {
      answer = await this.api.get("/api/page", { section: page.section, slug: page.slug });
    } catch {
      return;
    }
    if (this.page !== page) return;
    const theirs = shown(answer);
    const merged = merge_states(this.saved_state, this.editor.state, theirs);
    if (merged) {
      // The server's change goes under every undo step too: undo never brings back an old link.
      const base = this.saved_state;
      this.editor.rebase((state) => merge_states(base, state, theirs) ?? state);
      return this.adopt(answer, merged);
    }
    this.conflict = true;
    this.show("error", UNDECIDED);
    await this.resolve_conflict({ why, answer });
  }

  // Shows both versions and takes the writer's choice. base: what the writer's edits started
  // from (the last state of the file the page knew).
  resolve_conflict({ why = "Пока вы правили эту страницу, её сохранили в другом окне. Выберите, какую версию оставить.", base = null, answer = null } = {}) {
    if (this.resolving) return this.resolving;
    const page = this.page;
    this.resolving = (async () => {
      try {
        answer ??= await this.api.get("/api/page", { section: page.section, slug: page.slug });
      } catch (error) {
        this.show("error", error.message);
        return;
      }
      if (this.page !== page) return;
      const theirs = shown(answer);
      const mine = this.editor.state;
      const from = base ?? this.saved_state;
      const merged = merge_states(from, mine, theirs);
      const choice = await choose_version({ why, mine, theirs, merged });
      if (this.page !== page || !choice) return;
      this.conflict = false;
      // Both edits taken: the other's stays under the undo steps as well.
      if (choice === "merged") this.editor.rebase((state) => merge_states(from, state, theirs) ?? state);
      this.adopt(answer, choice === "theirs" ? theirs : choice === "merged" ? merged : mine);
    })().finally(() => {
      this.resolving = null;
    });
    return this.resolving;
  }

  // The file as read becomes what the page was read from; the editor shows state (the writer's
  // choice or the merge), unsaved where it differs from the file.
  adopt(answer, state) {
    this.take_file(answer);
    const theirs = shown(answer);
    if (state !== this.editor.state && !same(state, this.editor.state)) this.editor.take_state(same(state, theirs) ? theirs : state);
    // What the file holds; when the editor shows exactly that, nothing is left to save.
    this.saved_state = same(this.editor.state, theirs) ? this.editor.state : theirs;
    this.changed();
  }

  // ---- Edits kept in the tab ------------------------------------------------------------------------------------

  draft_key() {
    return this.drafts.key({ project: this.api.project, document: this.api.document }, this.page.section, this.page.slug);
  }

  keep_draft() {
    clearTimeout(this.draft_timer);
    this.draft_timer = 0;
    if (!this.page || !this.dirty()) return;
    this.drafts.write(this.draft_key(), { base: this.saved_state, mine: this.editor.state, digest: this.page.digest });
  }

  // Edits of this page that the server never confirmed: taken back into the page, merged with
  // what the file holds now.
  take_draft() {
    const key = this.draft_key();
    const draft = this.drafts.read(key);
    if (!draft) return;
    const file = this.saved_state;
    if (same(draft.mine, file)) return this.drafts.remove(key);
    const unchanged = (draft.digest && draft.digest === this.page.digest) || same(draft.base, file);
    const merged = unchanged ? draft.mine : merge_states(draft.base, draft.mine, file);
    this.editor.take_state(merged ?? draft.mine);
    this.hooks.notify?.("Вернул правки этой страницы, которые не успели сохраниться");
    if (!merged) {
      this.conflict = true;
      this.resolve_conflict({ why: "Правки, сделанные в этом окне, не успели сохраниться, а файл страницы с тех пор изменился. Выберите, какую версию оставить.", base: draft.base });
    }
    this.changed();
  }

  // ---- Leaving ------------------------------------------------------------------------------------------------------

  // Before another page opens: save; when the save fails, ask whether to go all the same. The
  // edits stay in the tab and come back when the page is opened again.
  async leave() {
    if (!this.page || !this.dirty()) return true;
    if (await this.save({ autosave: true })) return true;
    this.keep_draft();
    return window.confirm("Страницу не удалось сохранить: " + this.error + "\n\nПравки останутся в этом окне и вернутся, когда вы снова откроете страницу. Перейти?");
  }

  on_unload(e) {
    if (!this.dirty()) return;
    // The tab is closing: keep the edits in the tab, send them without waiting, and ask the
    // browser to hold on.
    this.keep_draft();
    if (!this.conflict) this.api.post("/api/page/save", this.body({ autosave: true }), { keepalive: true }).catch(() => {});
    e.preventDefault();
    e.returnValue = "";
  }

  show(kind, text) {
    this.hooks.state_shown?.(kind, text);
  }
}

// The page as the editor shows a read of its file: a page without blocks shows one empty
// paragraph.
function shown(answer) {
  const blocks = Array.isArray(answer.blocks) && answer.blocks.length ? answer.blocks : [{ type: "paragraph", text: "" }];
  return { title: String(answer.meta?.title ?? ""), summary: String(answer.meta?.summary ?? ""), blocks };
}

// The blocks a save sends: a page that holds only the empty paragraph it was opened with has no
// blocks.
function sent_blocks(blocks) {
  return blocks.length === 1 && blocks[0].type === "paragraph" && !blocks[0].text ? [] : blocks;
}
