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
// - live(values): called on every change of a choice (a look that shows at once);
// - setup(parts): called once the dialog is built, with {dialog, form, inputs, note(name, text,
//   kind), finish(value)}: notes under a field ("error", "warning" or "" for a plain hint) and
//   finishing with a value of the caller's choice;
// - submit(values): the work the dialog asks for, run while the dialog stays open. Its result
//   is what the dialog resolves with; a refusal (an ApiError) is shown under the field that
//   error_field(message) names (under the buttons when none), and the dialog keeps what was typed.
export function ask({ title, text = "", fields = [], ok = "Готово", cancel_text = "Отмена", danger = false, extra = null, live = null, setup = null, submit = null, error_field = null }) {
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
    const notes = {};
    const make_note = () => {
      const note = document.createElement("small");
      note.className = "field-note";
      note.hidden = true;
      return note;
    };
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
      notes[field.name] = make_note();
      label.append(notes[field.name]);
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
    const general = make_note();
    form.append(general);
    const note = (name, message, kind = "") => {
      const el = notes[name] ?? general;
      el.textContent = message ?? "";
      el.hidden = !message;
      el.className = "field-note" + (kind ? " " + kind : "");
      el.setAttribute("role", kind === "error" ? "alert" : "status");
      inputs[name]?.setAttribute("aria-invalid", String(kind === "error" && !!message));
    };
    const buttons = document.createElement("div");
    buttons.className = "dialog-buttons";
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.textContent = cancel_text;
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
    let busy = false;
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      if (!submit) return finish(values_now());
      if (busy) return;
      busy = true;
      confirm.disabled = true;
      for (const name of [...Object.keys(notes), ""]) if ((notes[name] ?? general).classList.contains("error")) note(name, "");
      try {
        finish(await submit(values_now()));
      } catch (error) {
        const name = (error instanceof ApiError && error_field?.(error.message)) || "";
        note(name, error instanceof ApiError ? error.message : "Что-то пошло не так. Повторите действие.", "error");
        (inputs[name] ?? confirm).focus();
        if (!(error instanceof ApiError)) console.error(error);
      } finally {
        busy = false;
        confirm.disabled = false;
      }
    });
    setup?.({ dialog, form, inputs, note, finish, values: values_now });
    dialog.showModal();
    (Object.values(inputs)[0] ?? confirm).focus();
  });
}

export async function confirm_action(title, text, ok = "Да", danger = false) {
  return (await ask({ title, text, ok, danger })) !== null;
}
