// The page of 500 blocks the editor benches open and type into: every kind of block the writer
// meets most, in a steady mix.
export function big_page_blocks(count = 500) {
  const blocks = [];
  for (let i = 0; i < count; i++) {
    const kind = i % 10;
    if (kind === 3) blocks.push({ type: "heading", level: 2, text: `Раздел ${i}` });
    else if (kind === 5) blocks.push({ type: "list", ordered: true, items: [{ text: "шаг **один**", level: 0 }, { text: "шаг два", level: 1 }] });
    else if (kind === 7) blocks.push({ type: "table", head: ["a", "b"], rows: [["1", "2"], ["3", "`4`"]] });
    else if (kind === 9) blocks.push({ type: "code", lang: "bash", text: "echo 1\necho 2" });
    else blocks.push({ type: "paragraph", text: `Абзац ${i}: текст с **жирным**, *курсивом* и [ссылкой](x.md), достаточно длинный, чтобы занять строку-другую на экране редактора.` });
  }
  return blocks;
}
