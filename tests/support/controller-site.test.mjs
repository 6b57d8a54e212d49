// The run command's terminal shows the simulated controller's pairing PIN on
// any machine, however busy. The controller's output reaches the terminal
// through its log; on a busy machine the controller's side may create that
// log only after the terminal's reader has started, and a reader that found
// no log gave up at once, so the operator never saw a PIN. The slowness is
// made here, not waited for: the log is created seconds late.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const withControllerSite = path.join(here, "with-controller-site");
const slowCreate = process.env.KV_SLOW_CREATE_LIBRARY;

// Runs a controller site whose controller log is created `delayMs` late, with
// a command that only waits; answers with the first line that shows the PIN,
// or fails with what the site said when it cannot show one.
function pinShownBy(delayMs) {
  const child = spawn(withControllerSite, ["--controller", "--", "sleep", "300"], {
    env: {
      ...process.env,
      LD_PRELOAD: slowCreate,
      KV_SLOW_CREATE_SUFFIX: "/controller.log",
      KV_SLOW_CREATE_MS: String(delayMs),
    },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  const said = [];
  return new Promise((resolve, reject) => {
    const end = (settle) => {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // already gone
      }
      settle();
    };
    createInterface({ input: child.stdout }).on("line", (line) => {
      said.push(line);
      if (/^Pairing PIN: \d{6}$/.test(line)) end(() => resolve(line));
    });
    createInterface({ input: child.stderr }).on("line", (line) => {
      said.push(line);
      // The reader of the log gave up: no PIN can follow.
      if (/cannot open|no files remaining/.test(line)) end(() => reject(new Error(said.join("\n"))));
    });
    child.on("exit", (code) => reject(new Error(`the site ended (${code}) without showing a PIN:\n${said.join("\n")}`)));
  });
}

test("the terminal shows the pairing PIN when the controller creates its log late", { timeout: 360_000 }, async () => {
  assert.ok(slowCreate, "KV_SLOW_CREATE_LIBRARY names the library that slows the log's creation");
  assert.match(await pinShownBy(3_000), /^Pairing PIN: \d{6}$/);
});
