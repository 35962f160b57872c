// The menu that inserts a block: opened by "/" in an empty paragraph or by a block's "+" button.
// Typing filters it, ↑/↓ choose, Enter takes, Escape closes (after "/", the slash is then typed
// as text).

export const BLOCK_CHOICES = [
  { label: "Текст", hint: "абзац", type: "paragraph", words: "текст абзац параграф" },
  { label: "Заголовок", hint: "раздел страницы", type: "heading", options: { level: 2 }, words: "заголовок h2" },
  { label: "Подзаголовок", hint: "уровень ниже", type: "heading", options: { level: 3 }, words: "подзаголовок h3" },
  { label: "Маркированный список", hint: "•", type: "list", options: { ordered: false }, words: "список маркированный пункты" },
  { label: "Нумерованный список", hint: "1. 2. 3.", type: "list", options: { ordered: true }, words: "список нумерованный шаги" },
  { label: "Таблица", hint: "строки и столбцы", type: "table", words: "таблица" },
  { label: "Код", hint: "моноширинный текст", type: "code", words: "код программа команда" },
  { label: "Выноска: заметка", hint: "примечание", type: "callout", options: { kind: "note" }, words: "выноска заметка примечание note" },
  { label: "Выноска: внимание", hint: "предупреждение", type: "callout", options: { kind: "warning" }, words: "выноска внимание предупреждение warning" },
  { label: "Выноска: совет", hint: "подсказка", type: "callout", options: { kind: "tip" }, words: "выноска совет подсказка tip" },
  { label: "Картинки", hint: "из папки проекта", type: "figure", words: "картинка изображение рисунок скриншот" },
];

let open_menu = null;

export function close_block_menu() {
  open_menu?.close(false);
}

// choose(choice) when a choice is taken; cancel(typed_slash) when the menu closes without one.
// without: block types that cannot stand where the block goes (a list among an item's blocks).
export function open_block_menu(anchor, { choose, cancel, slash = false, without = [] }) {
  close_block_menu();
  const menu = document.createElement("div");
  menu.className = "block-menu";
  menu.setAttribute("role", "dialog");
  menu.setAttribute("aria-label", "Вставить блок");
  const filter = document.createElement("input");
  filter.className = "block-menu-filter";
  filter.placeholder = slash ? "/ вид блока…" : "Найти вид блока…";
  filter.setAttribute("aria-label", "Найти вид блока");
  const list = document.createElement("ul");
  list.setAttribute("role", "listbox");
  menu.append(filter, list);
  document.body.append(menu);
  const rect = anchor.getBoundingClientRect();
  menu.style.left = `${Math.max(8, rect.left + window.scrollX)}px`;
  menu.style.top = `${rect.bottom + window.scrollY + 4}px`;

  const choices = BLOCK_CHOICES.filter((c) => !without.includes(c.type));
  let shown = choices;
  let active = 0;
  const draw = () => {
    const words = filter.value.trim().toLowerCase();
    shown = choices.filter((c) => !words || c.words.includes(words) || c.label.toLowerCase().includes(words));
    active = Math.min(active, Math.max(0, shown.length - 1));
    list.replaceChildren(
      ...shown.map((choice, i) => {
        const li = document.createElement("li");
        li.setAttribute("role", "option");
        li.className = i === active ? "active" : "";
        li.setAttribute("aria-selected", String(i === active));
        const label = document.createElement("span");
        label.textContent = choice.label;
        const hint = document.createElement("small");
        hint.textContent = choice.hint;
        li.append(label, hint);
        li.addEventListener("mousedown", (e) => {
          e.preventDefault();
          take(choice);
        });
        return li;
      }),
    );
    if (!shown.length) {
      const li = document.createElement("li");
      li.className = "none";
      li.textContent = "Нет такого вида блока";
      list.append(li);
    }
  };
  const outside = (e) => {
    if (!menu.contains(e.target)) state.close(false);
  };
  const state = {
    close(typed_slash) {
      if (open_menu !== state) return;
      open_menu = null;
      document.removeEventListener("mousedown", outside, true);
      menu.remove();
      cancel?.(typed_slash);
    },
  };
  const take = (choice) => {
    open_menu = null;
    document.removeEventListener("mousedown", outside, true);
    menu.remove();
    choose(choice);
  };
  filter.addEventListener("input", () => {
    active = 0;
    draw();
  });
  filter.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (shown.length) active = (active + (e.key === "ArrowDown" ? 1 : shown.length - 1)) % shown.length;
      draw();
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (shown[active]) take(shown[active]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      state.close(slash && filter.value === "");
    } else if (e.key === "Backspace" && filter.value === "" && slash) {
      e.preventDefault();
      state.close(false);
    }
  });
  document.addEventListener("mousedown", outside, true);
  open_menu = state;
  draw();
  filter.focus();
  return state;
}
