// Where the live camera's CPU goes on the console's real screens and in the
// floor: the same set-up as screens_bench.mjs (paired console, camera
// unlocked through its form, the floor's <img> in the same box), then for
// each side the CPU time of every thread of every process of the program's
// tree over a window, and, with BENCH_PERF=1, a `perf record -g` of each
// process over the same window with its busiest symbols.
//
//   tests/support/with-controller-site tests/support/with-display \
//     node bench/camera/profile_screens.mjs build/src/kestrelvane-desktop-automation \
//     build/bench/kestrelvane_minimal_webview build/dev-secrets
//
// BENCH_WINDOW_S (default 15), BENCH_SETTLE_S (default 3), BENCH_FPS (default 15),
// BENCH_SIDES (default camera,camera floor,dashboard,dashboard floor),
// BENCH_PERF=1 (perf data in build/bench-camera/), BENCH_PERF_TOP (default 25 lines),
// BENCH_BASELINE=<automation binary of another build> (as in screens_bench.mjs:
// adds the sides "camera baseline" and "dashboard baseline").
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { loadAverage, role, TICKS_PER_S, tree } from "../support/processes.mjs";
import { pageCounters } from "../support/console_site.mjs";
import { startCameraScene } from "./camera_scene.mjs";

const [consoleBinary, floorBinary, secretsDir] = process.argv.slice(2);
if (!consoleBinary || !floorBinary || !secretsDir) {
  console.error("usage: profile_screens.mjs <console automation binary> <minimal webview binary> <dev secrets dir>");
  process.exit(2);
}
const windowSeconds = Number(process.env.BENCH_WINDOW_S ?? 15);
const settleSeconds = Number(process.env.BENCH_SETTLE_S ?? 3);
const fps = Number(process.env.BENCH_FPS ?? 15);
const withPerf = process.env.BENCH_PERF === "1";
const perfTop = Number(process.env.BENCH_PERF_TOP ?? 25);
const outDir = fileURLToPath(new URL("../../build/bench-camera/", import.meta.url));
mkdirSync(outDir, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const print = (line) => console.log(line);

/** CPU ticks of every thread of the tree, keyed by "role/thread name" (threads of one name summed). */
function threadTicks(rootPid) {
  const ticks = new Map();
  for (const p of tree(rootPid)) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p.pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const text = readFileSync(`/proc/${p.pid}/task/${tid}/stat`, "utf8");
        const close = text.lastIndexOf(")");
        const comm = text.slice(text.indexOf("(") + 1, close).replace(/\d+$/, "N");
        const fields = text.slice(close + 2).split(" ");
        const key = `${role(p, rootPid)}/${comm}`;
        ticks.set(key, (ticks.get(key) ?? 0) + Number(fields[11]) + Number(fields[12]));
      } catch {
        // ended meanwhile
      }
    }
  }
  return ticks;
}

function perfRecord(pid, file) {
  return spawn("perf", ["record", "-g", "-F", "499", "-o", file, "-p", String(pid), "--", "sleep", String(windowSeconds)], {
    stdio: ["ignore", "ignore", "ignore"],
  });
}

function perfTopLines(file) {
  const report = spawnSync("perf", ["report", "-i", file, "--no-children", "--sort", "dso,sym", "--stdio", "-g", "none", "--percent-limit", "0.7"], {
    encoding: "utf8",
    maxBuffer: 64 * 1024 * 1024,
  });
  return report.stdout
    .split("\n")
    .filter((line) => line.trim() && !line.startsWith("#"))
    .slice(0, perfTop);
}

const scene = await startCameraScene({ consoleBinary, floorBinary, secretsDir, fps, baselineBinary: process.env.BENCH_BASELINE || null });
try {
  const { site, boxes, sides } = scene;
  const sideNames = process.env.BENCH_SIDES ? process.env.BENCH_SIDES.split(",") : scene.sideNames;
  print(`boxes (CSS px): camera screen ${JSON.stringify(boxes.camera)}; dashboard ${JSON.stringify(boxes.dashboard)}`);

  for (const name of sideNames) {
    const side = sides[name];
    await scene.show(name);
    await sleep(settleSeconds * 1000);
    const rootPid = side.program.programPid;
    const members = tree(rootPid);
    const recorders = withPerf
      ? members.map((p) => {
          const file = `${outDir}${name.replace(" ", "-")}-${role(p, rootPid)}-${p.pid}.perf.data`;
          return { role: role(p, rootPid), file, child: perfRecord(p.pid, file) };
        })
      : [];
    const before = { ticks: threadTicks(rootPid), page: side.screen ? await pageCounters(side.program.session) : null, sent: site.controller.camera.stats.framesSent, at: performance.now() };
    await sleep(windowSeconds * 1000);
    const after = { ticks: threadTicks(rootPid), page: side.screen ? await pageCounters(side.program.session) : null, sent: site.controller.camera.stats.framesSent, at: performance.now() };
    await Promise.all(recorders.map(({ child }) => new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)))));
    await scene.hide(name);
    const wall = (after.at - before.at) / 1000;
    const rows = [...after.ticks]
      .map(([key, value]) => [key, ((value - (before.ticks.get(key) ?? 0)) / TICKS_PER_S / wall) * 100])
      .filter(([, value]) => value >= 0.5)
      .sort((a, b) => b[1] - a[1]);
    const total = rows.reduce((sum, [, value]) => sum + value, 0);
    const shown = side.screen ? ((after.page.drawn - before.page.drawn) / wall).toFixed(1) : "-";
    print(`\n== ${name}: ${total.toFixed(1)} % of a core | sent ${((after.sent - before.sent) / wall).toFixed(1)}/s | shown ${shown}/s | load ${loadAverage()}`);
    for (const [key, value] of rows) print(`  ${value.toFixed(1).padStart(6)}  ${key}`);
    for (const recorder of recorders) {
      print(`  -- perf, ${recorder.role} (${recorder.file}):`);
      for (const line of perfTopLines(recorder.file)) print(`    ${line}`);
    }
    await scene.settle();
  }
} finally {
  await scene.close();
}
