// Cold start to first paint and resident memory of the whole process tree,
// for the console and for a minimal WebKitGTK program beside it.
//   node bench/startup/startup_bench.mjs <console automation binary> <minimal binary> [runs]
// Run it through tests/support/with-display (it needs a display).
import { readFileSync, readdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { WebDriverSession } from "../../tests/host/webdriver.mjs";

const [consoleBinary, minimalBinary, runsText = "5"] = process.argv.slice(2);
const runs = Number(runsText);
const pageSize = 4096;

function processes() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "utf8").replaceAll("\0", " ");
      const rssPages = Number(readFileSync(`/proc/${entry}/statm`, "utf8").split(" ")[1]);
      table.set(Number(entry), { ppid: Number(fields[1]), cmdline, rss: rssPages * pageSize });
    } catch {
      // the process ended meanwhile
    }
  }
  return table;
}

function treeRss(binary) {
  const table = processes();
  const root = [...table.entries()].find(([, p]) => p.cmdline.startsWith(binary));
  if (!root) return NaN;
  let total = 0;
  const pending = [root[0]];
  while (pending.length) {
    const pid = pending.pop();
    total += table.get(pid).rss;
    for (const [child, p] of table) if (p.ppid === pid) pending.push(child);
  }
  return total;
}

async function measure(binary) {
  const home = mkdtempSync(join(tmpdir(), "kv-bench-"));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "d"), XDG_CACHE_HOME: join(home, "c") };
  const started = Date.now();
  const session = await WebDriverSession.start({ binary, args: ["--automation"], env });
  try {
    await session.waitFor("return document.readyState === 'complete';", 20000);
    // The first frame after the load: two animation frames later the page has painted.
    const paintedAt = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));`);
    await new Promise((r) => setTimeout(r, 2000));
    return { firstPaintMs: paintedAt - started, rssBytes: treeRss(binary) };
  } finally {
    await session.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

const results = {};
for (const [name, binary] of [["console", consoleBinary], ["minimal", minimalBinary]]) {
  const samples = [];
  for (let i = 0; i < runs; i++) samples.push(await measure(binary));
  results[name] = {
    firstPaintMs: median(samples.map((s) => s.firstPaintMs)),
    rssMiB: median(samples.map((s) => s.rssBytes)) / (1024 * 1024),
  };
}
console.log(`first paint: console ${results.console.firstPaintMs.toFixed(0)} ms, minimal ${results.minimal.firstPaintMs.toFixed(0)} ms, ratio ${(results.console.firstPaintMs / results.minimal.firstPaintMs).toFixed(2)}`);
console.log(`resident memory: console ${results.console.rssMiB.toFixed(1)} MiB, minimal ${results.minimal.rssMiB.toFixed(1)} MiB, ratio ${(results.console.rssMiB / results.minimal.rssMiB).toFixed(2)}`);
