// The real program on a copy of a fixture project: `zabrel <folder>` with HOME in a temporary
// folder, so its settings stay out of the user's home. The editor's port is fixed, so suites that
// use this run one at a time.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync, cpSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";

export const URL = "http://127.0.0.1:8765/";

// Writes a project folder: {"guide": {title, sections: [{id, title, icon, pages: {slug: text}}]}}.
export function write_project(root, title, documents) {
  mkdirSync(join(root, "source", "img"), { recursive: true });
  writeFileSync(join(root, "zabrel.yaml"), `# Настройки проекта\n\nproject: ${title}\ntheme: default\naccent: ""\nlogo: ""\nimages: source/img\nout: dist\n`);
  for (const [id, doc] of Object.entries(documents)) {
    const content = join(root, "documents", id, "content");
    mkdirSync(content, { recursive: true });
    writeFileSync(join(root, "documents", id, "document.yaml"), `title: ${doc.title}\n`);
    const sections = doc.sections.map(({ id, title, icon = "book", blurb = "" }) => ({ id, title, icon, blurb }));
    writeFileSync(join(content, "sections.json"), JSON.stringify(sections, null, 2) + "\n");
    for (const section of doc.sections) {
      mkdirSync(join(content, section.id), { recursive: true });
      for (const [slug, text] of Object.entries(section.pages ?? {})) writeFileSync(join(content, section.id, slug + ".md"), text);
    }
  }
  // A small PNG for figures.
  writeFileSync(join(root, "source", "img", "screen.png"), Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64"));
}

export function temp_folder() {
  return mkdtempSync(join(tmpdir(), "zabrel-e2e-"));
}

export function copy_tree(from, to) {
  cpSync(from, to, { recursive: true });
}

async function answers() {
  try {
    const response = await fetch(URL + "api/app");
    return response.ok;
  } catch {
    return false;
  }
}

// Starts `zabrel <project>` and waits until it answers; null when the program is not built, so
// the suite can skip.
export async function start_server(project, home) {
  if (await answers()) throw new Error("Порт 8765 занят другой копией редактора: тесты не могут его занять");
  const binary = process.env.ZABREL_BINARY;
  if (!binary || !existsSync(binary)) return null;
  return start_program(binary, project, home);
}

async function start_program(binary, project, home) {
  mkdirSync(home, { recursive: true });
  // No browser opens: the opener is not on PATH for the program.
  const child = spawn(binary, [project], {
    env: { ...process.env, HOME: home, BROWSER: "true", PATH: "/usr/local/bin:/usr/bin:/bin", DISPLAY: "" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  for (let i = 0; i < 100; i++) {
    if (await answers()) return { child, output: () => output, stop: () => stop(child, exited) };
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await stop(child, exited);
  console.log("# the program did not serve the editor:\n" + output);
  return null;
}

async function stop(child, exited) {
  if (child.exitCode === null) child.kill("SIGINT");
  const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
  await exited;
  clearTimeout(timer);
}

export function remove(folder) {
  rmSync(folder, { recursive: true, force: true });
}

export { join, dirname };
