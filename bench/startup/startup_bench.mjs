// Start-up, CPU and memory of the console beside the floor of this stack (a
// minimal WebKitGTK program that shows one static page and paints the way the
// console does), measured the same way for both, in interleaved runs:
//
//   tests/support/with-controller-site tests/support/with-display \
//     node bench/startup/startup_bench.mjs <console automation binary> <minimal binary> [pairs]
//
// It must run at a controller site of its own (tests/support/with-controller-site):
// the console probes the controller's built-in addresses while it starts.
//
// Three programs take part, each with a home of its own kept for the whole
// bench (so that caches are warm after the warm-up, as on a desktop):
//   console  the console as shipped (startup animation in full motion);
//   still    the console with the motion preference "reduced" stored, so the
//            overlay shows its still logo: console minus still is what the
//            startup animation itself costs;
//   minimal  the minimal program (the floor).
// After one warm-up run of each, the rounds run console, still, minimal,
// console, still, minimal, ..., and every run is printed as it ends. The top
// of the output shows how each program paints (its web process's painting
// environment and its web view's size); the bench stops when the floor does
// not paint as the console does.
//
// Each run:
//   - the WebDriver server is started and ready before the clock starts; the
//     clock starts at the program's own process start (its start time in
//     /proc/<pid>/stat, the program being the server's child);
//   - first content on screen: the first moment the window's web view area
//     on the display holds anything but one plain colour, as an operator sees
//     it (kestrelvane_screen_watch: the X server reports each change of the
//     window's pixels, which are then read back); beside it the page's own
//     first-contentful-paint (performance.timeOrigin + entry.startTime),
//     which the page records before the frame reaches the screen; for the
//     console also the first frame that shows the pairing screen (its mark
//     "kv-pairing-shown");
//   - CPU is read per process of the program's tree (found through parent
//     links in /proc, never by command line) when the process has run for
//     exactly the window (10 s), and over the idle period below:
//     user + system time, including that of children that ended and were
//     reaped inside the tree. On a busy machine the first window counts only
//     what the programs got to run: compare rounds, and look at the second
//     window for work left over;
//   - memory is the proportional set size (PSS, smaps_rollup) summed over the
//     same tree after an idle period (10 s) in which nothing talks to the
//     page; it starts once the window is over and the page has settled
//     (painted, startup overlay gone: asked twice a second from then on, so
//     that a busy machine does not measure a page still starting);
//   - only then is the page asked for its timings, and the session closed;
//     the program must then end with its whole tree (a survivor is reported
//     and ended, and the run counts as failed).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { freePort } from "../../tests/host/webdriver.mjs";
import { VIEW_SCRIPT, paintingDifferences, paintingEnvironment, paintingHeader } from "../support/painting.mjs";
import { childOf, cpuSeconds, isAlive, loadAverage, startedAtMs, tree, treeMemory } from "../support/processes.mjs";

const [consoleBinary, minimalBinary, pairsText = "5"] = process.argv.slice(2);
if (!consoleBinary || !minimalBinary) {
  console.error("usage: node bench/startup/startup_bench.mjs <console automation binary> <minimal binary> [pairs]");
  process.exit(2);
}
if (process.env.KV_CONTROLLER_SITE !== "1") {
  console.error("run it at a controller site: tests/support/with-controller-site tests/support/with-display node ...");
  process.exit(2);
}
// Built beside the floor program.
const screenWatch = process.env.KV_SCREEN_WATCH ?? join(dirname(minimalBinary), "kestrelvane_screen_watch");
const pairs = Number(pairsText);
const CPU_WINDOW_S = Number(process.env.KV_BENCH_CPU_WINDOW_S ?? 10);
const IDLE_S = Number(process.env.KV_BENCH_IDLE_S ?? 10);
const SETTLE_LIMIT_S = 60;
const SCREEN_LIMIT_S = 60;
const PAGE_MOTION_KEY = "kestrelvane.startup.motion";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

// ---- the display -------------------------------------------------------

/**
 * Watches the program's window from its start; `result` settles with
 * {mapped, plain: [{at, colour}], content: {at, colour} | null}.
 */
function watchScreen(pid, skipRows) {
  const watcher = spawn(screenWatch, [String(pid), String(skipRows), String(SCREEN_LIMIT_S)], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  watcher.stdout.on("data", (d) => (out += d));
  watcher.stderr.on("data", (d) => (err += d));
  const result = new Promise((resolve, reject) => {
    watcher.once("error", reject);
    watcher.once("exit", (code) => {
      if (code !== 0) return reject(new Error(`the screen watch failed (${code}): ${err}`));
      const seen = { mapped: null, plain: [], content: null };
      for (const line of out.split("\n")) {
        const [kind, at, a, b] = line.split(" ");
        if (kind === "mapped") seen.mapped = { at: Number(at), width: Number(a), height: Number(b) };
        // "at" is when it was on screen at the latest; "from" the earliest it may have come.
        if (kind === "plain") seen.plain.push({ at: Number(at), colour: a, from: Number(b) });
        if (kind === "content") seen.content = { at: Number(at), colour: a, from: Number(b) };
      }
      resolve(seen);
    });
  });
  return { result, stop: () => watcher.exitCode === null && watcher.kill() };
}

// ---- WebDriver -----------------------------------------------------------

async function call(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(120_000),
    headers: body ? { "content-type": "application/json" } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  });
  const answer = await response.json();
  if (answer.value?.error) throw new Error(`${answer.value.error}: ${answer.value.message}`);
  return answer.value;
}

async function startDriver(env) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  driver.stderr.on("data", (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch {
      // not listening yet
    }
    if (i > 400) throw new Error(`WebKitWebDriver did not start\n${log}`);
    await sleep(25);
  }
  return { driver, base, log: () => log };
}

// ---- one run -------------------------------------------------------------

const SETTLED = `
  return performance.getEntriesByName("first-contentful-paint").length > 0 && !document.querySelector(".kv-startup");`;

const PAGE_TIMINGS = `
  const paint = (name) => performance.getEntriesByName(name).find((e) => e.entryType === "paint");
  const mark = (name) => performance.getEntriesByName(name).find((e) => e.entryType === "mark");
  const at = (entry) => (entry ? performance.timeOrigin + entry.startTime : null);
  return {
    timeOrigin: performance.timeOrigin,
    firstPaint: at(paint("first-paint")),
    firstContentfulPaint: at(paint("first-contentful-paint")),
    pairingShown: at(mark("kv-pairing-shown")),
    overlayGone: !document.querySelector(".kv-startup"),
    presentation: document.querySelector(".kv-startup")?.dataset.startupPresentation ?? null,
  };`;

async function measure(program) {
  const { driver, base, log } = await startDriver(program.env);
  let rootPid = null;
  let watch = null;
  try {
    const created = call(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program.binary, args: ["--automation"] } } },
    });
    created.catch(() => {});
    // The program is the server's child; find it at once, through /proc.
    for (let i = 0; rootPid === null; i++) {
      rootPid = childOf(driver.pid, "WebKitWebDriver");
      if (rootPid === null) {
        if (i > 2000) throw new Error("the program did not start");
        await sleep(2);
      }
    }
    watch = watchScreen(rootPid, program.skipRows ?? 0);
    const startedAt = startedAtMs(rootPid);
    const sessionId = (await created).sessionId;

    await sleep(startedAt + CPU_WINDOW_S * 1000 - Date.now());
    const { byRole: cpu, total: cpuTotal } = cpuSeconds(rootPid);

    // Idle means the page has painted and any startup overlay is gone; on a
    // busy machine that may take longer than the window. Asked twice a
    // second from here on only (the timings themselves are the page's own).
    const settledBy = Date.now() + SETTLE_LIMIT_S * 1000;
    let settled = false;
    while (!settled && Date.now() < settledBy) {
      settled = await call(base, "POST", `/session/${sessionId}/execute/sync`, { script: SETTLED, args: [] });
      if (!settled) await sleep(500);
    }
    const idleFrom = cpuSeconds(rootPid).total;
    await sleep(IDLE_S * 1000);
    const idleCpuS = cpuSeconds(rootPid).total - idleFrom;
    const memory = treeMemory(rootPid);
    const pss = {};
    for (const p of memory.processes) pss[p.role] = (pss[p.role] ?? 0) + p.pss;

    const page = await call(base, "POST", `/session/${sessionId}/execute/sync`, { script: PAGE_TIMINGS, args: [] });
    const view = await call(base, "POST", `/session/${sessionId}/execute/sync`, { script: VIEW_SCRIPT, args: [] });
    const environment = paintingEnvironment(rootPid);
    if (program.prepare) await call(base, "POST", `/session/${sessionId}/execute/sync`, { script: program.prepare, args: [] });
    watch.stop();
    const screen = await watch.result;
    const members = tree(rootPid).map((p) => p.pid);
    await call(base, "DELETE", `/session/${sessionId}`);

    // The program must end with its session, and its helpers with it.
    let stale = [];
    for (let i = 0; i < 200; i++) {
      stale = members.filter(isAlive);
      if (!stale.length) break;
      await sleep(50);
    }
    for (const pid of stale) process.kill(pid, "SIGKILL");

    const since = (t) => (t === null || t === undefined ? NaN : t - startedAt);
    return {
      screenMs: since(screen.content?.at),
      screenSlackMs: screen.content ? screen.content.at - screen.content.from : NaN,
      mappedMs: since(screen.mapped?.at),
      plain: screen.plain.map((p) => `${p.colour}@${Math.round(since(p.at))}`),
      clientHeight: screen.mapped?.height ?? null,
      fcpMs: since(page.firstContentfulPaint),
      pairingMs: since(page.pairingShown),
      cpuS: cpuTotal,
      idleCpuS,
      cpu,
      pssMiB: memory.pss,
      ussMiB: memory.uss,
      pss,
      view,
      environment,
      presentation: page.presentation,
      overlayGone: page.overlayGone,
      stale,
    };
  } catch (error) {
    throw new Error(`${error.message}\n${log()}`);
  } finally {
    watch?.stop();
    const exited = new Promise((resolve) => driver.once("exit", resolve));
    if (driver.exitCode === null && driver.signalCode === null) {
      driver.kill();
      await exited;
    }
  }
}

// ---- the bench -----------------------------------------------------------

function home(name) {
  const dir = mkdtempSync(join(tmpdir(), `kv-startup-bench-${name}-`));
  mkdirSync(join(dir, "cache"), { recursive: true });
  return {
    dir,
    env: {
      ...process.env,
      HOME: dir,
      XDG_DATA_HOME: join(dir, "data"),
      XDG_CACHE_HOME: join(dir, "cache"),
      XDG_CONFIG_HOME: join(dir, "config"),
    },
  };
}

const programs = [
  { name: "console", binary: consoleBinary, ...home("console") },
  {
    name: "still",
    binary: consoleBinary,
    ...home("still"),
    // Stored during the warm-up, read by every later start.
    prepare: `localStorage.setItem(${JSON.stringify(PAGE_MOTION_KEY)}, "reduced"); return true;`,
  },
  { name: "minimal", binary: minimalBinary, ...home("minimal") },
];

const fmt = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : "-");
const describe = (r) =>
  `on screen ${fmt(r.screenMs)} ms (-${fmt(r.screenSlackMs)}; window ${fmt(r.mappedMs)}, plain ${r.plain.join(" ") || "-"}), FCP ${fmt(r.fcpMs)} ms` +
  (Number.isFinite(r.pairingMs) ? `, pairing ${fmt(r.pairingMs)} ms` : "") +
  `, CPU ${fmt(r.cpuS, 2)} s (${Object.entries(r.cpu).map(([k, v]) => `${k} ${fmt(v, 2)}`).join(", ")})` +
  ` + ${fmt(r.idleCpuS, 2)} s idle` +
  `, PSS ${fmt(r.pssMiB, 1)} MiB (${Object.entries(r.pss).map(([k, v]) => `${k} ${fmt(v, 1)}`).join(", ")})` +
  `, USS ${fmt(r.ussMiB, 1)} MiB` +
  (r.presentation ? `, overlay ${r.presentation}${r.overlayGone ? " (gone)" : " (still up)"}` : "") +
  `, load ${loadAverage()}` +
  (r.stale.length ? `, STALE after its session: ${r.stale.join(" ")}` : "");

console.log(
  `Start-up bench: console vs minimal WebKitGTK page (the floor); ${pairs} interleaved rounds after a warm-up.\n` +
    `Clock from each program's process start (/proc starttime), not from the WebDriver server's launch.\n` +
    `on screen = first moment the web view's area on the display holds more than one plain colour (X damage, pixels read back;\n` +
    `  "-n" = it may have come up to n ms earlier: the read that saw it followed the X server's report of a change by that much);\n` +
    `FCP = the page's first-contentful-paint (timeOrigin + entry); pairing = first frame showing the pairing screen.\n` +
    `CPU = user+system s of the whole process tree in its first ${CPU_WINDOW_S} s, and over ${IDLE_S} s idle;\n` +
    `PSS = summed over the tree (/proc parent links) after those ${IDLE_S} s idle, the page untouched; idle starts\n` +
    `once the first window is over and the page has painted with no startup overlay left.\n` +
    `"still" = the console with reduced motion stored: console - still = the startup animation's own cost.`,
);

const results = Object.fromEntries(programs.map((p) => [p.name, []]));
let failed = false;
try {
  for (const program of programs) {
    const r = await measure(program);
    console.log(`warm-up ${program.name.padEnd(7)} ${describe(r)}`);
    if (r.stale.length) failed = true;
    delete program.prepare;
    program.environment = r.environment;
    program.view = r.view;
    // The web view fills the window below its title bar: only that area counts on screen.
    if (r.clientHeight && r.view?.height) program.skipRows = Math.max(0, r.clientHeight - Math.round(r.view.height * r.view.ratio));
  }
  const [consoleProgram, , minimal] = programs;
  console.log(paintingHeader(programs));
  console.log(`  title bar rows left out on screen: ${programs.map((p) => `${p.name} ${p.skipRows ?? "-"}`).join(", ")}`);
  const differences = paintingDifferences(consoleProgram.environment, minimal.environment, consoleProgram.view, minimal.view);
  if (differences) {
    console.log(`UNFAIR: the floor does not paint as the console does (${differences}); no figures taken.`);
    process.exit(1);
  }
  for (let round = 1; round <= pairs; round++) {
    for (const program of programs) {
      const r = await measure(program);
      results[program.name].push(r);
      if (r.stale.length) failed = true;
      console.log(`round ${round} ${program.name.padEnd(7)} ${describe(r)}`);
    }
  }
} finally {
  for (const p of programs) if (existsSync(p.dir)) rmSync(p.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

const stats = (values) => {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!v.length) return null;
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { min: v[0], median, max: v[v.length - 1] };
};
const spread = (values, digits = 2) => {
  const s = stats(values);
  return s ? `min ${s.min.toFixed(digits)}  median ${s.median.toFixed(digits)}  max ${s.max.toFixed(digits)}` : "-";
};
const ratio = (a, b, key) => results[a].map((r, i) => r[key] / results[b][i][key]);
const diff = (a, b, key) => results[a].map((r, i) => r[key] - results[b][i][key]);
const line = (label, values, goal = "") => console.log(`  ${label.padEnd(48)} ${spread(values)}${goal}`);

console.log(`\nper round (n = ${pairs}), console / minimal unless named (load average now ${loadAverage()}):`);
line("first content on screen from process start", ratio("console", "minimal", "screenMs"), "   (goal <= 1.2)");
line("first content on screen, still / minimal", ratio("still", "minimal", "screenMs"));
line("FCP (page paint timing) from process start", ratio("console", "minimal", "fcpMs"));
line("FCP (page paint timing), still / minimal", ratio("still", "minimal", "fcpMs"));
line("pairing frame / minimal first content on screen", results.console.map((r, i) => r.pairingMs / results.minimal[i].screenMs));
line(`CPU first ${CPU_WINDOW_S} s`, ratio("console", "minimal", "cpuS"));
line(`CPU first ${CPU_WINDOW_S} s, still / minimal`, ratio("still", "minimal", "cpuS"));
line("animation's own CPU-s (console - still)", diff("console", "still", "cpuS"), "   (goal <= 3)");
line(`CPU-s over the ${IDLE_S} s idle, console - minimal`, diff("console", "minimal", "idleCpuS"));
line("PSS after idle", ratio("console", "minimal", "pssMiB"), "   (goal <= 1.15)");
line("PSS after idle, still / minimal", ratio("still", "minimal", "pssMiB"));
line("USS (private) after idle", ratio("console", "minimal", "ussMiB"));
console.log("absolute medians (ms from process start; page paint timing to screen = on screen - FCP):");
for (const p of programs) {
  const m = (key) => stats(results[p.name].map((r) => r[key]))?.median;
  const lag = stats(results[p.name].map((r) => r.screenMs - r.fcpMs))?.median;
  console.log(
    `  ${p.name.padEnd(8)} on screen ${fmt(m("screenMs"))} ms, FCP ${fmt(m("fcpMs"))} ms (screen - FCP ${fmt(lag)} ms), ` +
      `CPU ${fmt(m("cpuS"), 2)} s, PSS ${fmt(m("pssMiB"), 1)} MiB, USS ${fmt(m("ussMiB"), 1)} MiB`,
  );
}
if (failed) {
  console.log("FAILED: a program outlived its session (see STALE above)");
  process.exit(1);
}
