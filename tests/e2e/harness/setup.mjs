// One browser and one stand-in server per test file; each test opens the page afresh.
import { test, after } from "node:test";
import { launch, watch_errors } from "../lib/browser.mjs";
import { fake_server } from "../lib/fake_server.mjs";

// The tests of a file skip themselves when Chromium or playwright-core is missing.
export async function harness() {
  const ctx = { browser: await launch(), server: null, page: null, errors: [] };
  const skip = ctx.browser ? false : "Chromium or playwright-core is missing";
  ctx.test = (name, fn) => test(name, { skip }, fn);
  after(async () => {
    await ctx.browser?.close();
    await ctx.server?.close();
  });
  // Opens the editor on pages {"section/slug": {meta, blocks}}; the first page is shown (or the
  // one the address names: options.hash). options.sections and options.trash go to the server.
  ctx.open = async (pages, viewport = { width: 1280, height: 900 }, { hash = "", ...options } = {}) => {
    await ctx.page?.close();
    await ctx.server?.close();
    ctx.server = await fake_server({ pages, ...options });
    ctx.page = await ctx.browser.newPage({ viewport });
    ctx.errors = watch_errors(ctx.page);
    await ctx.page.goto(ctx.server.url + hash);
    await ctx.page.waitForFunction(() => window.zabrel?.session?.page);
    // A long page is drawn a slice at a time: the tests start once all of it is there.
    await ctx.page.waitForFunction(() => !document.querySelector(".blk.pending"));
    return ctx.page;
  };
  ctx.blocks = () => ctx.page.evaluate(() => window.zabrel.editor.state.blocks);
  // Puts the caret into the n-th rich field at its end (or at a markup offset).
  ctx.caret = (n, offset = "end") =>
    ctx.page.evaluate(
      ([n, offset]) => {
        const el = document.querySelectorAll(".blocks.page .rt")[n];
        const field = window.zabrel.editor.field_of(el);
        window.zabrel.editor.place({ id: field.id, key: field.key, offset });
      },
      [n, offset],
    );
  return ctx;
}
