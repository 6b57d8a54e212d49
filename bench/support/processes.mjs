// A program as the machine sees it: the whole tree of processes below the
// one that was started (found through the parent links in /proc, never by
// command line), with the CPU time and memory of each. Shared by every
// bench that sets the console beside its floor.
import { readFileSync, readdirSync } from "node:fs";

export const TICKS_PER_S = 100; // getconf CLK_TCK on Linux

export function statFields(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const close = text.lastIndexOf(")");
  // fields[0] is field 3 (state) of proc(5)
  return { comm: text.slice(text.indexOf("(") + 1, close), fields: text.slice(close + 2).split(" ") };
}

/** Every process of the machine: name, parent, CPU ticks (children reaped included), start ticks. */
export function processTable() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { comm, fields } = statFields(entry);
      table.set(Number(entry), {
        comm,
        state: fields[0],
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

/** The process and all its descendants, each with its pid. */
export function tree(rootPid, table = processTable()) {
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

/** The first child of `parentPid` that is not named `except`, or null. */
export function childOf(parentPid, except) {
  for (const [pid, p] of processTable()) if (p.ppid === parentPid && p.comm !== except) return pid;
  return null;
}

// PSS shares each library page among all processes mapping it, so it also
// moves with whatever else runs on the machine (other engine instances);
// the private part (USS) does not, and is shown beside it.
export function memoryKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return {
      rss: field("Rss"),
      pss: field("Pss"),
      uss: field("Private_Clean") + field("Private_Dirty"),
      anonymous: field("Anonymous"),
      anon: field("Pss_Anon"),
      file: field("Pss_File"),
      swap: field("Swap"),
      // What the process itself allocated (its heaps and the memory it
      // shares with the engine's other processes), without library pages.
      allocated: field("Pss_Anon") + field("Pss_Shmem") + field("SwapPss"),
    };
  } catch {
    return { rss: 0, pss: 0, uss: 0, anonymous: 0, anon: 0, file: 0, swap: 0, allocated: 0 };
  }
}

// Short names for the engine's processes.
const ROLE = [
  [/WebKitWebProces/, "web"],
  [/WebKitNetworkPr/, "network"],
  [/gst-plugin-scan/, "gst-scanner"],
];
export const role = (p, rootPid) => (p.pid === rootPid ? "ui" : (ROLE.find(([re]) => re.test(p.comm))?.[1] ?? p.comm));

/** CPU seconds of the tree, in all and by role. */
export function cpuSeconds(rootPid) {
  const byRole = {};
  let total = 0;
  for (const p of tree(rootPid)) {
    const seconds = p.cpuTicks / TICKS_PER_S;
    const name = role(p, rootPid);
    byRole[name] = (byRole[name] ?? 0) + seconds;
    total += seconds;
  }
  return { byRole, total };
}

/**
 * PSS, USS and allocated memory of the tree in MiB, in all and per process
 * (by role and pid). PSS and USS count the pages of the libraries the tree
 * maps, shared with every other program that maps them: when another program
 * using the engine starts or ends, both move, however the tree itself does.
 * Allocated memory (anonymous and shared memory, swapped included) does not.
 */
export function treeMemory(rootPid) {
  const processes = [];
  let pss = 0;
  let uss = 0;
  let allocated = 0;
  for (const p of tree(rootPid)) {
    const memory = memoryKiB(p.pid);
    processes.push({
      pid: p.pid,
      role: role(p, rootPid),
      pss: memory.pss / 1024,
      uss: memory.uss / 1024,
      anon: memory.anon / 1024,
      allocated: memory.allocated / 1024,
    });
    pss += memory.pss / 1024;
    uss += memory.uss / 1024;
    allocated += memory.allocated / 1024;
  }
  return { pss, uss, allocated, processes };
}

/** The wall-clock time of a process start, in ms since the epoch (10 ms resolution). */
export function startedAtMs(pid) {
  // Ticks since boot, placed on the wall clock through /proc/uptime (both count from boot).
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  const bootEpochMs = Date.now() - uptime * 1000;
  return bootEpochMs + (Number(statFields(pid).fields[19]) / TICKS_PER_S) * 1000;
}

export function isAlive(pid) {
  try {
    const { fields } = statFields(pid);
    return fields[0] !== "Z" && fields[0] !== "X";
  } catch {
    return false;
  }
}

/** The environment a process started with, as name -> value. */
export function environmentOf(pid) {
  try {
    const entries = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").filter(Boolean);
    return Object.fromEntries(entries.map((entry) => [entry.slice(0, entry.indexOf("=")), entry.slice(entry.indexOf("=") + 1)]));
  } catch {
    return {};
  }
}

export const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/**
 * Memory of one process by mapping (Pss, private and resident kB), grouped by
 * what is mapped. Resident memory also counts pages shared with another
 * process (a buffer the display server or the web process maps too), which
 * the private figure leaves out.
 */
export function smapsByMapping(pid) {
  const groups = new Map();
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const header = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (header) {
      const path = header[3].trim();
      // Anonymous mappings by size (power of two), which tells the allocators' kinds apart.
      const kB = (parseInt(header[2], 16) - parseInt(header[1], 16)) / 1024;
      const bucket = 2 ** Math.ceil(Math.log2(Math.max(4, kB)));
      const name = path === "" ? `[anonymous <= ${bucket} kB]` : path.startsWith("/") ? path.split("/").at(-1) : path;
      current = groups.get(name) ?? { pss: 0, priv: 0, rss: 0, count: 0 };
      current.count += 1;
      groups.set(name, current);
      continue;
    }
    const field = /^(Rss|Pss|Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (field && current) {
      if (field[1] === "Pss") current.pss += Number(field[2]);
      else if (field[1] === "Rss") current.rss += Number(field[2]);
      else current.priv += Number(field[2]);
    }
  }
  return groups;
}

/** What grew between two of those, per mapping group, most first (MiB). */
export function smapsGrowth(before, after) {
  const names = new Set([...before.keys(), ...after.keys()]);
  return [...names]
    .map((name) => {
      const a = before.get(name) ?? { pss: 0, priv: 0, rss: 0, count: 0 };
      const b = after.get(name) ?? { pss: 0, priv: 0, rss: 0, count: 0 };
      return {
        name,
        pss: (b.pss - a.pss) / 1024,
        priv: (b.priv - a.priv) / 1024,
        rss: (b.rss - a.rss) / 1024,
        count: b.count - a.count,
        end: b.pss / 1024,
      };
    })
    .sort((x, y) => y.pss - x.pss);
}

/** The engine's web process of the tree (the one that runs the page), or null. */
export function webProcess(rootPid) {
  return tree(rootPid).find((p) => role(p, rootPid) === "web")?.pid ?? null;
}

/** Each process of the tree by mapping, keyed by its role; a process that ended meanwhile is left out. */
export function mappingsByProcess(rootPid) {
  const out = new Map();
  for (const p of tree(rootPid)) {
    try {
      out.set(role(p, rootPid), smapsByMapping(p.pid));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

/**
 * What changed most in each process between two of mappingsByProcess's
 * readings, a line per process (or only those `roles` names): the mappings
 * whose private or resident memory moved by at least `minMiB`, the largest
 * change first, at most `most` of them. Resident memory is named where it
 * moved apart from the private: pages shared with another process.
 */
export function mappingChangesText(before, after, { minMiB = 1, most = 6, roles = null } = {}) {
  const signed = (n, digits = 0) => `${n >= 0 ? "+" : ""}${n.toFixed(digits)}`;
  const moved = (g) => Math.max(Math.abs(g.priv), Math.abs(g.rss));
  return [...after]
    .filter(([name]) => !roles || roles.includes(name))
    .map(([name, now]) => {
      const changes = smapsGrowth(before.get(name) ?? new Map(), now)
        .filter((g) => moved(g) >= minMiB)
        .sort((x, y) => moved(y) - moved(x))
        .slice(0, most);
      const resident = (g) => (Math.abs(g.rss - g.priv) >= minMiB ? `, resident ${signed(g.rss, 1)} MiB` : "");
      const text = changes.map((g) => `${g.name} private ${signed(g.priv, 1)} MiB${resident(g)} (mappings ${signed(g.count)})`).join("; ");
      return `  ${name}: ${text || `nothing over ${minMiB} MiB`}`;
    })
    .join("\n");
}
