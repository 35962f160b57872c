// Publishing from the editor against the real program: a clean publication to a folder, one
// held back by a broken link and fixed from the publish window, and one to a git branch of a
// bare repository; the site built alone and opened in the preview.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { screenshot, choose_menu } from "../lib/browser.mjs";
import { write_project, temp_folder, join } from "../lib/real_server.mjs";
import { real_editor, open_window } from "../lib/real_editor.mjs";

const INTRO = "---\ntitle: Знакомство\nsummary: Что это\norder: 10\n---\n\nПодробнее — на странице [установки](setup.md).\n";
const SETUP = "---\ntitle: Установка\nsummary: Как поставить\norder: 20\n---\n\nСначала прочтите [требования](requirements.md).\n\nЗатем запустите установщик.\n";
const FIXED = "---\ntitle: Установка\nsummary: Как поставить\norder: 20\n---\n\nСначала прочтите требования.\n\nЗатем запустите установщик.\n";

const tmp = temp_folder();
const root = join(tmp, "справка");
const folder = join(tmp, "выкладка", "pub");
const remote = join(tmp, "remote.git");
const page_file = (slug) => join(root, "documents", "guide", "content", "start", slug + ".md");
const settings = (values) => writeFileSync(join(root, "zabrel-publish.json"), JSON.stringify(values, null, 2) + "\n");
const git = (args, cwd = root) => execFileSync("git", args, { cwd, encoding: "utf8", env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1", HOME: join(tmp, "home") } });

{
  write_project(root, "Справка", { guide: { title: "Руководство", sections: [{ id: "start", title: "Начало", pages: { intro: INTRO, setup: FIXED } }] } });
}
const { browser, server, test } = await real_editor(root, join(tmp, "home"), tmp);

const open_editor = () => open_window(browser, server.url, () => window.zabrel?.session.page && document.querySelector(".section"));

// The publish window's summary once the publication under way has ended.
async function done(page) {
  await page.waitForFunction(() => {
    const dialog = document.querySelector("dialog.publish-window");
    return dialog && !dialog.classList.contains("busy") && !dialog.querySelector(".publish-summary").hidden;
  }, null, { timeout: 60000 });
  return page.locator("dialog.publish-window .publish-summary");
}

// Publishes from the top bar.
async function publish(page) {
  await page.click("#publish-site");
  return done(page);
}

async function close_window(page) {
  await page.click("dialog.publish-window .dialog-buttons button:has-text('Закрыть')");
  await page.waitForSelector("dialog.publish-window", { state: "detached" });
}

test("the folder chosen in the publish window, a clean publication to it, and the site built alone in the preview", async () => {
  const { page, errors, context } = await open_editor();
  assert.equal(await page.textContent("#publish-target"), "→ место не выбрано");
  assert.equal(await page.textContent("#publish-mark"), "Документ ещё не опубликован");

  // The target beside the button opens the window at its settings.
  await page.click("#publish-target");
  const form = page.locator("dialog.publish-window details.publish-settings");
  await form.locator("input[name=target][value=folder]").check();
  await form.locator("[name=folder]").fill(folder);
  await form.locator("button:has-text('Сохранить настройки')").click();
  await page.waitForFunction(() => document.getElementById("publish-target").textContent === "→ в папку «pub»");
  const stored = JSON.parse(readFileSync(join(root, "zabrel-publish.json"), "utf8"));
  assert.equal(stored.target, "folder");
  assert.equal(stored.folder, folder);
  assert.equal(stored.git, false);
  await close_window(page);

  const summary = await publish(page);
  assert.equal(await summary.locator("strong").textContent(), "Опубликовано");
  const text = await summary.textContent();
  assert.match(text, new RegExp("Сайты лежат в папке " + folder.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  assert.match(text, /Записано файлов: \d+, удалено лишних: 0\./);
  await screenshot(page, "publish-folder");
  assert.ok(existsSync(join(folder, ".zabrel-site")));
  assert.match(readFileSync(join(folder, "guide", "start", "intro.html"), "utf8"), /Знакомство/);
  await close_window(page);
  await page.waitForFunction(() => document.getElementById("publish-mark").hidden);
  // The document's card says the same.
  await choose_menu(page, "#open-documents");
  await page.waitForSelector('#screen[data-screen="documents"] .document-card');
  assert.equal(await page.textContent('.document-card[data-id="guide"] .badge'), "Опубликован без изменений");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#screen", { state: "hidden" });

  // "Собрать" builds without delivering and shows the site as the readers will see it.
  const [preview] = await Promise.all([context.waitForEvent("page"), page.click("#build-site")]);
  await preview.waitForLoadState();
  assert.match(preview.url(), /\/preview\/guide\/index\.html/);
  assert.match(await preview.title(), /Руководство/);
  await preview.close();
  assert.deepEqual(errors, []);
  await context.close();
});

test("a publication held back by a broken link, fixed from the window, then delivered", async () => {
  settings({ target: "folder", folder });
  writeFileSync(page_file("setup"), SETUP);
  const { page, errors, context } = await open_editor();
  let summary = await publish(page);
  assert.equal(await summary.locator("strong").textContent(), "Публикация остановлена");
  assert.match(await summary.textContent(), /Сборка нашла 1 замечание\. Пока они есть, ничего не уходит читателям/);
  const group = page.locator("dialog.publish-window .issue-group");
  assert.equal(await group.count(), 1);
  assert.equal(await group.locator(".issue-place").textContent(), "Руководство → Начало → Установка");
  assert.equal(await group.locator(".issue-title").textContent(), "Ссылка ведёт на страницу, которой нет");
  assert.match(await group.locator(".issue-where").textContent(), /ссылка «requirements\.md»/);
  await screenshot(page, "publish-held");
  const delivered = join(folder, "guide", "start", "setup.html");
  assert.ok(!existsSync(delivered) || !readFileSync(delivered, "utf8").includes("requirements"));

  // The window's way to the page opens it at the block with the link.
  await group.locator(".issue-open").click();
  await page.waitForSelector(".blk.issue-here a[data-href='requirements.md']");
  assert.equal(await page.evaluate(() => window.zabrel.session.page.slug), "setup");
  // The writer puts the sentence right: the link goes, the words stay.
  await page.click(".blk.issue-here .rt");
  await page.keyboard.press("End");
  await page.keyboard.press("Shift+Home");
  await page.keyboard.type("Сначала прочтите требования в разделе «Знакомство».");
  await page.waitForFunction(() => !document.querySelector("a[data-href='requirements.md']"));

  // Publishing saves the page first; the link is whole now and the site goes out.
  summary = await publish(page);
  assert.equal(await summary.locator("strong").textContent(), "Опубликовано");
  assert.match(readFileSync(page_file("setup"), "utf8"), /\n\nСначала прочтите требования в разделе «Знакомство»\.\n/);
  assert.match(readFileSync(join(folder, "guide", "start", "setup.html"), "utf8"), /Сначала прочтите требования в разделе «Знакомство»\./);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a publication to a git branch of a bare repository, the sources with it", async () => {
  execFileSync("git", ["init", "--quiet", "--bare", "-b", "main", remote]);
  git(["init", "--quiet", "-b", "main"]);
  git(["config", "user.name", "Писатель"]);
  git(["config", "user.email", "writer@example.com"]);
  git(["remote", "add", "origin", remote]);
  settings({ target: "git", branch: "gh-pages", keepSources: true });
  const { page, errors, context } = await open_editor();
  await page.waitForFunction(() => document.getElementById("publish-target").textContent === "→ в ветку gh-pages");
  let summary = await publish(page);
  let text = await summary.textContent();
  assert.equal(await summary.locator("strong").textContent(), "Опубликовано");
  assert.match(text, /Сайт отправлен в ветку gh-pages репозитория origin: версия [0-9a-f]{7}, файлов \d+\./);
  assert.match(text, /Исходники отправлены в ветку main\./);
  await screenshot(page, "publish-git");
  const files = git(["ls-tree", "-r", "--name-only", "gh-pages"], remote).split("\n");
  assert.ok(files.includes("guide/start/intro.html"), files.join(", "));
  assert.equal(git(["log", "-1", "--format=%s", "gh-pages"], remote), "docs: обновление документации\n");
  assert.ok(git(["ls-tree", "-r", "--name-only", "main"], remote).includes("documents/guide/content/start/intro.md"));

  // Again from the window, with what changed said in the message.
  writeFileSync(page_file("intro"), INTRO.replace("Подробнее", "Ещё подробнее"));
  await page.evaluate(() => (document.querySelector("dialog.publish-window details.publish-settings").open = true));
  await page.fill("dialog.publish-window [name=message]", "правка введения");
  await page.click("dialog.publish-window .dialog-buttons button:has-text('Опубликовать')");
  summary = await done(page);
  text = await summary.textContent();
  assert.match(text, /Сайт отправлен в ветку gh-pages/);
  assert.equal(git(["log", "-1", "--format=%s", "gh-pages"], remote), "docs: правка введения\n");
  assert.equal(git(["log", "-1", "--format=%s", "main"], remote), "docs: правка введения\n");
  assert.deepEqual(errors, []);
  await context.close();
});
