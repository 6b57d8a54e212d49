// The camera path through the real program: simulated controller -> the
// program's native HTTPS stream (C++ transport, trusting the build's
// authority) -> the page's bridge -> splitter -> object URL. Reports the
// CPU time of the program's whole process tree (native side and web
// process) at 15 fps for each page mode in turn ("receive": an object URL per
// frame; "present": the camera preview's presenter into a picture on the
// page), interleaved over several rounds, then the frame rate received, the
// highest rate it sustains and the tree's resident memory over the run, and
// the load once the camera is closed again.
//   (cd ui && npx vite build --config ../bench/camera/vite.harness.config.mjs)
//   tests/support/with-controller-site tests/support/with-display \
//     node bench/camera/real_program_bench.mjs \
//     build/src/kestrelvane-desktop-automation build/dev-secrets [memory seconds]
// (BENCH_MEMORY_STEP_S sets the seconds between memory samples.)
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { PAGE_READY } from "../../tests/host/webdriver.mjs";
import { startProgram } from "../support/console_site.mjs";
import { cpuSeconds, memoryKiB, role, tree } from "../support/processes.mjs";
import { startUnlockedCameraSim } from "./unlocked_sim.mjs";

const [binaryArg, secretsArg, memoryText = "60"] = process.argv.slice(2);
if (!binaryArg || !secretsArg) {
  console.error("usage: real_program_bench.mjs <console automation binary> <dev secrets dir> [memory seconds]");
  process.exit(2);
}
const secrets = resolve(secretsArg);
const memorySeconds = Number(memoryText);
const rates = (process.env.BENCH_RATES ?? "15,30,60,120,240,480").split(",").filter(Boolean).map(Number);
const stepSeconds = Number(process.env.BENCH_RATE_STEP_S ?? 6);
const modes = (process.env.BENCH_MODES ?? "receive,present").split(",").filter(Boolean);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const compareSeconds = Number(process.env.BENCH_COMPARE_S ?? 20);
const sweepMode = process.env.BENCH_SWEEP_MODE ?? modes[0] ?? "receive";
const harness = readFileSync(new URL("../../build/bench-camera/page_harness.js", import.meta.url), "utf8");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { sim, session, unlock } = await startUnlockedCameraSim({ secrets, displayName: "Camera benchmark" });
const program = await startProgram(binaryArg, { name: "camera" });
const driver = program.session;

/** CPU seconds of the program's process tree, in all and by process. */
function cpuNow() {
  const { total, byRole } = cpuSeconds(program.programPid);
  return { cpu: total, byName: byRole };
}

/** Resident bytes of the program's process tree, in all and by process. */
function residentNow() {
  let rss = 0;
  const rssByName = {};
  for (const p of tree(program.programPid)) {
    const bytes = memoryKiB(p.pid).rss * 1024;
    const name = role(p, program.programPid);
    rss += bytes;
    rssByName[name] = (rssByName[name] ?? 0) + bytes;
  }
  return { rss, rssByName };
}

const lines = [];
try {
  await driver.waitFor(PAGE_READY);
  await driver.execute(`${harness}; return true;`);
  // The program's own load without the camera, to set the figures against
  // (after the start-up animation has settled).
  await sleep(10_000);
  const idleBefore = cpuNow();
  await sleep(stepSeconds * 1000);
  const idleAfter = cpuNow();
  const idleShare = (name) => (((idleAfter.byName[name] ?? 0) - (idleBefore.byName[name] ?? 0)) / stepSeconds) * 100;
  lines.push(
    `idle program without the camera: ${(((idleAfter.cpu - idleBefore.cpu) / stepSeconds) * 100).toFixed(1)} % of a core (` +
      Object.keys(idleAfter.byName).map((name) => `${name} ${idleShare(name).toFixed(1)}`).join(", ") + "); rss " +
      `${(residentNow().rss / 1_048_576).toFixed(1)} MiB`,
  );
  const stats = () => driver.execute("return window.kvCameraBench.stats();");
  const startCamera = (mode) =>
    driver.execute("window.kvCameraBench.start(arguments[0], arguments[1], arguments[2], arguments[3]); return true;", [
      sim.origin,
      session.accessToken,
      unlock.cameraAccessToken,
      mode,
    ]);
  const byProcess = (before, after, wall) =>
    Object.keys(after.byName).map((name) => `${name} ${((((after.byName[name] ?? 0) - (before.byName[name] ?? 0)) / wall) * 100).toFixed(1)}`).join(", ");

  // The modes side by side at 15 fps: each round opens the camera in every
  // mode in turn, so a change in the machine's load touches all of them alike.
  if (modes.length > 0 && rounds > 0) {
    sim.camera.setFps(15);
    lines.push(
      `15 fps, ${rounds} round(s) of ${compareSeconds} s per mode (${modes.join(", ")}):`,
      "round | mode | received fps | presented fps | pictures failed | program CPU % of a core | of it by process",
    );
    const figures = Object.fromEntries(modes.map((mode) => [mode, []]));
    for (let round = 1; round <= rounds; round += 1) {
      for (const mode of modes) {
        await startCamera(mode);
        await sleep(3000);
        const before = { page: await stats(), tree: cpuNow(), at: performance.now() };
        await sleep(compareSeconds * 1000);
        const after = { page: await stats(), tree: cpuNow(), at: performance.now() };
        await driver.execute("window.kvCameraBench.stop(); return true;");
        const wall = (after.at - before.at) / 1000;
        const rate = (key) => ((after.page[key] - before.page[key]) / wall).toFixed(1);
        const cpu = ((after.tree.cpu - before.tree.cpu) / wall) * 100;
        figures[mode].push(cpu);
        lines.push(
          `${round} | ${mode} | ${rate("frames")} | ${rate("presented")} | ${after.page.errors - before.page.errors} | ${cpu.toFixed(1)} | ${byProcess(before.tree, after.tree, wall)}`,
        );
        await sleep(1000);
      }
    }
    for (const mode of modes) {
      const sorted = [...figures[mode]].sort((a, b) => a - b);
      const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
      const middle = sorted.length / 2;
      const median = sorted.length % 2 ? sorted[Math.floor(middle)] : (sorted[middle - 1] + sorted[middle]) / 2;
      lines.push(
        `${mode}: program CPU at 15 fps, median ${median.toFixed(1)} %, mean ${mean.toFixed(1)} %, range ${sorted[0].toFixed(1)}-${sorted.at(-1).toFixed(1)} % of a core`,
      );
    }
  }

  await startCamera(sweepMode);
  await sleep(3000);

  lines.push(`rate steps in mode ${sweepMode}:`);
  if (rates.length) lines.push("target fps | received fps | MiB/s | channel messages/s | program CPU % of a core | of it by process | program CPU ms/frame | sim dropped fps");
  let maxSustained = 0;
  for (const rate of rates) {
    sim.camera.setFps(rate);
    await sleep(1000);
    const before = { page: await stats(), tree: cpuNow(), sim: { ...sim.camera.stats }, at: performance.now() };
    await sleep(stepSeconds * 1000);
    const after = { page: await stats(), tree: cpuNow(), sim: { ...sim.camera.stats }, at: performance.now() };
    const wall = (after.at - before.at) / 1000;
    const frames = after.page.frames - before.page.frames;
    const cpu = after.tree.cpu - before.tree.cpu;
    const fps = frames / wall;
    lines.push(
      `${rate} | ${fps.toFixed(1)} | ${((after.page.bytes - before.page.bytes) / wall / 1_048_576).toFixed(1)} | ${((after.page.messages - before.page.messages) / wall).toFixed(0)} | ${((cpu / wall) * 100).toFixed(1)} | ` +
        Object.keys(after.tree.byName).map((name) => `${name} ${((((after.tree.byName[name] ?? 0) - (before.tree.byName[name] ?? 0)) / wall) * 100).toFixed(1)}`).join(", ") +
        ` | ${((cpu * 1000) / frames).toFixed(2)} | ${((after.sim.framesDropped - before.sim.framesDropped) / wall).toFixed(1)}`,
    );
    if (fps >= rate * 0.95) maxSustained = rate;
  }
  if (rates.length) lines.push(`maximum sustained rate: ${maxSustained} fps`);

  sim.camera.setFps(15);
  await sleep(2000);
  lines.push(`program tree resident memory at 15 fps over ${memorySeconds} s:`, "t (s) | rss MiB | by process | frames");
  const first = (await stats()).frames;
  const step = Number(process.env.BENCH_MEMORY_STEP_S ?? Math.max(5, Math.round(memorySeconds / 10)));
  for (let t = 0; t <= memorySeconds; t += step) {
    if (t > 0) await sleep(step * 1000);
    const sample = residentNow();
    const parts = Object.entries(sample.rssByName).map(([name, bytes]) => `${name} ${(bytes / 1_048_576).toFixed(1)}`).join(", ");
    lines.push(`${t} | ${(sample.rss / 1_048_576).toFixed(1)} | ${parts} | ${(await stats()).frames - first}`);
  }
  await driver.execute("window.kvCameraBench.stop(); return true;");
  await sleep(1000);
  lines.push(`streams open on the controller after stop: ${sim.camera.openStreams}; statuses: ${(await stats()).statuses.join(", ")}`);
  // Once no preview is shown the camera must cost nothing: the same idle measure again.
  const closedBefore = cpuNow();
  await sleep(stepSeconds * 1000);
  const closedAfter = cpuNow();
  lines.push(
    `program after the camera is closed: ${(((closedAfter.cpu - closedBefore.cpu) / stepSeconds) * 100).toFixed(1)} % of a core (` +
      byProcess(closedBefore, closedAfter, stepSeconds) + ")",
  );
} finally {
  await driver.close();
  await sim.close();
  program.remove();
}
console.log(lines.join("\n"));
