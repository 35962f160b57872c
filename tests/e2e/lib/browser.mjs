// Debian's Chromium driven by playwright-core: no browser is downloaded.
import { existsSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const HERE = dirname(fileURLToPath(import.meta.url));
export const E2E = join(HERE, "..");
export const SOURCE = join(E2E, "..", "..");
export const ARTIFACTS = join(E2E, "artifacts");

export function chromium_path() {
  for (const candidate of [process.env.CHROMIUM, "/usr/lib/chromium/chromium"]) if (candidate && existsSync(candidate)) return candidate;
  try {
    return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim() || null;
  } catch {
    return null;
  }
}

// null when the browser or playwright-core is missing: the suite then skips, when run by hand.
// Under CTest (ZABREL_REQUIRE_BROWSER set) the setup has installed both, so a missing one fails.
export async function launch() {
  const required = Boolean(process.env.ZABREL_REQUIRE_BROWSER);
  const executablePath = chromium_path();
  if (!executablePath) {
    if (required) throw new Error("Chromium is not installed (scripts/setup installs it)");
    return null;
  }
  let playwright;
  try {
    playwright = await import(join(E2E, "node_modules", "playwright-core", "index.mjs"));
  } catch (error) {
    if (required) throw new Error("playwright-core is not installed (scripts/setup installs it): " + error);
    return null;
  }
  return playwright.chromium.launch({ executablePath, headless: true });
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, name + ".png"), fullPage: false });
}

// The page's own block model.
export function blocks_of(page) {
  return page.evaluate(() => window.zabrel.editor.state.blocks);
}

// Console errors and uncaught exceptions of a page, to assert there are none.
export function watch_errors(page) {
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
  return errors;
}

// Takes an item of the top bar's menu (the project's screens and the program's own commands).
export async function choose_menu(page, item) {
  await page.click("#app-menu-button");
  await page.click(item);
}
