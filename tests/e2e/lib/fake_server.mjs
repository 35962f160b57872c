// A stand-in for the editor server that keeps pages as block models in memory: enough to drive
// the page in tests of its own behaviour (the real server has its own suite). It serves the
// static folder as the real one does, under the same Content-Security-Policy, records every
// request, and speaks the page contracts: the digest of a page's file refuses a save made from
// an older text, operations that rewrite pages name them with their new digests, deleted pages
// wait in the trash, and the heading anchors of every page are listed for the link picker.
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import { join, normalize, extname } from "node:path";
import { SOURCE } from "./browser.mjs";
import { slugify, slug_words } from "../../../zabrel/static/js/slug.js";

const STATIC = join(SOURCE, "zabrel", "static");
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "application/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".png": "image/png", ".svg": "image/svg+xml" };
// The policy the program serves its editor pages under: only the editor's own scripts.
export const PAGE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self' data:; connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; " +
  "form-action 'self'; frame-ancestors 'self'";
export const CHANGED = "Страницу изменили в другом окне. Обновите её, чтобы не потерять чужую правку";

const fold = (text) => String(text ?? "").toLowerCase().replace(/ё/g, "е");

// Every text of a block model, for search and link repair.
function texts_of(blocks, out = []) {
  for (const b of blocks ?? []) {
    if (typeof b.text === "string") out.push(b.text);
    for (const item of b.items ?? []) {
      out.push(item.text ?? "");
      texts_of(item.blocks, out);
    }
    for (const row of [b.head ?? [], ...(b.rows ?? [])]) for (const cell of row) out.push(String(cell ?? ""));
    texts_of(b.blocks, out);
  }
  return out;
}

// The blocks with every text passed through fn.
function map_texts(blocks, fn) {
  return (blocks ?? []).map((b) => {
    const out = { ...b };
    if (typeof b.text === "string" && b.type !== "code" && b.type !== "raw") out.text = fn(b.text);
    if (b.items) out.items = b.items.map((item) => ({ ...item, text: fn(item.text ?? ""), ...(item.blocks ? { blocks: map_texts(item.blocks, fn) } : {}) }));
    if (b.head) out.head = b.head.map((c) => fn(String(c)));
    if (b.rows) out.rows = b.rows.map((row) => row.map((c) => fn(String(c))));
    if (b.type === "callout") out.blocks = map_texts(b.blocks, fn);
    return out;
  });
}

// Heading anchors as the site makes them: the words joined by hyphens, repeats numbered.
function anchors_of(blocks) {
  const seen = new Map();
  const out = [];
  for (const b of blocks ?? []) {
    if (b.type !== "heading") continue;
    const text = String(b.text ?? "").replace(/[*_`[\]]|\]\([^)]*\)/g, "");
    let id = slug_words(text).join("-") || "section";
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    if (n) id += "-" + n;
    out.push({ id, text, level: Number(b.level) >= 3 ? 3 : 2 });
  }
  return out;
}

// static_dir: the editor page to serve (the benches compare another version of it).
// titles: {project, document} names the project and its document in the application state.
export async function fake_server({ pages = {}, sections = null, trash = [], static_dir = STATIC, titles = {} } = {}) {
  const saves = [];
  const requests = [];
  const state = {
    pages: structuredClone(pages),
    sections: sections ?? [{ id: "start", title: "Начало", icon: "book", blurb: "" }],
    settings: { editorTheme: "system", editorFontSize: "normal" },
    trash: structuredClone(trash),
    // Set by a test: saves fail at the network level (the connection drops) while true.
    drop_saves: false,
  };
  const key = (section, slug) => section + "/" + slug;
  const digest = (page) => createHash("sha1").update(JSON.stringify([page.meta, page.blocks, page.markdown ?? ""])).digest("hex");
  const rewritten = (section, slug) => ({ section, slug, digest: digest(state.pages[key(section, slug)]) });
  const tree = () =>
    state.sections.map((s) => ({
      ...s,
      pages: Object.entries(state.pages)
        .filter(([k]) => k.startsWith(s.id + "/"))
        .map(([k, p]) => ({ slug: k.split("/")[1], title: p.meta.title ?? "", summary: p.meta.summary ?? "", order: p.meta.order ?? 999 }))
        .sort((a, b) => a.order - b.order || (a.title < b.title ? -1 : 1)),
    }));
  // Links in every page that lead to section/slug, rewritten to lead to the new place.
  const retarget = (old_section, old_slug, new_section, new_slug) => {
    const changed = [];
    for (const [k, p] of Object.entries(state.pages)) {
      const from = k.split("/")[0];
      const next = map_texts(p.blocks, (text) =>
        text.replace(/\]\(([^)\s]+?\.md)(#[^)]*)?\)/g, (all, target, hash = "") => {
          const m = /^(?:\.\.\/([^/]+)\/)?([^/]+)\.md$/.exec(target);
          if (!m || (m[1] ?? from) !== old_section || m[2] !== old_slug) return all;
          return "](" + (new_section === from ? "" : `../${new_section}/`) + new_slug + ".md" + hash + ")";
        }),
      );
      if (JSON.stringify(next) !== JSON.stringify(p.blocks)) {
        p.blocks = next;
        changed.push(k);
      }
    }
    return changed;
  };
  const routes = {
    "GET /api/app": () => ({
      app: "Zabrel",
      version: "0.0.0",
      desktop: false,
      project: { path: "/tmp/fake", name: "fake", title: titles.project ?? "Проба", documents: [{ id: "guide", title: titles.document ?? "Руководство" }] },
      document: { id: "guide", title: titles.document ?? "Руководство" },
      recent: [],
      settings: state.settings,
    }),
    "GET /api/tree": () => ({ sections: tree() }),
    "GET /api/icons": () => ({ groups: [{ group: "Основные", icons: [{ key: "book", title: "Книга", own: false, svg: '<path d="M4 4h16v16H4z"/>' }] }], used: {} }),
    "GET /api/images": () => ({ images: [{ name: "a.png", width: 10, height: 10, used: 0, bytes: 70, vector: false }, { name: "b.png", width: 10, height: 10, used: 0, bytes: 70, vector: false }] }),
    "GET /api/page": (q) => {
      const page = state.pages[key(q.section, q.slug)];
      if (!page) return [400, { error: "Страница не найдена" }];
      return { markdown: page.markdown ?? "---\n", meta: page.meta, blocks: page.blocks, links: page.links ?? [], digest: digest(page) };
    },
    "GET /api/history": (q) => ({ versions: state.pages[key(q.section, q.slug)]?.versions ?? [] }),
    "GET /api/history/read": (q) => ({ markdown: (state.pages[key(q.section, q.slug)]?.versions ?? []).find((v) => v.name === q.name)?.markdown ?? "" }),
    "GET /api/anchors": () => ({
      pages: Object.fromEntries(Object.entries(state.pages).map(([k, p]) => [k, { title: p.meta.title ?? "", anchors: anchors_of(p.blocks) }])),
    }),
    "GET /api/search": (q) => {
      const needle = fold(String(q.q ?? "").trim());
      if (needle.length < 2) return { results: [] };
      const results = [];
      for (const [k, p] of Object.entries(state.pages)) {
        const [section, slug] = k.split("/");
        const body = texts_of(p.blocks).join(" ");
        const rank = fold(p.meta.title).includes(needle) ? 3 : fold(p.meta.summary).includes(needle) ? 2 : fold(body).includes(needle) ? 1 : 0;
        if (!rank) continue;
        const at = fold(body).indexOf(needle);
        const snippet = at < 0 ? { before: body.slice(0, 120), match: "", after: "" } : { before: body.slice(Math.max(0, at - 45), at), match: body.slice(at, at + needle.length), after: body.slice(at + needle.length, at + needle.length + 45) };
        const s = state.sections.find((x) => x.id === section);
        results.push({ section, sectionTitle: s?.title ?? section, icon: s?.icon ?? "book", slug, title: p.meta.title || slug, rank, snippet });
      }
      return { results: results.sort((a, b) => b.rank - a.rank) };
    },
    "POST /api/page/save": (b) => {
      saves.push(b);
      const page = state.pages[key(b.section, b.slug)];
      if (state.refuse) return [400, { error: state.refuse }];
      if (state.fail) return state.fail;
      if (b.digest !== undefined && b.digest !== digest(page)) return [400, { error: CHANGED, reason: "changed" }];
      if (b.blocks) {
        page.blocks = structuredClone(b.blocks);
        page.meta = { ...page.meta, ...b.meta };
        if (b.meta.order === undefined) delete page.meta.order;
      } else page.markdown = b.markdown;
      return { ok: true, saved: "12:00:00", digest: digest(page) };
    },
    "POST /api/page/create": (b) => {
      const title = String(b.title ?? "").trim();
      if (!title) return [400, { error: "Не указано название страницы" }];
      const slug = b.slug || slugify(title);
      if (state.pages[key(b.section, slug)]) return [400, { error: `Страница «${title}» в этом разделе уже есть` }];
      const orders = Object.entries(state.pages).filter(([k]) => k.startsWith(b.section + "/")).map(([, p]) => p.meta.order ?? 0);
      state.pages[key(b.section, slug)] = { meta: { title, summary: String(b.summary ?? "").trim(), order: orders.length ? Math.floor(Math.max(...orders)) + 10 : 10 }, blocks: [] };
      return { ok: true, section: b.section, slug };
    },
    "POST /api/page/rename": (b) => {
      const page = state.pages[key(b.section, b.slug)];
      if (!page) return [400, { error: "Страница не найдена" }];
      const section = b.newSection || b.section;
      const title = String(b.title ?? "").trim();
      const slug = b.newSlug || (title ? slugify(title) : b.slug);
      if ((section !== b.section || slug !== b.slug) && state.pages[key(section, slug)]) return [400, { error: "В этом разделе уже есть страница с таким адресом" }];
      if (title) page.meta = { ...page.meta, title };
      delete state.pages[key(b.section, b.slug)];
      state.pages[key(section, slug)] = page;
      const changed = section !== b.section || slug !== b.slug ? retarget(b.section, b.slug, section, slug) : [];
      const all = [...new Set([key(section, slug), ...changed])];
      return { ok: true, section, slug, linksFixed: changed.length, rewritten: all.map((k) => rewritten(...k.split("/"))) };
    },
    "POST /api/page/delete": (b) => {
      const page = state.pages[key(b.section, b.slug)];
      if (!page) return [400, { error: "Страница не найдена" }];
      delete state.pages[key(b.section, b.slug)];
      const s = state.sections.find((x) => x.id === b.section);
      state.trash.unshift({ section: b.section, slug: b.slug, title: page.meta.title ?? b.slug, sectionTitle: s?.title ?? b.section, at: Math.floor(Date.now() / 1000), page });
      return { ok: true };
    },
    "POST /api/page/reorder": (b) => {
      const changed = [];
      b.slugs.forEach((slug, i) => {
        const page = state.pages[key(b.section, slug)];
        if (!page || page.meta.order === (i + 1) * 10) return;
        page.meta = { ...page.meta, order: (i + 1) * 10 };
        changed.push(rewritten(b.section, slug));
      });
      return { ok: true, rewritten: changed };
    },
    "POST /api/section/create": (b) => {
      const title = String(b.title ?? "").trim();
      if (!title) return [400, { error: "Не указано название раздела" }];
      const id = b.id || slugify(title);
      if (state.sections.some((s) => s.id === id)) return [400, { error: "Раздел с таким адресом уже есть" }];
      state.sections.push({ id, title, icon: b.icon || "book", blurb: String(b.blurb ?? "").trim() });
      return { ok: true, id };
    },
    "GET /api/trash": () => ({ pages: state.trash.map(({ section, slug, title, sectionTitle, at }) => ({ section, slug, title, sectionTitle, at })) }),
    "POST /api/trash/restore": (b) => {
      const at = state.trash.findIndex((t) => t.section === b.section && t.slug === b.slug);
      if (at < 0) return [400, { error: "Страница не найдена" }];
      if (state.pages[key(b.section, b.slug)]) return [400, { error: "Страница с таким адресом уже есть" }];
      if (!state.sections.some((s) => s.id === b.section)) return [400, { error: "Раздел не найден" }];
      const [entry] = state.trash.splice(at, 1);
      state.pages[key(b.section, b.slug)] = entry.page ?? { meta: { title: entry.title, summary: "", order: 999 }, blocks: [] };
      return { ok: true, section: b.section, slug: b.slug };
    },
    "POST /api/app/settings": (b) => {
      state.settings = { ...state.settings, editorTheme: b.editorTheme, editorFontSize: b.editorFontSize };
      return { ok: true, settings: state.settings };
    },
  };
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let body = "";
    for await (const chunk of req) body += chunk;
    const send = (code, type, data) => {
      res.writeHead(code, { "Content-Type": type, "Cache-Control": "no-store", "Content-Security-Policy": PAGE_POLICY });
      res.end(data);
    };
    if (req.method === "GET" && (url.pathname === "/" || url.pathname.startsWith("/static/"))) {
      const rel = url.pathname === "/" ? "editor.html" : decodeURIComponent(url.pathname.slice(8));
      const path = normalize(join(static_dir, rel));
      if (!path.startsWith(static_dir)) return send(404, "text/plain", "Not found");
      try {
        return send(200, TYPES[extname(path)] ?? "application/octet-stream", await readFile(path));
      } catch {
        return send(404, "text/plain", "Not found");
      }
    }
    if (req.method === "GET" && url.pathname.startsWith("/img/")) {
      // The same small drawing for every image.
      return send(200, "image/svg+xml", '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><rect width="320" height="180" fill="#dfe8f7"/><rect x="20" y="20" width="120" height="16" fill="#2f6fdb"/><rect x="20" y="50" width="280" height="100" fill="#fff"/></svg>');
    }
    const route = routes[req.method + " " + url.pathname];
    if (!route) return send(404, "text/plain", "Not found");
    if (state.drop_saves && url.pathname === "/api/page/save") return req.socket.destroy();
    const input = req.method === "GET" ? Object.fromEntries(url.searchParams) : JSON.parse(body || "{}");
    requests.push({ method: req.method, path: url.pathname, input });
    let answer = route(input);
    let code = 200;
    if (Array.isArray(answer)) [code, answer] = answer;
    send(code, "application/json; charset=utf-8", JSON.stringify(answer));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { url, saves, requests, state, digest: (section, slug) => digest(state.pages[key(section, slug)]), close: () => new Promise((resolve) => server.close(resolve)) };
}
