// The program's own web view driven through WebKitWebDriver (Debian's webkit2gtk-driver): the
// driver starts `zabrel desktop` itself (with its environment: the port, the home folder, the
// window's mark) and its session gets the window's web view. A small client of the WebDriver
// protocol, enough for the tests.
import { spawn, spawnSync } from "node:child_process";
import { free_port, sleep, wait_for, BINARY, MARK } from "./desktop.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
export const KEYS = { end: "\uE010", enter: "\uE007" };

export function driver_missing() {
  return spawnSync("WebKitWebDriver", ["--help"]).error ? "WebKitWebDriver is not installed (webkit2gtk-driver)" : "";
}

// Starts the driver and, through it, the program with `args`; answers the session and the
// program's port. `program` may name another copy of the program.
export async function open_session(args, { home, port, program = BINARY, env = {} } = {}) {
  port ??= await free_port();
  const driver_port = await free_port();
  const driver = spawn("WebKitWebDriver", [`--port=${driver_port}`], {
    env: { ...process.env, HOME: home, ZABREL_TEST_PORT: String(port), ZABREL_TEST_WINDOW_MARK: MARK, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  driver.stdout.on("data", (chunk) => (output += chunk));
  driver.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => driver.once("exit", resolve));
  const base = `http://127.0.0.1:${driver_port}`;
  await wait_for(async () => {
    try {
      return (await fetch(base + "/status")).ok;
    } catch {
      return false;
    }
  }, "WebKitWebDriver");
  // A program that never shows its web view would keep the session request waiting forever: it
  // fails after a minute, with what the driver and the program said.
  let created;
  try {
    created = await call(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args } } },
    }, 60000);
  } catch (error) {
    const pid = Number(spawnSync("pgrep", ["-n", "-P", String(driver.pid)], { encoding: "utf8" }).stdout.trim());
    if (pid > 0) process.kill(pid, "SIGKILL");
    driver.kill("SIGKILL");
    await exited;
    throw new Error(`no session with the program's window: ${error.message}\n${output}`);
  }
  const session = new Session(base, created.sessionId, port);
  session.output = () => output;
  // The program is the driver's child.
  session.program_pid = () => Number(spawnSync("pgrep", ["-n", "-P", String(driver.pid)], { encoding: "utf8" }).stdout.trim());
  session.quit = async () => {
    // Asked before the driver goes: a program it started and left behind (a failure window waits
    // for a person) would hold the test's pipes open, and the test would never end.
    const program = session.program_pid();
    try {
      await call(base, "DELETE", `/session/${session.id}`);
    } catch {
      // The program may have closed its window already.
    }
    const alive = () => {
      try {
        process.kill(program, 0);
        return true;
      } catch {
        return false;
      }
    };
    for (let waited = 0; program > 0 && alive() && waited < 3000; waited += 100) await sleep(100);
    if (program > 0 && alive()) process.kill(program, "SIGKILL");
    driver.kill("SIGTERM");
    await exited;
    driver.stdout.destroy();
    driver.stderr.destroy();
  };
  return session;
}

async function call(base, method, path, body, ms = 0) {
  const response = await fetch(base + path, {
    method,
    headers: body ? { "content-type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
    signal: ms ? AbortSignal.timeout(ms) : undefined,
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

class Session {
  constructor(base, id, port) {
    this.base = base;
    this.id = id;
    this.port = port;
  }
  call(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }
  url() {
    return this.call("GET", "/url");
  }
  run(script, ...args) {
    return this.call("POST", "/execute/sync", { script, args });
  }
  // Waits until the script answers a true value in the page.
  until(script, what, ms = 30000) {
    return wait_for(() => this.run(script).catch(() => false), what, ms);
  }
  async find(css) {
    const found = await this.call("POST", "/element", { using: "css selector", value: css });
    return found[ELEMENT];
  }
  // The page draws its tree and blocks anew as answers arrive: an element found a moment ago may
  // be gone, and is then found again.
  async on_element(css, action, body) {
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.call("POST", `/element/${await this.find(css)}/${action}`, body);
      } catch (error) {
        if (attempt >= 20 || !/stale element reference/.test(error.message)) throw error;
        await sleep(100);
      }
    }
  }
  click(css) {
    return this.on_element(css, "click", {});
  }
  type(css, text) {
    return this.on_element(css, "value", { text });
  }
}

export { sleep };
