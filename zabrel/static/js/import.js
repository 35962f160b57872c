// The import of a Word document: a dialog with a file picker and a drop zone, the section the
// pages go into (a new one or one of the document's sections), progress while the file goes to
// the editor and while it is read, then the report: the pages made (each opens on a click), the
// pictures saved and everything that did not come over. Every text that comes from the file
// (names, notes) is set as text, never as HTML.
import { ApiError, error_of } from "./api.js";

// The server refuses larger files with the same words; the dialog says it before sending.
export const MAX_FILE = 64 * 1024 * 1024;
const TOO_BIG = "Документ больше 64 МБ — такой в окно не передать";

// What each kind of loss is about, as a caption over its note.
const KINDS = {
  size: "Части документа",
  image: "Картинки",
  link: "Ссылки",
  note: "Сноски",
  numbering: "Списки",
  toc: "Оглавление",
  structure: "Разбивка на страницы",
};

function el(tag, cls = "", text = "") {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text) node.textContent = text;
  return node;
}

// "3 страницы", "1 картинка", "5 раз": the Russian plural of a count.
export function plural(count, [one, few, many]) {
  const tens = count % 100, units = count % 10;
  if (tens >= 11 && tens <= 14) return `${count} ${many}`;
  if (units === 1) return `${count} ${one}`;
  if (units >= 2 && units <= 4) return `${count} ${few}`;
  return `${count} ${many}`;
}

// Sends the file with the window's scope; on_progress(sent, total) while it goes. Resolves with
// the answer, or rejects with the ApiError the server's answer makes.
function send(api, body, on_progress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("POST", api.base + "/api/import/docx");
    request.setRequestHeader("Content-Type", "application/json");
    request.upload.addEventListener("progress", (e) => on_progress(e.loaded, e.lengthComputable ? e.total : 0));
    request.upload.addEventListener("load", () => on_progress(1, 1));
    request.addEventListener("load", () => {
      let answer = null;
      try {
        answer = request.responseText ? JSON.parse(request.responseText) : {};
      } catch {
        answer = null;
      }
      if (request.status === 200 && answer && typeof answer === "object") resolve(answer);
      else reject(error_of(request.status, answer, request.responseText));
    });
    request.addEventListener("error", () =>
      reject(new ApiError("Нет связи с редактором: программа закрыта или перезапускается. Запустите её и повторите.")),
    );
    const payload = { ...body };
    if (api.project) payload._project = api.project;
    if (api.document) payload._document = api.document;
    request.send(JSON.stringify(payload));
  });
}

function read_file(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.addEventListener("load", () => resolve(String(reader.result)));
    reader.addEventListener("error", () => reject(new ApiError("Файл не прочитать: " + (reader.error?.message ?? ""))));
    reader.readAsDataURL(file);
  });
}

// The report of a finished import.
function report(answer, sections, hooks, close) {
  const box = el("div", "import-report");
  const section = sections.find((s) => s.id === answer.section);
  const where = section?.title || answer.section;
  box.append(el("p", "import-summary", answer.sectionCreated ? `Создан раздел «${answer.title}».` : `Страницы добавлены в раздел «${where}».`));
  const pages = answer.pages ?? [];
  box.append(el("p", "", `${plural(pages.length, ["страница", "страницы", "страниц"])}, ${plural(answer.images ?? 0, ["картинка", "картинки", "картинок"])}.`));
  const list = el("ol", "import-pages");
  for (const page of pages) {
    const item = el("li");
    const open = el("button", "import-page", page.title);
    open.type = "button";
    open.title = "Открыть страницу";
    open.addEventListener("click", () => {
      close();
      hooks.open_page(page.section, page.slug);
    });
    item.append(open);
    list.append(item);
  }
  box.append(list);
  const troubles = answer.troubles ?? [];
  if (!troubles.length) {
    box.append(el("p", "import-clean", "Всё перенесено без потерь."));
    return box;
  }
  box.append(el("h3", "", "Что перенесено не так, как в Word"));
  const losses = el("ul", "import-troubles");
  for (const trouble of troubles) {
    const item = el("li", "import-trouble");
    item.dataset.kind = trouble.kind;
    const head = el("div", "import-trouble-head");
    head.append(el("strong", "", KINDS[trouble.kind] ?? trouble.kind), el("span", "import-count", plural(trouble.count, ["раз", "раза", "раз"])));
    item.append(head, el("p", "import-note", trouble.note));
    const who = trouble.who ?? [];
    if (who.length) {
      const names = el("p", "import-who");
      names.append(el("span", "", "Например: "));
      who.forEach((name, k) => {
        if (k) names.append(", ");
        names.append(el("code", "", name));
      });
      const more = trouble.count - who.length;
      if (more > 0) names.append(` и ещё ${more}`);
      item.append(names);
    }
    losses.append(item);
  }
  box.append(losses);
  return box;
}

// hooks: sections() → the document's sections, refresh() → reloads the tree,
// open_page(section, slug).
export function open_import(api, hooks) {
  const dialog = el("dialog", "dialog import-dialog");
  dialog.setAttribute("aria-labelledby", "import-title");
  const form = el("form");
  form.method = "dialog";
  const title = el("h2", "", "Импорт из Word");
  title.id = "import-title";
  const intro = el("p", "import-intro", "Документ .docx станет страницами: каждая глава — заголовок верхнего уровня — своей страницей. Картинки лягут в папку картинок проекта.");

  const zone = el("label", "import-drop");
  const input = el("input");
  input.type = "file";
  input.accept = ".docx,application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  input.className = "visually-hidden";
  input.setAttribute("aria-label", "Файл .docx");
  const zone_text = el("span", "import-drop-text", "Перетащите сюда файл .docx или нажмите, чтобы выбрать его");
  const chosen = el("span", "import-file");
  chosen.hidden = true;
  zone.append(input, zone_text, chosen);

  const target_label = el("label");
  const target = el("select");
  target.name = "section";
  target.append(new Option("Новый раздел с названием документа", ""));
  for (const section of hooks.sections()) target.append(new Option(`В раздел «${section.title || section.id}»`, section.id));
  target_label.append(el("span", "", "Куда"), target);

  const progress = el("div", "import-progress");
  progress.hidden = true;
  const bar = el("progress");
  bar.max = 1;
  const stage = el("span", "import-stage");
  stage.setAttribute("role", "status");
  progress.append(bar, stage);
  const error = el("p", "import-error");
  error.setAttribute("role", "alert");
  error.hidden = true;

  const buttons = el("div", "dialog-buttons");
  const cancel = el("button", "", "Отмена");
  cancel.type = "button";
  const confirm = el("button", "primary", "Импортировать");
  confirm.type = "submit";
  confirm.disabled = true;
  buttons.append(cancel, confirm);
  form.append(title, intro, zone, target_label, progress, error, buttons);
  dialog.append(form);
  document.body.append(dialog);

  let file = null;
  let busy = false;
  const close = () => {
    dialog.close();
    dialog.remove();
  };
  const show_error = (text) => {
    error.textContent = text;
    error.hidden = !text;
  };
  const choose = (picked) => {
    if (!picked || busy) return;
    file = picked;
    chosen.textContent = file.name;
    chosen.hidden = false;
    zone.classList.add("chosen");
    show_error(file.size > MAX_FILE ? TOO_BIG : "");
    confirm.disabled = file.size > MAX_FILE;
  };
  input.addEventListener("change", () => choose(input.files?.[0]));
  for (const type of ["dragenter", "dragover"])
    zone.addEventListener(type, (e) => {
      e.preventDefault();
      zone.classList.add("over");
    });
  zone.addEventListener("dragleave", () => zone.classList.remove("over"));
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    zone.classList.remove("over");
    choose(e.dataTransfer?.files?.[0]);
  });
  cancel.addEventListener("click", () => {
    if (!busy) close();
  });
  dialog.addEventListener("cancel", (e) => {
    e.preventDefault();
    if (!busy) close();
  });

  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    if (!file || busy) return;
    busy = true;
    confirm.disabled = cancel.disabled = input.disabled = target.disabled = true;
    show_error("");
    progress.hidden = false;
    bar.removeAttribute("value");
    stage.textContent = "Файл читается…";
    try {
      const data = await read_file(file);
      const answer = await send(api, { data, name: file.name, section: target.value }, (sent, total) => {
        if (total && sent < total) {
          bar.value = sent / total;
          stage.textContent = `Файл передаётся: ${Math.round((sent / total) * 100)} %`;
        } else {
          bar.removeAttribute("value");
          stage.textContent = "Документ разбирается, страницы пишутся…";
        }
      });
      await hooks.refresh();
      const sections = hooks.sections();
      form.replaceChildren(title, report(answer, sections, hooks, close), buttons);
      const done = el("button", "primary", "Готово");
      done.type = "button";
      done.addEventListener("click", close);
      buttons.replaceChildren(done);
      done.focus();
    } catch (failure) {
      progress.hidden = true;
      show_error(failure instanceof ApiError ? failure.message : "Что-то пошло не так. Повторите импорт.");
      if (!(failure instanceof ApiError)) console.error(failure);
      confirm.disabled = cancel.disabled = input.disabled = target.disabled = false;
    } finally {
      busy = false;
    }
  });
  dialog.showModal();
  input.focus();
  return dialog;
}
