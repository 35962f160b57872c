// The open page: reading it, saving it after a pause in typing and on Ctrl+S, and never losing
// an edit when the writer switches pages or closes the tab. The save sends the header the page
// came with (title and summary as edited, the order as received) and the blocks as the editor
// holds them, so an untouched page goes back exactly as it came.
import { save_meta, has_raw } from "./model.js";

export const AUTOSAVE_MS = 1200;
export const ALL_SAVED = "Все изменения сохранены";

export class PageSession {
  // hooks: state_shown(kind, text), saved(page), title_changed().
  constructor(api, editor, hooks) {
    this.api = api;
    this.editor = editor;
    this.hooks = hooks;
    this.page = null;
    this.saved_state = null;
    this.timer = 0;
    this.saving = null;
    this.error = "";
    this.opening = 0;
    window.addEventListener("beforeunload", (e) => this.on_unload(e));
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
    this.page = { section, slug, meta: answer.meta ?? {}, markdown: answer.markdown ?? "", links: answer.links ?? [] };
    this.editor.load({ title: String(answer.meta?.title ?? ""), summary: String(answer.meta?.summary ?? ""), blocks: answer.blocks ?? [] });
    this.saved_state = this.editor.state;
    this.error = "";
    this.last_saved = "";
    this.show("clean", ALL_SAVED);
    return true;
  }

  // The order the page now has in its file (after the pages of its section were reordered). A
  // page whose file had no order keeps none.
  take_order(order) {
    if (this.page && this.page.meta.order !== undefined && typeof order === "number") this.page.meta = { ...this.page.meta, order };
  }

  close() {
    clearTimeout(this.timer);
    this.page = null;
    this.saved_state = null;
    this.show("none", "");
  }

  // Called on every change of the editor's state.
  changed() {
    if (!this.page) return;
    clearTimeout(this.timer);
    if (this.dirty()) {
      this.show("dirty", "Есть несохранённые изменения");
      this.timer = setTimeout(() => this.save(), AUTOSAVE_MS);
    } else {
      // Back at what the file holds (an undo, say): nothing is left to save, whatever the last
      // attempt said.
      this.error = "";
      this.show("clean", this.last_saved ? "Сохранено в " + this.last_saved : ALL_SAVED);
    }
  }

  // What a save sends: exactly what the server needs to write the page.
  body() {
    const state = this.editor.state;
    return {
      section: this.page.section,
      slug: this.page.slug,
      meta: save_meta(this.page.meta, state.title, state.summary),
      blocks: sent_blocks(state.blocks),
    };
  }

  // Saves now when anything changed; resolves true when everything is saved.
  async save() {
    clearTimeout(this.timer);
    if (!this.page) return true;
    if (this.saving) {
      await this.saving;
      if (!this.dirty()) return true;
    }
    if (!this.dirty()) return true;
    const page = this.page;
    const state = this.editor.state;
    const body = this.body();
    this.show("saving", "Сохраняю…");
    this.saving = this.api
      .post("/api/page/save", body)
      .then((answer) => {
        if (this.page !== page) return true;
        const title_changed = state.title !== this.saved_state.title;
        this.saved_state = state;
        this.page.meta = { ...this.page.meta, ...body.meta };
        this.last_saved = answer.saved ?? "";
        this.error = "";
        if (this.dirty()) this.changed();
        else this.show("saved", "Сохранено в " + this.last_saved);
        if (title_changed) this.hooks.title_changed?.();
        this.hooks.saved?.(page, body.blocks);
        return has_raw(body.blocks) ? this.take_repairs(page) : true;
      })
      .catch((error) => {
        this.error = error.message;
        this.show("error", error.message);
        return false;
      })
      .finally(() => {
        this.saving = null;
      });
    return this.saving;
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
    if (JSON.stringify(answer.blocks) === JSON.stringify(this.editor.state.blocks)) return true;
    this.editor.set_blocks(answer.blocks);
    this.saved_state = this.editor.state;
    this.changed();
    return true;
  }

  // Before another page opens: save; when the save is refused, ask whether to drop the edits.
  async leave() {
    if (!this.page || !this.dirty()) return true;
    if (await this.save()) return true;
    return window.confirm("Страницу не удалось сохранить: " + this.error + "\n\nУйти со страницы и потерять изменения?");
  }

  on_unload(e) {
    if (!this.dirty()) return;
    // The tab is closing: send what there is without waiting, and ask the browser to hold on.
    this.api.post("/api/page/save", this.body(), { keepalive: true }).catch(() => {});
    e.preventDefault();
    e.returnValue = "";
  }

  show(kind, text) {
    this.hooks.state_shown?.(kind, text);
  }
}

// The blocks a save sends: a page that holds only the empty paragraph it was opened with has no
// blocks.
function sent_blocks(blocks) {
  return blocks.length === 1 && blocks[0].type === "paragraph" && !blocks[0].text ? [] : blocks;
}
