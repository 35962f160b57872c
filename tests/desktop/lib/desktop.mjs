// The desktop program under the tests' X display: starting `zabrel desktop` on a free port, finding
// its windows by process and title, reading their size and hints, pressing keys in them, closing
// them as a window manager does, taking their pictures, and speaking to its server as the window
// or as a browser tab. The tests' build of the program (zabrel-test) takes its port from
// ZABREL_TEST_PORT and the window's mark from ZABREL_TEST_WINDOW_MARK.
import { after } from "node:test";
import { spawn, execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, statSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

import { free_port } from "../../e2e/lib/real_server.mjs";
export { write_project, temp_folder, remove, free_port } from "../../e2e/lib/real_server.mjs";
export { join };

export const BINARY = process.env.ZABREL_BINARY ?? "";
export const XTOOL = process.env.ZABREL_XTOOL ?? "";
export const MARK = "desktop-tests-mark";
export const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), "..", "artifacts");

// Run by hand without CTest's variables or without a display, the suites skip; under CTest
// (ZABREL_REQUIRE_DESKTOP=1) nothing may be missing.
export function skip_reason() {
  const missing = !BINARY ? "ZABREL_BINARY is not set" : !XTOOL ? "ZABREL_XTOOL is not set" : !process.env.DISPLAY ? "no X display (run under xvfb-run)" : "";
  if (missing && process.env.ZABREL_REQUIRE_DESKTOP === "1") throw new Error("the desktop tests cannot run: " + missing);
  return missing || false;
}


export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until check() gives something other than a false value; a deadline for what must happen,
// never a measure of how fast it happens.
export async function wait_for(check, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error("gave up waiting for " + (typeof what === "function" ? what() : what));
    await sleep(100);
  }
}

// Every program a test file started is ended with the file, also when a test failed half-way:
// a window left open would keep the file's process, and the suite, from ever ending.
const started = new Set();
after(() => {
  for (const run of started) if (run.status === null) run.child.kill("SIGKILL");
});

// Starts the program with `args` (after the program name) on a port of its own.
export async function start(args, { home, port, env = {}, cwd } = {}) {
  port ??= await free_port();
  if (home) mkdirSync(home, { recursive: true });
  const child = spawn(BINARY, args, {
    cwd,
    env: { ...process.env, HOME: home ?? process.env.HOME, ZABREL_TEST_PORT: String(port), ZABREL_TEST_WINDOW_MARK: MARK, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "", stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(code ?? signal)));
  const run = {
    child, port, exited,
    url: `http://127.0.0.1:${port}/`,
    output: () => stdout + stderr,
    stdout: () => stdout,
    stderr: () => stderr,
    status: null,
  };
  exited.then((status) => (run.status = status));
  started.add(run);
  return run;
}

// The exit status, waited for; a program that does not end is stopped and counts as a failure.
export async function exit_status(run, ms = 20000) {
  const timer = setTimeout(() => run.child.kill("SIGKILL"), ms);
  const status = await run.exited;
  clearTimeout(timer);
  return status;
}

export async function stop(run) {
  if (run.status !== null) return;
  run.child.kill("SIGTERM");
  await exit_status(run, 5000);
}

// The shown windows of the process titled exactly `title`. The titles are compared here: xdotool's
// own patterns match windows without a name when the pattern is not ASCII.
export function windows(run, title) {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(run.child.pid), "--name", ""], { encoding: "utf8" });
  return found.stdout.split("\n").filter(Boolean).filter((id) => name_of(id) === title);
}

function name_of(id) {
  const named = spawnSync("xdotool", ["getwindowname", id], { encoding: "utf8" });
  return named.status === 0 ? named.stdout.replace(/\n$/, "") : null;
}

export async function one_window(run, title, what = title) {
  const [id] = await wait_for(() => {
    if (run.status !== null) throw new Error(`the program ended (${run.status}) before showing ${what}:\n${run.output()}`);
    const found = windows(run, title);
    return found.length ? found : null;
  }, () => `${what}:\n${run.output()}`);
  return id;
}

export function window_title(id) {
  return name_of(id);
}

export function geometry(id) {
  const text = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  return { width: Number(/Width: (\d+)/.exec(text)[1]), height: Number(/Height: (\d+)/.exec(text)[1]) };
}

export function property(id, name) {
  return execFileSync("xprop", ["-id", id, name], { encoding: "utf8" });
}

// Gives the window the keyboard and presses keys in it (xdotool's key names, "Escape", "ctrl+v").
export function press(id, ...keys) {
  execFileSync("xdotool", ["windowfocus", "--sync", id]);
  execFileSync("xdotool", ["key", "--clearmodifiers", ...keys]);
}

export function xtool(...args) {
  return execFileSync(XTOOL, args, { encoding: "utf8" });
}

// Asks the window to close as the title bar's cross does.
export function close(id) {
  xtool("close", id);
}

// Keeps what the window shows as a review artefact.
export function screenshot(id, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, name);
  xtool("shot", id, file);
  return file;
}

// A picture of the window once its page has been drawn (a blank window makes a small file); on a
// busy machine the first drawing may take a while.
export async function drawn_screenshot(id, name, least = 3000) {
  let file;
  await wait_for(() => {
    file = screenshot(id, name);
    return statSync(file).size > least;
  }, () => `a drawn picture of ${name}`);
  return file;
}

// A request to the program's server, as its window's web view sends it (`window`: the user agent
// carries the window's mark) or as a browser tab beside it.
export async function post(run, path, body = {}, { window = false } = {}) {
  const response = await fetch(run.url.replace(/\/$/, "") + path, {
    method: "POST",
    headers: { "content-type": "application/json", origin: run.url.replace(/\/$/, ""), "user-agent": agent(window) },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

export async function get(run, path, { window = false } = {}) {
  const response = await fetch(run.url.replace(/\/$/, "") + path, { headers: { "user-agent": agent(window) } });
  return { status: response.status, body: await response.json() };
}

function agent(window) {
  const browser = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  return window ? `${browser} ZabrelWindow/${MARK}` : browser;
}

// Whether the program's server answers at all.
export async function serves(run) {
  try {
    await fetch(run.url + "api/app");
    return true;
  } catch {
    return false;
  }
}
