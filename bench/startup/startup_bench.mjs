// Start-up, CPU and memory of the console beside the floor of this stack (a
// minimal WebKitGTK program that shows one static page), measured the same
// way for both, in interleaved runs:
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
//   minimal  the minimal program.
// After one warm-up run of each, the rounds run console, still, minimal,
// console, still, minimal, ..., and every run is printed as it ends.
//
// Each run:
//   - the WebDriver server is started and ready before the clock starts; the
//     clock starts at the program's own process start (its start time in
//     /proc/<pid>/stat, the program being the server's child);
//   - first-contentful-paint is the page's own paint timing entry on the
//     page's clock (performance.timeOrigin + entry.startTime); for the
//     console also the first frame that shows the pairing screen (its mark
//     "kv-pairing-shown") and the moment the startup overlay was gone;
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
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort } from "../../tests/host/webdriver.mjs";

const [consoleBinary, minimalBinary, pairsText = "5"] = process.argv.slice(2);
if (!consoleBinary || !minimalBinary) {
  console.error("usage: node bench/startup/startup_bench.mjs <console automation binary> <minimal binary> [pairs]");
  process.exit(2);
}
if (process.env.KV_CONTROLLER_SITE !== "1") {
  console.error("run it at a controller site: tests/support/with-controller-site tests/support/with-display node ...");
  process.exit(2);
}
const pairs = Number(pairsText);
const CPU_WINDOW_S = Number(process.env.KV_BENCH_CPU_WINDOW_S ?? 10);
const IDLE_S = Number(process.env.KV_BENCH_IDLE_S ?? 10);
const SETTLE_LIMIT_S = 60;
const TICKS_PER_S = 100; // getconf CLK_TCK on Linux
const PAGE_MOTION_KEY = "kestrelvane.startup.motion";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

// ---- /proc ---------------------------------------------------------------

function statFields(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const close = text.lastIndexOf(")");
  // fields[0] is field 3 (state) of proc(5)
  return { comm: text.slice(text.indexOf("(") + 1, close), fields: text.slice(close + 2).split(" ") };
}

function processTable() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { comm, fields } = statFields(entry);
      table.set(Number(entry), {
        comm,
        ppid: Number(fields[1]),
        cpuTicks: Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]),
        startTicks: Number(fields[19]),
      });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

function tree(rootPid, table = processTable()) {
  const members = [];
  const pending = [rootPid];
  while (pending.length) {
    const pid = pending.pop();
    if (!table.has(pid)) continue;
    members.push({ pid, ...table.get(pid) });
    for (const [child, p] of table) if (p.ppid === pid) pending.push(child);
  }
  return members;
}

// PSS shares each library page among all processes mapping it, so it also
// moves with whatever else runs on the machine (other engine instances);
// the private part (USS) does not, and is shown beside it.
function memoryKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { pss: field("Pss"), uss: field("Private_Clean") + field("Private_Dirty") };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

// The wall-clock time of a process start: ticks since boot, placed on the
// wall clock through /proc/uptime (both count from boot; 10 ms resolution).
function bootEpochMs() {
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - uptime * 1000;
}

function isAlive(pid) {
  try {
    const { fields } = statFields(pid);
    return fields[0] !== "Z" && fields[0] !== "X";
  } catch {
    return false;
  }
}

// Short names for the engine's processes.
const ROLE = [
  [/WebKitWebProces/, "web"],
  [/WebKitNetworkPr/, "network"],
  [/gst-plugin-scan/, "gst-scanner"],
];
const role = (p, rootPid) => (p.pid === rootPid ? "ui" : (ROLE.find(([re]) => re.test(p.comm))?.[1] ?? p.comm));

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
  try {
    const created = call(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program.binary, args: ["--automation"] } } },
    });
    created.catch(() => {});
    // The program is the server's child; find it at once, through /proc.
    for (let i = 0; rootPid === null; i++) {
      for (const [pid, p] of processTable()) if (p.ppid === driver.pid && p.comm !== "WebKitWebDriver") rootPid = pid;
      if (rootPid === null) {
        if (i > 2000) throw new Error("the program did not start");
        await sleep(2);
      }
    }
    const startedAt = bootEpochMs() + (statFields(rootPid).fields[19] / TICKS_PER_S) * 1000;
    const sessionId = (await created).sessionId;

    const cpuSeconds = () => {
      const byRole = {};
      let total = 0;
      for (const p of tree(rootPid)) {
        const seconds = p.cpuTicks / TICKS_PER_S;
        const name = role(p, rootPid);
        byRole[name] = (byRole[name] ?? 0) + seconds;
        total += seconds;
      }
      return { byRole, total };
    };
    await sleep(startedAt + CPU_WINDOW_S * 1000 - Date.now());
    const { byRole: cpu, total: cpuTotal } = cpuSeconds();

    // Idle means the page has painted and any startup overlay is gone; on a
    // busy machine that may take longer than the window. Asked twice a
    // second from here on only (the timings themselves are the page's own).
    const settledBy = Date.now() + SETTLE_LIMIT_S * 1000;
    let settled = false;
    while (!settled && Date.now() < settledBy) {
      settled = await call(base, "POST", `/session/${sessionId}/execute/sync`, { script: SETTLED, args: [] });
      if (!settled) await sleep(500);
    }
    const idleFrom = cpuSeconds().total;
    await sleep(IDLE_S * 1000);
    const idleCpuS = cpuSeconds().total - idleFrom;
    const pss = {};
    let pssTotal = 0;
    let ussTotal = 0;
    for (const p of tree(rootPid)) {
      const memory = memoryKiB(p.pid);
      const name = role(p, rootPid);
      pss[name] = (pss[name] ?? 0) + memory.pss / 1024;
      pssTotal += memory.pss / 1024;
      ussTotal += memory.uss / 1024;
    }

    const page = await call(base, "POST", `/session/${sessionId}/execute/sync`, { script: PAGE_TIMINGS, args: [] });
    if (program.prepare) await call(base, "POST", `/session/${sessionId}/execute/sync`, { script: program.prepare, args: [] });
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

    const since = (t) => (t === null ? NaN : t - startedAt);
    return {
      fcpMs: since(page.firstContentfulPaint),
      pairingMs: since(page.pairingShown),
      cpuS: cpuTotal,
      idleCpuS,
      cpu,
      pssMiB: pssTotal,
      ussMiB: ussTotal,
      pss,
      presentation: page.presentation,
      overlayGone: page.overlayGone,
      stale,
    };
  } catch (error) {
    throw new Error(`${error.message}\n${log()}`);
  } finally {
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
  `FCP ${fmt(r.fcpMs)} ms` +
  (Number.isFinite(r.pairingMs) ? `, pairing ${fmt(r.pairingMs)} ms` : "") +
  `, CPU ${fmt(r.cpuS, 2)} s (${Object.entries(r.cpu).map(([k, v]) => `${k} ${fmt(v, 2)}`).join(", ")})` +
  ` + ${fmt(r.idleCpuS, 2)} s idle` +
  `, PSS ${fmt(r.pssMiB, 1)} MiB (${Object.entries(r.pss).map(([k, v]) => `${k} ${fmt(v, 1)}`).join(", ")})` +
  `, USS ${fmt(r.ussMiB, 1)} MiB` +
  (r.presentation ? `, overlay ${r.presentation}${r.overlayGone ? " (gone)" : " (still up)"}` : "") +
  (r.stale.length ? `, STALE after its session: ${r.stale.join(" ")}` : "");

console.log(
  `Start-up bench: console vs minimal WebKitGTK page; ${pairs} interleaved rounds after a warm-up.\n` +
    `Clock from each program's process start (/proc starttime), not from the WebDriver server's launch.\n` +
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
const line = (label, values, goal = "") => console.log(`  ${label.padEnd(44)} ${spread(values)}${goal}`);

console.log(`\nper round (n = ${pairs}), console / minimal unless named:`);
line("FCP from process start", ratio("console", "minimal", "fcpMs"), "   (goal <= 1.15)");
line("FCP from process start, still / minimal", ratio("still", "minimal", "fcpMs"));
line("pairing frame / minimal FCP", results.console.map((r, i) => r.pairingMs / results.minimal[i].fcpMs));
line(`CPU first ${CPU_WINDOW_S} s`, ratio("console", "minimal", "cpuS"));
line(`CPU first ${CPU_WINDOW_S} s, still / minimal`, ratio("still", "minimal", "cpuS"), "   (goal <= 2)");
line("animation's own CPU-s (console - still)", diff("console", "still", "cpuS"));
line(`CPU-s over the ${IDLE_S} s idle, console - minimal`, diff("console", "minimal", "idleCpuS"));
line(`CPU first ${CPU_WINDOW_S} s, console / (2 x minimal + animation)`,
  results.console.map((r, i) => r.cpuS / (2 * results.minimal[i].cpuS + r.cpuS - results.still[i].cpuS)), "   (goal <= 1)");
line("PSS after idle", ratio("console", "minimal", "pssMiB"), "   (goal <= 1.2)");
line("PSS after idle, still / minimal", ratio("still", "minimal", "pssMiB"));
line("USS (private) after idle", ratio("console", "minimal", "ussMiB"));
console.log("absolute medians:");
for (const p of programs) {
  const m = (key) => stats(results[p.name].map((r) => r[key]))?.median;
  console.log(
    `  ${p.name.padEnd(8)} FCP ${fmt(m("fcpMs"))} ms, CPU ${fmt(m("cpuS"), 2)} s, PSS ${fmt(m("pssMiB"), 1)} MiB, USS ${fmt(m("ussMiB"), 1)} MiB`,
  );
}
if (failed) {
  console.log("FAILED: a program outlived its session (see STALE above)");
  process.exit(1);
}
