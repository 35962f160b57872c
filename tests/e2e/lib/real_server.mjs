// The real program on a copy of a fixture project: `zabrel <folder>` with HOME in a temporary
// folder, so its settings stay out of the user's home. The tests' own build of the program
// (zabrel-test) takes its port from ZABREL_TEST_PORT, so every suite gets a free port of its own
// and the tests run beside one another, and beside a writer's editor on 8765.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync, cpSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";

// The address of the editor that start_server started (a live binding: read it after the start).
export let URL = "http://127.0.0.1:8765/";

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

async function answers(url) {
  try {
    const response = await fetch(url + "api/app");
    return response.ok;
  } catch {
    return false;
  }
}

// A port no program listens on now, for a program of the tests to take.
export function free_port() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts `zabrel <project>` and waits until it answers. Under CTest (ZABREL_BINARY set) a program
// that is missing or does not serve is a failure of the suite; run by hand without it, the answer
// is null and the suite skips.
export async function start_server(project, home) {
  const binary = process.env.ZABREL_BINARY;
  if (!binary) return null;
  if (!existsSync(binary)) throw new Error("the program to test is not built: " + binary);
  return start_program(binary, project, home);
}

async function start_program(binary, project, home) {
  mkdirSync(home, { recursive: true });
  const port = await free_port();
  const url = `http://127.0.0.1:${port}/`;
  // No browser opens: the opener is not on PATH for the program.
  const child = spawn(binary, [project], {
    env: { ...process.env, HOME: home, BROWSER: "true", PATH: "/usr/local/bin:/usr/bin:/bin", DISPLAY: "", ZABREL_TEST_PORT: String(port) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  for (let i = 0; i < 100; i++) {
    if (await answers(url)) {
      URL = url;
      return { child, url, output: () => output, stop: () => stop(child, exited) };
    }
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await stop(child, exited);
  throw new Error("the program did not serve the editor:\n" + output);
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
