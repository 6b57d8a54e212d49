// The console left open on the dashboard, as an operator leaves it day and
// night, while other work keeps the machine busy, and what its memory does
// meanwhile: the real program against the simulated controller at its site,
// paired, the camera unlocked (so the dashboard's live tank view streams),
// readings published ten times a second, the Camera screen opened and closed
// every 30 s, and busy loops beside it. Every 15 s the PSS, USS and allocated
// memory of each process of the program's tree (smaps_rollup; the tree found
// by parent links in /proc) are printed, with the page's own counts of its
// camera frame path; at the end each process's allocated memory by quarter
// of the run, the slopes over the last two thirds, and the watchdog's
// verdict (watchdog.mjs): the run fails when the web process's peak stands
// more than 150 MiB above its median or its memory rises by more than 30 MiB
// over the last half, or when any process's memory rises over the last half
// more steeply than its limit (3 MiB an hour for the program's own and the
// network process, 5 for the web process).
//
// The goal is read on allocated memory (anonymous and shared memory, swapped
// included): PSS and USS also count the pages of the libraries the console
// maps, which every other program using the engine shares. When such a
// program ends, those pages become the console's alone and both jump (by
// about 90 MiB for another console: the engine's library 33 MiB, its script
// engine 11, the graphics compiler 13, ...), though the console itself has
// not changed; when one starts, both drop.
//
//   tests/support/with-controller-site tests/support/with-display \
//     node bench/soak/soak_bench.mjs build/src/kestrelvane-desktop-automation build/dev-secrets [minutes]
//
// (bench/soak/run [minutes] does the same; 45 minutes unless told.) The clock
// starts once the camera has been opened the first time and the dashboard
// shows its stream. The exit status is the watchdog's: 0 passed, 1 failed.
//
// The added load: BENCH_SOAK_LOAD busy loops (default: one per core), each a
// process of its own under `timeout`, so that none outlives its time even if
// this bench is killed; they run for BENCH_SOAK_LOAD_MINUTES (default: the
// whole run) from time 0. BENCH_SOAK_LOAD=0 leaves the machine as it is.
//
// To find what grows, the same run in other shapes (environment):
//   BENCH_SOAK_UNLOCK=0          the camera stays locked (no stream anywhere)
//   BENCH_SOAK_CAMERA_EVERY_S=0  the Camera screen is never opened again
//   BENCH_SOAK_CAMERA_OPEN_S     how long it stays open each time (default 10)
//   BENCH_SOAK_READINGS_PER_S    readings published per second (default 10; 0 for none)
//   BENCH_SOAK_SAMPLE_S          seconds between samples (default 15)
//   BENCH_SOAK_PAGE=1            with each sample, the page's own counts: object URLs
//                                made and not revoked, DOM nodes, cached queries and
//                                the size of their data, performance entries
//   BENCH_SOAK_SMAPS=1           a third in and at the end, the web process's memory by
//                                mapping, and which mappings grew; and with every
//                                sample every process by mapping and the controller's
//                                requests since the last sample, so that the largest
//                                steps between two samples are told apart at the end:
//                                the tree's three largest, and each process's largest
//                                step of allocated memory (which counts memory shared
//                                with the display server or another process of the
//                                tree, and USS does not)
//   BENCH_SOAK_SCREENSHOT=<png>  the window at the end
// The page is only touched to open screens and to read its counts; memory is
// read from /proc alone.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { SENSORS } from "../../tests/controller-sim/src/data.mjs";
import { cpuSeconds, loadAverage, mappingChangesText, mappingsByProcess, smapsByMapping, smapsGrowth, treeMemory, webProcess } from "../support/processes.mjs";
import {
  DASHBOARD_LIVE,
  CAMERA_LIVE,
  countPageFrames,
  openScreen,
  pageCounters,
  pairConsole,
  startProgram,
  startSite,
  unlockCamera,
} from "../support/console_site.mjs";
import { byQuarter, firstClimb, slope, treeVerdict, verdict } from "./watchdog.mjs";

const [consoleBinary, secretsDir, minutesText = "45"] = process.argv.slice(2);
if (!consoleBinary || !secretsDir) {
  console.error("usage: soak_bench.mjs <console automation binary> <dev secrets dir> [minutes]");
  process.exit(2);
}
const minutes = Number(minutesText);
const env = (name, fallback) => Number(process.env[name] ?? fallback);
const SAMPLE_S = env("BENCH_SOAK_SAMPLE_S", 15);
const LOAD = env("BENCH_SOAK_LOAD", availableParallelism());
const LOAD_MINUTES = env("BENCH_SOAK_LOAD_MINUTES", minutes);
const READINGS_PER_S = env("BENCH_SOAK_READINGS_PER_S", 10);
const CAMERA_EVERY_S = env("BENCH_SOAK_CAMERA_EVERY_S", 30);
const CAMERA_OPEN_S = env("BENCH_SOAK_CAMERA_OPEN_S", 10);
const UNLOCK = process.env.BENCH_SOAK_UNLOCK !== "0";
const PAGE_PROBE = process.env.BENCH_SOAK_PAGE === "1";
const SMAPS = process.env.BENCH_SOAK_SMAPS === "1";
const sleep = (ms) => new Promise((r) => setTimeout(r, Math.max(0, ms)));
const print = (line) => console.log(line);

// The page's own counts, for telling its growth apart from the engine's.
// The query cache is found through the page's React root (the client of the
// query provider); nothing of the page's code is changed.
const PAGE_PROBE_SCRIPT = `
  const base = window.__benchCounters ?? { created: NaN, revoked: NaN };
  const out = { urlsAlive: base.created - base.revoked, urlsMade: base.created, nodes: document.getElementsByTagName('*').length,
                visibility: document.visibilityState,
                entries: performance.getEntries().length, path: location.pathname, queries: null };
  const root = document.getElementById('root');
  const key = root && Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
  if (key) {
    const stack = [root[key]];
    let client = null;
    for (let n = 0; stack.length && !client && n < 200000; n++) {
      const fiber = stack.pop();
      if (!fiber) continue;
      const candidate = fiber.memoizedProps?.client;
      if (candidate && typeof candidate.getQueryCache === 'function') client = candidate;
      if (fiber.child) stack.push(fiber.child);
      if (fiber.sibling) stack.push(fiber.sibling);
    }
    if (client) {
      const all = client.getQueryCache().getAll();
      let bytes = 0;
      for (const query of all) {
        try { bytes += JSON.stringify(query.state.data ?? null)?.length ?? 0; } catch { bytes += 0; }
      }
      out.queries = { count: all.length, observed: all.filter((q) => q.getObserversCount() > 0).length, kB: Math.round(bytes / 1024),
                      mutations: client.getMutationCache().getAll().length };
    }
  }
  return out;`;

// The camera frame path's own counts (ui/client/frameCounters.ts), which the
// page offers under automation.
const FRAME_COUNTS_SCRIPT = "return typeof window.__kestrelvaneFrames === 'function' ? window.__kestrelvaneFrames() : null;";

/** The frame counts in short: what is alive or under way, and how far each stage is behind. */
function frameCountsText(f) {
  if (!f) return "frames: no counts";
  return (
    `frames: pictures ${f.picturesMade} made, ${f.picturesAlive ?? "?"} alive; decodes under way ${f.decodesBegun - f.decodesEnded}, given up ${f.decodesGivenUp}; ` +
    `bitmaps open ${f.bitmapsMade - f.bitmapsClosed}; ` +
    `behind: committed ${f.newestPublished - f.newestCommitted}, painted ${f.newestCommitted - f.newestPainted}; ` +
    `painted ${f.framesPainted}; subscriptions open ${f.subscriptionsOpened - f.subscriptionsClosed}`
  );
}

/**
 * The added load: `count` busy loops, each a process of its own that
 * `timeout` ends after `seconds` whatever becomes of this bench.
 */
function startLoad(count, seconds) {
  const loops = [];
  for (let i = 0; i < count && seconds > 0; i += 1) {
    loops.push(spawn("timeout", [String(Math.ceil(seconds)), process.execPath, "-e", "for (;;) {}"], { stdio: "ignore" }));
  }
  return () => loops.forEach((loop) => loop.kill("SIGKILL"));
}

const site = await startSite(secretsDir, { readingIntervalMs: 0 });
let program = null;
let readings = null;
let stopLoad = () => undefined;
let verdictPassed = false;
try {
  program = await startProgram(consoleBinary, { name: "soak" });
  const { session, programPid } = program;
  await pairConsole(session, site);
  if (UNLOCK) await unlockCamera(session);
  else await openScreen(session, "/camera");
  if (PAGE_PROBE) await countPageFrames(session);
  await openScreen(session, "/");
  if (UNLOCK) await session.waitFor(DASHBOARD_LIVE, 120_000);

  // Readings: one sensor after the other (those that report), so that the
  // rate is the one asked for.
  let published = 0;
  let sensor = 0;
  if (READINGS_PER_S > 0) {
    readings = setInterval(() => {
      for (let tries = 0; tries < SENSORS.length; tries += 1) {
        sensor = (sensor + 1) % SENSORS.length;
        const events = site.controller.realtime.updateReading(SENSORS[sensor].sensorId);
        published += events.length;
        if (events.length) break;
      }
    }, 1000 / READINGS_PER_S);
  }

  print(
    `Soak: the console on its dashboard for ${minutes} min; camera ${UNLOCK ? "unlocked (the live tank view streams)" : "locked"}; ` +
      `${READINGS_PER_S} readings/s; Camera screen ${CAMERA_EVERY_S > 0 ? `opened every ${CAMERA_EVERY_S} s for ${CAMERA_OPEN_S} s` : "not opened again"}.\n` +
      `Added load: ${LOAD} busy loop(s) for ${LOAD_MINUTES} min.\n` +
      `Every ${SAMPLE_S} s: PSS / USS / allocated in MiB of each process of the program's tree (smaps_rollup, tree by /proc parent links), ` +
      `and the page's counts of its camera frames. Time 0 = the dashboard after the first camera open. Load average at start ${loadAverage()}.`,
  );
  stopLoad = startLoad(LOAD, LOAD_MINUTES * 60);

  const samples = [];
  // With BENCH_SOAK_SMAPS=1: each process by mapping at the last sample, and
  // the largest steps of the tree's USS between two samples, with what grew.
  let lastMappings = null;
  let requestsSeen = site.controller.log.length;
  const steps = [];
  const largestByRole = new Map();
  const startedAt = Date.now();
  const endAt = startedAt + minutes * 60_000;
  // The web process by mapping where the slope's window starts (a third in), against the end.
  let smapsAtStart = null;
  let smapsBefore = null;
  const smapsTimer = SMAPS
    ? setTimeout(() => {
        smapsAtStart = webProcess(programPid);
        smapsBefore = smapsAtStart ? smapsByMapping(smapsAtStart) : null;
      }, (minutes * 60_000) / 3)
    : null;
  let cameraOpens = 0;

  // Samples keep their own clock: memory is read from /proc on a timer of its
  // own, so a screen change that a busy page takes long over delays nothing.
  const sample = async () => {
    const memory = treeMemory(programPid);
    const t = (Date.now() - startedAt) / 1000;
    const web = webProcess(programPid);
    const mappings = web ? mappingCount(web) : NaN;
    const frames = await session.execute(FRAME_COUNTS_SCRIPT).catch(() => null);
    samples.push({ t, pss: memory.pss, uss: memory.uss, allocated: memory.allocated, processes: memory.processes, frames });
    let requestsText = "";
    if (SMAPS) {
      const requests = site.controller.log.slice(requestsSeen);
      requestsSeen = site.controller.log.length;
      requestsText = ` | requests ${requestSummary(requests)}`;
      const mappings = mappingsByProcess(programPid);
      const previous = samples.at(-2);
      if (lastMappings && previous) {
        const changes = mappingChangesText(lastMappings, mappings, { minMiB: 0.5, most: 5 });
        steps.push({ from: previous.t, t, uss: memory.uss - previous.uss, requests: requestsText, changes });
        steps.sort((a, b) => b.uss - a.uss);
        steps.length = Math.min(steps.length, 3);
        for (const p of memory.processes) {
          const before = previous.processes.find((q) => q.pid === p.pid);
          if (!before) continue;
          const rise = p.allocated - before.allocated;
          if (rise <= (largestByRole.get(p.role)?.rise ?? 0)) continue;
          const text = mappingChangesText(lastMappings, mappings, { minMiB: 0.5, most: 5, roles: [p.role] });
          largestByRole.set(p.role, { from: previous.t, t, rise, changes: text });
        }
      }
      lastMappings = mappings;
    }
    const page = PAGE_PROBE ? await session.execute(PAGE_PROBE_SCRIPT).catch(() => null) : null;
    const parts = memory.processes.map((p) => `${p.role}(${p.pid}) ${p.pss.toFixed(1)}/${p.uss.toFixed(1)}/${p.allocated.toFixed(1)}`).join(" ");
    const pageText = page
      ? ` | page ${page.path} ${page.visibility} urls alive ${page.urlsAlive} made ${page.urlsMade}, nodes ${page.nodes}, entries ${page.entries}` +
        (page.queries ? `, queries ${page.queries.count} (${page.queries.observed} observed, ${page.queries.kB} kB data, ${page.queries.mutations} mutations)` : "")
      : "";
    print(
      `t ${t.toFixed(0).padStart(5)} s  PSS ${memory.pss.toFixed(1)}  USS ${memory.uss.toFixed(1)}  allocated ${memory.allocated.toFixed(1)} | ${parts}, web mappings ${mappings}${pageText} | ` +
        `CPU ${cpuSeconds(programPid).total.toFixed(0)} s, readings ${published}, camera opens ${cameraOpens}, frames sent ${site.controller.camera.stats.framesSent}, load ${loadAverage()} | ` +
        `${frameCountsText(frames)}${requestsText}`,
    );
  };
  let sampling = sample();
  const sampler = setInterval(() => {
    sampling = sampling.then(sample);
  }, SAMPLE_S * 1000);

  // The operator's visits to the Camera screen.
  try {
    for (let next = startedAt + CAMERA_EVERY_S * 1000; CAMERA_EVERY_S > 0 && next < endAt; next += CAMERA_EVERY_S * 1000) {
      await sleep(next - Date.now());
      await openScreen(session, "/camera");
      if (UNLOCK) await session.waitFor(CAMERA_LIVE, 60_000).catch(() => print("(the Camera screen showed no picture within 60 s)"));
      cameraOpens += 1;
      await sleep(Math.min(CAMERA_OPEN_S * 1000, endAt - Date.now()));
      await openScreen(session, "/");
    }
    await sleep(endAt - Date.now());
  } finally {
    clearInterval(sampler);
    clearTimeout(smapsTimer);
  }
  await sampling;
  if (process.env.BENCH_SOAK_SCREENSHOT) {
    writeFileSync(process.env.BENCH_SOAK_SCREENSHOT, await session.screenshot());
    print(`(the window at the end: ${process.env.BENCH_SOAK_SCREENSHOT})`);
  }
  if (readings) clearInterval(readings);
  stopLoad();

  // ---- the figures ----
  const from = (minutes * 60) / 3;
  const tail = samples.filter((s) => s.t >= from);
  const perMinute = (pick) => slope(tail.map((s) => ({ t: s.t / 60, value: pick(s) })));
  const peak = (pick) => samples.reduce((best, s) => (pick(s) > pick(best) ? s : best), samples[0]);
  const roles = [...new Set(samples.flatMap((s) => s.processes.map((p) => p.role)))];
  const sumRole = (s, name, key) => s.processes.filter((p) => p.role === name).reduce((sum, p) => sum + p[key], 0);
  print(`\nwhole tree over ${minutes} min (${samples.length} samples; load average now ${loadAverage()}):`);
  print(`  allocated slope over the last two thirds (from ${from.toFixed(0)} s): ${perMinute((s) => s.allocated).toFixed(2)} MiB/min`);
  print(`  PSS slope over the last two thirds: ${perMinute((s) => s.pss).toFixed(2)} MiB/min`);
  print(`  USS slope over the last two thirds: ${perMinute((s) => s.uss).toFixed(2)} MiB/min`);
  // The engine frees a page's garbage only when its collector runs, so the
  // samples saw-tooth; the lowest sample of each window is what stays live.
  const WINDOW_S = 120;
  const lows = (pick) => {
    const byWindow = new Map();
    for (const s of tail) {
      const w = Math.floor(s.t / WINDOW_S);
      if (!byWindow.has(w) || pick(s) < pick(byWindow.get(w))) byWindow.set(w, s);
    }
    return [...byWindow.values()].map((s) => ({ t: s.t / 60, value: pick(s) }));
  };
  const lowsAllocated = slope(lows((s) => s.allocated));
  const lowsPss = slope(lows((s) => s.pss));
  const lowsUss = slope(lows((s) => s.uss));
  print(
    `  slope of the lowest sample per ${WINDOW_S} s window (what stays live under the collector's saw-tooth): ` +
      `allocated ${lowsAllocated.toFixed(2)}, PSS ${lowsPss.toFixed(2)}, USS ${lowsUss.toFixed(2)} MiB/min ` +
      `(lows of allocated ${lows((s) => s.allocated).map((p) => p.value.toFixed(0)).join(" ")})`,
  );
  const peakPss = peak((s) => s.pss);
  const peakUss = peak((s) => s.uss);
  const peakAllocated = peak((s) => s.allocated);
  print(`  allocated first ${samples[0].allocated.toFixed(1)}, peak ${peakAllocated.allocated.toFixed(1)} MiB at ${peakAllocated.t.toFixed(0)} s, last ${samples.at(-1).allocated.toFixed(1)}`);
  print(`  PSS first ${samples[0].pss.toFixed(1)}, peak ${peakPss.pss.toFixed(1)} MiB at ${peakPss.t.toFixed(0)} s, last ${samples.at(-1).pss.toFixed(1)}`);
  print(`  USS first ${samples[0].uss.toFixed(1)}, peak ${peakUss.uss.toFixed(1)} MiB at ${peakUss.t.toFixed(0)} s, last ${samples.at(-1).uss.toFixed(1)}`);
  print("per process (slope over the last two thirds, MiB/min; first -> last allocated, PSS):");
  for (const name of roles) {
    print(
      `  ${name.padEnd(10)} allocated ${perMinute((s) => sumRole(s, name, "allocated")).toFixed(2)}, PSS ${perMinute((s) => sumRole(s, name, "pss")).toFixed(2)}, ` +
        `USS ${perMinute((s) => sumRole(s, name, "uss")).toFixed(2)}; ` +
        `${sumRole(samples[0], name, "allocated").toFixed(1)} -> ${sumRole(samples.at(-1), name, "allocated").toFixed(1)}, ` +
        `${sumRole(samples[0], name, "pss").toFixed(1)} -> ${sumRole(samples.at(-1), name, "pss").toFixed(1)}`,
    );
  }
  if (smapsBefore) {
    const at = webProcess(programPid);
    if (at !== smapsAtStart) print(`(the web process changed: ${smapsAtStart} -> ${at})`);
    const growth = smapsGrowth(smapsBefore, smapsByMapping(at));
    print("web process by mapping, a third in -> end (MiB; mappings that grew or shrank most):");
    for (const g of [...growth.slice(0, 10), ...growth.slice(-3)]) {
      print(`  ${g.name.padEnd(40)} PSS ${g.pss >= 0 ? "+" : ""}${g.pss.toFixed(1)} (now ${g.end.toFixed(1)}), private ${g.priv >= 0 ? "+" : ""}${g.priv.toFixed(1)}, mappings ${g.count >= 0 ? "+" : ""}${g.count}`);
    }
  }
  for (const step of steps) {
    print(`largest steps: USS ${step.uss >= 0 ? "+" : ""}${step.uss.toFixed(1)} MiB from ${step.from.toFixed(0)} to ${step.t.toFixed(0)} s${step.requests}; by process and mapping (MiB):`);
    print(step.changes);
  }
  for (const [name, step] of largestByRole) {
    print(`largest step of the ${name} process's allocated memory: +${step.rise.toFixed(1)} MiB from ${step.from.toFixed(0)} to ${step.t.toFixed(0)} s; by mapping (MiB):`);
    print(step.changes);
  }
  print("allocated memory by quarter of the run (MiB, low / median / high):");
  for (const name of roles) {
    const quarters = byQuarter(samples.map((s) => ({ t: s.t, value: sumRole(s, name, "allocated") })));
    print(`  ${name.padEnd(10)} ${quarters.map((q, i) => `Q${i + 1} ${q.low.toFixed(0)} / ${q.median.toFixed(0)} / ${q.high.toFixed(0)}`).join("   ")}`);
  }
  const web = samples.map((s) => ({ t: s.t, value: sumRole(s, "web", "allocated"), frames: s.frames }));
  const judged = verdict(web);
  const tree = treeVerdict(Object.fromEntries(roles.map((name) => [name, samples.map((s) => ({ t: s.t, value: sumRole(s, name, "allocated") }))])));
  verdictPassed = tree.passed;
  print("allocated memory's slope over the last half (least squares, MiB/h; the watchdog's limit):");
  for (const [name, { perHour, limit }] of Object.entries(tree.slopes)) {
    print(`  ${name.padEnd(10)} ${perHour >= 0 ? "+" : ""}${perHour.toFixed(1)} (limit ${limit})`);
  }
  const climb = firstClimb(web);
  print(
    `web process: median ${judged.median.toFixed(1)} MiB, peak ${judged.peak.value.toFixed(1)} at ${judged.peak.t.toFixed(0)} s ` +
      `(${judged.peakAboveMedian.toFixed(1)} above the median), rise over the last half ${judged.lastHalfRise.toFixed(1)} MiB`,
  );
  if (climb) {
    print(`  first climb at ${climb.t.toFixed(0)} s: ${climb.value.toFixed(1)} MiB, ${(climb.value - climb.before).toFixed(1)} above the median before it; ${frameCountsText(climb.frames)}`);
    print(`  at the peak: ${frameCountsText(judged.peak.frames)}`);
  }
  print(`watchdog: ${tree.passed ? "passed" : `FAILED: ${tree.failures.join("; ")}`}`);
  print(
    `soak summary: ${minutes} min, whole-tree allocated memory's slope over the last two thirds ${perMinute((s) => s.allocated).toFixed(2)} MiB/min ` +
      `(PSS ${perMinute((s) => s.pss).toFixed(2)}, USS ${perMinute((s) => s.uss).toFixed(2)}; of the lows per ${WINDOW_S} s, allocated ${lowsAllocated.toFixed(2)}, ` +
      `PSS ${lowsPss.toFixed(2)}, USS ${lowsUss.toFixed(2)}), peak allocated ${peakAllocated.allocated.toFixed(1)} MiB, ` +
      `peak PSS ${peakPss.pss.toFixed(1)} MiB, peak USS ${peakUss.uss.toFixed(1)} MiB; web process peak ${judged.peakAboveMedian.toFixed(1)} above its median, ` +
      `last half ${judged.lastHalfRise >= 0 ? "+" : ""}${judged.lastHalfRise.toFixed(1)} MiB; ` +
      `last half's slope by process ${Object.entries(tree.slopes).map(([name, { perHour }]) => `${name} ${perHour >= 0 ? "+" : ""}${perHour.toFixed(1)}`).join(", ")} MiB/h; ` +
      `watchdog ${tree.passed ? "passed" : "FAILED"}`,
  );
} finally {
  if (readings) clearInterval(readings);
  stopLoad();
  if (program) {
    await program.session.close().catch(() => undefined);
    program.remove();
  }
  await site.close();
}
process.exitCode = verdictPassed ? 0 : 1;

function mappingCount(pid) {
  try {
    return readFileSync(`/proc/${pid}/maps`, "utf8").split("\n").length - 1;
  } catch {
    return NaN;
  }
}

/** The controller's requests, counted by route ("GET /api/v1/… 12, …"), most first. */
function requestSummary(requests) {
  const counts = new Map();
  for (const entry of requests) {
    const key = `${entry.route ?? `${entry.method} ${entry.path}`} ${entry.status || ""}`.trim();
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1]).map(([key, n]) => `${key} ${n}`).join(", ") || "none";
}

