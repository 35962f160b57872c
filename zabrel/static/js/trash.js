// The trash: the pages of the open document deleted in the last 30 days (the server keeps their
// last version), newest first, each with the way back.
import { ask } from "./messages.js";
import { ApiError } from "./api.js";

// restored(section, slug): called once a page is back. Resolves when the dialog closes.
export async function show_trash(api, { restored }) {
  const list = document.createElement("ul");
  list.className = "trash-list";
  const extra = document.createElement("div");
  extra.append(list);
  let pages = [];
  let failed = "";
  try {
    pages = (await api.get("/api/trash")).pages ?? [];
  } catch (error) {
    failed = error instanceof ApiError ? error.message : "Не удалось открыть корзину.";
  }
  let back = null;
  await ask({
    title: "Корзина",
    text: failed || (pages.length ? "Удалённые за последние 30 дней страницы документа. Восстановленная встанет на прежнее место." : "Корзина пуста: здесь появляются страницы, удалённые за последние 30 дней."),
    ok: "Закрыть",
    extra,
    setup({ dialog, form, note, finish }) {
      dialog.classList.add("trash");
      // Nothing to cancel: the dialog only closes.
      form.querySelector(".dialog-buttons button[type=button]").remove();
      for (const entry of pages) {
        const li = document.createElement("li");
        const what = document.createElement("div");
        what.className = "what";
        const title = document.createElement("span");
        title.className = "title";
        title.textContent = entry.title || entry.slug;
        const where = document.createElement("small");
        where.textContent = `${entry.sectionTitle || entry.section} · удалена ${when(entry.at)}`;
        what.append(title, where);
        const restore = document.createElement("button");
        restore.type = "button";
        restore.className = "secondary";
        restore.textContent = "Восстановить";
        restore.setAttribute("aria-label", `Восстановить «${entry.title || entry.slug}»`);
        restore.addEventListener("click", async () => {
          restore.disabled = true;
          try {
            const answer = await api.post("/api/trash/restore", { section: entry.section, slug: entry.slug });
            back = { section: answer.section ?? entry.section, slug: answer.slug ?? entry.slug };
            finish({});
          } catch (error) {
            note("", `«${entry.title || entry.slug}»: ${error instanceof ApiError ? error.message : "не удалось восстановить."}`, "error");
            restore.disabled = false;
          }
        });
        li.append(what, restore);
        list.append(li);
      }
    },
  });
  if (back) await restored(back.section, back.slug);
}

// Seconds since the epoch as "01.03.2025, 14:07".
export function when(seconds) {
  const date = new Date(Number(seconds) * 1000);
  if (!Number.isFinite(date.getTime())) return "";
  const two = (n) => String(n).padStart(2, "0");
  return `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()}, ${two(date.getHours())}:${two(date.getMinutes())}`;
}
