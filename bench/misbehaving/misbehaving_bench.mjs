// The console against a controller that misbehaves, one fault at a time, as
// an operator's PC would meet it (README.md beside this file says more):
//
//   tests/support/with-controller-site tests/support/with-display \
//     env KV_AUTOMATION_BINARY=build/src/kestrelvane-desktop-automation KV_DEV_SECRETS_DIR=build/dev-secrets \
//     node bench/misbehaving/misbehaving_bench.mjs [--fault-s 30] [--settle-s 60] [case ...]
//
// The simulated controller stands at the controller's real addresses in the
// site's network namespace. The real program is paired with it, the camera
// unlocked, every screen visited once, and the baseline taken on the
// dashboard. Then, for each case of cases.mjs (or those named): the fault is
// switched on for --fault-s seconds while an operator walks every screen,
// then off; the walk goes on until the header reads "SYSTEM ONLINE" again,
// the operator returns to the dashboard and nothing is touched for
// --settle-s seconds.
//
// With BENCH_MISBEHAVING_SMAPS=1, each case's settled memory is also set
// against the baseline by process and mapping (what grew and stayed).
//
// Measured, per case:
//   - memory: resident (RSS) and proportional (PSS) set size summed over the
//     program's whole process tree (the program and every descendant, found
//     through parent links in /proc, never by command line), sampled every
//     second: the peak over the baseline, and the memory settled at the end
//     of the quiet time (the mean of its last 5 s) against the baseline,
//     and how long after the fault ended the memory came within 20 % of the
//     baseline to stay (the aim: within a minute);
//   - the longest stall of the page's thread: the largest gap between two
//     turns of a 20 ms interval timer in the page, less its period, and the
//     CPU time the page's thread used within a gap (the most of any gap): on
//     a busy machine a gap also holds the time the thread waited for a CPU;
//   - how long after the fault ended the header read "SYSTEM ONLINE" again,
//     and how many screens of the walk were reached (a click answered and
//     the screen's title shown within 30 s).
import { readFileSync } from "node:fs";
import { closeConsoleAtSite, openConsoleAtSite } from "../../tests/e2e/console.mjs";
import { pairConsole, unlockCamera } from "../support/console_site.mjs";
import { childOf, loadAverage, mappingChangesText, mappingsByProcess, memoryKiB, tree, webProcess } from "../support/processes.mjs";
import { CASES, resolveFault } from "./cases.mjs";

// ---- arguments -------------------------------------------------------------

const args = process.argv.slice(2);
function option(name, fallback) {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const value = Number(args[at + 1]);
  args.splice(at, 2);
  if (!Number.isFinite(value) || value <= 0) throw new Error(`${name} takes a number of seconds`);
  return value;
}
const FAULT_S = option("--fault-s", 30);
const SETTLE_S = option("--settle-s", 60);
const chosen = args.length > 0 ? CASES.filter((c) => args.includes(c.name)) : CASES;
const unknown = args.filter((name) => !CASES.some((c) => c.name === name));
if (unknown.length > 0) {
  console.error(`no such case: ${unknown.join(", ")} (cases: ${CASES.map((c) => c.name).join(", ")})`);
  process.exit(2);
}
if (process.env.KV_CONTROLLER_SITE !== "1") {
  console.error("run it at a controller site: tests/support/with-controller-site tests/support/with-display env ... node ...");
  process.exit(2);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
const GiB = 1024 * 1024;
const gb = (kib) => `${(kib / GiB).toFixed(2)} GB`;
const signedMb = (kib) => `${kib >= 0 ? "+" : "-"}${Math.round(Math.abs(kib) / 1024)} MB`;

// ---- the program's process tree (bench/support/processes.mjs) ---------------

/** Each process of the tree by name, with its resident and anonymous (heap) memory, for the log. */
function breakdown(rootPid) {
  return tree(rootPid)
    .map((p) => {
      const m = memoryKiB(p.pid);
      return `${p.comm} RSS ${gb(m.rss)} (anonymous ${gb(m.anonymous)})`;
    })
    .join("; ");
}

/** The program WebDriver started: the driver's child that is not the driver. */
function programPid(session) {
  const pid = childOf(session.driver.pid, "WebKitWebDriver");
  if (pid === null) throw new Error("the program's process was not found under the WebDriver server");
  return pid;
}

/** Samples the tree's memory every second from now on; `since(t)` gives the samples from time t. */
function startSampler(rootPid) {
  const samples = [];
  const take = () => {
    let rss = 0;
    let pss = 0;
    for (const { pid } of tree(rootPid)) {
      const m = memoryKiB(pid);
      rss += m.rss;
      pss += m.pss;
    }
    samples.push({ at: Date.now(), rss, pss });
  };
  take();
  const timer = setInterval(take, 1_000);
  return {
    rootPid,
    stop: () => clearInterval(timer),
    between: (from, to = Infinity) => samples.filter((s) => s.at >= from && s.at <= to),
  };
}

/** Nanoseconds the thread has run on a CPU (schedstat), or null once it is gone. */
function threadCpuNs(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]);
  } catch {
    return null;
  }
}

/**
 * Samples the CPU time of the page's thread (the web process's main thread)
 * every 10 ms. On a busy machine a stall of the page lasts longer than the
 * work that caused it, the thread waiting for a CPU; the CPU time it used
 * within a stall is what the work itself costs.
 */
function startThreadSampler(rootPid) {
  const samples = [];
  let pid = webProcess(rootPid);
  const timer = setInterval(() => {
    pid ??= webProcess(rootPid);
    const ns = pid === null ? null : threadCpuNs(pid);
    if (ns === null) pid = null;
    else samples.push([Date.now(), ns]);
  }, 10);
  /** CPU milliseconds the thread used from the last sample at or before `from` to the first at or after `to`. */
  function cpuMsBetween(from, to) {
    let before = null;
    let after = null;
    for (const sample of samples) {
      if (sample[0] <= from) before = sample;
      if (sample[0] >= to) {
        after = sample;
        break;
      }
    }
    return before && after ? (after[1] - before[1]) / 1e6 : null;
  }
  return { stop: () => clearInterval(timer), cpuMsBetween };
}

/** The longest stall by wall clock, the CPU time the page's thread used within it, and on which screen. */
function stalls(taken, threads) {
  if (!taken) return { stallMs: null, stallCpuMs: null };
  let stallMs = 0;
  let stallCpuMs = 0;
  let stallAt = "";
  for (const [from, to, pathBefore, pathAfter] of taken.gaps) {
    if (to - from - 20 <= stallMs) continue;
    stallMs = to - from - 20;
    stallCpuMs = threads.cpuMsBetween(from, to) ?? 0;
    // The screen the page was on when it stopped, and where it was once it answered again.
    stallAt = pathBefore === pathAfter ? pathBefore : `${pathBefore} -> ${pathAfter}`;
  }
  return { stallMs, stallCpuMs, stallAt, longTaskMs: taken.longTaskMs };
}

const mean = (values) => values.reduce((sum, v) => sum + v, 0) / Math.max(1, values.length);
const peak = (samples, key) => Math.max(...samples.map((s) => s[key]));

/** The aim: a minute after the fault, the tree within this much over its baseline. */
const SETTLED_AIM = 0.2;

/**
 * Seconds from `from` until the tree's RSS (the mean of the 5 s before each
 * sample) came within the aim of the baseline and stayed there to the last
 * sample; null when the last 5 s are still over it.
 */
function withinAimAfter(samples, baselineRss, from) {
  const limit = baselineRss * (1 + SETTLED_AIM);
  let within = null;
  for (const sample of samples) {
    const recent = samples.filter((s) => s.at > sample.at - 5_000 && s.at <= sample.at);
    if (mean(recent.map((s) => s.rss)) > limit) within = null;
    else within ??= sample.at;
  }
  if (within === null) return null;
  // Within from the first sample on: within from the fault's end.
  return within === samples[0].at ? 0 : Math.max(0, within - from) / 1_000;
}

// ---- the page --------------------------------------------------------------

// A 20 ms timer in the page: each turn notes how long it waited since the
// last, and gaps of more than 50 ms are logged with their start and end on
// the wall clock. The engine's long-task entries are noted too where it has
// them.
const PROBE_INSTALL = `
  if (!window.__kvBenchProbe) {
    const probe = { period: 20, last: performance.now(), path: location.pathname, gaps: [], labels: [], maxLongTask: 0, longTasks: false, turns: 0 };
    setInterval(() => {
      const now = performance.now();
      if (now - probe.last > 50 && probe.gaps.length < 5000) {
        probe.gaps.push([performance.timeOrigin + probe.last, performance.timeOrigin + now, probe.path, location.pathname]);
      }
      probe.last = now;
      probe.path = location.pathname;
      // The header's state, noted as it changes (looked at every 200 ms).
      if (probe.turns++ % 10 === 0) {
        const label = document.querySelector(".od-status-label")?.textContent ?? null;
        if (probe.labels.length === 0 || probe.labels[probe.labels.length - 1][1] !== label) probe.labels.push([performance.timeOrigin + now, label]);
      }
    }, probe.period);
    try {
      if ((PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) probe.maxLongTask = Math.max(probe.maxLongTask, entry.duration);
        }).observe({ type: "longtask" });
        probe.longTasks = true;
      }
    } catch {}
    window.__kvBenchProbe = probe;
  }
  return window.__kvBenchProbe.longTasks;`;
// The gaps logged since the last read (the one under way too), and starts anew.
const PROBE_TAKE = `
  const probe = window.__kvBenchProbe;
  if (!probe) return null;
  const now = performance.now();
  const gaps = probe.gaps;
  if (now - probe.last > 50) gaps.push([performance.timeOrigin + probe.last, performance.timeOrigin + now, probe.path, location.pathname]);
  const taken = { gaps, longTaskMs: probe.maxLongTask };
  probe.gaps = [];
  probe.maxLongTask = 0;
  return taken;`;

const TITLE_IS = (text) => `return document.querySelector('h1')?.textContent === ${JSON.stringify(text)};`;

/** Every screen an operator opens, by the link an operator clicks. */
const WALK = [
  { screen: "Dashboard", link: '.od-nav a[href="/"]', shown: TITLE_IS("Dashboard") },
  { screen: "Sensors", link: '.od-nav a[href="/sensors"]', shown: TITLE_IS("Sensors") },
  { screen: "Rules", link: '.od-nav a[href="/rules"]', shown: TITLE_IS("RULES") },
  { screen: "Presets", link: '.od-nav a[href="/presets"]', shown: TITLE_IS("Presets") },
  { screen: "Data & logs", link: '.od-nav a[href="/operations"]', shown: TITLE_IS("Data & logs") },
  { screen: "Alerts", link: '.od-operations-nav a[href="/alerts"]', shown: TITLE_IS("Alerts") },
  { screen: "Emergency status", link: '.od-operations-nav a[href="/emergency"]', shown: TITLE_IS("Emergency status") },
  { screen: "Fish Tank", link: '.od-nav a[href="/camera"]', shown: TITLE_IS("Camera monitoring") },
  { screen: "Feeder", link: '.od-nav a[href="/feeder"]', shown: TITLE_IS("Feeder") },
];
const SCREEN_WAIT_MS = 30_000;
const DWELL_MS = 2_000;

/** Resolves with the promise's value, or with `fallback` once `ms` have passed. */
function within(promise, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(fallback), ms)));
  return Promise.race([promise.catch(() => fallback), late]).finally(() => clearTimeout(timer));
}

async function open(session, step) {
  try {
    await within(session.click(step.link), SCREEN_WAIT_MS, null);
    await session.waitFor(step.shown, SCREEN_WAIT_MS);
    return true;
  } catch {
    return false;
  }
}

/** The header's states as the page noted them: [wall-clock time, text] at each change. */
async function headerLabels(session) {
  return within(session.execute("return window.__kvBenchProbe?.labels ?? [];"), 5_000, []);
}

/** When the header read "SYSTEM ONLINE" again from `since` on: at once if it did then, else at its next change to it. */
function onlineFrom(labels, since) {
  let before = null;
  for (const [at, label] of labels) {
    if (at <= since) before = label;
    else if (label === "SYSTEM ONLINE") return before === "SYSTEM ONLINE" ? since : at;
  }
  return before === "SYSTEM ONLINE" ? since : null;
}

/**
 * Walks the screens until `until()` holds (checked after each screen);
 * answers how many screens were reached of how many were tried.
 */
async function walk(session, until) {
  let reached = 0;
  let tried = 0;
  for (let i = 0; ; i = (i + 1) % WALK.length) {
    tried += 1;
    if (await open(session, WALK[i])) reached += 1;
    await sleep(DWELL_MS);
    if (await until()) return { reached, tried };
  }
}

// ---- one run -----------------------------------------------------------------

async function pairAndPrepare(site, session) {
  await pairConsole(session, site);
  // The live view runs on the dashboard the whole time, as at a real site.
  await unlockCamera(session);
}

/** Measures one case; `injected` is the route and fault to inject, or null for none. */
async function measureCase(site, session, sampler, threads, testCase, injected, baseline) {
  await session.execute(PROBE_TAKE);
  const startedAt = Date.now();
  if (injected !== null) {
    try {
      await site.controller.inject(injected.route, injected.fault);
    } catch (error) {
      site.controller.clearFaults();
      return { ...testCase, skipped: `the simulator refused it: ${error.message}` };
    }
  }
  const faultEnds = Date.now() + FAULT_S * 1_000;
  const during = await walk(session, async () => Date.now() >= faultEnds);
  if (injected !== null) site.controller.clearFaults();
  const saneAt = Date.now();
  // The operator goes on until the header says the console is online again.
  let onlineAt = null;
  const after = await walk(session, async () => {
    onlineAt = onlineFrom(await headerLabels(session), saneAt);
    return onlineAt !== null || Date.now() - saneAt > 120_000;
  });
  await open(session, WALK[0]);
  const stall = stalls(await within(session.execute(PROBE_TAKE), 60_000, null), threads);
  const quietFrom = Date.now();
  await sleep(SETTLE_S * 1_000);
  const end = Date.now();
  console.log(`${testCase.name} settled, by process: ${breakdown(sampler.rootPid)}`);
  if (baseline.mappings) console.log(`${testCase.name} settled against the baseline, by mapping:\n${mappingChangesText(baseline.mappings, mappingsByProcess(sampler.rootPid))}`);
  const all = sampler.between(startedAt, end);
  const settled = sampler.between(end - 5_000, end);
  return {
    ...testCase,
    peakRss: peak(all, "rss") - baseline.rss,
    peakPss: peak(all, "pss") - baseline.pss,
    settledRss: mean(settled.map((s) => s.rss)),
    settledPss: mean(settled.map((s) => s.pss)),
    withinAimS: withinAimAfter(sampler.between(saneAt, end), baseline.rss, saneAt),
    ...stall,
    backOnlineS: onlineAt === null ? null : (onlineAt - saneAt) / 1_000,
    reached: during.reached + after.reached,
    tried: during.tried + after.tried,
    quietS: (end - quietFrom) / 1_000,
  };
}

function report(results, baseline, longTasks) {
  const rows = [
    ["case", "peak RSS over base", "peak PSS over base", "settled RSS (vs base)", "settled PSS", `within ${SETTLED_AIM * 100} % after`, "longest stall", "its CPU on the page's thread", "on screen", "back online", "screens reached"],
    ...results.map((r) =>
      r.skipped !== undefined
        ? [r.name, `skipped: ${r.skipped}`, "", "", "", "", "", "", "", "", ""]
        : [
            r.name,
            signedMb(r.peakRss),
            signedMb(r.peakPss),
            `${gb(r.settledRss)} (${(((r.settledRss - baseline.rss) / baseline.rss) * 100).toFixed(0)} %)`,
            gb(r.settledPss),
            r.withinAimS === null ? "still over at the end" : `${r.withinAimS.toFixed(0)} s`,
            r.stallMs === null ? "page did not answer" : `${Math.round(r.stallMs)} ms${longTasks ? ` (long task ${Math.round(r.longTaskMs)} ms)` : ""}`,
            r.stallCpuMs === null ? "" : `${Math.round(r.stallCpuMs)} ms`,
            r.stallAt ?? "",
            r.backOnlineS === null ? "not within 120 s" : `${r.backOnlineS.toFixed(1)} s`,
            `${r.reached}/${r.tried}`,
          ],
    ),
  ];
  const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => String(row[column]).length)));
  for (const row of rows) console.log(row.map((cell, column) => String(cell).padEnd(widths[column])).join("  ").trimEnd());
}

async function main() {
  console.log(`misbehaving controller: ${chosen.length} case(s), ${FAULT_S} s of fault, ${SETTLE_S} s quiet after; load average ${loadAverage()}`);
  // Each case's fault as the simulator names it, before anything starts: a
  // case line that names no module of faults fails the run at once.
  const injections = await Promise.all(chosen.map((c) => (c.fault === null ? null : resolveFault(c.fault))));
  const { site, session } = await openConsoleAtSite();
  let sampler;
  let threads;
  try {
    await pairAndPrepare(site, session);
    const longTasks = await session.execute(PROBE_INSTALL);
    const program = programPid(session);
    sampler = startSampler(program);
    threads = startThreadSampler(program);
    // Every screen once, so the baseline holds what a working console holds.
    for (const step of WALK) await open(session, step);
    await open(session, WALK[0]);
    await sleep(20_000);
    const quiet = sampler.between(Date.now() - 10_000);
    const baseline = {
      rss: mean(quiet.map((s) => s.rss)),
      pss: mean(quiet.map((s) => s.pss)),
      mappings: process.env.BENCH_MISBEHAVING_SMAPS === "1" ? mappingsByProcess(program) : null,
    };
    await session.execute(PROBE_TAKE);
    console.log(`baseline by process: ${breakdown(program)}`);
    console.log(`baseline (dashboard, camera live, 10 s quiet): RSS ${gb(baseline.rss)}, PSS ${gb(baseline.pss)}; long-task entries ${longTasks ? "reported" : "not reported by this engine"}`);

    const results = [];
    for (const [index, testCase] of chosen.entries()) {
      const injected = injections[index];
      const result = injected?.skipped !== undefined ? { ...testCase, ...injected } : await measureCase(site, session, sampler, threads, testCase, injected, baseline);
      results.push(result);
      if (result.skipped !== undefined) {
        console.log(`${result.name}: skipped, ${result.skipped}`);
        continue;
      }
      console.log(
        `${result.name}: peak RSS ${signedMb(result.peakRss)} over base, settled ${gb(result.settledRss)} (${result.withinAimS === null ? "over" : `within ${SETTLED_AIM * 100} % after ${result.withinAimS.toFixed(0)} s`}), longest stall ${result.stallMs === null ? "(page did not answer)" : `${Math.round(result.stallMs)} ms (${Math.round(result.stallCpuMs)} ms on the page's thread) on ${result.stallAt}`}, ` +
          `back online ${result.backOnlineS === null ? "no" : `${result.backOnlineS.toFixed(1)} s`}, screens ${result.reached}/${result.tried}; load average ${loadAverage()}`,
      );
    }
    console.log();
    console.log(`== every case (${new Date().toISOString()}, ${FAULT_S} s fault, ${SETTLE_S} s quiet, load average now ${loadAverage()})`);
    console.log(`baseline RSS ${gb(baseline.rss)}, PSS ${gb(baseline.pss)}; settled within ${SETTLED_AIM * 100} % of the baseline a minute after the fault is the aim; "within ${SETTLED_AIM * 100} % after" counts from the fault's end`);
    report(results, baseline, longTasks);
  } finally {
    sampler?.stop();
    threads?.stop();
    await closeConsoleAtSite({ site, session });
  }
}

await main();
