// Project settings: the site theme (cards with their colour samples), the accent colour with a
// preview of links and buttons on the light and the dark background and a warning when it reads
// badly, the logo from the project's images, and the open document's titles and cover.
import { el, button, open_screen } from "./screens.js";
import { notify, notify_error } from "./messages.js";
import { field } from "./start.js";

// The backgrounds the sites are read on, and the dark one the site builder lightens the accent for.
const LIGHT = [255, 255, 255];
const DARK = [10, 10, 12];
export const NEEDED = 4.5;

export function hex_to_rgb(text) {
  let hex = String(text ?? "").trim().replace(/^#+/, "");
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  if (!/^[0-9a-fA-F]{6}$/.test(hex)) return null;
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

function luminance([r, g, b]) {
  const lin = (c) => {
    c /= 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

function round_half_even(value) {
  const floor = Math.floor(value), diff = value - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  return floor % 2 === 0 ? floor : floor + 1;
}

const to_hex = (rgb) => "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("");

// The colour the site shows on the dark background: lightened in steps of 5 % until it reads.
export function readable_on_dark(rgb, needed = NEEDED) {
  let candidate = rgb;
  for (let step = 0; step <= 20; step++) {
    candidate = rgb.map((c) => round_half_even(c + (255 - c) * step * 0.05));
    if (contrast(candidate, DARK) >= needed) break;
  }
  return to_hex(candidate);
}

// What the warning says about an accent, or "" when it reads well on both backgrounds. On the
// dark one the site shows the accent lightened until it reads (readable_on_dark), so that is the
// colour checked there.
export function contrast_warning(accent) {
  const rgb = hex_to_rgb(accent);
  if (!rgb) return "";
  const notes = [];
  const ratio = (x) => x.toFixed(1).replace(".", ",") + ":1";
  const light = contrast(rgb, LIGHT);
  const dark = contrast(hex_to_rgb(readable_on_dark(rgb)), DARK);
  if (light < NEEDED) notes.push(`На светлом фоне ссылки этим цветом читаются плохо: контраст ${ratio(light)}, нужно не меньше 4,5:1.`);
  if (dark < NEEDED) notes.push(`На тёмном фоне ссылки этим цветом читаются плохо: контраст ${ratio(dark)}, нужно не меньше 4,5:1.`);
  return notes.join(" ");
}

// hooks.saved(): the settings changed (the page shows the new titles).
export function show_settings(api, app, hooks) {
  open_screen("settings", "Настройки проекта", (body) => draw(body, api, app, hooks));
}

async function draw(body, api, app, hooks) {
  const project = app.project;
  const document = (project.documents ?? []).find((d) => d.id === api.document) ?? null;
  let images = [];
  try {
    images = (await api.get("/api/images")).images ?? [];
  } catch (error) {
    notify_error(error);
  }
  const state = { theme: project.theme };

  const title = el("input", { name: "title", value: project.title });
  const themes = el("div", { class: "theme-cards", role: "radiogroup", "aria-label": "Тема сайта" });
  const draw_themes = () => {
    themes.replaceChildren(
      ...(app.themes ?? []).map((card) =>
        el(
          "button",
          { type: "button", class: "theme-card", role: "radio", "aria-checked": String(card.id === state.theme), dataset: { theme: card.id },
            onclick: () => { state.theme = card.id; draw_themes(); } },
          el("span", { class: "swatches" }, ...(card.swatch ?? []).map((colour) => el("span", { class: "swatch", style: { background: colour }, title: colour }))),
          el("span", { class: "theme-title", text: card.title }),
          el("span", { class: "theme-note", text: card.note }),
        ),
      ),
    );
  };
  draw_themes();

  const accent = el("input", { name: "accent", value: project.accent, placeholder: "#1a73e8", autocomplete: "off", size: 10 });
  const picker = el("input", { type: "color", "aria-label": "Выбрать цвет", value: hex_to_rgb(project.accent) ? to_hex(hex_to_rgb(project.accent)) : "#2563eb" });
  const warning = el("p", { class: "contrast-warning", role: "status" });
  const preview = el("div", { class: "accent-preview" });
  const show_accent = () => {
    const rgb = hex_to_rgb(accent.value);
    const light = rgb ? to_hex(rgb) : "#2563eb";
    const dark = rgb ? readable_on_dark(rgb) : "#5b8df6";
    preview.replaceChildren(sample("light", light), sample("dark", dark));
    warning.textContent = accent.value.trim() && !rgb ? "Цвет указывается в виде #1a2b3c" : contrast_warning(accent.value);
    warning.hidden = !warning.textContent;
    if (rgb) picker.value = light;
  };
  accent.addEventListener("input", show_accent);
  picker.addEventListener("input", () => {
    accent.value = picker.value;
    show_accent();
  });
  show_accent();

  const logo = image_select("logo", images, project.logo, "Без логотипа", (image) => image.name);
  const fields = [
    el("h2", { text: "Проект" }),
    field("Название продукта", title),
    el("div", { class: "field" }, el("span", { text: "Тема сайта" }), themes),
    el("div", { class: "field" }, el("span", { text: "Фирменный цвет" }), el("div", { class: "accent-row" }, picker, accent, button("Цвет темы", () => { accent.value = ""; show_accent(); })), preview, warning),
    field("Логотип", logo, "Из картинок проекта; SVG или PNG с прозрачным фоном выглядят лучше всего"),
  ];
  const doc_inputs = {};
  if (document) {
    doc_inputs.documentTitle = el("input", { name: "documentTitle", value: document.title });
    doc_inputs.documentVersion = el("input", { name: "documentVersion", value: document.version });
    doc_inputs.homeTitle = el("input", { name: "homeTitle", value: document.homeTitle });
    doc_inputs.homeLead = el("textarea", { name: "homeLead", rows: 3 });
    doc_inputs.homeLead.value = document.homeLead ?? "";
    doc_inputs.cover = image_select("cover", images, document.cover, "Обложка по умолчанию", (image) => "img/" + image.name);
    fields.push(
      el("h2", { text: `Документ «${document.title}»` }),
      field("Название документа", doc_inputs.documentTitle),
      field("Версия", doc_inputs.documentVersion),
      field("Заголовок главной страницы", doc_inputs.homeTitle),
      field("Вступление на главной", doc_inputs.homeLead),
      field("Обложка в списке документов", doc_inputs.cover),
    );
  }
  const save = el("button", { type: "submit", class: "primary", text: "Сохранить" });
  const form = el("form", { class: "settings-form" }, ...fields, el("div", { class: "form-buttons" }, save));
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const request = { title: title.value, theme: state.theme, accent: accent.value, logo: logo.value };
    for (const [name, input] of Object.entries(doc_inputs)) request[name] = input.value;
    save.disabled = true;
    try {
      await api.post("/api/settings/save", request);
      notify("Настройки сохранены. Сайт примет их при следующей сборке.", "ok");
      await hooks.saved();
    } catch (error) {
      notify_error(error);
    } finally {
      save.disabled = false;
    }
  });
  body.replaceChildren(form);
}

// A link and a button in the accent on one background, as the site shows them.
function sample(mode, colour) {
  const box = el("div", { class: "accent-sample " + mode, dataset: { mode } });
  box.append(
    el("span", { class: "sample-caption", text: mode === "light" ? `Светлая тема: ${colour}` : `Тёмная тема: ${colour} — сайт высветляет цвет, чтобы он читался` }),
    el("a", { href: "#", class: "sample-link", style: { color: colour }, onclick: (e) => e.preventDefault(), text: "Ссылка на раздел" }),
    el("span", { class: "sample-button", style: { background: colour }, text: "Кнопка" }),
  );
  return box;
}

function image_select(name, images, current, none, value_of) {
  const select = el("select", { name });
  select.append(el("option", { value: "", text: none }));
  for (const image of images) select.append(el("option", { value: value_of(image), text: image.name + (image.vector ? " (SVG)" : ` (${image.width}×${image.height})`) }));
  if (current && ![...select.options].some((o) => o.value === current)) select.append(el("option", { value: current, text: current }));
  select.value = current ?? "";
  return select;
}
