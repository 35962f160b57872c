// The one client of the editor server. Every request names this window's project and document
// (`_project`, `_document`: query fields for GET, body fields for POST), so two tabs on two
// projects never act on each other's files. The window keeps them in sessionStorage, which
// belongs to the tab and survives a reload. Failures become ApiError with a Russian text that
// can be shown as it is.

const SCOPE_KEY = "zabrel.scope";

export class ApiError extends Error {
  constructor(message, { status = 0, reason = "", soft = false, detail = "" } = {}) {
    super(message);
    this.status = status;
    this.reason = reason;
    this.soft = soft;
    this.detail = detail;
  }
}

export class Api {
  constructor(base = "") {
    this.base = base;
    let stored = {};
    try {
      stored = JSON.parse(sessionStorage.getItem(SCOPE_KEY) ?? "{}") ?? {};
    } catch {
      stored = {};
    }
    this.project = typeof stored.project === "string" ? stored.project : "";
    this.document = typeof stored.document === "string" ? stored.document : "";
  }

  // Sets what this window has open.
  set_scope(project, document) {
    this.project = project ?? "";
    this.document = document ?? "";
    try {
      sessionStorage.setItem(SCOPE_KEY, JSON.stringify({ project: this.project, document: this.document }));
    } catch {
      // A browser without storage keeps the scope for this page's life only.
    }
  }

  scope_query() {
    const query = new URLSearchParams();
    if (this.project) query.set("_project", this.project);
    if (this.document) query.set("_document", this.document);
    return query;
  }

  // The address of a project image for this window.
  image_url(src) {
    const query = this.scope_query().toString();
    return this.base + "/" + String(src).split("/").map(encodeURIComponent).join("/") + (query ? "?" + query : "");
  }

  async get(path, fields = {}) {
    const query = this.scope_query();
    for (const [key, value] of Object.entries(fields)) if (value !== undefined && value !== null && value !== "") query.set(key, String(value));
    const text = query.toString();
    return this.request(path + (text ? "?" + text : ""), { method: "GET" });
  }

  async post(path, body = {}, { keepalive = false } = {}) {
    const payload = { ...body };
    if (this.project) payload._project = this.project;
    if (this.document) payload._document = this.document;
    return this.request(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(payload),
      keepalive,
    });
  }

  async request(path, init) {
    let response;
    try {
      response = await fetch(this.base + path, { ...init, cache: "no-store" });
    } catch (error) {
      throw new ApiError("Нет связи с редактором: программа закрыта или перезапускается. Запустите её и повторите.", { detail: String(error) });
    }
    let answer = null;
    const text = await response.text();
    try {
      answer = text ? JSON.parse(text) : {};
    } catch {
      answer = null;
    }
    if (response.ok && answer && typeof answer === "object") return answer;
    throw error_of(response.status, answer, text);
  }
}

// The writer's text of a failed answer: the server's own Russian message for a refusal, a plain
// explanation for anything else (an internal failure's details go to the console only).
export function error_of(status, answer, text) {
  const message = answer && typeof answer.error === "string" ? answer.error : "";
  const extra = { status, reason: answer?.reason ?? "", soft: !!answer?.soft, detail: message || text };
  if (status === 400 || status === 403) return new ApiError(message || "Сервер отказал в запросе.", extra);
  if (status === 404) return new ApiError("Редактор не знает такого запроса — возможно, программа устарела. Обновите её.", extra);
  if (status >= 500) {
    console.error("Внутренняя ошибка сервера:", message || text);
    return new ApiError("Внутренняя ошибка редактора. Повторите действие; если не поможет, перезапустите программу.", extra);
  }
  return new ApiError("Сервер ответил непонятно (" + status + "). Повторите действие.", extra);
}
