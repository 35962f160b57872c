// The editor page inside the window's own web view, driven through WebKitWebDriver, with the
// keyboard, the clipboard and drags of the X display: a page opened, Russian text typed and saved
// with the page's own shortcut, a picture on the clipboard pasted and a picture file dropped into
// the page as files, links to elsewhere given to the system's browser, and the last words kept
// when the window closes right after typing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdirSync, existsSync, statSync } from "node:fs";
import { spawn } from "node:child_process";
import * as d from "../lib/desktop.mjs";
import { open_session, driver_missing, KEYS } from "../lib/webdriver.mjs";

const skip = d.skip_reason() || driver_missing() || false;
if (skip && process.env.ZABREL_REQUIRE_DESKTOP === "1") throw new Error("the web view tests cannot run: " + skip);
const tmp = d.temp_folder();
const project = d.join(tmp, "проект");
const home = d.join(tmp, "home");
const page_file = d.join(project, "documents", "guide", "content", "start", "a.md");
const opener = d.join(tmp, "bin", "xdg-open");
const opened = d.join(tmp, "opened.txt");
let session = null;

before(async () => {
  if (skip) return;
  d.write_project(project, "Проект окна", {
    guide: { title: "Руководство", sections: [{ id: "start", title: "Начало", pages: { a: "---\ntitle: Страница А\norder: 10\n---\n\nТекст.\n" } }] },
  });
  // The system's browser opener, as the program finds it on its PATH: it writes down what it got.
  mkdirSync(d.join(tmp, "bin"));
  writeFileSync(opener, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> '${opened}'\n`, { mode: 0o755 });
  session = await open_session(["desktop", project], { home, env: { PATH: `${d.join(tmp, "bin")}:${process.env.PATH}` } });
});

after(async () => {
  await session?.quit();
  d.remove(tmp);
});

// The editor window of the program the driver started.
function editor_window() {
  const run = { child: { pid: session.program_pid() }, status: null, output: () => session.output() };
  return d.one_window(run, "Zabrel", "the editor window");
}

test("the editor page opens a page in the window, takes Russian text and saves it with Ctrl+S", { skip }, async () => {
  assert.equal(await session.url(), `http://127.0.0.1:${session.port}/`);
  await session.until("return !!(window.zabrel && document.querySelector('.section'))", "the editor page");
  await session.click('.page-row[data-slug="a"] .page-link');
  await session.until("return window.zabrel.session.page?.slug === 'a'", "the page to open");
  await session.click(".blocks.page .rt");
  await session.type(".blocks.page .rt", KEYS.end + " Привет, мир");
  await session.until("return /Привет, мир/.test(document.querySelector('.blocks.page .rt').textContent)", "the typed text");
  // The page's own shortcut, pressed on the X keyboard: the web view leaves it to the page.
  d.press(await editor_window(), "ctrl+s");
  await session.until("return /^Сохранено в/.test(document.getElementById('save-state').textContent)", "the save");
  assert.match(readFileSync(page_file, "utf8"), /Текст\. Привет, мир/);
});

test("a picture on the clipboard is pasted into the page as a PNG file", { skip }, async () => {
  const picture = d.join(tmp, "снимок.png");
  // A small picture of the window itself: any PNG does.
  d.xtool("shot", await editor_window(), picture);
  const owner = spawn(d.XTOOL, ["clip", picture], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    await new Promise((resolve) => owner.stdout.once("data", resolve));
    await session.run(`window.__pasted = null;
      document.addEventListener("paste", (e) => {
        window.__pasted = [...e.clipboardData.items].map((item) => {
          const file = item.getAsFile();
          return { kind: item.kind, type: item.type, size: file ? file.size : 0 };
        });
      }, { capture: true, once: true });`);
    await session.click(".blocks.page .rt");
    d.press(await editor_window(), "ctrl+v");
    const pasted = await session.until("return window.__pasted", "the paste event");
    assert.equal(pasted.length, 1);
    assert.equal(pasted[0].kind, "file");
    assert.equal(pasted[0].type, "image/png");
    assert.ok(pasted[0].size > 1000, JSON.stringify(pasted));
    // The page's own paste handling took it: uploaded and placed as a figure.
    await session.until("return window.zabrel.editor.state.blocks.some((b) => b.type === 'figure' && /^img\\/.+\\.webp$/.test(b.images[0].src))", "the pasted picture's figure");
    assert.match(session.output(), /"POST \/api\/image\/upload HTTP\/1\.1" 200/);
  } finally {
    owner.kill();
  }
});

test("a picture dropped from a file manager reaches the page's drop handling", { skip }, async () => {
  const figures = "return window.zabrel.editor.state.blocks.filter((b) => b.type === 'figure').length";
  const before = await session.run(figures);
  const picture = d.join(tmp, "перетащенный снимок.png");
  const window = await editor_window();
  d.xtool("shot", window, picture);
  await session.run(`window.__dropped = null;
    document.addEventListener("drop", (e) => (window.__dropped = [...e.dataTransfer.files].map((f) => [f.name, f.type, f.size])), { capture: true, once: true });`);
  // Dropped on the page's text, beside the sidebar.
  d.xtool("drop", window, "800", "300", picture);
  // The page gets the file itself, with its name and type, where it was dropped: its drop zone
  // uploads it and places it as a figure.
  const [dropped] = await session.until("return window.__dropped", "the drop event");
  assert.deepEqual(dropped, ["перетащенный снимок.png", "image/png", statSync(picture).size]);
  await session.until(`return (${figures.replace("return ", "")}) === ${before + 1}`, "the dropped picture's figure");
  assert.equal(await session.url(), `http://127.0.0.1:${session.port}/#/start/a`);
});

test("links to elsewhere open in the system's browser, and the window stays on the editor", { skip }, async () => {
  const editor_url = await session.url();
  await session.run(`for (const [id, href, target] of [["away", "https://example.org/a?b=1&c=2", "_blank"], ["other", "http://example.net/b", ""]]) {
      const link = document.createElement("a");
      link.id = id; link.href = href; link.textContent = id;
      if (target) link.target = target;
      link.style = "position:fixed;top:" + (id === "away" ? 200 : 240) + "px;left:600px;z-index:9999";
      document.body.append(link);
    }`);
  await session.click("#away");
  await session.click("#other");
  await d.wait_for(() => existsSync(opened) && readFileSync(opened, "utf8").split("\n").length > 2, "the browser opener");
  assert.deepEqual(readFileSync(opened, "utf8").trim().split("\n"), ["https://example.org/a?b=1&c=2", "http://example.net/b"]);
  // A page that tries to leave by itself goes nowhere, and starts nothing.
  await session.run(`location.href = "https://example.com/"`);
  await d.sleep(500);
  assert.equal(await session.url(), editor_url);
  assert.equal(readFileSync(opened, "utf8").trim().split("\n").length, 2);
  await session.run(`document.getElementById("away").remove(); document.getElementById("other").remove();`);
});

test("the words typed just before the window closes are saved", { skip }, async () => {
  // The caret at the end of the first paragraph (the figures placed above may cover the place a
  // click would land on).
  await session.run(`const text = document.querySelector(".blocks.page .rt.para");
    text.scrollIntoView(); text.focus();
    getSelection().selectAllChildren(text); getSelection().collapseToEnd();`);
  await session.type(".blocks.page .rt.para", " и последние слова");

  await session.until("return JSON.stringify(window.zabrel.editor.state.blocks).includes('последние слова')", "the typed text");
  // Closed at once, before the page's pause in typing has passed.
  const pid = session.program_pid();
  d.close(await editor_window());
  await d.wait_for(() => !alive(pid), "the program to end");
  assert.match(readFileSync(page_file, "utf8"), /и последние слова/);
});

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
