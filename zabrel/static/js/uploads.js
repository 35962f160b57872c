// Uploading pictures into the project's images folder: files from the picker, dragged onto the
// page or the library, or pasted. Each file goes as a data URL; the server's refusals are shown
// as they are worded, one notice per file.
import { notify, notify_error } from "./messages.js";

const PICTURE = /^image\//;

function data_url(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

// The image files among a list of files (a drop or a paste may bring others).
export function pictures_of(files) {
  return [...(files ?? [])].filter((file) => PICTURE.test(file.type) || /\.(svg|png|jpe?g|gif|webp)$/i.test(file.name));
}

// Uploads the files one after another; resolves with the saved-image descriptions of those the
// server took.
export async function upload_files(api, files, { quiet = false } = {}) {
  const saved = [];
  for (const file of files) {
    try {
      const description = await api.post("/api/image/upload", { data: await data_url(file), name: file.name });
      saved.push(description);
    } catch (error) {
      if (error?.message) notify(`«${file.name}»: ${error.message}`, "error");
      else notify_error(error);
    }
  }
  if (saved.length && !quiet) notify(saved.length === 1 ? "Картинка загружена" : `Загружено картинок: ${saved.length}`, "ok");
  return saved;
}

// A file input that uploads what the writer picks and hands the results to done(saved).
export function upload_input(api, done) {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "image/png,image/jpeg,image/gif,image/webp,image/svg+xml,.svg";
  input.multiple = true;
  input.hidden = true;
  input.addEventListener("change", async () => {
    const files = [...input.files];
    input.value = "";
    if (files.length) done(await upload_files(api, files));
  });
  return input;
}

// Drops of image files onto the element upload them; the element shows it while files hover.
export function accept_drops(element, api, done) {
  const has_files = (e) => [...(e.dataTransfer?.types ?? [])].includes("Files");
  element.addEventListener("dragover", (e) => {
    if (!has_files(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    element.classList.add("drop-target");
  });
  element.addEventListener("dragleave", (e) => {
    if (!element.contains(e.relatedTarget)) element.classList.remove("drop-target");
  });
  element.addEventListener("drop", async (e) => {
    element.classList.remove("drop-target");
    if (!has_files(e)) return;
    e.preventDefault();
    e.stopPropagation();
    const files = pictures_of(e.dataTransfer.files);
    if (!files.length) return notify("Сюда можно перетащить только картинки: PNG, JPEG, GIF, WebP или SVG", "error");
    done(await upload_files(api, files));
  });
}

// The image files of a paste, or none (a paste of text stays the editor's business).
export function pasted_pictures(e) {
  const items = [...(e.clipboardData?.items ?? [])];
  if (items.some((item) => item.kind === "string" && item.type === "text/plain")) return [];
  return pictures_of(items.filter((item) => item.kind === "file").map((item) => item.getAsFile()).filter(Boolean));
}
