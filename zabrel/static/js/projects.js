// Opening another project in this window: the recent projects, or a folder typed in. The window
// then names that project in every request; other windows keep theirs.
import { ask, notify_error } from "./messages.js";

export async function choose_project(api, app) {
  const options = (app?.recent ?? []).map((card) => [card.path, `${card.title || card.name} — ${card.path}`]);
  const fields = [];
  if (options.length) fields.push({ name: "recent", label: "Недавние проекты", type: "select", options: [["", "—"], ...options] });
  fields.push({ name: "path", label: "Папка проекта", placeholder: "/home/…/Документация", hint: "Полный путь к папке, в которой лежит zabrel.yaml" });
  const values = await ask({ title: "Открыть проект", fields, ok: "Открыть" });
  if (!values) return null;
  const path = (values.path || values.recent || "").trim();
  if (!path) return null;
  try {
    return await api.post("/api/project/open", { path });
  } catch (error) {
    notify_error(error);
    return null;
  }
}
