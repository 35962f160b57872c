// The link dialog of Ctrl+K: the pages of the document and their headings found as the writer
// types, the address of the chosen one written by the page itself, and an address field for
// links that lead outside the document. Resolves {href, text} (text: the title of the page or
// heading chosen from the list, for a link made without selected text), {href: ""} when the
// writer removes the link, or null when the dialog is cancelled.
import { ask } from "./messages.js";
import { relative_link, resolve_link } from "./links.js";

export function pick_link({ href = "", existing = false, from_section, index, section_titles = {} }) {
  const list = document.createElement("ul");
  list.className = "link-results";
  list.setAttribute("role", "listbox");
  list.setAttribute("aria-label", "Страницы и заголовки");
  const extra = document.createElement("div");
  extra.className = "dialog-extra link-extra";
  extra.append(list);
  const remove = existing ? document.createElement("button") : null;
  if (remove) {
    remove.type = "button";
    remove.className = "danger-quiet";
    remove.textContent = "Убрать ссылку";
    extra.append(remove);
  }
  let chosen = null;
  return ask({
    title: existing ? "Ссылка" : "Новая ссылка",
    fields: [
      { name: "find", label: "Страница или заголовок", placeholder: "Начните вводить название…" },
      { name: "href", label: "Адрес", value: href, placeholder: "https://… или страница.md", hint: "Выберите страницу в списке — адрес запишется сам — или введите адрес сайта." },
    ],
    ok: "Готово",
    extra,
    setup({ inputs, note, finish }) {
      // The list stands right under the field it answers.
      inputs.find.closest("label").after(list);
      let results = [];
      let active = 0;
      const take = (result) => {
        chosen = result;
        finish({ href: relative_link(from_section, result.section, result.slug, result.anchor), text: result.title });
      };
      const draw = () => {
        list.replaceChildren(
          ...results.map((r, i) => {
            const li = document.createElement("li");
            li.setAttribute("role", "option");
            li.setAttribute("aria-selected", String(i === active));
            li.className = (i === active ? "active " : "") + (r.anchor ? "heading" : "page");
            const name = document.createElement("span");
            name.className = "name";
            name.textContent = r.anchor ? "# " + r.title : r.title;
            const where = document.createElement("small");
            where.textContent = r.anchor ? `на странице «${r.page_title}»` : r.where;
            li.append(name, where);
            li.addEventListener("mousedown", (e) => {
              e.preventDefault();
              take(r);
            });
            return li;
          }),
        );
        if (!results.length && inputs.find.value.trim()) {
          const li = document.createElement("li");
          li.className = "none";
          li.textContent = index.ready ? "Таких страниц нет. Адрес сайта можно ввести ниже." : "Загружаю список страниц…";
          list.append(li);
        }
        list.querySelector(".active")?.scrollIntoView({ block: "nearest" });
      };
      const refresh = async () => {
        await index.pages();
        results = inputs.find.value.trim() ? index.find(inputs.find.value, section_titles) : [];
        active = 0;
        draw();
      };
      // What the address field leads to, said under it.
      const explain = () => {
        const value = inputs.href.value.trim();
        const target = resolve_link(from_section, value);
        if (!value || !target) return note("href", "");
        if (target === "outside") return note("href", "Ссылка ведёт за пределы документа");
        const problem = index.problem(from_section, value);
        if (problem) return note("href", problem, "warning");
        const page = index.page(target.section, target.slug);
        note("href", page ? `Страница «${page.title || target.slug}»` + (target.anchor ? `, заголовок «${index.heading(target.section, target.slug, target.anchor)?.text ?? target.anchor}»` : "") : "");
      };
      inputs.find.addEventListener("input", refresh);
      inputs.href.addEventListener("input", explain);
      index.pages().then(explain);
      inputs.find.addEventListener("keydown", (e) => {
        if ((e.key === "ArrowDown" || e.key === "ArrowUp") && results.length) {
          e.preventDefault();
          active = (active + (e.key === "ArrowDown" ? 1 : results.length - 1)) % results.length;
          draw();
        } else if (e.key === "Enter" && results[active]) {
          e.preventDefault();
          take(results[active]);
        }
      });
      remove?.addEventListener("click", () => finish({ href: "" }));
    },
  }).then((values) => {
    if (!values || chosen || !("find" in values)) return values;
    const typed = values.find.trim();
    // An address typed into the search field is taken as the address.
    if (!values.href.trim() && /^[a-z][a-z0-9+.-]*:|\.md(#|$)/i.test(typed)) return { href: typed };
    return { href: values.href.trim() };
  });
}
