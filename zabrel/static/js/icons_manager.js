// The icon manager: the project's icon library by groups, the project's own icons marked; adding
// an icon from pasted SVG text or a chosen .svg file, and deleting an own icon (refused while
// sections use it, with the server's words).
import { el, button, open_screen, plural } from "./screens.js";
import { ask, notify, notify_error } from "./messages.js";
import { icon_svg, load_icons } from "./icons.js";

export function show_icons(api, hooks = {}) {
  open_screen("icons", "Значки разделов", (body) => {
    const list = el("div", { class: "icon-library" });
    const refresh = () => draw(list, api, hooks, refresh);
    body.append(el("div", { class: "screen-actions" }, button("Добавить значок…", () => add(api, hooks, refresh), "primary")), list);
    refresh();
  });
}

async function draw(list, api, hooks, refresh) {
  const library = await load_icons(api);
  const used = library.used ?? {};
  list.replaceChildren(
    ...(library.groups ?? []).map((group) =>
      el(
        "section",
        { class: "icon-group", dataset: { group: group.group } },
        el("h2", { text: group.group }),
        el(
          "div",
          { class: "icon-cells" },
          ...(group.icons ?? []).map((icon) =>
            el(
              "div",
              { class: "icon-cell" + (icon.own ? " own" : ""), dataset: { key: icon.key } },
              icon_svg(icon.key),
              el("span", { class: "icon-title", text: icon.title }),
              el("code", { class: "icon-key", text: icon.key }),
              icon.own ? el("span", { class: "badge", text: "свой" }) : null,
              used[icon.key] ? el("span", { class: "muted", text: plural(used[icon.key], "раздел", "раздела", "разделов") }) : null,
              icon.own ? button("Удалить", () => remove(api, icon, hooks, refresh), "tool danger-text", { "aria-label": `Удалить значок ${icon.key}` }) : null,
            ),
          ),
        ),
      ),
    ),
  );
}

async function add(api, hooks, refresh) {
  const file = el("input", { type: "file", accept: ".svg,image/svg+xml" });
  const extra = el("div", { class: "dialog-extra" }, el("span", { class: "caption", text: "Или выберите файл .svg — его текст встанет в поле выше" }), file);
  file.addEventListener("change", async () => {
    const chosen = file.files?.[0];
    if (!chosen) return;
    const text = await chosen.text();
    const area = document.querySelector("dialog.dialog textarea[name=svg]");
    if (area) area.value = text;
    const key = document.querySelector("dialog.dialog input[name=key]");
    if (key && !key.value) key.value = chosen.name.replace(/\.svg$/i, "").toLowerCase().replace(/[^a-z0-9-]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 39);
  });
  const values = await ask({
    title: "Новый значок",
    fields: [
      { name: "key", label: "Ключ", placeholder: "mail", hint: "Латиница, цифры и дефис, до 39 символов" },
      { name: "title", label: "Название", placeholder: "Почта" },
      { name: "svg", label: "SVG", type: "textarea", placeholder: "<svg viewBox=\"0 0 24 24\">…</svg> или только <path …/>", hint: "Цвета станут цветом текста, чтобы значок следовал теме сайта" },
    ],
    extra,
    ok: "Добавить",
  });
  if (!values) return;
  try {
    const answer = await api.post("/api/icons/add", values);
    notify(`Значок «${answer.icon.title}» добавлен`, "ok");
    await hooks.changed?.();
    refresh();
  } catch (error) {
    notify_error(error);
  }
}

async function remove(api, icon, hooks, refresh) {
  try {
    await api.post("/api/icons/delete", { key: icon.key });
    notify(`Значок «${icon.title}» удалён`, "ok");
    await hooks.changed?.();
    refresh();
  } catch (error) {
    notify_error(error);
  }
}
