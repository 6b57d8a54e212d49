// What showing the camera costs the console, against the engine's floor for
// the same stream. Side by side, interleaved, on one simulated 1280x720 camera
// at 15 fps:
//   A  the console (the real program, under WebDriver) drawing the frames with
//      the camera view every screen uses (CameraFrameView fed as the frame
//      hook feeds it: native HTTPS stream, bridge, splitter, presenter), in an
//      800x450 box of its page;
//   B  the floor: a minimal GTK + WebKitGTK program whose page holds one <img>
//      of the same size showing the simulator's multipart/x-mixed-replace
//      stream directly (through a loopback relay in this process that adds
//      the two access headers an <img> cannot send; the relay passes the bytes
//      unchanged and its CPU, like the simulator's, is counted on neither side).
// Each run measures the CPU time of one program's whole process tree (the
// program and every descendant: web process, network process), found through
// the parent links in /proc from the process WebDriver started, over a fixed
// window, as % of one core. One warm-up run of each, then A B A B ...; each
// run is printed as it ends, then the medians and their ratio.
//   (cd ui && npx vite build --config ../bench/camera/vite.harness.config.mjs)
//   unshare --net sh -c 'ip link set lo up && exec tests/support/with-display \
//     node bench/camera/display_floor_bench.mjs build/src/kestrelvane-desktop-automation \
//     build/bench/kestrelvane_minimal_webview build/dev-secrets'
// BENCH_PAIRS (default 4), BENCH_WINDOW_S (default 20), BENCH_FPS (default 15),
// BENCH_VIEW_MODE (default "view"; "view-img" for the picture-element path).
import { readFileSync, readdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { request } from "node:https";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { WebDriverSession } from "../../tests/host/webdriver.mjs";
import { startUnlockedCameraSim } from "./unlocked_sim.mjs";

const [consoleArg, floorArg, secretsArg] = process.argv.slice(2);
if (!consoleArg || !floorArg || !secretsArg) {
  console.error("usage: display_floor_bench.mjs <console automation binary> <minimal webview binary> <dev secrets dir>");
  process.exit(2);
}
const secrets = resolve(secretsArg);
const pairs = Number(process.env.BENCH_PAIRS ?? 4);
const windowSeconds = Number(process.env.BENCH_WINDOW_S ?? 20);
const fps = Number(process.env.BENCH_FPS ?? 15);
const viewMode = process.env.BENCH_VIEW_MODE ?? "view";
const harness = readFileSync(new URL("../../build/bench-camera/page_harness.js", import.meta.url), "utf8");
const ticksPerSecond = 100;
const box = "position:fixed;right:0;bottom:0;width:800px;height:450px;z-index:10000;background:#000";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const started = performance.now();
const print = (line) => console.log(line);
const trace = (what) => process.env.BENCH_TRACE && console.error(`[${((performance.now() - started) / 1000).toFixed(1)} s] ${what}`);

/** CPU seconds of every process below `rootPid` (itself left out), by process name. */
function treeCpu(rootPid) {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      table.set(Number(entry), { ppid: Number(fields[1]), name, cpu: (Number(fields[11]) + Number(fields[12])) / ticksPerSecond });
    } catch {
      // ended meanwhile
    }
  }
  const byName = {};
  let cpu = 0;
  const pending = [...table.entries()].filter(([, p]) => p.ppid === rootPid).map(([pid]) => pid);
  while (pending.length) {
    const pid = pending.pop();
    const p = table.get(pid);
    cpu += p.cpu;
    byName[p.name] = (byName[p.name] ?? 0) + p.cpu;
    for (const [child, q] of table) if (q.ppid === pid) pending.push(child);
  }
  return { cpu, byName };
}

const { sim, ca, session, unlock } = await startUnlockedCameraSim({ secrets, displayName: "Camera display benchmark", options: { cameraFps: fps } });

// The floor's <img> reads the stream here; the bytes are the simulator's own.
const relay = createServer((req, res) => {
  const upstream = request(
    new URL(sim.origin + "/api/v1/camera/stream"),
    { headers: { authorization: `Bearer ${session.accessToken}`, "x-camera-access": unlock.cameraAccessToken }, ca },
    (answer) => {
      res.writeHead(answer.statusCode, { "content-type": answer.headers["content-type"], "cache-control": "no-store" });
      answer.pipe(res);
    },
  );
  upstream.on("error", () => res.destroy());
  res.on("close", () => upstream.destroy());
  upstream.end();
});
await new Promise((r) => relay.listen(0, "127.0.0.1", r));
const relayUrl = `http://127.0.0.1:${relay.address().port}/stream`;

const home = mkdtempSync(join(tmpdir(), "kv-camera-display-"));
const envFor = (name) => ({ ...process.env, HOME: join(home, name), XDG_DATA_HOME: join(home, name, "d"), XDG_CACHE_HOME: join(home, name, "c") });
const sessions = [];
try {
  const consoleDriver = await WebDriverSession.start({ binary: resolve(consoleArg), args: ["--automation"], env: envFor("console") });
  sessions.push(consoleDriver);
  // The floor's page never ends loading while its <img> streams: scripts must not wait for it.
  const floorDriver = await WebDriverSession.start({
    binary: resolve(floorArg),
    args: ["--automation"],
    env: envFor("floor"),
    capabilities: { pageLoadStrategy: "none" },
  });
  sessions.push(floorDriver);
  trace("windows placed");
  await consoleDriver.waitFor("return document.readyState === 'complete' && !!window.kestrelvaneHost;", 60_000);
  trace("console page ready");
  await consoleDriver.execute(`${harness}; return true;`);
  trace("harness in place");
  await floorDriver.waitFor("return document.readyState === 'complete';");

  const sides = {
    A: {
      label: `console, CameraFrameView (${viewMode})`,
      driver: consoleDriver,
      start: () =>
        consoleDriver.execute("window.kvCameraBench.start(arguments[0], arguments[1], arguments[2], arguments[3]); return true;", [
          sim.origin,
          session.accessToken,
          unlock.cameraAccessToken,
          viewMode,
        ]),
      stop: () => consoleDriver.execute("window.kvCameraBench.stop(); return true;"),
      shown: async () => {
        const stats = await consoleDriver.execute("return window.kvCameraBench.stats();");
        return { presented: stats.presented, errors: stats.errors, visibility: stats.visibility, element: stats.element };
      },
    },
    B: {
      label: "floor, <img> of the multipart stream",
      driver: floorDriver,
      start: () =>
        floorDriver.execute(
          "const img = document.createElement('img'); img.id = 'floor'; img.alt = 'floor'; img.style.cssText = arguments[1] + ';object-fit:contain';" +
            "img.src = arguments[0]; document.body.appendChild(img); return true;",
          [relayUrl, box],
        ),
      // Stopping the page's loads is what surely ends the image's stream.
      stop: () => floorDriver.execute("window.stop(); document.getElementById('floor')?.remove(); return true;"),
      shown: async () => ({ presented: NaN, errors: 0, width: await floorDriver.execute("return document.getElementById('floor')?.naturalWidth ?? 0;") }),
    },
  };
  const rootOf = (side) => sides[side].driver.driver.pid;

  print(
    `Camera display cost: A = ${sides.A.label}; B = ${sides.B.label}.\n` +
      `Same simulated 1280x720 JPEG stream at ${fps} fps, shown in an 800x450 box at the lower right of a maximised window, one side at a time (the other minimised).\n` +
      `CPU = user+system time of the program's whole process tree (descendants of the process WebDriver started, by /proc parent links) ` +
      `over ${windowSeconds} s after 3 s of settling, as % of one core. One warm-up run each, then ${pairs} interleaved pairs A B.`,
  );

  // Each program idle first, to set against.
  await sleep(8000);
  const idle = {};
  for (const side of ["A", "B"]) {
    const before = treeCpu(rootOf(side));
    const at = performance.now();
    await sleep(5000);
    idle[side] = ((treeCpu(rootOf(side)).cpu - before.cpu) / ((performance.now() - at) / 1000)) * 100;
  }
  print(`idle, no stream, both windows shown: A ${idle.A.toFixed(1)} %, B ${idle.B.toFixed(1)} % of a core`);
  print("run | side | frames sent/s | frames shown/s | CPU % of a core | of it by process | load average");

  const figures = { A: [], B: [] };
  // Both windows are maximised on the 1920x1080 display, as the console
  // opens; the side not measured is minimised meanwhile (its page hidden and
  // idle), so the measured window is never covered and draws every frame.
  const bringForward = async (side) => {
    const other = side === "A" ? "B" : "A";
    await sides[other].driver.call("POST", "/window/minimize", {});
    await sides[side].driver.call("POST", "/window/maximize", {});
    const rect = await sides[side].driver.call("GET", "/window/rect");
    const visibility = await sides[side].driver.execute("return document.visibilityState;");
    const minimised = await sides[other].driver.execute("return document.visibilityState;");
    return `${rect.width}x${rect.height}, page ${visibility}; ${other}'s minimised page ${minimised}`;
  };
  const runOnce = async (side, label) => {
    const s = sides[side];
    const shownIn = await bringForward(side);
    if (label === "warm-up") print(`(${side}'s window: ${shownIn})`);
    await s.start();
    await sleep(3000);
    if (process.env.BENCH_SCREENSHOTS && label === "warm-up") {
      const file = new URL(`../../build/bench-camera/${side}.png`, import.meta.url);
      writeFileSync(file, await s.driver.screenshot());
      print(`(${side}'s view saved in ${file.pathname})`);
    }
    const before = { tree: treeCpu(rootOf(side)), sent: sim.camera.stats.framesSent, shown: await s.shown(), at: performance.now() };
    await sleep(windowSeconds * 1000);
    const after = { tree: treeCpu(rootOf(side)), sent: sim.camera.stats.framesSent, shown: await s.shown(), at: performance.now() };
    await s.stop();
    const wall = (after.at - before.at) / 1000;
    const cpu = ((after.tree.cpu - before.tree.cpu) / wall) * 100;
    const parts = Object.keys(after.tree.byName)
      .map((name) => [name, (((after.tree.byName[name] ?? 0) - (before.tree.byName[name] ?? 0)) / wall) * 100])
      .filter(([, value]) => value >= 0.5)
      .map(([name, value]) => `${name} ${value.toFixed(1)}`)
      .join(", ");
    const shown =
      side === "A"
        ? `${((after.shown.presented - before.shown.presented) / wall).toFixed(1)} (${after.shown.element})`
        : `(img ${after.shown.width} px wide)`;
    const errors =
      (side === "A" && after.shown.errors ? ` [${after.shown.errors} load errors]` : "") +
      (side === "A" && after.shown.visibility !== "visible" ? ` [page ${after.shown.visibility}]` : "");
    print(`${label} | ${side} | ${((after.sent - before.sent) / wall).toFixed(1)} | ${shown}${errors} | ${cpu.toFixed(1)} | ${parts} | ${loadavg()[0].toFixed(1)}`);
    // The next run starts with no stream open.
    for (let i = 0; i < 150 && sim.camera.openStreams > 0; i += 1) await sleep(100);
    if (sim.camera.openStreams > 0) print(`(a stream is still open after ${side}'s run)`);
    await sleep(1000);
    return cpu;
  };

  await runOnce("A", "warm-up");
  await runOnce("B", "warm-up");
  for (let pair = 1; pair <= pairs; pair += 1) {
    for (const side of ["A", "B"]) figures[side].push(await runOnce(side, String(pair)));
  }
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length / 2;
    return sorted.length % 2 ? sorted[Math.floor(middle)] : (sorted[middle - 1] + sorted[middle]) / 2;
  };
  const ratios = figures.A.map((a, i) => a / figures.B[i]);
  for (const side of ["A", "B"]) {
    const values = figures[side];
    print(`${side}: median ${median(values).toFixed(1)} %, range ${Math.min(...values).toFixed(1)}-${Math.max(...values).toFixed(1)} % of a core`);
  }
  const sortedRatios = [...ratios].sort((a, b) => a - b);
  print(
    `camera 1280x720 at ${fps} fps shown, whole tree CPU, console/floor over ${pairs} interleaved pairs: ` +
      `min ${sortedRatios[0].toFixed(2)}, median ${median(ratios).toFixed(2)}, max ${sortedRatios.at(-1).toFixed(2)}`,
  );
  print(
    `ratio A/B: ${(median(figures.A) / median(figures.B)).toFixed(2)}x (of the medians); per pair ${ratios.map((r) => r.toFixed(2)).join(", ")}; ` +
      `console showing the camera: ${median(figures.A).toFixed(1)} % of a core (target under 15 %)`,
  );
} finally {
  for (const driver of sessions.reverse()) await driver.close().catch(() => undefined);
  relay.close();
  await sim.close();
  rmSync(home, { recursive: true, force: true });
}
