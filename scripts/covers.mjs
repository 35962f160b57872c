// Draws the editor's two default cover pictures (a document card and a project card) in headless
// Chromium and writes them to zabrel/static/cover-*.png. Run from the source folder after
// scripts/setup: node scripts/covers.mjs
import { writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const source = join(here, "..");
const { launch } = await import(join(source, "tests", "e2e", "lib", "browser.mjs"));

const W = 640, H = 400;
const frame = (inner) => `<!doctype html><html><body style="margin:0">
<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">${inner}</svg></body></html>`;

// A book: an open spread with lines of text, a figure and a heading, on a calm blue ground.
const documentCover = frame(`
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#e8effc"/><stop offset="1" stop-color="#d3e0f7"/></linearGradient>
    <linearGradient id="page" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#f3f6fb"/></linearGradient>
  </defs>
  <rect width="${W}" height="${H}" fill="url(#sky)"/>
  <circle cx="560" cy="70" r="120" fill="#c3d4f3" opacity="0.6"/>
  <circle cx="70" cy="360" r="90" fill="#c9d8f5" opacity="0.7"/>
  <g transform="translate(150 78)">
    <path d="M0 14 Q85 -4 170 14 V262 Q85 244 0 262 Z" fill="url(#page)" stroke="#9fb4dc" stroke-width="2"/>
    <path d="M170 14 Q255 -4 340 14 V262 Q255 244 170 262 Z" fill="url(#page)" stroke="#9fb4dc" stroke-width="2"/>
    <path d="M170 14 V262" stroke="#9fb4dc" stroke-width="2"/>
    <rect x="22" y="38" width="96" height="12" rx="4" fill="#2563eb"/>
    <g fill="#c4cfe3">
      <rect x="22" y="64" width="126" height="7" rx="3"/><rect x="22" y="80" width="112" height="7" rx="3"/>
      <rect x="22" y="96" width="120" height="7" rx="3"/><rect x="22" y="112" width="90" height="7" rx="3"/>
      <rect x="22" y="140" width="126" height="7" rx="3"/><rect x="22" y="156" width="104" height="7" rx="3"/>
      <rect x="22" y="172" width="118" height="7" rx="3"/><rect x="22" y="188" width="70" height="7" rx="3"/>
      <rect x="192" y="176" width="126" height="7" rx="3"/><rect x="192" y="192" width="108" height="7" rx="3"/>
      <rect x="192" y="208" width="120" height="7" rx="3"/>
    </g>
    <rect x="192" y="38" width="126" height="118" rx="6" fill="#dbe6fb" stroke="#9fb4dc" stroke-width="1.5"/>
    <path d="M202 140 L236 100 L258 124 L274 108 L308 140 Z" fill="#7fa2e8"/>
    <circle cx="292" cy="66" r="10" fill="#f4b63f"/>
  </g>`);

// A project: a shelf of three books of one product in the product's colours.
const projectCover = frame(`
  <defs>
    <linearGradient id="ground" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#eef2f7"/><stop offset="1" stop-color="#dde5f0"/></linearGradient>
  </defs>
  <rect width="${W}" height="${H}" fill="url(#ground)"/>
  <circle cx="90" cy="60" r="110" fill="#d5dfee" opacity="0.8"/>
  <circle cx="580" cy="350" r="130" fill="#cfdaeb" opacity="0.8"/>
  <rect x="120" y="308" width="400" height="14" rx="4" fill="#8797b3"/>
  <g>
    <rect x="170" y="128" width="78" height="180" rx="6" fill="#2563eb"/>
    <rect x="182" y="150" width="54" height="8" rx="3" fill="#bcd0fb"/><rect x="182" y="166" width="40" height="6" rx="3" fill="#8fb0f7"/>
    <rect x="182" y="276" width="54" height="14" rx="3" fill="#1d4fc0"/>
  </g>
  <g>
    <rect x="258" y="98" width="84" height="210" rx="6" fill="#0f766e"/>
    <rect x="270" y="122" width="60" height="8" rx="3" fill="#a6e3dc"/><rect x="270" y="138" width="44" height="6" rx="3" fill="#6fcfc4"/>
    <rect x="270" y="276" width="60" height="14" rx="3" fill="#0b5c55"/>
  </g>
  <g transform="rotate(12 420 308)">
    <rect x="362" y="140" width="74" height="168" rx="6" fill="#b45309"/>
    <rect x="374" y="162" width="50" height="8" rx="3" fill="#f8d4a8"/><rect x="374" y="178" width="36" height="6" rx="3" fill="#efb374"/>
    <rect x="374" y="276" width="50" height="14" rx="3" fill="#8a3f06"/>
  </g>`);

const browser = await launch();
if (!browser) throw new Error("Chromium or playwright-core is missing: run scripts/setup");
const page = await browser.newPage({ viewport: { width: W, height: H } });
for (const [name, html] of [["document", documentCover], ["project", projectCover]]) {
  await page.setContent(html);
  writeFileSync(join(source, "zabrel", "static", `cover-${name}.png`), await page.screenshot({ type: "png" }));
}
await browser.close();
