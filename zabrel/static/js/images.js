// The image library of the project: every picture of its images folder with a preview, its size,
// its weight, how many pages use it, and a mark for vector pictures. Pictures come in by the file
// picker, by dragging files onto the library and by pasting; "Заменить везде" puts another picture
// in the place of one in every page of the open document.
import { el, button, open_screen, plural, size_text, screen_open } from "./screens.js";
import { ask, notify, notify_error } from "./messages.js";
import { accept_drops, pasted_pictures, upload_files, upload_input } from "./uploads.js";

// hooks.rewritten(list): pages of the open document that a replacement changed.
export function show_images(api, hooks = {}) {
  open_screen("images", "Картинки проекта", (body) => {
    const grid = el("div", { class: "library", "aria-label": "Картинки" });
    const input = upload_input(api, () => refresh());
    const refresh = () => draw(grid, api, hooks, refresh);
    body.append(
      el(
        "div",
        { class: "screen-actions" },
        button("Загрузить…", () => input.click(), "primary"),
        el("span", { class: "muted", text: "или перетащите файлы сюда, или вставьте картинку из буфера (Ctrl+V)" }),
        input,
      ),
      grid,
    );
    accept_drops(body, api, () => refresh());
    const on_paste = async (e) => {
      if (!screen_open("images")) return;
      const files = pasted_pictures(e);
      if (!files.length) return;
      e.preventDefault();
      await upload_files(api, files);
      refresh();
    };
    document.addEventListener("paste", on_paste);
    refresh();
    return () => document.removeEventListener("paste", on_paste);
  });
}

async function draw(grid, api, hooks, refresh) {
  let images;
  try {
    images = (await api.get("/api/images")).images ?? [];
  } catch (error) {
    notify_error(error);
    return;
  }
  if (!images.length) {
    grid.replaceChildren(el("p", { class: "muted", text: "В папке картинок проекта пока ничего нет. Загрузите снимки экрана — их можно будет вставить на любую страницу любого документа." }));
    return;
  }
  grid.replaceChildren(
    ...images.map((image) =>
      el(
        "figure",
        { class: "library-item", dataset: { name: image.name } },
        el("div", { class: "library-preview" }, el("img", { src: api.image_url("img/" + image.name), alt: "", loading: "lazy" })),
        el(
          "figcaption",
          {},
          el("span", { class: "library-name", text: image.name, title: image.name }),
          el(
            "span",
            { class: "library-facts" },
            image.vector ? el("span", { class: "badge", text: "SVG" }) : null,
            el("span", { text: image.width && image.height ? `${image.width}×${image.height}` : "размер не определить" }),
            el("span", { text: size_text(image.bytes) }),
          ),
          el("span", { class: "library-used" + (image.used ? "" : " idle"), text: image.used ? `на ${plural(image.used, "странице", "страницах", "страницах")}` : "нигде не используется" }),
          button("Заменить везде", () => replace(api, image, images, hooks, refresh)),
        ),
      ),
    ),
  );
}

async function replace(api, old, images, hooks, refresh) {
  const choices = images.filter((image) => image.name !== old.name);
  if (!choices.length) return notify("Загрузите сначала картинку, которой заменить эту.", "info");
  const grid = el("div", { class: "image-grid" });
  let chosen = null;
  for (const image of choices) {
    const b = el(
      "button",
      { type: "button", "aria-pressed": "false", dataset: { name: image.name }, title: image.name },
      el("img", { src: api.image_url("img/" + image.name), alt: "", loading: "lazy" }),
      el("span", { text: image.name }),
    );
    b.addEventListener("click", () => {
      chosen = image.name;
      for (const other of grid.querySelectorAll("button")) other.setAttribute("aria-pressed", String(other === b));
    });
    grid.append(b);
  }
  const values = await ask({ title: `Заменить «${old.name}» везде`, text: "Выберите картинку, которая встанет на её место на всех страницах открытого документа.", extra: grid, ok: "Заменить" });
  if (!values || !chosen) return;
  try {
    const answer = await api.post("/api/image/replace", { old: old.name, new: chosen });
    notify(answer.pages ? `Картинка заменена на ${plural(answer.pages, "странице", "страницах", "страницах")}` : "Эта картинка не встречается на страницах открытого документа", "ok");
    await hooks.rewritten?.(answer.rewritten ?? []);
    refresh();
  } catch (error) {
    notify_error(error);
  }
}
