// "О программе" against the lab program (the editor built with the lab's feed, keys and roots)
// and the lab's HTTPS feed: check, notes, a download with progress and cancelling, the digest
// verified, the refusal to install on this system, the notes of a failed install, the notice
// after an update, the stale-feed and rolled-back warnings.
import { test as node_test, after, before } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash, sign } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync, cpSync } from "node:fs";
import { arch } from "node:os";
import { launch, watch_errors, screenshot, SOURCE, choose_menu } from "../lib/browser.mjs";
import { URL, write_project, temp_folder, start_server, remove, join } from "../lib/real_server.mjs";

const LAB = process.env.ZABREL_LAB_DIR;
const BINARY = process.env.ZABREL_LAB_BINARY;
const PORT = process.env.ZABREL_LAB_PORT ?? "28443";
const PLATFORM = "linux-" + (arch() === "arm64" ? "arm64" : arch());
const VERSION = readFileSync(join(SOURCE, "VERSION"), "utf8").trim();

const tmp = temp_folder();
const served = join(tmp, "served");
const feed = join(served, "dl", "zabrel");
let browser = null;
let feed_server = null;

function start_feed() {
  mkdirSync(feed, { recursive: true });
  const child = spawn("python3", [join(SOURCE, "tests", "update", "lab_server.py"), "--folder", served, "--cert", join(LAB, "server-cert.pem"),
    "--key", join(LAB, "server-key.pem"), "--port", PORT], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let said = "";
    child.stdout.on("data", (d) => {
      said += d;
      if (said.includes("\n")) /^port \d+/.test(said) ? resolve(child) : reject(new Error(said));
    });
    child.once("exit", (code) => reject(new Error("the lab feed stopped: " + code)));
  });
}

// Publishes a manifest in an envelope signed with the lab's key, and its build.
function publish({ version, notes = "", pubDate = new Date().toISOString(), build = null, digest = null, behave = {} }) {
  const platforms = {};
  if (build) {
    writeFileSync(join(feed, "zabrel-" + version + ".bin"), build);
    platforms[PLATFORM] = { file: "zabrel-" + version + ".bin", sha256: digest ?? createHash("sha256").update(build).digest("hex"), size: build.length };
  }
  const manifest = Buffer.from(JSON.stringify({ version, notes, pubDate, platforms }));
  const signature = sign(null, manifest, readFileSync(join(LAB, "signing-key.pem"))).toString("base64");
  writeFileSync(join(feed, "latest.signed.json"), JSON.stringify({ signed: manifest.toString("base64"), sigs: [signature] }));
  const paths = {};
  for (const [name, how] of Object.entries(behave)) paths["/dl/zabrel/" + name] = how;
  writeFileSync(join(served, "lab.json"), JSON.stringify(paths));
}

before(async () => {
  browser = await launch();
  if (browser && LAB) feed_server = await start_feed();
});
after(async () => {
  await browser?.close();
  feed_server?.kill("SIGKILL");
  remove(tmp);
});

const test = (name, fn) => node_test(name, { skip: !LAB ? "no lab program" : false }, async (t) => {
  if (!browser) {
    // Under CTest the setup has installed the browser: missing, it is a failure.
    assert.ok(!process.env.ZABREL_REQUIRE_BROWSER, "Chromium or playwright-core is missing");
    return t.skip("Chromium or playwright-core is missing");
  }
  await fn(t);
});

let count = 0;
// A program of its own per test: a fresh home (settings, update folder) and project.
async function editor({ binary = BINARY, home_setup = null } = {}) {
  const root = join(tmp, "case-" + ++count);
  const project = join(root, "проект");
  write_project(project, "Проект", { guide: { title: "Руководство", sections: [{ id: "start", title: "Начало", pages: { a: "---\ntitle: А\nsummary: \norder: 10\n---\n\nТекст.\n" } }] } });
  const home = join(root, "дом Иван");
  mkdirSync(join(home, ".zabrel", "update"), { recursive: true });
  home_setup?.(home);
  process.env.ZABREL_BINARY = binary;
  const server = await start_server(project, home);
  assert.ok(server, "the lab program did not start");
  const context = await browser.newContext({ viewport: { width: 1200, height: 860 } });
  const page = await context.newPage();
  const errors = watch_errors(page);
  await page.goto(URL);
  await page.waitForFunction(() => window.zabrel && document.querySelector(".section"));
  return { page, errors, home, server, update: join(home, ".zabrel", "update"), async close() { await context.close(); await server.stop(); } };
}

const about = (page) => page.locator("dialog.about");
async function open_about(page) {
  await choose_menu(page, "#open-about");
  await about(page).waitFor();
}
async function check(page) {
  await about(page).getByRole("button", { name: "Проверить обновления" }).click();
}
const status_text = (page) => about(page).locator(".about-status").innerText();

test("a newer version downloads with progress, is verified, and this system refuses to install it", async () => {
  const build = Buffer.alloc(48 * 65536, 7);
  publish({ version: "9.1.0", notes: "Новая панель поиска.\nБыстрее сборка.", build, behave: { "zabrel-9.1.0.bin": { throttle: 0.08 } } });
  const e = await editor();
  try {
    await open_about(e.page);
    assert.match(await about(e.page).locator(".about-version").innerText(), new RegExp("Zabrel " + VERSION.replaceAll(".", "\\.")));
    assert.match(await about(e.page).locator(".about-support").innerText(), /support@zabrel\.example/);
    await check(e.page);
    await about(e.page).getByText("Есть новая версия: 9.1.0").waitFor();
    assert.match(await status_text(e.page), /Новая панель поиска\.\nБыстрее сборка\./);
    await about(e.page).getByRole("button", { name: /^Скачать/ }).click();
    await about(e.page).locator("progress.about-progress").waitFor();
    await screenshot(e.page, "about-downloading");
    await about(e.page).getByText("Сборка скачана, её отпечаток совпал с опубликованным.").waitFor({ timeout: 30000 });
    assert.deepEqual(readdirSync(e.update), ["zabrel-9.1.0.bin"]);
    await about(e.page).getByRole("button", { name: "Установить и перезапустить" }).click();
    await about(e.page).getByText("Программа запущена из исходников — обновляйтесь через git").waitFor();
    await screenshot(e.page, "about-install-refused");
    assert.deepEqual(e.errors, []);
  } finally {
    await e.close();
  }
});

test("a download cancelled half-way leaves nothing behind", async () => {
  const build = Buffer.alloc(200 * 65536, 3);
  publish({ version: "9.2.0", build, behave: { "zabrel-9.2.0.bin": { throttle: 0.1 } } });
  const e = await editor();
  try {
    await open_about(e.page);
    await check(e.page);
    await about(e.page).getByRole("button", { name: /^Скачать/ }).click();
    await about(e.page).locator("progress.about-progress").waitFor();
    await about(e.page).getByRole("button", { name: "Отменить" }).click();
    await about(e.page).getByText("Скачивание отменено").waitFor({ timeout: 30000 });
    assert.deepEqual(readdirSync(e.update), []);
  } finally {
    await e.close();
  }
});

test("a build that does not match its digest is refused with advice not to retry", async () => {
  publish({ version: "9.3.0", build: Buffer.from("not the published build"), digest: "0".repeat(64) });
  const e = await editor();
  try {
    await open_about(e.page);
    await check(e.page);
    await about(e.page).getByRole("button", { name: /^Скачать/ }).click();
    await about(e.page).getByText("Скачанная сборка не совпала с отпечатком — файл не тот").waitFor({ timeout: 30000 });
    assert.match(await status_text(e.page), /повтор не поможет/);
    assert.deepEqual(readdirSync(e.update), []);
  } finally {
    await e.close();
  }
});

test("a feed that goes back to an older version, long unchanged, is questioned", async () => {
  const e = await editor();
  try {
    publish({ version: "9.5.0" });
    await open_about(e.page);
    await check(e.page);
    await about(e.page).getByText("Есть новая версия: 9.5.0").waitFor();
    publish({ version: "9.4.0", pubDate: new Date(Date.now() - 200 * 86400000).toISOString() });
    await check(e.page);
    await about(e.page).getByText(/предлагает версию 9\.4\.0 — старше той, что он предлагал раньше/).waitFor();
    assert.match(await status_text(e.page), /не обновлялось 200 дн\./);
    await screenshot(e.page, "about-rolled-back-feed");
  } finally {
    await e.close();
  }
});

test("the note of a failed install and the notice after an update are shown, and the note can be dismissed", async () => {
  const e = await editor({
    home_setup(home) {
      writeFileSync(join(home, ".zabrel", "update", "не-встало.txt"), "Новая версия не заработала. Вернули прежнюю — она снова на месте.\n");
      writeFileSync(join(home, ".zabrel", "config.json"), JSON.stringify({ updatedFrom: "0.0.9", updatedAt: new Date().toISOString().slice(0, 10) }));
    },
  });
  try {
    await e.page.locator(".toast.update-note").getByText(/Прошлое обновление не встало: Новая версия не заработала/).waitFor();
    await e.page.locator(".toast.update-notice").getByText(/Программа обновлена с версии 0\.0\.9/).waitFor();
    await open_about(e.page);
    assert.match(await about(e.page).locator(".about-rollback").innerText(), /Программа обновлена с версии 0\.0\.9/);
    await about(e.page).locator(".about-note").getByRole("button", { name: "Понятно" }).click();
    await about(e.page).locator(".about-note").waitFor({ state: "detached" });
    assert.equal(existsSync(join(e.update, "не-встало.txt")), false);
    const settings = JSON.parse(readFileSync(join(e.home, ".zabrel", "config.json"), "utf8"));
    assert.equal(settings.updatedShown, "1");
  } finally {
    await e.close();
  }
});

test("an installed copy on this system refuses with the system's name", async () => {
  const build = Buffer.from("build bytes");
  publish({ version: "9.6.0", build });
  // An installed layout: the program in bin/, its modules in lib/zabrel, its engine in
  // share/zabrel/zabrel.
  const inst = join(tmp, "установлено");
  mkdirSync(join(inst, "bin"), { recursive: true });
  mkdirSync(join(inst, "lib", "zabrel"), { recursive: true });
  cpSync(BINARY, join(inst, "bin", "zabrel"));
  const built = BINARY.slice(0, BINARY.lastIndexOf("/"));
  for (const name of readdirSync(built).filter((n) => /^zabrel-.*\.so$/.test(n)))
    cpSync(join(built, name), join(inst, "lib", "zabrel", name));
  cpSync(join(SOURCE, "zabrel"), join(inst, "share", "zabrel", "zabrel"), { recursive: true });
  cpSync(join(SOURCE, "VERSION"), join(inst, "share", "zabrel", "VERSION"));
  const e = await editor({ binary: join(inst, "bin", "zabrel") });
  try {
    await open_about(e.page);
    await check(e.page);
    await about(e.page).getByRole("button", { name: /^Скачать/ }).click();
    await about(e.page).getByRole("button", { name: "Установить и перезапустить" }).click();
    await about(e.page).getByText("Установка обновления для linux пока не сделана").waitFor();
  } finally {
    await e.close();
  }
});
