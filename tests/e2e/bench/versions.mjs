// The editor page of another revision, for a bench to measure beside the page of the working
// tree in the same run: --against <revision> (a commit, a branch) in the bench's arguments.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { SOURCE } from "../lib/browser.mjs";

// [{name, static_dir}]: this tree's page, and the other revision's when asked for. cleanup()
// removes what was unpacked.
export function page_versions(argv = process.argv) {
  const at = argv.indexOf("--against");
  const versions = [{ name: "this tree", static_dir: join(SOURCE, "zabrel", "static") }];
  let folder = null;
  if (at >= 0 && argv[at + 1]) {
    const revision = argv[at + 1];
    folder = mkdtempSync(join(tmpdir(), "zabrel-page-"));
    const archive = execFileSync("git", ["-C", SOURCE, "archive", revision, "zabrel/static"]);
    execFileSync("tar", ["-x", "-C", folder], { input: archive });
    versions.unshift({ name: revision, static_dir: join(folder, "zabrel", "static") });
  }
  return { versions, cleanup: () => folder && rmSync(folder, { recursive: true, force: true }) };
}
