// How the page looks to the writer: the controls of a block only where the writer is, legible
// when shown; titles that wrap; full titles in the sidebar; even room between blocks.
import assert from "node:assert/strict";
import { harness } from "./setup.mjs";
import { EVERY_BLOCK, page } from "./fixtures.mjs";
import { screenshot } from "../lib/browser.mjs";

const h = await harness();
const test = h.test;
const P = (text) => ({ type: "paragraph", text });
const CONTROLS = ".block-bar .tool, .block-bar input, .heading-row .level, .col-box .tool, .row-box .tool, .inner-add, .fig-add, .fig-tools .tool";

// For every control of the page: whether it shows, and the contrast of its text with what lies
// behind it (opacity and half-transparent backgrounds composed as the browser paints them).
function controls_seen(selector) {
  // Colours as computed: rgb(), rgba(), or color(srgb …) for a color-mix().
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (m) {
      const [r, g, b, a = 1] = m[1].split(",").map(Number);
      return { r, g, b, a };
    }
    const s = /color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)/.exec(c);
    return { r: s[1] * 255, g: s[2] * 255, b: s[3] * 255, a: s[4] === undefined ? 1 : Number(s[4]) };
  };
  const over = (top, below) => ({ r: top.r * top.a + below.r * (1 - top.a), g: top.g * top.a + below.g * (1 - top.a), b: top.b * top.a + below.b * (1 - top.a), a: 1 });
  const luminance = ({ r, g, b }) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const background = (el) => {
    const layers = [];
    for (let n = el; n; n = n.parentElement) layers.push(parse(getComputedStyle(n).backgroundColor));
    let color = { r: 255, g: 255, b: 255, a: 1 };
    for (const layer of layers.reverse()) color = over(layer, color);
    return color;
  };
  return [...document.querySelectorAll(selector)].map((el) => {
    let opacity = 1;
    for (let n = el; n; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
    const style = getComputedStyle(el);
    const shown = opacity > 0 && style.visibility !== "hidden" && el.getClientRects().length > 0;
    const back = background(el);
    const text = over({ ...parse(style.color), a: parse(style.color).a * opacity }, back);
    const [light, dark] = [luminance(text), luminance(back)].sort((a, b) => b - a);
    return { what: (el.textContent || el.placeholder || el.getAttribute("aria-label")).trim(), block: el.closest(".blk")?.dataset.type ?? "", shown, contrast: (light + 0.05) / (dark + 0.05) };
  });
}

test("a block's controls show only on hover and focus, and their text reads at 4.5:1 at least", async () => {
  for (const scheme of ["light", "dark"]) {
    const p = await h.open({ "start/a": page([P("Текст перед"), ...EVERY_BLOCK]) });
    await p.evaluate((scheme) => (document.documentElement.dataset.dark = String(scheme === "dark")), scheme);
    await h.caret(0);
    await p.mouse.move(5, 5);
    const idle = (await p.evaluate(controls_seen, CONTROLS)).filter((c) => c.shown);
    assert.deepStrictEqual(idle, [], `${scheme}: no control shows over a block the writer is not at`);
    for (const type of ["heading", "list", "table", "code", "callout", "figure"]) {
      const block = p.locator(`.blocks.page > .blk[data-type="${type}"]`).first();
      await block.scrollIntoViewIfNeeded();
      await block.hover({ position: { x: 30, y: 10 } });
      // The controls fade in.
      await p.waitForTimeout(200);
      const seen = (await p.evaluate(controls_seen, `.blocks.page > .blk[data-type="${type}"] :is(${CONTROLS})`)).filter((c) => c.shown);
      assert.ok(seen.length > 0, `${scheme}: the ${type} shows its controls on hover`);
      for (const c of seen) assert.ok(c.contrast >= 4.5, `${scheme}: «${c.what}» of the ${c.block}: ${c.contrast.toFixed(2)}:1`);
    }
    // Focus shows them as well: the keyboard reaches them.
    await p.mouse.move(5, 5);
    await p.locator('.blk[data-type="code"] .code-text').first().focus();
    await p.waitForFunction(() => getComputedStyle(document.querySelector('.blk[data-type="code"] .block-bar')).opacity === "1");
    assert.ok((await p.evaluate(controls_seen, '.blk[data-type="code"] .block-bar input')).every((c) => c.shown));
  }
});

test("the filled buttons (publish, a dialog's main and dangerous ones) read at 4.5:1 in both schemes", async () => {
  const p = await h.open({ "start/a": page([P("Текст")]) });
  // A dangerous button as a dialog shows it.
  await p.evaluate(() => document.body.append(Object.assign(document.createElement("button"), { className: "danger", textContent: "Удалить" })));
  for (const scheme of ["light", "dark"]) {
    await p.evaluate((scheme) => (document.documentElement.dataset.dark = String(scheme === "dark")), scheme);
    const seen = (await p.evaluate(controls_seen, "button.primary, button.danger")).filter((c) => c.shown);
    assert.ok(seen.some((c) => c.what === "Опубликовать") && seen.some((c) => c.what === "Удалить"), JSON.stringify(seen));
    for (const c of seen) assert.ok(c.contrast >= 4.5, `${scheme}: «${c.what}»: ${c.contrast.toFixed(2)}:1`);
  }
});

test("title and summary wrap instead of scrolling; the sidebar tells the whole title; blocks stand at even distances", async () => {
  const long = "Настройка резервного копирования базы данных и файлов вложений на отдельный сервер хранения";
  const p = await h.open({ "start/a": page([P("Абзац один."), { type: "code", lang: "bash", text: "echo 1" }, { type: "callout", kind: "note", blocks: [P("Внутри")] }, P("Абзац два."), { type: "list", ordered: false, items: [{ text: "пункт", level: 0 }] }, P("Абзац три.")], { title: long, summary: long + ", с проверкой восстановления", order: 10 }) }, { width: 1000, height: 800 });
  const boxes = await p.evaluate(() => ["page-title", "page-summary"].map((c) => {
    const el = document.querySelector("." + c);
    return { lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)), scrolls: el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight + 1 };
  }));
  for (const box of boxes) {
    assert.ok(box.lines >= 2, "wrapped onto more lines");
    assert.equal(box.scrolls, false, "nothing hidden behind a scroll");
  }
  // Typing a line break into the title gives a space: the title stays one line of text.
  await p.locator(".page-title").focus();
  await p.keyboard.press("End");
  await p.keyboard.press("Enter");
  assert.equal(await p.evaluate(() => document.activeElement.className), "page-summary");
  assert.equal(await p.evaluate(() => window.zabrel.editor.state.title), long);
  assert.equal(await p.locator(".page-row .page-link").first().getAttribute("title"), long + "\n" + long + ", с проверкой восстановления\nПеретащите или нажмите Alt+↑/↓, чтобы переставить");
  // The room between one block's box and the next is the same everywhere.
  await p.mouse.move(5, 5);
  await p.locator(".page-title").focus();
  const gaps = await p.evaluate(() => {
    const blocks = [...document.querySelectorAll(".blocks.page > .blk")];
    const box = (blk) => blk.querySelector(".blk-body").getBoundingClientRect();
    return blocks.slice(1).map((blk, i) => Math.round(box(blk).top - box(blocks[i]).bottom));
  });
  assert.ok(Math.max(...gaps) - Math.min(...gaps) <= 1, "gaps " + gaps.join(", "));
});

test("the top bar keeps to one line from 1280 px wide; the project's screens and the program's commands are one menu, worked from the keyboard", async () => {
  const titles = { project: "Документация платформы интеграции «Маршрут»", document: "Руководство администратора по установке и обновлению" };
  for (const width of [1280, 1360, 1920]) {
    const p = await h.open({ "start/a": page([P("Абзац")]) }, { width, height: 800 }, { titles });
    await p.waitForFunction(() => !document.getElementById("publish-site").hidden);
    await h.caret(0);
    await p.keyboard.type(" и ещё");
    await p.waitForFunction(() => !document.getElementById("save-state").hidden);
    const bar = await p.evaluate(() => {
      const bar = document.querySelector(".topbar");
      const shown = [...bar.querySelectorAll("button, select, .save-state")].filter((el) => el.offsetParent !== null);
      return {
        overflows: bar.scrollWidth > bar.clientWidth,
        parts: shown.map((el) => {
          const box = el.getBoundingClientRect();
          return { name: el.id || el.className, top: box.top, bottom: box.bottom, right: box.right, cut: el.scrollWidth > el.clientWidth };
        }),
      };
    });
    const names = bar.parts.map((part) => part.name);
    for (const name of ["document-select", "save-state", "build-site", "publish-site", "publish-target", "app-menu-button"]) assert.ok(names.includes(name), `${name} on the bar at ${width}: ${names}`);
    for (const name of ["open-documents", "open-images", "open-icons", "open-project-settings", "open-project", "open-settings", "open-about"]) assert.ok(!names.includes(name), `${name} in the menu at ${width}`);
    assert.equal(bar.overflows, false, `nothing beyond the bar's end at ${width}`);
    // One line: every part overlaps every other in height.
    assert.ok(Math.max(...bar.parts.map((x) => x.top)) < Math.min(...bar.parts.map((x) => x.bottom)), `one line at ${width}: ${JSON.stringify(bar.parts)}`);
    for (const part of bar.parts) {
      assert.ok(part.right <= width, `${part.name} inside the window at ${width}`);
      if (part.name !== "publish-target" && part.name !== "document-select") assert.equal(part.cut, false, `${part.name} shown whole at ${width}`);
    }
  }
  // Narrower still, the save state gives way before the buttons do, and the menu stays in reach.
  const p = h.page;
  await p.setViewportSize({ width: 640, height: 800 });
  const narrow = await p.evaluate(() => ["publish-site", "app-menu-button"].map((id) => {
    const el = document.getElementById(id);
    return { id, right: el.getBoundingClientRect().right, cut: el.scrollWidth > el.clientWidth };
  }));
  for (const part of narrow) assert.ok(part.right <= 640 && !part.cut, `${part.id} whole at 640: ${JSON.stringify(part)}`);
  await p.setViewportSize({ width: 1280, height: 800 });
  assert.equal(await p.getAttribute("#project-title", "title"), titles.project, "a cut title whole in its tooltip");
  const focused = () => p.evaluate(() => document.activeElement.id);
  const expanded = () => p.evaluate(() => [document.getElementById("app-menu-button").getAttribute("aria-expanded"), document.getElementById("app-menu").hidden]);
  await p.locator("#app-menu-button").focus();
  await p.keyboard.press("Enter");
  assert.deepStrictEqual(await expanded(), ["true", false]);
  assert.equal(await focused(), "open-documents");
  await screenshot(p, "top-bar-menu");
  const walk = [["ArrowDown", "open-images"], ["ArrowDown", "open-icons"], ["ArrowUp", "open-images"], ["End", "open-about"], ["ArrowDown", "open-documents"], ["ArrowUp", "open-about"], ["Home", "open-documents"]];
  for (const [key, id] of walk) {
    await p.keyboard.press(key);
    assert.equal(await focused(), id, key);
  }
  // Escape closes the menu and gives the focus back; ↑ on the button opens it at its last item.
  await p.keyboard.press("Escape");
  assert.deepStrictEqual(await expanded(), ["false", true]);
  assert.equal(await focused(), "app-menu-button");
  await p.keyboard.press("ArrowUp");
  assert.equal(await focused(), "open-about");
  await p.keyboard.press("Tab");
  assert.deepStrictEqual(await expanded(), ["false", true]);
  // A click beside it closes it too; Enter on an item closes it and opens that item's screen.
  await p.click("#app-menu-button");
  assert.deepStrictEqual(await expanded(), ["true", false]);
  await p.mouse.click(640, 500);
  assert.deepStrictEqual(await expanded(), ["false", true]);
  await p.locator("#app-menu-button").focus();
  await p.keyboard.press("ArrowDown");
  await p.keyboard.press("ArrowDown");
  await p.keyboard.press("Enter");
  await p.locator('#screen[data-screen="images"]').waitFor();
  assert.deepStrictEqual(await expanded(), ["false", true]);
  assert.deepStrictEqual(h.errors, []);
});
