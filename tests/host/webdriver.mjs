// A small WebDriver client for driving the real program under WebKitWebDriver.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A free loopback port for a WebDriver server of its own.
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The program's own page has loaded, with the host's bridge in it. */
export const PAGE_READY = "return document.readyState === 'complete' && !!window.kestrelvaneHost;";

/**
 * How long a program may take from its launch to its page. Beside other work
 * the engine's web process may wait many seconds to be scheduled (a page some
 * 20 s late has been seen on a busy machine), so this bounds a program that
 * hangs and measures nothing; a program that ends meanwhile ends the wait at
 * once, as the driver then answers with an error.
 */
export const PROGRAM_START_MS = 120_000;

export class WebDriverSession {
  // `capabilities`: further standard capabilities, e.g. { pageLoadStrategy: "none" }.
  static async start({ binary, args = [], env = process.env, capabilities = {} }) {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    let log = "";
    driver.stdout.on("data", (d) => (log += d));
    driver.stderr.on("data", (d) => (log += d));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        const status = await fetch(`${base}/status`);
        if (status.ok) break;
      } catch {
        // not listening yet
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    const created = await request(base, "POST", "/session", {
      capabilities: { alwaysMatch: { ...capabilities, "webkitgtk:browserOptions": { binary, args } } },
    });
    if (!created.value?.sessionId) {
      driver.kill();
      throw new Error(`no WebDriver session: ${JSON.stringify(created)}\n${log}`);
    }
    const session = new WebDriverSession(driver, base, created.value.sessionId);
    // What the driver and the program it started wrote to their outputs.
    session.output = () => log;
    return session;
  }

  // The program under test (KV_AUTOMATION_BINARY) with a home of its own, so
  // that no local storage or cache of another run is seen; removed on close.
  // `extraEnv` adds to (or overrides) the program's environment. Answers once
  // the script `ready` holds in the program's page (PAGE_READY by default),
  // as late as a start takes on a busy machine; a start that fails leaves
  // nothing running.
  static async startProgram(extraEnv = {}, { ready = PAGE_READY } = {}) {
    const binary = process.env.KV_AUTOMATION_BINARY;
    if (!binary) throw new Error("KV_AUTOMATION_BINARY must name the program");
    const home = mkdtempSync(join(tmpdir(), "kv-program-"));
    // No shader cache: the engine's processes may still be writing it while
    // the session ends, and it only slows the clean-up.
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      MESA_SHADER_CACHE_DISABLE: "true",
      ...extraEnv,
    };
    let session;
    try {
      session = await WebDriverSession.start({ binary, args: ["--automation"], env });
    } catch (error) {
      rmSync(home, { recursive: true, force: true });
      throw error;
    }
    session.home = home;
    try {
      await session.waitFor(ready, PROGRAM_START_MS);
      return session;
    } catch (error) {
      const output = session.output().slice(-4000);
      await session.close().catch(() => {});
      const wrote = output ? `; the driver and the program wrote last:\n${output}` : "";
      throw new Error(`the program's page never got ready (${error.message})${wrote}`);
    }
  }

  constructor(driver, base, id) {
    this.driver = driver;
    this.base = base;
    this.id = id;
  }

  async call(method, path, body) {
    const answer = await request(this.base, method, `/session/${this.id}${path}`, body);
    if (answer.value && answer.value.error) throw new Error(`${answer.value.error}: ${answer.value.message}`);
    return answer.value;
  }

  url() {
    return this.call("GET", "/url");
  }

  // Runs an async function body in the page; `done` is its last argument.
  executeAsync(script, args = []) {
    return this.call("POST", "/execute/async", { script, args });
  }

  execute(script, args = []) {
    return this.call("POST", "/execute/sync", { script, args });
  }

  async waitFor(predicateScript, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      if (await this.execute(predicateScript)) return;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${predicateScript}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // Switches to the frame at `index` of the current page, or back to the top with null.
  switchToFrame(index) {
    return this.call("POST", "/frame", { id: index });
  }

  async click(cssSelector) {
    const element = await this.call("POST", "/element", { using: "css selector", value: cssSelector });
    await this.call("POST", `/element/${Object.values(element)[0]}/click`, {});
  }

  async screenshot() {
    return Buffer.from(await this.call("GET", "/screenshot"), "base64");
  }

  async close() {
    try {
      await request(this.base, "DELETE", `/session/${this.id}`);
    } finally {
      // The program and its web processes may still be writing their caches:
      // wait until the driver, which ends them, has gone.
      const exited = new Promise((resolve) => this.driver.once("exit", resolve));
      if (this.driver.exitCode === null && this.driver.signalCode === null) {
        this.driver.kill();
        await exited;
      }
      if (this.home) removeQuietly(this.home);
    }
  }
}

// A process that outlived the session may still write below `dir`; what
// cannot be removed now is left to the system's temporary-file clean-up.
function removeQuietly(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch {
    // left behind in the temporary directory
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    // No call of the driver may hang a test for good.
    signal: AbortSignal.timeout(60000),
    headers: body ? { "content-type": "application/json" } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  });
  return response.json();
}

/**
 * One program for the cases of a file, started when a case first asks for it
 * (from a `beforeEach` hook), not before them all: a start that fails fails
 * only the case that asked, and the next case starts a fresh program. Cases
 * after a good start share its program, reloads and all. `options` go to
 * `WebDriverSession.startProgram`: `env`, and `ready` for the page.
 */
export function sharedProgram({ env = {}, ready } = {}) {
  let started = null;
  return {
    session() {
      started ??= WebDriverSession.startProgram(env, { ready }).catch((error) => {
        started = null;
        throw error;
      });
      return started;
    },
    async close() {
      const session = await started?.catch(() => null);
      started = null;
      await session?.close();
    },
  };
}
