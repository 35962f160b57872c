// The editor's behaviour in Chromium, asserted on the block model it holds and sends.
import assert from "node:assert/strict";
import { harness } from "./setup.mjs";
import { EVERY_BLOCK, page } from "./fixtures.mjs";

const h = await harness();
const test = h.test;
const P = (text) => ({ type: "paragraph", text });

test("an untouched page goes back exactly as it came, field by field", async () => {
  const p = await h.open({ "start/all": page(EVERY_BLOCK) });
  const body = await p.evaluate(() => window.zabrel.session.body());
  assert.deepStrictEqual(body.blocks, EVERY_BLOCK);
  assert.deepStrictEqual(body.meta, { title: "Страница", summary: "Кратко", order: 10 });
  assert.equal(JSON.stringify(body.blocks), JSON.stringify(EVERY_BLOCK), "member order kept");
  const mismatches = await p.evaluate(async () => {
    const { read_markup } = await import("/static/js/inline_dom.js");
    return [...document.querySelectorAll(".rt")].filter((el) => read_markup(el).markup !== el._markup).map((el) => el._markup);
  });
  assert.deepStrictEqual(mismatches, []);
  assert.deepStrictEqual(h.errors, []);
});

test("any inline text is drawn and read back unchanged (generated texts)", async () => {
  const p = await h.open({ "start/a": page([P("x")]) });
  const seed = Number(process.env.SEED ?? 20250301);
  const failures = await p.evaluate(async (seed) => {
    const { render_markup, read_markup } = await import("/static/js/inline_dom.js");
    let state = seed;
    const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pieces = ["*", "**", "***", "_", "`", "[", "]", "(", ")", "!", "\\", " ", "а", "b", "1", "img/a.png", "](x)", "[a](b)", "![i](img/i.png)", "**ж**", "_к_"];
    const el = document.createElement("div");
    document.body.append(el);
    const bad = [];
    for (let n = 0; n < 3000; n++) {
      let text = "";
      const length = 1 + Math.floor(random() * 12);
      for (let i = 0; i < length; i++) text += pieces[Math.floor(random() * pieces.length)];
      render_markup(el, text);
      const back = read_markup(el).markup;
      if (back !== text) bad.push([text, back]);
    }
    return bad.slice(0, 5);
  }, seed);
  assert.deepStrictEqual(failures, [], `seed ${seed}`);
});

test("typing Russian text with bold and a shortcut on a Russian layout", async () => {
  const p = await h.open({ "start/a": page([P("")]) });
  await h.caret(0);
  await p.keyboard.type("Привет, ");
  await p.keyboard.press("Control+b");
  await p.keyboard.type("мир");
  await p.keyboard.press("Control+b");
  await p.keyboard.type(" и ");
  // Ctrl+B on a Russian layout: key "и", code KeyB.
  await p.keyboard.down("Control");
  await p.evaluate(() => {
    const el = document.activeElement;
    el.dispatchEvent(new KeyboardEvent("keydown", { key: "и", code: "KeyB", ctrlKey: true, bubbles: true, cancelable: true }));
  });
  await p.keyboard.up("Control");
  await p.keyboard.type("всё");
  assert.deepStrictEqual(await h.blocks(), [P("Привет, **мир** и **всё**")]);
  // Selecting a word and making it italic, then code.
  await p.evaluate(() => {
    const text = document.querySelector(".rt").firstChild;
    getSelection().setBaseAndExtent(text, 0, text, 6);
  });
  await p.keyboard.press("Control+i");
  assert.deepStrictEqual(await h.blocks(), [P("*Привет*, **мир** и **всё**")]);
  await p.keyboard.press("Control+i");
  assert.deepStrictEqual(await h.blocks(), [P("Привет, **мир** и **всё**")]);
});

test("a literal *a* becomes emphasis, and backslashes are never added", async () => {
  const p = await h.open({ "start/a": page([P("")]) });
  await h.caret(0);
  await p.keyboard.type("x * y и *a* и путь C:\\temp_dir_x");
  assert.deepStrictEqual(await h.blocks(), [P("x * y и *a* и путь C:\\temp_dir_x")]);
  const shown = await p.evaluate(() => document.querySelector(".rt em")?.textContent);
  assert.equal(shown, "a");
});

test("Enter splits, Backspace at the start merges, Delete at the end joins", async () => {
  const p = await h.open({ "start/a": page([P("Первый **второй**")]) });
  await h.caret(0, 11);
  await p.keyboard.press("Enter");
  assert.deepStrictEqual(await h.blocks(), [P("Первый **вт**"), P("**орой**")]);
  await p.keyboard.type("Н");
  assert.deepStrictEqual(await h.blocks(), [P("Первый **вт**"), P("**Норой**")]);
  await h.caret(1, "start");
  await p.keyboard.press("Backspace");
  assert.deepStrictEqual(await h.blocks(), [P("Первый **втНорой**")]);
  await h.caret(0, "end");
  await p.keyboard.press("Enter");
  await p.keyboard.type("Новый");
  await h.caret(0, "end");
  await p.keyboard.press("Delete");
  assert.equal((await h.blocks()).length, 1);
  assert.ok((await h.blocks())[0].text.endsWith("Новый"));
});

test("Enter and Backspace inside strong, emphasis and links give spans that read back as the writer saw them", async () => {
  const cases = [
    { text: "Ответ придёт по *электронной почте* завтра", at: "Ответ придёт по *электронной ".length, split: ["Ответ придёт по *электронной* ", "*почте* завтра"], merged: "Ответ придёт по *электронной* *почте* завтра" },
    { text: "Ответ придёт по *электронной почте* завтра", at: "Ответ придёт по *электронной".length, split: ["Ответ придёт по *электронной*", " *почте* завтра"], merged: "Ответ придёт по *электронной* *почте* завтра" },
    { text: "Нажмите **Сохранить всё** внизу", at: "Нажмите **Сохранить ".length, split: ["Нажмите **Сохранить** ", "**всё** внизу"], merged: "Нажмите **Сохранить** **всё** внизу" },
    { text: "См. [раздел о входе](vhod.md).", at: "См. [раздел о".length, split: ["См. [раздел о](vhod.md)", " [входе](vhod.md)."], merged: "См. [раздел о](vhod.md) [входе](vhod.md)." },
    { text: "**Важно: *очень* важно**", at: "**Важно: *оч".length, split: ["**Важно: _оч_**", "***ень* важно**"], merged: "**Важно: _очень_ важно**" },
  ];
  for (const c of cases) {
    const p = await h.open({ "start/a": page([P(c.text)]) });
    await h.caret(0, c.at);
    await p.keyboard.press("Enter");
    assert.deepStrictEqual(await h.blocks(), c.split.map(P), c.text);
    // What the fields show has no marks in it.
    assert.deepStrictEqual(await p.evaluate(() => [...document.querySelectorAll(".blocks.page .rt")].map((el) => /[*_\]]/.test(el.textContent))), [false, false], c.text);
    await p.keyboard.press("Backspace");
    assert.deepStrictEqual(await h.blocks(), [P(c.merged)], c.text);
    await p.keyboard.type("!");
    assert.equal((await h.blocks())[0].text.replace("!", ""), c.merged, "the caret stays at the join");
  }
});

test("text composed by an input method inside emphasis, then Enter after it, keeps the spans on both sides", async () => {
  const p = await h.open({ "start/a": page([P("по *электронной почте* завтра")]) });
  await h.caret(0, "по *электронной ".length);
  const cdp = await p.context().newCDPSession(p);
  await cdp.send("Input.imeSetComposition", { text: "р", selectionStart: 1, selectionEnd: 1 });
  await cdp.send("Input.imeSetComposition", { text: "рабочей", selectionStart: 7, selectionEnd: 7 });
  await cdp.send("Input.insertText", { text: "рабочей" });
  await p.keyboard.type(" ");
  assert.deepStrictEqual(await h.blocks(), [P("по *электронной рабочей почте* завтра")]);
  await p.keyboard.press("Enter");
  assert.deepStrictEqual(await h.blocks(), [P("по *электронной рабочей* "), P("*почте* завтра")]);
});

test("Backspace at the start of a list item makes it a paragraph; the next one joins it to the item above", async () => {
  const p = await h.open({ "start/a": page([{ type: "list", ordered: false, items: [{ text: "первый", level: 0 }, { text: "второй", level: 0 }, { text: "третий", level: 0 }] }]) });
  await p.locator(".item >> nth=1 >> .rt").click();
  await p.keyboard.press("Home");
  await p.keyboard.press("Backspace");
  assert.deepStrictEqual(await h.blocks(), [{ type: "list", ordered: false, items: [{ text: "первый", level: 0 }] }, P("второй"), { type: "list", ordered: false, items: [{ text: "третий", level: 0 }] }]);
  await p.keyboard.press("Backspace");
  assert.deepStrictEqual(await h.blocks(), [{ type: "list", ordered: false, items: [{ text: "первыйвторой", level: 0 }] }, { type: "list", ordered: false, items: [{ text: "третий", level: 0 }] }]);
  await p.keyboard.press("Control+z");
  await p.keyboard.press("Control+z");
  assert.deepStrictEqual(await h.blocks(), [{ type: "list", ordered: false, items: [{ text: "первый", level: 0 }, { text: "второй", level: 0 }, { text: "третий", level: 0 }] }]);
});

test("markdown shortcuts while typing make blocks, each one step for undo", async () => {
  const cases = [
    { typed: "## ", block: { type: "heading", level: 2, text: "" } },
    { typed: "# ", block: { type: "heading", level: 2, text: "" } },
    { typed: "### ", block: { type: "heading", level: 3, text: "" } },
    { typed: "- ", block: { type: "list", ordered: false, items: [{ text: "", level: 0 }] } },
    { typed: "* ", block: { type: "list", ordered: false, items: [{ text: "", level: 0 }] } },
    { typed: "1. ", block: { type: "list", ordered: true, items: [{ text: "", level: 0 }] } },
    { typed: "> ", block: { type: "callout", kind: "note", blocks: [P("")] } },
    { typed: "!!! ", block: { type: "callout", kind: "note", blocks: [P("")] } },
    { typed: "```", block: { type: "code", lang: "", text: "" } },
  ];
  const p = await h.open({ "start/a": page([P("")]) });
  for (const c of cases) {
    await p.evaluate(() => window.zabrel.editor.load({ title: "", summary: "", blocks: [{ type: "paragraph", text: "" }] }));
    await h.caret(0);
    await p.keyboard.type(c.typed);
    assert.deepStrictEqual(await h.blocks(), [c.block], c.typed);
    await p.keyboard.type("Текст");
    const filled = await h.blocks();
    assert.equal(JSON.stringify(filled).includes("Текст"), true, c.typed + ": the caret is in the new block");
    await p.keyboard.press("Control+z");
    await p.keyboard.press("Control+z");
    assert.deepStrictEqual(await h.blocks(), [P(c.typed)], c.typed + ": undo gives back what was typed");
  }
  // Nothing surprising elsewhere: three dashes, a shortcut later in the text, and in a heading.
  await p.evaluate(() => window.zabrel.editor.load({ title: "", summary: "", blocks: [{ type: "paragraph", text: "" }, { type: "heading", level: 2, text: "" }] }));
  await h.caret(0);
  await p.keyboard.type("--- и ## не заголовок");
  await h.caret(1);
  await p.keyboard.type("- пункт?");
  assert.deepStrictEqual(await h.blocks(), [P("--- и ## не заголовок"), { type: "heading", level: 2, text: "- пункт?" }]);
  // The text after the caret goes into the new block.
  await p.evaluate(() => window.zabrel.editor.load({ title: "", summary: "", blocks: [{ type: "paragraph", text: "Первый шаг" }] }));
  await h.caret(0, "start");
  await p.keyboard.type("1. ");
  assert.deepStrictEqual(await h.blocks(), [{ type: "list", ordered: true, items: [{ text: "Первый шаг", level: 0 }] }]);
  // Inside a list item's blocks no list can stand: "- " stays text there.
  await p.evaluate(() => window.zabrel.editor.load({ title: "", summary: "", blocks: [{ type: "list", ordered: false, items: [{ text: "шаг", level: 0, blocks: [{ type: "paragraph", text: "" }] }] }] }));
  await p.locator(".item-blocks .rt").click();
  await p.keyboard.type("- нет");
  assert.deepStrictEqual((await h.blocks())[0].items[0].blocks, [P("- нет")]);
});

test("lists: Enter adds items, Tab and Shift+Tab change the level, Enter on an empty item leaves the list", async () => {
  const p = await h.open({ "start/a": page([{ type: "list", ordered: false, items: [{ text: "раз", level: 0 }] }]) });
  await h.caret(0);
  await p.keyboard.press("Enter");
  await p.keyboard.type("два");
  await p.keyboard.press("Tab");
  await p.keyboard.press("Enter");
  await p.keyboard.type("три");
  await p.keyboard.press("Shift+Tab");
  assert.deepStrictEqual(await h.blocks(), [{ type: "list", ordered: false, items: [{ text: "раз", level: 0 }, { text: "два", level: 1 }, { text: "три", level: 0 }] }]);
  await p.keyboard.press("Enter");
  await p.keyboard.press("Enter");
  await p.keyboard.type("после");
  const blocks = await h.blocks();
  assert.equal(blocks.length, 2);
  assert.deepStrictEqual(blocks[1], P("после"));
  // The marker kind of one item, then of the whole list.
  await p.click(".item >> nth=1 >> .marker");
  assert.deepStrictEqual((await h.blocks())[0].items[1], { text: "два", level: 1, ordered: true });
  await p.click('[data-action="list-kind"]');
  assert.deepStrictEqual((await h.blocks())[0], { type: "list", ordered: true, items: [{ text: "раз", level: 0 }, { text: "два", level: 1 }, { text: "три", level: 0 }] });
});

test("undo and redo go across blocks and restore the caret", async () => {
  const p = await h.open({ "start/a": page([P("а"), P("б")]) });
  await h.caret(0);
  await p.keyboard.type("1");
  await h.caret(1);
  await p.keyboard.type("2");
  await p.keyboard.press("Control+z");
  assert.deepStrictEqual(await h.blocks(), [P("а1"), P("б")]);
  await p.keyboard.press("Control+z");
  assert.deepStrictEqual(await h.blocks(), [P("а"), P("б")]);
  await p.keyboard.press("Control+Shift+z");
  await p.keyboard.press("Control+Shift+z");
  assert.deepStrictEqual(await h.blocks(), [P("а1"), P("б2")]);
  await p.keyboard.type("3");
  assert.deepStrictEqual(await h.blocks(), [P("а1"), P("б23")]);
});

test("composition: no lost or doubled characters, and its Enter does not split", async () => {
  const p = await h.open({ "start/a": page([P("до ")]) });
  await h.caret(0);
  const cdp = await p.context().newCDPSession(p);
  await cdp.send("Input.imeSetComposition", { text: "п", selectionStart: 1, selectionEnd: 1 });
  await cdp.send("Input.imeSetComposition", { text: "при", selectionStart: 3, selectionEnd: 3 });
  await p.keyboard.press("Enter").catch(() => {});
  await cdp.send("Input.insertText", { text: "привет" });
  await p.keyboard.type("!");
  assert.deepStrictEqual(await h.blocks(), [P("до привет!")]);
});

test("Alt+arrows move a block; Escape selects blocks to delete or copy", async () => {
  const p = await h.open({ "start/a": page([P("один"), P("два"), P("три")]) });
  await h.caret(2);
  await p.keyboard.press("Alt+ArrowUp");
  assert.deepStrictEqual(await h.blocks(), [P("один"), P("три"), P("два")]);
  await p.keyboard.type("!");
  assert.deepStrictEqual(await h.blocks(), [P("один"), P("три!"), P("два")]);
  await p.keyboard.press("Escape");
  await p.keyboard.press("Shift+ArrowDown");
  const copied = await p.evaluate(() => {
    const data = new DataTransfer();
    const event = new ClipboardEvent("copy", { clipboardData: data, bubbles: true, cancelable: true });
    document.querySelector(".blocks.page").dispatchEvent(event);
    return data.getData("application/x-zabrel-blocks");
  });
  assert.deepStrictEqual(JSON.parse(copied), [P("три!"), P("два")]);
  await p.keyboard.press("Delete");
  assert.deepStrictEqual(await h.blocks(), [P("один")]);
});

test("the / menu and the + button insert blocks", async () => {
  const p = await h.open({ "start/a": page([P("текст"), P("")]) });
  await h.caret(1);
  await p.keyboard.type("/");
  await p.keyboard.type("табл");
  await p.keyboard.press("Enter");
  let blocks = await h.blocks();
  assert.equal(blocks[1].type, "table");
  await p.keyboard.type("Имя");
  await p.keyboard.press("Tab");
  await p.keyboard.type("Значение");
  await p.keyboard.press("Tab");
  await p.keyboard.type("a");
  blocks = await h.blocks();
  assert.deepStrictEqual(blocks[1], { type: "table", head: ["Имя", "Значение"], rows: [["a", ""]] });
  await p.hover(".blk >> nth=0");
  await p.click(".blk >> nth=0 >> .blk-add");
  await p.keyboard.type("код");
  await p.keyboard.press("Enter");
  await p.keyboard.type("echo 1");
  await p.keyboard.press("Tab");
  await p.keyboard.type("x");
  blocks = await h.blocks();
  assert.deepStrictEqual(blocks[1], { type: "code", lang: "", text: "echo 1    x" });
});

test("among an item's blocks the / menu and the + button offer no list", async () => {
  const p = await h.open({ "start/a": page([{ type: "list", ordered: true, items: [{ text: "Шаг", level: 0, blocks: [P("")] }] }, P("")]) });
  const offered = () => p.evaluate(() => [...document.querySelectorAll(".block-menu li span")].map((s) => s.textContent));
  await p.locator(".item-blocks .rt").click();
  await p.keyboard.type("/");
  let labels = await offered();
  assert.ok(labels.includes("Таблица") && !labels.some((l) => /список/i.test(l)), labels.join(", "));
  await p.keyboard.type("спис");
  assert.deepStrictEqual(await offered(), []);
  await p.keyboard.press("Escape");
  await p.locator(".item-blocks .blk").hover();
  await p.locator(".item-blocks .blk-add").click();
  labels = await offered();
  assert.ok(labels.length > 5 && !labels.some((l) => /список/i.test(l)), labels.join(", "));
  await p.keyboard.press("Escape");
  // Outside the list both lists are there.
  await h.caret(2);
  await p.keyboard.type("/");
  assert.equal((await offered()).filter((l) => /список/i.test(l)).length, 2);
});

test("a list pasted into a step's blocks becomes its sub-items, into an item's line items of the list", async () => {
  const p = await h.open({ "start/a": page([{ type: "list", ordered: true, items: [{ text: "Шаг один", level: 0, blocks: [P("Откроется окно:")] }, { text: "Шаг два", level: 0 }] }]) });
  const paste = (html) =>
    p.evaluate((html) => {
      const data = new DataTransfer();
      data.setData("text/html", html);
      document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, html);
  await p.locator(".item-blocks .rt").click();
  await p.keyboard.press("End");
  await paste("<ul><li>Имя</li><li>Пароль</li></ul>");
  const steps = (await h.blocks())[0];
  assert.deepStrictEqual(steps.items, [
    { text: "Шаг один", level: 0, blocks: [P("Откроется окно:")] },
    { text: "Имя", level: 1, ordered: false },
    { text: "Пароль", level: 1, ordered: false },
    { text: "Шаг два", level: 0 },
  ]);
  // The caret is at the end of the last pasted item; typing goes on there.
  await p.keyboard.type(" и код");
  assert.equal((await h.blocks())[0].items[2].text, "Пароль и код");
  // As on the site, an item's sub-items come before its own blocks.
  const order = await p.evaluate(() => {
    const sub = document.querySelector('.item[data-level="1"]');
    const own = document.querySelector(".item-blocks .blk");
    return sub.compareDocumentPosition(own) & Node.DOCUMENT_POSITION_FOLLOWING ? "sub-items first" : "blocks first";
  });
  assert.equal(order, "sub-items first");
  // Into an item's line: the items join the list at the caret.
  await p.locator('.item[data-level="0"] >> nth=1 >> .item-line .rt').click();
  await p.keyboard.press("End");
  await paste("<ol><li>а</li><li>б</li></ol>");
  assert.deepStrictEqual((await h.blocks())[0].items.slice(3).map((i) => i.text), ["Шаг дваа", "б"]);
  assert.deepStrictEqual(h.errors, []);
});

test("pasting from Word gives clean blocks", async () => {
  const p = await h.open({ "start/a": page([P("")]) });
  await h.caret(0);
  const word = `<html xmlns:o="urn:schemas-microsoft-com:office:office"><body>
    <h1 class=MsoHeading1>Заголовок<o:p></o:p></h1>
    <p class=MsoNormal style="margin:0cm">Обычный <b style="mso-bidi-font-weight:normal">жирный </b><i>курсив</i> и <a href="https://example.org/a(b)">ссылка</a><o:p></o:p></p>
    <p class=MsoListParagraphCxSpFirst style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">1.<span>&nbsp;&nbsp;</span></span>Шаг один<o:p></o:p></p>
    <p class=MsoListParagraphCxSpLast style="mso-list:l0 level2 lfo1"><span style="mso-list:Ignore">o<span>&nbsp;</span></span>Подробность<o:p></o:p></p>
    <table><tr><td><p class=MsoNormal>А</p></td><td>Б</td></tr><tr><td>1</td><td>2</td></tr></table>
    <script>window.bad = 1</script></body></html>`;
  await p.evaluate((html) => {
    const data = new DataTransfer();
    data.setData("text/html", html);
    data.setData("text/plain", "ignored");
    document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, word);
  assert.deepStrictEqual(await h.blocks(), [
    { type: "heading", level: 2, text: "Заголовок" },
    P("Обычный **жирный** *курсив* и [ссылка](https://example.org/a%28b%29)"),
    { type: "list", ordered: true, items: [{ text: "Шаг один", level: 0 }, { text: "Подробность", level: 1, ordered: false }] },
    { type: "table", head: ["А", "Б"], rows: [["1", "2"]] },
  ]);
  assert.equal(await p.evaluate(() => window.bad), undefined);
  // Plain text splits into paragraphs at empty lines.
  await h.caret(1, "end");
  await p.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "раз\nдва\n\nтри");
    document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const blocks = await h.blocks();
  assert.deepStrictEqual(blocks.slice(2, 4), [P("раз два"), P("три")]);
});

test("Word lists whose markers lost their style give no marker text; a bold head row gives no bold", async () => {
  const p = await h.open({ "start/a": page([P("")]) });
  await h.caret(0);
  const word = `<html xmlns:o="urn:schemas-microsoft-com:office:office"><body>
    <p class=MsoListParagraphCxSpFirst style="text-indent:-18pt;mso-list:l0 level1 lfo1"><span style="font-family:Symbol">·</span><span style="font-size:7pt">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; </span>Первый пункт<o:p></o:p></p>
    <p class=MsoListParagraphCxSpMiddle style="text-indent:-18pt;mso-list:l0 level2 lfo1"><span style="font-family:'Courier New'">o</span><span style="font-size:7pt">&nbsp;&nbsp; </span>Вложенный<o:p></o:p></p>
    <p class=MsoListParagraphCxSpMiddle style="text-indent:-18pt;mso-list:l0 level3 lfo1"><span style="font-family:Wingdings">§</span><span style="font-size:7pt">&nbsp; </span>Ещё глубже<o:p></o:p></p>
    <p class=MsoListParagraphCxSpLast style="text-indent:-18pt;mso-list:l0 level1 lfo1"><span style="font-family:Symbol">·</span>&nbsp;&nbsp;organization of work<o:p></o:p></p>
    <p class=MsoListParagraphCxSpFirst style="mso-list:l1 level1 lfo2">1.&nbsp;&nbsp;Шаг<o:p></o:p></p>
    <table class=MsoTableGrid><tr><td><p class=MsoNormal><b>Имя</b></p></td><td><p class=MsoNormal><b><i>Тип</i></b></p></td><td><p><b>a</b> и b</p></td></tr>
    <tr><td><b>Жирная</b> ячейка</td><td>2</td><td><b>3</b></td></tr></table></body></html>`;
  await p.evaluate((html) => {
    const data = new DataTransfer();
    data.setData("text/html", html);
    document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, word);
  assert.deepStrictEqual(await h.blocks(), [
    { type: "list", ordered: false, items: [{ text: "Первый пункт", level: 0 }, { text: "Вложенный", level: 1 }, { text: "Ещё глубже", level: 1 }, { text: "organization of work", level: 0 }] },
    { type: "list", ordered: true, items: [{ text: "Шаг", level: 0 }] },
    { type: "table", head: ["Имя", "*Тип*", "**a** и b"], rows: [["**Жирная** ячейка", "2", "**3**"]] },
  ]);
});

test("autosave after a pause sends the order it received, and the caret stays", async () => {
  const p = await h.open({ "start/a": page([P("текст")], { title: "Т", summary: "С", order: 20 }) });
  await h.caret(0);
  await p.keyboard.type(" дальше");
  await p.waitForFunction(() => document.getElementById("save-state").textContent.startsWith("Сохранено в"));
  const save = h.server.saves.at(-1);
  assert.deepStrictEqual(save.meta, { title: "Т", summary: "С", order: 20 });
  assert.deepStrictEqual(save.blocks, [P("текст дальше")]);
  assert.equal(save._project, "/tmp/fake");
  assert.equal(save._document, "guide");
  await p.keyboard.type("!");
  assert.deepStrictEqual(await h.blocks(), [P("текст дальше!")]);
});

test("the save state is always shown: calm, unsaved, saved", async () => {
  const p = await h.open({ "start/a": page([P("текст")]) });
  const state = () => p.evaluate(() => {
    const el = document.getElementById("save-state");
    return el.hidden || !el.getClientRects().length ? null : el.textContent;
  });
  assert.equal(await state(), "Все изменения сохранены");
  await h.caret(0);
  await p.keyboard.type("!");
  assert.equal(await state(), "Есть несохранённые изменения");
  await p.keyboard.press("Control+z");
  assert.equal(await state(), "Все изменения сохранены", "back at the file's text, nothing to save");
  await p.keyboard.type("?");
  await p.keyboard.press("Control+s");
  await p.waitForFunction(() => document.getElementById("save-state").textContent === "Сохранено в 12:00:00");
  assert.equal(h.server.saves.length, 1);
});

test("a refused save shows the server's message", async () => {
  const p = await h.open({ "start/a": page([P("текст")]) });
  h.server.state.refuse = "Картинка должна лежать в папке img";
  await h.caret(0);
  await p.keyboard.type("!");
  await p.keyboard.press("Control+s");
  await p.waitForFunction(() => document.getElementById("save-state").classList.contains("error"));
  assert.equal(await p.textContent("#save-state"), "Картинка должна лежать в папке img");
});
