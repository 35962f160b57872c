// The editor window: its title, size and smallest size, the editor page loaded in its web view,
// the folder dialog offered to the window alone and answered in every way the person can answer
// it, and closing, which ends the program and frees the port.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, statSync } from "node:fs";
import * as d from "../lib/desktop.mjs";

const skip = d.skip_reason();
const tmp = d.temp_folder();
const project = d.join(tmp, "проект");
const home = d.join(tmp, "home");
const chosen = d.join(tmp, "выбранная папка");
let run = null;
let editor = null;

before(async () => {
  if (skip) return;
  d.write_project(project, "Проект окна", {
    guide: { title: "Руководство", sections: [{ id: "start", title: "Начало", pages: { a: "---\ntitle: Страница А\norder: 10\n---\n\nТекст.\n" } }] },
  });
  mkdirSync(chosen, { recursive: true });
  run = await d.start(["desktop", project], { home });
  editor = await d.one_window(run, "Zabrel", "the editor window");
});

after(async () => {
  if (run) await d.stop(run);
  d.remove(tmp);
});

test("the editor window is titled Zabrel, opens at 1280 × 820 and cannot be made smaller than 900 × 600", { skip }, () => {
  assert.equal(d.window_title(editor), "Zabrel");
  assert.deepEqual(d.geometry(editor), { width: 1280, height: 820 });
  const hints = d.property(editor, "WM_NORMAL_HINTS");
  assert.match(hints, /minimum size: 900 by 600/);
});

test("the window shows the editor page from its own server, and nothing of browser mode is written", { skip }, async () => {
  // The page asks for its scripts once it has loaded, and for the tree once they run.
  await d.wait_for(() => run.stderr().includes('"GET /static/js/app.js HTTP/1.1" 200'), () => "the page's scripts:\n" + run.output());
  assert.match(run.stderr(), /^  "GET \/ HTTP\/1\.1" 200$/m);
  assert.doesNotMatch(run.stdout(), /Открыт по адресу/);
  // Keep a picture for review once the page has drawn its tree.
  await d.drawn_screenshot(editor, "editor-window.png", 10000);
});

test("only the window's own requests are told that a folder dialog exists", { skip }, async () => {
  assert.equal((await d.get(run, "/api/app", { window: true })).body.desktop, true);
  // A browser tab on the same editor (the busy message sends writers there) gets no dialog.
  assert.equal((await d.get(run, "/api/app")).body.desktop, false);
  const refused = await d.post(run, "/api/dialog/folder", { start: chosen });
  assert.equal(refused.status, 400);
  assert.equal(refused.body.error, "Системный выбор папки есть только в окне программы");
  assert.deepEqual(d.windows(run, "Выберите папку"), []);
});

// Opens the dialog through the API as the window does; `answer(dialog)` answers it.
async function pick(start, answer) {
  const request = d.post(run, "/api/dialog/folder", start === undefined ? {} : { start }, { window: true });
  const dialog = await d.one_window(run, "Выберите папку", "the folder dialog");
  // The dialog belongs to the editor window: it stays above it and the window waits for it.
  assert.match(d.property(dialog, "WM_TRANSIENT_FOR"), new RegExp(`window id # 0x0*${Number(editor).toString(16)}\\b`));
  assert.match(d.property(dialog, "_NET_WM_STATE"), /_NET_WM_STATE_MODAL/);
  await d.sleep(300);  // the dialog takes keys once it has drawn its folder
  answer(dialog);
  const { status, body } = await request;
  assert.equal(status, 200, JSON.stringify(body));
  assert.equal(body.ok, true);
  await d.wait_for(() => d.windows(run, "Выберите папку").length === 0, "the dialog to close");
  return body.path;
}

test("the folder dialog cancelled with Escape answers an empty path", { skip }, async () => {
  assert.equal(await pick(chosen, (dialog) => d.press(dialog, "Escape")), "");
});

test("the folder dialog answers the folder chosen", { skip }, async () => {
  assert.equal(await pick(chosen, (dialog) => d.press(dialog, "Return")), chosen);
});

test("a start folder that is gone opens the dialog at its nearest parent that exists", { skip }, async () => {
  assert.equal(await pick(d.join(chosen, "удалена", "и эта"), (dialog) => d.press(dialog, "Return")), chosen);
});

test("without a start folder the dialog opens at the home folder", { skip }, async () => {
  assert.equal(await pick(undefined, (dialog) => d.press(dialog, "Return")), home);
});

test("a dialog still open when the window closes is answered empty, and the program ends", { skip }, async () => {
  const request = d.post(run, "/api/dialog/folder", { start: chosen }, { window: true });
  await d.one_window(run, "Выберите папку", "the folder dialog");
  // The dialog is modal: the window's cross waits for it, as in any program.
  d.close(editor);
  await d.sleep(500);
  assert.equal(d.windows(run, "Zabrel").length, 1);
  // The session ends (or Ctrl+C in the terminal that started it): the window closes all the same.
  run.child.kill("SIGTERM");
  const { status, body } = await request;
  assert.equal(status, 200);
  assert.equal(body.path, "");
  assert.equal(await d.exit_status(run), 0, run.output());
});

test("closing the window stopped the server: the next start binds the port at once", { skip }, async () => {
  const again = await d.start(["desktop", project], { home, port: run.port });
  try {
    await d.one_window(again, "Zabrel", "the second editor window");
    assert.ok(await d.serves(again));
    assert.doesNotMatch(again.output(), /уже запущен|занят/);
  } finally {
    await d.stop(again);
  }
});
