// Section icons: the project's icon library, drawn as inline SVG. Icon bodies come from the
// library files; they are parsed as SVG and only drawing elements and attributes are kept, so
// nothing in them can run.

const ALLOWED_ELEMENTS = new Set(["path", "circle", "rect", "line", "polyline", "polygon", "ellipse", "g"]);
const ALLOWED_ATTRIBUTES = /^(d|cx|cy|r|rx|ry|x|y|x1|y1|x2|y2|width|height|points|fill|stroke|stroke-width|stroke-linecap|stroke-linejoin|fill-rule|clip-rule|opacity|transform)$/;
const SVG_NS = "http://www.w3.org/2000/svg";

let library = null;

export async function load_icons(api) {
  try {
    library = await api.get("/api/icons");
  } catch {
    library = { groups: [], used: {} };
  }
  return library;
}

export function icon_groups() {
  return library?.groups ?? [];
}

function body_of(key) {
  for (const group of icon_groups()) for (const icon of group.icons ?? []) if (icon.key === key) return icon.svg;
  return null;
}

// An <svg> element for an icon key (the book when the key is unknown or empty).
export function icon_svg(key) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "1.8");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  svg.classList.add("icon");
  const body = body_of(key || "book") ?? body_of("book");
  if (body) {
    const parsed = new DOMParser().parseFromString(`<svg xmlns="${SVG_NS}">${body}</svg>`, "image/svg+xml");
    if (!parsed.querySelector("parsererror")) for (const child of [...parsed.documentElement.children]) copy_safe(child, svg);
  } else {
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", "M4 5a2 2 0 0 1 2-2h13v16H6a2 2 0 0 0-2 2zM4 19V5");
    svg.append(path);
  }
  return svg;
}

function copy_safe(node, into) {
  const name = node.localName;
  if (!ALLOWED_ELEMENTS.has(name)) return;
  const copy = document.createElementNS(SVG_NS, name);
  for (const attribute of node.attributes) if (ALLOWED_ATTRIBUTES.test(attribute.name)) copy.setAttribute(attribute.name, attribute.value);
  for (const child of node.children) copy_safe(child, copy);
  into.append(copy);
}

// A grid of icons to choose from; resolves the chosen key through the element's `value`.
export function icon_chooser(current) {
  const grid = document.createElement("div");
  grid.className = "icon-grid";
  grid.setAttribute("role", "group");
  grid.setAttribute("aria-label", "Значок раздела");
  grid.value = current || "book";
  for (const group of icon_groups()) {
    for (const icon of group.icons ?? []) {
      const b = document.createElement("button");
      b.type = "button";
      b.title = icon.title || icon.key;
      b.setAttribute("aria-label", icon.title || icon.key);
      b.setAttribute("aria-pressed", String(icon.key === grid.value));
      b.dataset.key = icon.key;
      b.append(icon_svg(icon.key));
      b.addEventListener("click", () => {
        grid.value = icon.key;
        for (const other of grid.querySelectorAll("button")) other.setAttribute("aria-pressed", String(other === b));
      });
      grid.append(b);
    }
  }
  return grid;
}
