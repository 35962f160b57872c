// Choosing project images for a figure: the images of the project's folder side by side, any
// number of them, in the order clicked. "Загрузить…" brings new ones in and chooses them.
import { ask, notify_error } from "./messages.js";
import { upload_input } from "./uploads.js";

export async function pick_images(api) {
  let images;
  try {
    images = (await api.get("/api/images")).images ?? [];
  } catch (error) {
    notify_error(error);
    return [];
  }
  const grid = document.createElement("div");
  grid.className = "image-grid";
  const chosen = [];
  if (!images.length) {
    const p = document.createElement("p");
    p.textContent = "В папке картинок проекта пока ничего нет.";
    grid.append(p);
  }
  const redraw_order = () => {
    for (const other of grid.querySelectorAll("button[data-name]")) {
      const place = chosen.indexOf(other.dataset.name);
      other.setAttribute("aria-pressed", String(place >= 0));
      other.querySelector(".pick-order").textContent = place >= 0 ? String(place + 1) : "";
    }
  };
  const add_button = (image, first = false) => {
    const b = document.createElement("button");
    b.type = "button";
    b.setAttribute("aria-pressed", "false");
    b.title = `${image.name} — ${image.width}×${image.height}`;
    const img = document.createElement("img");
    img.src = api.image_url("img/" + image.name);
    img.alt = "";
    img.loading = "lazy";
    const name = document.createElement("span");
    name.textContent = image.name;
    // The place in the figure, shown on each chosen image.
    const order = document.createElement("span");
    order.className = "pick-order";
    order.setAttribute("aria-hidden", "true");
    b.append(img, name, order);
    b.dataset.name = image.name;
    b.addEventListener("click", () => {
      const at = chosen.indexOf(image.name);
      if (at >= 0) chosen.splice(at, 1);
      else chosen.push(image.name);
      redraw_order();
    });
    if (first) grid.prepend(b);
    else grid.append(b);
    return b;
  };
  for (const image of images) add_button(image);
  // Uploaded pictures join the grid in front, already chosen.
  const input = upload_input(api, (saved) => {
    grid.querySelector("p")?.remove();
    for (const image of saved.reverse()) {
      if (!grid.querySelector(`button[data-name="${CSS.escape(image.name)}"]`)) add_button(image, true);
      if (!chosen.includes(image.name)) chosen.push(image.name);
    }
    redraw_order();
  });
  const upload = document.createElement("button");
  upload.type = "button";
  upload.className = "tool pick-upload";
  upload.textContent = "Загрузить…";
  upload.addEventListener("click", () => input.click());
  const extra = document.createElement("div");
  extra.className = "pick-extra";
  extra.append(upload, input, grid);
  const values = await ask({ title: "Картинки", text: "Выберите одну или несколько: они встанут рядом в порядке выбора.", extra, ok: "Вставить" });
  if (!values) return [];
  return chosen.map((name) => ({ src: "img/" + name, alt: "" }));
}
