// One test file against the real program: Chromium and the program started once for the file
// and ended after it, with the file's temporary folder; and the file's `test`, which skips only
// when run by hand on a machine without Chromium or without the built program (under CTest both
// are failures before any test runs).
import { test as node_test, after } from "node:test";
import { launch, watch_errors } from "./browser.mjs";
import { start_server, remove } from "./real_server.mjs";

export async function real_editor(project, home, tmp) {
  const browser = await launch();
  const server = browser ? await start_server(project, home) : null;
  const skip = !browser ? "Chromium or playwright-core is missing" : !server ? "no built program serves the editor" : false;
  after(async () => {
    await browser?.close();
    await server?.stop();
    remove(tmp);
  });
  return { browser, server, test: (name, fn) => node_test(name, { skip }, fn) };
}

// A window of its own on the editor at `address`, once `ready(arg)` holds in the page; page
// errors are gathered from the start.
export async function open_window(browser, address, ready, { arg, width = 1360, height = 900 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = watch_errors(page);
  await page.goto(address);
  await page.waitForFunction(ready, arg);
  return { page, errors, context };
}
