// The editor's own look: colour scheme (light, dark or as the system) and text size, applied
// at once and kept in the application settings.
import { ask, notify_error } from "./messages.js";

export const SCHEMES = [
  ["system", "Как в системе"],
  ["light", "Светлая"],
  ["dark", "Тёмная"],
];
export const SIZES = [
  ["small", "Мелкий"],
  ["normal", "Обычный"],
  ["large", "Крупный"],
];

export function apply_preferences(settings) {
  const root = document.documentElement;
  const scheme = SCHEMES.some(([v]) => v === settings?.editorTheme) ? settings.editorTheme : "system";
  const size = SIZES.some(([v]) => v === settings?.editorFontSize) ? settings.editorFontSize : "normal";
  root.dataset.scheme = scheme;
  root.dataset.size = size;
  root.dataset.dark = String(scheme === "dark" || (scheme === "system" && DARK.matches));
}

// "As the system" follows the system's scheme also when it changes while the page is open.
const DARK = window.matchMedia("(prefers-color-scheme: dark)");
DARK.addEventListener?.("change", () => {
  const root = document.documentElement;
  if (root.dataset.scheme === "system") root.dataset.dark = String(DARK.matches);
});

export async function edit_preferences(api, settings) {
  const before = { editorTheme: document.documentElement.dataset.scheme, editorFontSize: document.documentElement.dataset.size };
  const extra = document.createElement("div");
  const values = await ask({
    title: "Вид редактора",
    fields: [
      { name: "editorTheme", label: "Оформление", type: "select", options: SCHEMES, value: settings?.editorTheme ?? "system" },
      { name: "editorFontSize", label: "Размер текста", type: "select", options: SIZES, value: settings?.editorFontSize ?? "normal" },
    ],
    ok: "Сохранить",
    extra,
    live: apply_preferences,
  });
  if (!values) {
    apply_preferences(before);
    return settings;
  }
  apply_preferences(values);
  try {
    const answer = await api.post("/api/app/settings", values);
    return answer.settings ?? { ...settings, ...values };
  } catch (error) {
    notify_error(error);
    return settings;
  }
}
