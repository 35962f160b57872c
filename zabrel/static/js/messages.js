// The one place for what the page tells the writer: short notices that fade, and dialogs that
// ask (confirm, a small form). Texts are always set as text, never as HTML.
import { ApiError } from "./api.js";

let toasts = null;

function toast_area() {
  if (!toasts) {
    toasts = document.createElement("div");
    toasts.className = "toasts";
    toasts.setAttribute("role", "status");
    toasts.setAttribute("aria-live", "polite");
    document.body.append(toasts);
  }
  return toasts;
}

// A small button of the interface; action runs on click.
export function tool_button(text, label, action, cls = "tool") {
  const b = document.createElement("button");
  b.type = "button";
  b.className = cls;
  b.textContent = text;
  b.title = label;
  b.setAttribute("aria-label", label);
  if (action) b.addEventListener("click", action);
  return b;
}

// kind: "info", "ok" or "error". Errors stay until closed.
export function notify(text, kind = "info") {
  const item = document.createElement("div");
  item.className = "toast " + kind;
  const body = document.createElement("span");
  body.textContent = text;
  item.append(body, tool_button("×", "Закрыть сообщение", () => item.remove()));
  toast_area().append(item);
  if (kind !== "error") setTimeout(() => item.remove(), 4000);
  return item;
}

// A failure as the writer reads it: the server's own Russian text, or, for a fault of the page
// itself, a plain sentence (the details go to the console, never to the writer).
export function notify_error(error) {
  if (error instanceof ApiError) return notify(error.message, "error");
  console.error(error);
  return notify("Что-то пошло не так на странице редактора. Повторите действие; если не поможет, обновите страницу (F5) — сохранённое не пропадёт.", "error");
}

// A modal dialog. fields: [{name, label, value, type ("text", "select", "textarea"), options,
// placeholder, hint}]. Resolves with the values, or null when cancelled.
export function ask({ title, text = "", fields = [], ok = "Готово", danger = false, extra = null, live = null }) {
  return new Promise((resolve) => {
    const dialog = document.createElement("dialog");
    dialog.className = "dialog";
    const form = document.createElement("form");
    form.method = "dialog";
    const heading = document.createElement("h2");
    heading.textContent = title;
    form.append(heading);
    if (text) {
      const p = document.createElement("p");
      p.textContent = text;
      form.append(p);
    }
    const inputs = {};
    for (const field of fields) {
      const label = document.createElement("label");
      const caption = document.createElement("span");
      caption.textContent = field.label;
      let input;
      if (field.type === "select") {
        input = document.createElement("select");
        for (const [value, name] of field.options) {
          const option = document.createElement("option");
          option.value = value;
          option.textContent = name;
          input.append(option);
        }
      } else if (field.type === "textarea") {
        input = document.createElement("textarea");
        input.rows = 3;
      } else {
        input = document.createElement("input");
        input.type = "text";
      }
      input.name = field.name;
      input.value = field.value ?? "";
      if (field.placeholder) input.placeholder = field.placeholder;
      label.append(caption, input);
      if (field.hint) {
        const hint = document.createElement("small");
        hint.textContent = field.hint;
        label.append(hint);
      }
      form.append(label);
      inputs[field.name] = input;
    }
    if (extra) form.append(extra);
    const values_now = () => {
      const values = {};
      for (const [name, input] of Object.entries(inputs)) values[name] = input.value;
      return values;
    };
    // A dialog whose choices show at once (the editor's look) calls live on every change.
    if (live) form.addEventListener("change", () => live(values_now()));
    const buttons = document.createElement("div");
    buttons.className = "dialog-buttons";
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.textContent = "Отмена";
    const confirm = document.createElement("button");
    confirm.type = "submit";
    confirm.className = danger ? "danger" : "primary";
    confirm.textContent = ok;
    buttons.append(cancel, confirm);
    form.append(buttons);
    dialog.append(form);
    document.body.append(dialog);
    let answered = false;
    const finish = (value) => {
      if (answered) return;
      answered = true;
      dialog.close();
      dialog.remove();
      resolve(value);
    };
    cancel.addEventListener("click", () => finish(null));
    dialog.addEventListener("cancel", (e) => {
      e.preventDefault();
      finish(null);
    });
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      finish(values_now());
    });
    dialog.showModal();
    (Object.values(inputs)[0] ?? confirm).focus();
  });
}

export async function confirm_action(title, text, ok = "Да", danger = false) {
  return (await ask({ title, text, ok, danger })) !== null;
}
