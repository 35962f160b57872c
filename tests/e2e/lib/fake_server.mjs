// A stand-in for the editor server that keeps pages as block models in memory: enough to drive
// the page in tests of its own behaviour (the real server has its own suite). It serves the
// static folder as the real one does and records every save.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { join, normalize, extname } from "node:path";
import { SOURCE } from "./browser.mjs";

const STATIC = join(SOURCE, "zabrel", "static");
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "application/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".png": "image/png", ".svg": "image/svg+xml" };

export async function fake_server({ pages = {}, sections = null } = {}) {
  const saves = [];
  const requests = [];
  const state = {
    pages: structuredClone(pages),
    sections: sections ?? [{ id: "start", title: "Начало", icon: "book", blurb: "" }],
    settings: { editorTheme: "system", editorFontSize: "normal" },
  };
  const tree = () =>
    state.sections.map((s) => ({
      ...s,
      pages: Object.entries(state.pages)
        .filter(([key]) => key.startsWith(s.id + "/"))
        .map(([key, p]) => ({ slug: key.split("/")[1], title: p.meta.title ?? "", summary: p.meta.summary ?? "", order: p.meta.order ?? 999 })),
    }));
  const routes = {
    "GET /api/app": () => ({
      app: "Zabrel",
      version: "0.0.0",
      desktop: false,
      project: { path: "/tmp/fake", name: "fake", title: "Проба", documents: [{ id: "guide", title: "Руководство" }] },
      document: { id: "guide", title: "Руководство" },
      recent: [],
      settings: state.settings,
    }),
    "GET /api/tree": () => ({ sections: tree() }),
    "GET /api/icons": () => ({ groups: [{ group: "Основные", icons: [{ key: "book", title: "Книга", own: false, svg: '<path d="M4 4h16v16H4z"/>' }] }], used: {} }),
    "GET /api/images": () => ({ images: [{ name: "a.png", width: 10, height: 10, used: 0, bytes: 70, vector: false }, { name: "b.png", width: 10, height: 10, used: 0, bytes: 70, vector: false }] }),
    "GET /api/page": (q) => {
      const page = state.pages[q.section + "/" + q.slug];
      if (!page) return [400, { error: "Страница не найдена" }];
      return { markdown: page.markdown ?? "---\n", meta: page.meta, blocks: page.blocks, links: page.links ?? [] };
    },
    "GET /api/history": () => ({ versions: [] }),
    "POST /api/page/save": (b) => {
      saves.push(b);
      const page = state.pages[b.section + "/" + b.slug];
      if (b.blocks) {
        page.blocks = structuredClone(b.blocks);
        page.meta = { ...b.meta };
      }
      if (state.refuse) return [400, { error: state.refuse }];
      if (state.fail) return state.fail;
      return { ok: true, saved: "12:00:00" };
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
      res.writeHead(code, { "Content-Type": type, "Cache-Control": "no-store" });
      res.end(data);
    };
    if (req.method === "GET" && (url.pathname === "/" || url.pathname.startsWith("/static/"))) {
      const rel = url.pathname === "/" ? "editor.html" : decodeURIComponent(url.pathname.slice(8));
      const path = normalize(join(STATIC, rel));
      if (!path.startsWith(STATIC)) return send(404, "text/plain", "Not found");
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
    const input = req.method === "GET" ? Object.fromEntries(url.searchParams) : JSON.parse(body || "{}");
    requests.push({ method: req.method, path: url.pathname, input });
    let answer = route(input);
    let code = 200;
    if (Array.isArray(answer)) [code, answer] = answer;
    send(code, "application/json; charset=utf-8", JSON.stringify(answer));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { url, saves, requests, state, close: () => new Promise((resolve) => server.close(resolve)) };
}
