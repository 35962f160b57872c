// The choice between two versions of the open page: the writer's, in this window, and the one
// the file holds now (saved by another window, or rewritten by the server). Both are shown side
// by side with what differs marked; the writer keeps theirs, takes the file's, or, when the two
// changed different places, takes both.
import { ask } from "./messages.js";
import { diff_columns } from "./diff_view.js";

// why: the sentence that says what happened. Resolves "mine", "theirs", "merged" or null (the
// dialog closed without a choice).
export async function choose_version({ why, mine, theirs, merged }) {
  const extra = document.createElement("div");
  extra.className = "conflict-extra";
  const { view } = diff_columns(page_lines(theirs), page_lines(mine), "В файле сейчас", "Ваша версия в этом окне");
  const choices = document.createElement("div");
  choices.className = "conflict-choices";
  const theirs_button = choice_button("Взять версию из файла", "theirs");
  choices.append(theirs_button);
  if (merged) choices.append(choice_button("Объединить обе правки", "merged"));
  extra.append(view);
  const answer = await ask({
    title: "Страницу изменили в другом месте",
    text: why,
    ok: "Оставить мою версию",
    cancel_text: "Решить позже",
    extra,
    setup({ dialog, form, finish }) {
      dialog.classList.add("wide", "conflict");
      const row = form.querySelector(".dialog-buttons");
      for (const b of [...choices.children]) {
        b.addEventListener("click", () => finish({ choice: b.dataset.choice }));
        row.insertBefore(b, row.lastElementChild);
      }
    },
  });
  if (!answer) return null;
  return answer.choice ?? "mine";
}

function choice_button(text, choice) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = text;
  b.dataset.choice = choice;
  return b;
}

// A page state as lines to compare: the header, then every block in a form close to the file's.
export function page_lines(state) {
  const lines = ["Название: " + (state.title ?? ""), "Кратко: " + (state.summary ?? ""), ""];
  const add = (blocks, indent = "") => {
    for (const b of blocks ?? []) {
      switch (b.type) {
        case "heading":
          lines.push(indent + "#".repeat(Number(b.level) >= 3 ? 3 : 2) + " " + (b.text ?? ""));
          break;
        case "list":
          (b.items ?? []).forEach((item, k) => {
            const ordered = item.ordered ?? b.ordered;
            lines.push(indent + (item.level === 1 ? "    " : "") + (ordered ? `${k + 1}. ` : "- ") + (item.text ?? ""));
            add(item.blocks, indent + "        ");
          });
          break;
        case "table":
          for (const row of [b.head ?? [], ...(b.rows ?? [])]) lines.push(indent + "| " + row.map((c) => String(c ?? "")).join(" | ") + " |");
          break;
        case "code":
          lines.push(indent + "```" + (b.lang ?? ""), ...String(b.text ?? "").split("\n").map((l) => indent + l), indent + "```");
          break;
        case "callout":
          lines.push(indent + ":::" + b.kind);
          add(b.blocks, indent);
          lines.push(indent + ":::");
          break;
        case "figure":
          lines.push(indent + (b.images ?? []).map((i) => `![${i.alt ?? ""}](${i.src ?? ""})`).join(" "));
          break;
        default:
          lines.push(...String(b.text ?? "").split("\n").map((l) => indent + l));
      }
      lines.push("");
    }
  };
  add(state.blocks);
  return lines;
}
