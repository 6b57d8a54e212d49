// The private displays the tests and benchmarks start never take one
// another's number, whatever namespace each runs in. A display held inside a
// network namespace of its own (as at a controller site, where a benchmark
// runs its console) is invisible to Xvfb's own choice of a free number, so a
// server started outside could replace its socket and the console at the site
// lost its display. Each server here is told apart by a property it sets on
// its root window, read through the socket file alone (from another network
// namespace, where no abstract socket reaches).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

const run = promisify(execFile);
const here = path.dirname(new URL(import.meta.url).pathname);
const withDisplay = path.join(here, "with-display");
const wineSession = path.join(here, "wine-session");
const rootless = process.getuid() === 0 ? [] : ["--user", "--map-root-user"];
// The Wine session starts its display too, unless the build leaves the
// Windows layer (and so Wine) out.
const withWineSession = process.env.KV_WINE_SESSION !== "off";

// Holds a display from inside a network namespace of its own until `end`.
async function displayInOwnNetwork(owner) {
  const child = spawn(
    "unshare",
    [...rootless, "--net", "--fork", "--", withDisplay, "sh", "-c",
      `xprop -root -f KV_OWNER 8s -set KV_OWNER ${owner} && echo "ready $DISPLAY" && exec sleep 600`],
    { stdio: ["ignore", "pipe", "inherit"], detached: true },
  );
  const lines = createInterface({ input: child.stdout });
  const [line] = await Promise.race([
    once(lines, "line"),
    once(child, "exit").then(([code]) => { throw new Error(`the held display ended (${code})`); }),
  ]);
  return {
    display: line.replace(/^ready /, ""),
    async end() {
      process.kill(-child.pid, "SIGTERM");
      await once(child, "exit");
    },
  };
}

// Reads the root window's owner through the display's socket file only.
async function ownerSeenThroughSocketFile(display) {
  const { stdout } = await run("unshare", [...rootless, "--net", "--", "env", `DISPLAY=${display}`,
    "xprop", "-root", "KV_OWNER"]);
  return stdout.trim();
}

test("a display held in another network namespace keeps its socket while the other runs start theirs", async (t) => {
  const site = await displayInOwnNetwork("site");
  t.after(() => site.end());

  if (withWineSession) {
    const state = await mkdtemp(path.join(tmpdir(), "kv-displays-"));
    t.after(async () => {
      await run(wineSession, ["stop", state]).catch(() => {});
      await rm(state, { recursive: true, force: true });
    });
    await run(wineSession, ["start", state], { timeout: 240_000 });
    const wineDisplay = /^DISPLAY=(\S+)$/m.exec(await readFile(path.join(state, "environment"), "utf8"))[1];
    assert.notEqual(wineDisplay, site.display);
  }
  const { stdout: outside } = await run(withDisplay, ["sh", "-c", "echo $DISPLAY"]);

  assert.notEqual(outside.trim(), site.display);
  assert.equal(await ownerSeenThroughSocketFile(site.display), 'KV_OWNER(STRING) = "site"');
});
