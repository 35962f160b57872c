// Loads the theme's app.js as the browser would (a classic script) but without a document, so
// that only its pure part runs and its exports can be tested.
import fs from 'node:fs';
import vm from 'node:vm';
import { THEME } from './sample_site.mjs';
import path from 'node:path';

export const APP = path.join(THEME, 'app.js');

export function loadApp() {
  const module = { exports: {} };
  vm.runInContext(fs.readFileSync(APP, 'utf8'), vm.createContext({ module }), { filename: APP });
  return module.exports;
}

// Just enough of a document for the result list: elements keep their children, attributes
// and class; text nodes keep their text.
export function fakeDocument() {
  const created = [];
  const node = (props) => ({
    children: [],
    attributes: {},
    appendChild(child) { this.children.push(child); return child; },
    removeChild(child) { this.children.splice(this.children.indexOf(child), 1); return child; },
    get firstChild() { return this.children[0] || null; },
    setAttribute(name, value) { this.attributes[name] = String(value); },
    ...props,
  });
  return {
    created,
    createElement(tag) { const el = node({ tagName: tag.toUpperCase(), className: '', id: '' }); created.push(el); return el; },
    createTextNode(text) { return { nodeType: 3, text: String(text) }; },
  };
}

// The visible text of a fake element.
export function textOf(el) {
  if (el.nodeType === 3) return el.text;
  return el.children.map(textOf).join('');
}
