// Block models of pages as the server's reader gives them.
export const EVERY_BLOCK = [
  { type: "heading", level: 2, text: "Установка **быстро**" },
  { type: "paragraph", text: "Текст с *курсивом*, _подчёркиванием_, `кодом` и [ссылкой \\[1\\]](../start/a.md#x). Звёздочки x * y * z и имя_переменной_тут." },
  { type: "paragraph", text: "***оба*** и ****, [a\\b](x) и ![схема](img/a.png) в строке" },
  { type: "list", ordered: true, items: [
    { text: "Первый шаг", level: 0 },
    { text: "Подшаг", level: 1, ordered: false },
    { text: "Второй шаг с картинкой", level: 0, blocks: [{ type: "figure", images: [{ src: "img/a.png", alt: "экран" }] }] },
  ] },
  { type: "table", head: ["Имя", "Значение", "Ещё"], rows: [["a", "**b**"], ["c | d", "e", "f", "лишняя"]], align: ["left", "", "right"] },
  { type: "code", lang: "bash", text: "sudo apt install zabrel\n  echo ```\n" },
  { type: "callout", kind: "warning", blocks: [{ type: "paragraph", text: "Осторожно" }, { type: "callout", kind: "tip", blocks: [] }] },
  { type: "figure", images: [{ src: "img/a.png", alt: "Первый [экран]" }, { src: "img/b.png", alt: "" }] },
  { type: "heading", level: 3, text: "" },
  { type: "raw", text: "```\nнезакрытый код\n\nещё" },
];

export function page(blocks, meta = { title: "Страница", summary: "Кратко", order: 10 }) {
  return { meta, blocks };
}
