// When the editor cannot start: the failure window (its size, title and text, the message shown
// as text), the exit status once it is closed, the start without a display, and a port held by a
// program that is not Zabrel.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { dirname } from "node:path";
import { spawn } from "node:child_process";
import * as d from "../lib/desktop.mjs";
import { open_session, driver_missing } from "../lib/webdriver.mjs";

const skip = d.skip_reason() || driver_missing() || false;
if (skip && process.env.ZABREL_REQUIRE_DESKTOP === "1") throw new Error("the failure window tests cannot run: " + skip);
const tmp = d.temp_folder();
const home = d.join(tmp, "home");
const project = d.join(tmp, "проект");
d.write_project(project, "Проект", { guide: { title: "Руководство", sections: [{ id: "start", title: "Начало", pages: {} }] } });

after(() => d.remove(tmp));

const BUSY = [
  "Zabrel уже запущен в другом окне.",
  /^Откройте его или адрес http:\/\/127\.0\.0\.1:\d+\/ во вкладке браузера\.$/,
  "Если прежнего окна нет, закройте программу и запустите заново.",
];

// A Zabrel editor in browser mode holding the port.
async function holder() {
  const run = await d.start([project], { home, env: { DISPLAY: "" } });
  await d.wait_for(() => d.serves(run), () => "the first editor:\n" + run.output());
  return run;
}

// The heading and paragraphs of the page the driver's session shows, and whether any markup
// other than those came from the message.
const page_text = `return {
  title: document.title,
  heading: document.querySelector("h1").textContent,
  paragraphs: [...document.querySelectorAll("p")].map((p) => p.textContent),
  marked: document.querySelectorAll("body *:not(div):not(h1):not(p)").length,
}`;

test("with the port held by Zabrel past the wait, a 560 × 300 window says why, and closing it ends with status 1", { skip }, async () => {
  const first = await holder();
  try {
    const run = await d.start(["desktop", project], { home, port: first.port });
    const failure = await d.one_window(run, "Zabrel", "the failure window");
    assert.deepEqual(d.geometry(failure), { width: 560, height: 300 });
    await d.drawn_screenshot(failure, "failure-window.png");
    assert.equal(run.status, null, "the program waits for the person to read it");
    d.close(failure);
    assert.equal(await d.exit_status(run), 1, run.output());
    assert.doesNotMatch(run.output(), /Открыт по адресу/);
  } finally {
    await d.stop(first);
  }
});

test("the failure window shows the heading and the busy message, one paragraph a line", { skip }, async () => {
  const first = await holder();
  const session = await open_session(["desktop", project], { home, port: first.port });
  try {
    const shown = await session.until(page_text, "the failure page");
    assert.equal(shown.title, "Zabrel");
    assert.equal(shown.heading, "Zabrel не запустился");
    assert.equal(shown.paragraphs.length, 3);
    shown.paragraphs.forEach((line, i) => (typeof BUSY[i] === "string" ? assert.equal(line, BUSY[i]) : assert.match(line, BUSY[i])));
  } finally {
    await session.quit();
    await d.stop(first);
  }
});

test("a message line holding <b> is shown as text", { skip }, async () => {
  // A copy of the program whose engine folder lies in a folder named with markup, and is damaged.
  const folder = d.join(tmp, "копия <b>жирно</b>", "bin");
  mkdirSync(d.join(folder, "zabrel", "themes"), { recursive: true });
  const copy = d.join(folder, "zabrel-test");
  copyFileSync(d.BINARY, copy);
  // A copy outside the build folder loads its modules from beside itself.
  const built = dirname(d.BINARY);
  for (const name of readdirSync(built).filter((n) => /^zabrel-.*\.so$/.test(n)))
    copyFileSync(d.join(built, name), d.join(folder, name));
  const session = await open_session(["desktop", project], { home, program: copy });
  try {
    const shown = await session.until(page_text, "the failure page");
    assert.equal(shown.heading, "Zabrel не запустился");
    assert.deepEqual(shown.paragraphs, [`Повреждена установка: не найдена папка ${d.join(folder, "zabrel", "static")}`]);
    assert.equal(shown.marked, 0);
  } finally {
    await session.quit();
  }
});

test("without a display the window says so on the error stream and ends with status 1", { skip }, async () => {
  const run = await d.start(["desktop", project], { home, env: { DISPLAY: "", WAYLAND_DISPLAY: "" } });
  assert.equal(await d.exit_status(run), 1);
  assert.match(run.stderr(), /графический экран/);
  assert.match(run.stderr(), /zabrel <папка>/);
});

// A web server of another program on the port.
async function foreign_server(port) {
  const server = spawn("python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1"], { cwd: tmp, stdio: "ignore" });
  const probe = { url: `http://127.0.0.1:${port}/` };
  await d.wait_for(() => d.serves(probe), "the other program's server");
  return server;
}

test("a port held by another program is named as such, not as Zabrel already running", { skip }, async () => {
  const port = await d.free_port();
  const other = await foreign_server(port);
  try {
    const run = await d.start([project], { home, port, env: { DISPLAY: "" } });
    assert.equal(await d.exit_status(run, 30000), 1);
    assert.doesNotMatch(run.stderr(), /уже запущен/);
    assert.match(run.stderr(), new RegExp(`Порт ${port} занят другой программой, не Zabrel\\.`));
    // The desktop start says the same in its window.
    const session = await open_session(["desktop", project], { home, port });
    try {
      const shown = await session.until(page_text, "the failure page");
      assert.match(shown.paragraphs[0], /занят другой программой/);
      assert.ok(!shown.paragraphs.some((line) => /уже запущен|во вкладке/.test(line)));
    } finally {
      await session.quit();
    }
  } finally {
    other.kill();
  }
});
