// Links between the pages of a document as the page writes and follows them: a page links to
// another by its file's address relative to its own section folder ("slug.md" in the same
// section, "../section/slug.md" in another), optionally with a heading's anchor. The index of
// the document's pages and their headings comes from the server and answers what a link leads
// to, which pages and headings match what the writer types, and which links lead nowhere.
// Pure: loaded by node for its unit tests.

// Where an address leads from a page of a section: {section, slug, anchor} for a page of this
// document, "outside" for any other address (a site, a file, a mail address), null for none.
export function resolve_link(from_section, href) {
  const text = String(href ?? "").trim();
  if (!text) return null;
  if (/^[a-z][a-z0-9+.-]*:|^\/\//i.test(text)) return "outside";
  const hash = text.indexOf("#");
  const path = hash < 0 ? text : text.slice(0, hash);
  const anchor = hash < 0 ? "" : safe_decode(text.slice(hash + 1));
  if (path === "") return { section: from_section, slug: "", anchor };
  if (!path.endsWith(".md")) return "outside";
  // The address is resolved in the content folder: "/" steps that leave it lead outside.
  const parts = [from_section];
  for (const part of safe_decode(path).split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (!parts.length) return "outside";
      parts.pop();
    } else parts.push(part);
  }
  if (parts.length !== 2) return "outside";
  return { section: parts[0], slug: parts[1].slice(0, -3), anchor };
}

function safe_decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// The address of a page (and a heading on it) as a page of from_section writes it.
export function relative_link(from_section, section, slug, anchor = "") {
  const path = section === from_section ? `${slug}.md` : `../${section}/${slug}.md`;
  return anchor ? `${path}#${anchor}` : path;
}

// Letter case and ё do not matter when the writer looks for a page.
export function fold(text) {
  return String(text ?? "").toLowerCase().replace(/ё/g, "е");
}

export class PageIndex {
  // load() → Promise<{pages: {"section/slug": {title, anchors: [{id, text, level}]}}}>.
  constructor(load) {
    this.m_load = load;
    this.m_pages = null;
    this.m_loading = null;
    this.m_version = 0;
  }

  get ready() {
    return this.m_pages !== null;
  }

  // The index, loaded once until invalidated; resolves null when the server has none.
  async pages() {
    if (this.m_pages) return this.m_pages;
    if (!this.m_loading) {
      const version = this.m_version;
      this.m_loading = this.m_load().then(
        (answer) => {
          if (version === this.m_version) this.m_pages = answer?.pages && typeof answer.pages === "object" ? answer.pages : {};
          return this.m_pages;
        },
        () => null,
      ).finally(() => {
        this.m_loading = null;
      });
    }
    return this.m_loading;
  }

  invalidate() {
    this.m_version++;
    this.m_pages = null;
    this.m_loading = null;
  }

  // True when the headings of a page as saved now differ from those the index knows.
  headings_differ(section, slug, texts) {
    const known = this.m_pages?.[`${section}/${slug}`];
    if (!known) return true;
    return JSON.stringify((known.anchors ?? []).map((a) => a.text)) !== JSON.stringify(texts);
  }

  // What is wrong with a link from a page of from_section: "" when it leads somewhere (or when
  // the index cannot tell), else the writer's explanation.
  problem(from_section, href) {
    if (!this.m_pages) return "";
    const target = resolve_link(from_section, href);
    if (!target || target === "outside" || !target.slug) return "";
    const page = this.m_pages[`${target.section}/${target.slug}`];
    if (!page) return "Такой страницы в документе нет";
    if (target.anchor && !(page.anchors ?? []).some((a) => a.id === target.anchor)) return `На странице «${page.title || target.slug}» нет заголовка с якорем #${target.anchor}`;
    return "";
  }

  // The index's entry of a page ({title, anchors}), or null.
  page(section, slug) {
    return this.m_pages?.[`${section}/${slug}`] ?? null;
  }

  // The heading of a page that an anchor names, or null.
  heading(section, slug, anchor) {
    return (this.m_pages?.[`${section}/${slug}`]?.anchors ?? []).find((a) => a.id === anchor) ?? null;
  }

  // Pages and headings whose text holds the query, pages whose title starts with it first, at
  // most limit: [{section, slug, anchor, title, page_title}].
  find(query, section_titles = {}, limit = 30) {
    const q = fold(query).trim();
    const out = [];
    for (const [key, page] of Object.entries(this.m_pages ?? {})) {
      const [section, slug] = key.split("/");
      const title = page.title || slug;
      const where = section_titles[section] ?? section;
      const rank = (text) => {
        const f = fold(text);
        return !q ? 1 : f.startsWith(q) ? 3 : f.includes(q) ? 2 : 0;
      };
      const own = Math.max(rank(title), q && fold(slug).includes(q) ? 2 : 0);
      if (own) out.push({ section, slug, anchor: "", title, page_title: title, where, rank: own + 0.5 });
      if (!q) continue;
      for (const a of page.anchors ?? []) {
        const r = rank(a.text);
        if (r) out.push({ section, slug, anchor: a.id, title: a.text, page_title: title, where, rank: r });
      }
    }
    out.sort((a, b) => b.rank - a.rank || (a.title < b.title ? -1 : a.title > b.title ? 1 : 0));
    return out.slice(0, limit);
  }
}
