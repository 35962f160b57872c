// Edits not yet confirmed by the server, kept in the tab (sessionStorage, which belongs to the tab
// and survives its reload): a page reopened after a reload, a crash of the page or a lost
// connection gets them back. A draft holds what the page was when the writer began (base, with
// the digest of its file) and what the writer made of it (mine).

const PREFIX = "zabrel.draft:";

export class Drafts {
  constructor(storage = globalThis.sessionStorage) {
    this.m_storage = storage;
  }

  key(scope, section, slug) {
    return PREFIX + JSON.stringify([scope.project ?? "", scope.document ?? "", section, slug]);
  }

  // {base, mine, digest, meta, at} or null.
  read(key) {
    try {
      const draft = JSON.parse(this.m_storage.getItem(key) ?? "null");
      return draft && draft.base && draft.mine ? draft : null;
    } catch {
      return null;
    }
  }

  // False when the tab cannot keep it (no storage, or full): the edits then live only in the page.
  write(key, draft) {
    try {
      this.m_storage.setItem(key, JSON.stringify({ ...draft, at: Date.now() }));
      return true;
    } catch {
      return false;
    }
  }

  remove(key) {
    try {
      this.m_storage.removeItem(key);
    } catch {
      // Nothing was kept.
    }
  }
}

// The id of this window (tab), kept across its reloads: the server takes at most one history
// version per stretch of autosaves of one page by one window.
export function window_id(storage = globalThis.sessionStorage) {
  const KEY = "zabrel.window";
  try {
    let id = storage.getItem(KEY);
    if (!id) {
      id = crypto.randomUUID?.() ?? String(Math.random()).slice(2) + String(Date.now());
      storage.setItem(KEY, id);
    }
    return id;
  } catch {
    return "w" + String(Math.random()).slice(2);
  }
}
