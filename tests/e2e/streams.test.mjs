// The console against a controller that misbehaves on its streams and on the
// framing of its answers, one fault at a time, as an operator meets it: the
// page keeps answering (a heartbeat the page counts goes on, and screens
// open), whatever the controller sends stays bounded in the process tree's
// memory, and once the controller is sane again the console comes back to
// "SYSTEM ONLINE" by itself. The figures each step measures are printed for
// whoever reads the log; the steps assert only counts and states.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { DEFAULT_CAMERA_PIN, STREAM_FAULTS } from "../controller-sim/src/index.mjs";
import { closeConsoleAtSite, openConsoleAtSite, pageActions, pairAtKiosk, SHELL_ONLINE } from "./console.mjs";

// Well above what the console needs with one fault at a time (about 1 GiB
// here), far below what an unbounded stream reached (past 4 GiB).
const TREE_MEMORY_LIMIT_BYTES = 3 * 1024 ** 3;
const SCREENS = ["/", "/sensors", "/rules", "/operations", "/camera", "/presets", "/feeder", "/settings"];

let site;
let session;
const { typeInto, clickButton } = pageActions(() => session);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

before(async () => {
  ({ site, session } = await openConsoleAtSite());
});

after(() => closeConsoleAtSite({ site, session }));

/** Resident memory of the console's whole process tree (the program and its web processes). */
function treeMemoryBytes() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const rss = Number(readFileSync(`/proc/${entry}/statm`, "utf8").split(" ")[1]) * 4096;
      table.set(Number(entry), { ppid, rss });
    } catch {
      // The process ended while the table was read.
    }
  }
  let total = 0;
  const pending = [...table].filter(([, p]) => p.ppid === session.driver.pid).map(([pid]) => pid);
  while (pending.length > 0) {
    const pid = pending.pop();
    total += table.get(pid).rss;
    for (const [child, p] of table) if (p.ppid === pid) pending.push(child);
  }
  return total;
}

const mib = (bytes) => Math.round(bytes / 1024 ** 2);

// A heartbeat the page counts on its own thread, and the longest gap between
// its beats; a page that stops answering stops counting.
const START_HEARTBEAT = `
  clearInterval(window.__kvBeat?.timer);
  const beat = { count: 0, longestGapMs: 0, last: performance.now() };
  beat.timer = setInterval(() => {
    const now = performance.now();
    beat.longestGapMs = Math.max(beat.longestGapMs, now - beat.last);
    beat.last = now;
    beat.count += 1;
  }, 20);
  window.__kvBeat = beat;
  return true;`;
const READ_HEARTBEAT = "return { count: window.__kvBeat.count, longestGapMs: Math.round(window.__kvBeat.longestGapMs) };";

async function openScreen(path) {
  await session.click(`.od-nav a[href="${path}"]`);
  await session.waitFor(`return location.pathname === ${JSON.stringify(path)};`, 60_000);
}

/**
 * Holds the fault named for `rounds` walks over the screens, noting the peak
 * of the tree's memory, then clears it; answers what was measured.
 */
async function underFault(name, { rounds = SCREENS.length, screens = SCREENS, before: start } = {}) {
  if (name !== "none") {
    const { route, fault } = STREAM_FAULTS[name];
    site.controller.inject(route, fault);
  }
  await start?.();
  await session.execute(START_HEARTBEAT);
  let peak = treeMemoryBytes();
  for (let step = 0; step < rounds; step += 1) {
    await openScreen(screens[step % screens.length]);
    peak = Math.max(peak, treeMemoryBytes());
    await sleep(1_000);
    peak = Math.max(peak, treeMemoryBytes());
  }
  const heartbeat = await session.execute(READ_HEARTBEAT);
  const label = await session.execute("return document.querySelector('.od-status-label')?.textContent;");
  site.controller.clearFaults();
  return { peak, heartbeat, label };
}

async function backOnline(name, measured) {
  await openScreen("/");
  await session.waitFor(SHELL_ONLINE, 120_000);
  console.log(
    `${name}: tree peak ${mib(measured.peak)} MiB, page beats ${measured.heartbeat.count}, ` +
      `longest page gap ${measured.heartbeat.longestGapMs} ms, header during the fault "${measured.label}", ` +
      `tree now ${mib(treeMemoryBytes())} MiB`,
  );
  assert.ok(measured.heartbeat.count > 0, `${name}: the page never counted while the fault stood`);
  assert.ok(measured.peak < TREE_MEMORY_LIMIT_BYTES, `${name}: the tree reached ${mib(measured.peak)} MiB`);
}

describe("a misbehaving controller", () => {
  test("1. pairs and opens the camera with its PIN", async () => {
    await pairAtKiosk(session, site);
    await openScreen("/camera");
    await session.waitFor("return [...document.querySelectorAll('h2')].some((h) => h.textContent === 'OPEN CAMERA');", 30_000);
    await typeInto('input[aria-label="Camera access PIN"]', DEFAULT_CAMERA_PIN);
    await clickButton("UNLOCK CAMERA");
    await session.waitFor("return !!document.querySelector('.camera-frame.available');", 60_000);
    await openScreen("/");
    console.log(`baseline: tree ${mib(treeMemoryBytes())} MiB`);
  });

  test("2. the same walk with a sane controller, as the floor the figures of the faults read against", async () => {
    await backOnline("none", await underFault("none"));
  });

  test("3. a camera faster than the page: the newest frames show, the others are counted as dropped", async () => {
    const sentBefore = site.controller.camera.stats.framesSent;
    const measured = await underFault("camera-flood", {
      screens: ["/camera", "/sensors", "/camera", "/"],
      before: async () => {
        await openScreen("/camera");
        await session.waitFor(
          "return Number(document.querySelector('.camera-frame [data-dropped-frames]')?.dataset.droppedFrames) > 0;",
          60_000,
        );
      },
    });
    const sent = site.controller.camera.stats.framesSent - sentBefore;
    console.log(`camera-flood: ${sent} frames sent by the controller`);
    assert.ok(sent > 10, `the controller sent only ${sent} frames`);
    await backOnline("camera-flood", measured);
  });

  test("4. a camera stream of bytes without a frame does not stay live: its attempt ends and another opens", async () => {
    const opened = site.controller.camera.stats.streamsOpened;
    const { route, fault } = STREAM_FAULTS["camera-no-frame"];
    site.controller.inject(route, fault);
    await openScreen("/");
    await openScreen("/camera");
    // Bytes without a frame run past the bound within seconds; the camera's
    // usual handling ends the attempt and opens another stream.
    const end = Date.now() + 120_000;
    while (site.controller.camera.stats.streamsOpened < opened + 2) {
      assert.ok(Date.now() < end, "the console never gave up a stream of bytes without a frame");
      await sleep(250);
    }
    site.controller.clearFaults();
    await session.waitFor("return !!document.querySelector('.camera-frame.available');", 120_000);
    await openScreen("/");
  });

  // A snapshot of 16 MiB of readings and a reading whose unit text fills
  // 16 MiB are within the contract and reach the screens; a 16 MiB message
  // the contract refuses ends its socket, and the console opens another.
  for (const name of ["realtime-huge-snapshot", "realtime-huge-text", "realtime-huge-invalid"]) {
    test(`5. ${name}: the Sensors screen can be reached and the console stays online or comes back`, async () => {
      const measured = await underFault(name, {
        screens: ["/sensors", "/", "/sensors", "/rules"],
        // A new ticket carries the fault: the open socket goes, the console opens another.
        before: async () => site.controller.realtime.closeAll(1012, "restart"),
      });
      await backOnline(name, measured);
    });
  }

  const answerFaults = Object.keys(STREAM_FAULTS).filter((name) => name.startsWith("answer-"));
  for (const name of answerFaults) {
    test(`6. ${name}: every screen still opens, and the console comes back once the controller is sane`, async () => {
      const measured = await underFault(name);
      await backOnline(name, measured);
    });
  }
});
