// The project's screens against the real program: a project made from the start screen, pictures
// uploaded by the picker, by dropping and from the figure's chooser, a picture replaced
// everywhere, the theme and accent seen in the built site, icons added and deleted, a document
// deleted into the trash. Each screen is photographed for review.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, mkdirSync } from "node:fs";
import { screenshot, choose_menu } from "../lib/browser.mjs";
import { temp_folder, join } from "../lib/real_server.mjs";
import { real_editor, open_window } from "../lib/real_editor.mjs";

const tmp = temp_folder();
const home = join(tmp, "home");
const empty = join(tmp, "not-a-project");
mkdirSync(empty, { recursive: true });
let root = "";  // the folder the start screen proposes for the product

const { browser, server, test } = await real_editor(empty, home, tmp);

// A PNG of w × h pixels of one colour, made without any image library: stored blocks of zlib.
function png(w, h, [r, g, b]) {
  const crc_table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crc_table[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.alloc(1 + 3 * w);
  for (let x = 0; x < w; x++) row.set([r, g, b], 1 + 3 * x);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  // zlib: stored blocks of at most 65535 bytes, then the Adler-32 of the data.
  const blocks = [Buffer.from([0x78, 0x01])];
  for (let at = 0; at < raw.length; at += 65535) {
    const part = raw.subarray(at, at + 65535);
    const head = Buffer.alloc(5);
    head[0] = at + 65535 >= raw.length ? 1 : 0;
    head.writeUInt16LE(part.length, 1);
    head.writeUInt16LE(~part.length & 0xffff, 3);
    blocks.push(head, part);
  }
  let a = 1, bsum = 0;
  for (const byte of raw) {
    a = (a + byte) % 65521;
    bsum = (bsum + a) % 65521;
  }
  const adler = Buffer.alloc(4);
  adler.writeUInt32BE(((bsum << 16) | a) >>> 0, 0);
  blocks.push(adler);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", Buffer.concat(blocks)), chunk("IEND", Buffer.alloc(0))]);
}

const editor_page = (width = 1360, height = 900) => open_window(browser, server.url, () => window.zabrel, { width, height });

// Opens the project in the window and waits for its first page.
async function with_project() {
  const opened = await editor_page();
  await opened.page.evaluate(async (root) => {
    const { api } = window.zabrel;
    await api.post("/api/project/open", { path: root });
  }, root);
  await opened.page.reload();
  await opened.page.waitForFunction(() => window.zabrel.session.page);
  return opened;
}

async function fill_dialog(page, values) {
  const dialog = page.locator("dialog.dialog");
  await dialog.waitFor();
  for (const [name, value] of Object.entries(values)) await dialog.locator(`[name="${name}"]`).fill(value);
  await dialog.locator(".dialog-buttons button[type=submit]").click();
}

// Drops files on an element as a browser does when files are dragged from the desktop.
async function drop_files(page, selector, files) {
  const transfer = await page.evaluateHandle((files) => {
    const dt = new DataTransfer();
    for (const { name, type, base64 } of files) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], name, { type }));
    }
    return dt;
  }, files.map(({ name, type, bytes }) => ({ name, type, base64: bytes.toString("base64") })));
  await page.dispatchEvent(selector, "dragover", { dataTransfer: transfer });
  await page.dispatchEvent(selector, "drop", { dataTransfer: transfer });
}

const stored = () => readdirSync(join(root, "source", "img")).filter((n) => /^[0-9a-f]{10}\.webp$/.test(n));
const page_text = (slug = "about") => readFileSync(join(root, "documents", "rukovodstvo-polzovatelya", "content", "start", slug + ".md"), "utf8");

test("a project made from the start screen opens at its first page", async () => {
  const { page, errors, context } = await editor_page();
  await page.waitForSelector('#screen[data-screen="start"]');
  await page.fill('input[name="product"]', "Касса Онлайн");
  await page.waitForFunction(() => document.querySelector('input[name="path"]').value.endsWith("/Documents/Zabrel/kassa-onlain") || document.querySelector('input[name="path"]').value.includes("/Documents/Zabrel/kassa"));
  root = await page.inputValue('input[name="path"]');
  assert.ok(root.startsWith(join(home, "Documents", "Zabrel") + "/"), root);
  await screenshot(page, "screen-start");
  await page.click('.start-create button[type="submit"]');
  await page.waitForFunction(() => window.zabrel.session.page?.meta?.title === "О продукте");
  assert.ok(existsSync(join(root, "zabrel.yaml")));
  assert.equal(await page.locator("#screen").isHidden(), true);
  assert.equal(await page.textContent("#project-title"), "Касса Онлайн");
  assert.deepEqual(errors, []);
  await context.close();
});

test("pictures come in by the picker, by dropping and from the figure's chooser", async () => {
  const { page, errors, context } = await with_project();
  await choose_menu(page, "#open-images");
  await page.waitForSelector('#screen[data-screen="images"]');
  await page.setInputFiles('#screen input[type="file"]', { name: "экран.png", mimeType: "image/png", buffer: png(640, 360, [40, 90, 200]) });
  await page.waitForSelector(".library-item");
  assert.equal(stored().length, 1);
  await drop_files(page, "#screen .screen-body", [{ name: "второй.png", type: "image/png", bytes: png(320, 200, [200, 60, 40]) }]);
  await page.waitForFunction(() => document.querySelectorAll(".library-item").length === 2);
  // A file that is no picture is refused with the server's words.
  await drop_files(page, "#screen .screen-body", [{ name: "notes.png", type: "image/png", bytes: Buffer.from("not a picture") }]);
  await page.waitForSelector(".toast.error");
  assert.match(await page.textContent(".toast.error"), /«notes\.png»: Не удалось прочитать изображение/);
  await screenshot(page, "screen-images");
  await page.click(".screen-close");

  // The figure's chooser uploads and chooses at once.
  const before = (await page.evaluate(() => window.zabrel.editor.state.blocks)).length;
  const chooser = page.evaluate(() => window.zabrel.editor.hooks.pick_images());
  await page.waitForSelector("dialog.dialog .pick-upload");
  await page.setInputFiles('dialog.dialog input[type="file"]', { name: "третий.png", mimeType: "image/png", buffer: png(400, 300, [20, 160, 90]) });
  await page.waitForSelector('dialog.dialog .image-grid button[aria-pressed="true"]');
  await page.click("dialog.dialog .dialog-buttons button[type=submit]");
  const chosen = await chooser;
  assert.equal(chosen.length, 1);
  assert.match(chosen[0].src, /^img\/[0-9a-f]{10}\.webp$/);
  assert.equal(stored().length, 3);

  // Dropped on the page: a figure after the block being edited, saved into the page file.
  await drop_files(page, "#page-area", [{ name: "снимок.png", type: "image/png", bytes: png(500, 280, [120, 120, 30]) }]);
  await page.waitForFunction((n) => window.zabrel.editor.state.blocks.length === n + 1, before);
  const figure = (await page.evaluate(() => window.zabrel.editor.state.blocks)).find((b) => b.type === "figure");
  assert.ok(figure, "a figure block");
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => /^Сохранено/.test(document.getElementById("save-state").textContent), null, { timeout: 10000 });
  assert.match(page_text(), new RegExp(`\\(${figure.images[0].src.replace(".", "\\.")}\\)`));
  assert.deepEqual(errors, []);
  await context.close();
});

test("replacing a picture everywhere says how many pages changed", async () => {
  const { page, errors, context } = await with_project();
  const used = /\((img\/[0-9a-f]{10}\.webp)\)/.exec(page_text())[1].slice(4);
  await choose_menu(page, "#open-images");
  await page.waitForSelector(`.library-item[data-name="${used}"]`);
  await page.click(`.library-item[data-name="${used}"] button`);
  const other = stored().find((n) => n !== used);
  await page.click(`dialog.dialog .image-grid button[data-name="${other}"]`);
  await page.click("dialog.dialog .dialog-buttons button[type=submit]");
  await page.waitForSelector(".toast.ok >> text=Картинка заменена на 1 странице");
  assert.ok(page_text().includes(`(img/${other})`));
  assert.ok(!page_text().includes(`(img/${used})`));
  // The open page was read again: its figure shows the new picture.
  await page.click(".screen-close");
  await page.waitForFunction((other) => JSON.stringify(window.zabrel.editor.state.blocks).includes(other), other);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the theme and the accent chosen in the settings reach the built site", async () => {
  const { page, errors, context } = await with_project();
  await choose_menu(page, "#open-project-settings");
  await page.waitForSelector(".theme-card");
  assert.ok((await page.locator(".theme-card").count()) >= 3);
  await page.click('.theme-card[data-theme="strict"]');
  // A pale accent is warned about, and the dark preview shows the lighter shade the site uses.
  await page.fill('input[name="accent"]', "#ffdd00");
  await page.waitForSelector(".contrast-warning:not([hidden])");
  assert.match(await page.textContent(".contrast-warning"), /На светлом фоне ссылки этим цветом читаются плохо: контраст 1,3:1, нужно не меньше 4,5:1\./);
  await page.fill('input[name="accent"]', "#1f7a4d");
  await page.waitForFunction(() => document.querySelector(".contrast-warning").hidden);
  const dark = await page.evaluate(() => getComputedStyle(document.querySelector('.accent-sample.dark .sample-link')).color);
  assert.notEqual(dark, "rgb(31, 122, 77)");
  await page.fill('input[name="documentVersion"]', "3.2");
  await screenshot(page, "screen-settings");
  await page.click('.settings-form button[type="submit"]');
  await page.waitForSelector(".toast.ok >> text=Настройки сохранены");
  execFileSync(process.env.ZABREL_BINARY, ["build", root], { env: { ...process.env, HOME: home }, stdio: "ignore" });
  const css = await (await fetch(server.url + "preview/rukovodstvo-polzovatelya/assets/style.css")).text();
  assert.ok(css.indexOf("/* тема: default */") < css.indexOf("/* тема: strict */"));
  assert.ok(css.includes("--accent: #1f7a4d;"));
  const home_page = await (await fetch(server.url + "preview/rukovodstvo-polzovatelya/index.html")).text();
  assert.ok(home_page.includes("3.2"));
  assert.deepEqual(errors, []);
  await context.close();
});

test("icons are added from SVG text and deleted, and a used one is kept with the server's words", async () => {
  const { page, errors, context } = await with_project();
  await choose_menu(page, "#open-icons");
  await page.waitForSelector(".icon-cell");
  await page.click('#screen .screen-actions button');
  await fill_dialog(page, { key: "Kassa", title: "Касса", svg: '<svg viewBox="0 0 24 24"><title>x</title><rect x="3" y="6" width="18" height="12" fill="#333"/></svg>' });
  await page.waitForSelector('.icon-group[data-group="Свои"] .icon-cell.own[data-key="kassa"]');
  await page.click('#screen .screen-actions button');
  await fill_dialog(page, { key: "start", title: "Старт", svg: '<path d="M5 12h14"/>' });
  await page.waitForSelector('.icon-cell.own[data-key="start"]');
  await screenshot(page, "screen-icons");
  await page.click('.icon-cell[data-key="start"] button');
  await page.waitForSelector(".toast.error >> text=Значок используется разделами, сначала смените его там");
  await page.click('.icon-cell[data-key="kassa"] button');
  await page.waitForFunction(() => !document.querySelector('.icon-cell[data-key="kassa"]'));
  const own = JSON.parse(readFileSync(join(root, "icons.json"), "utf8")).icons;
  assert.deepEqual(Object.keys(own), ["start"]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a document is made, then deleted into the project's trash", async () => {
  const { page, errors, context } = await with_project();
  await choose_menu(page, "#open-documents");
  await page.waitForSelector(".document-card");
  await page.click('#screen .screen-actions button.primary');
  await fill_dialog(page, { title: "Справочник" });
  await page.waitForSelector('.document-card[data-id="spravochnik"]');
  await screenshot(page, "screen-documents");
  await page.click('.document-card[data-id="spravochnik"] button.danger-text');
  await page.waitForSelector("dialog.dialog >> text=В документе 1 страница");
  await page.click("dialog.dialog .dialog-buttons button[type=submit]");
  await page.waitForSelector(".toast.ok >> text=перенесён в корзину");
  await page.waitForFunction(() => !document.querySelector('.document-card[data-id="spravochnik"]'));
  const trash = readdirSync(join(root, ".zabrel-trash"));
  assert.equal(trash.length, 1);
  assert.match(trash[0], /^spravochnik-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d$/);
  assert.ok((await page.textContent(".toast.ok >> text=перенесён в корзину")).includes(join(root, ".zabrel-trash", trash[0])));
  assert.deepEqual(errors, []);
  await context.close();
});
