// What the live camera costs on the console's real screens, against the
// engine's floor for the same stream in the same box:
//   camera     the console on its Camera screen ("/camera"), paired with the
//              site's controller and the camera unlocked through the screen's
//              own form, as an operator does;
//   dashboard  the console on its dashboard ("/"), whose live tank view shows
//              the same stream;
//   floor      the minimal WebKitGTK program (painting as the console does),
//              whose page holds one <img> of the simulator's
//              multipart/x-mixed-replace stream, in the box the console's
//              page gives that screen's picture (position, size and fit read
//              from the console's page), through a loopback relay that adds
//              the two access headers an <img> cannot send.
// One simulated 1280x720 stream (15 fps unless BENCH_FPS), both windows
// maximised on the display, the one measured in front and the other
// minimised (a minimised console closes its stream). Each run measures the
// CPU time of one program's whole process tree (every descendant of the
// process WebDriver started, by /proc parent links) over a fixed window, as %
// of one core. After a warm-up of each, the rounds run camera, its floor,
// dashboard, its floor; the ratios are taken within a round.
//
//   tests/support/with-controller-site tests/support/with-display \
//     node bench/camera/screens_bench.mjs build/src/kestrelvane-desktop-automation \
//     build/bench/kestrelvane_minimal_webview build/dev-secrets [rounds]
//
// BENCH_WINDOW_S (default 15), BENCH_SETTLE_S (default 3), BENCH_FPS (default 15).
//
// BENCH_BASELINE=<automation binary of another build> measures that build
// beside this one in the same run: a second console, paired and unlocked the
// same way, whose runs ("camera baseline", "dashboard baseline") come in each
// round right after this console's, so both meet the same load. It must trust
// the same development authority: configure its build with a copy of this
// build's dev-secrets folder in place. BENCH_SIDES (comma-separated) keeps
// only some sides.
import { writeFileSync } from "node:fs";
import { VIEW_SCRIPT, paintingDifferences, paintingEnvironment, paintingHeader } from "../support/painting.mjs";
import { cpuSeconds, loadAverage } from "../support/processes.mjs";
import { pageCounters } from "../support/console_site.mjs";
import { startCameraScene } from "./camera_scene.mjs";

const [consoleBinary, floorBinary, secretsDir, roundsText = "5"] = process.argv.slice(2);
if (!consoleBinary || !floorBinary || !secretsDir) {
  console.error("usage: screens_bench.mjs <console automation binary> <minimal webview binary> <dev secrets dir> [rounds]");
  process.exit(2);
}
const rounds = Number(roundsText);
const windowSeconds = Number(process.env.BENCH_WINDOW_S ?? 15);
const settleSeconds = Number(process.env.BENCH_SETTLE_S ?? 3);
const fps = Number(process.env.BENCH_FPS ?? 15);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const print = (line) => console.log(line);

const baselineBinary = process.env.BENCH_BASELINE || null;
const scene = await startCameraScene({ consoleBinary, floorBinary, secretsDir, fps, baselineBinary });
try {
  const { site, consoleProgram, floorProgram, console_, floor, boxes, sides } = scene;
  const sideNames = process.env.BENCH_SIDES ? process.env.BENCH_SIDES.split(",") : scene.sideNames;
  for (const name of sideNames) if (!sides[name]) throw new Error(`no side "${name}" in this run`);

  const painting = [
    { name: "console", environment: paintingEnvironment(consoleProgram.programPid), view: await console_.execute(VIEW_SCRIPT) },
    { name: "floor", environment: paintingEnvironment(floorProgram.programPid), view: await floor.execute(VIEW_SCRIPT) },
  ];
  print(
    `Camera on the console's real screens against the floor's <img> in the same box: one simulated 1280x720 JPEG stream at ${fps} fps.\n` +
      `CPU = user+system time of the program's whole process tree (descendants of the process WebDriver started, by /proc parent links) ` +
      `over ${windowSeconds} s after ${settleSeconds} s of settling, as % of one core; the window measured is maximised in front, the other minimised.\n` +
      paintingHeader(painting) +
      `\n  boxes (CSS px, from the console's page): camera screen ${JSON.stringify(boxes.camera)}; dashboard ${JSON.stringify(boxes.dashboard)}`,
  );
  const differences = paintingDifferences(painting[0].environment, painting[1].environment, painting[0].view, painting[1].view);
  if (differences) {
    print(`UNFAIR: the floor does not paint as the console does (${differences}); no figures taken.`);
    process.exitCode = 1;
  } else {
    const runOnce = async (name, label) => {
      const side = sides[name];
      const visibility = await scene.show(name);
      await sleep(settleSeconds * 1000);
      if (process.env.BENCH_SCREENSHOTS && label === "warm-up") {
        const file = new URL(`../../build/bench-camera/${name.replace(" ", "-")}.png`, import.meta.url);
        writeFileSync(file, await side.program.session.screenshot());
        print(`(${name}'s window saved in ${file.pathname})`);
      }
      const pid = side.program.programPid;
      const session = side.program.session;
      const before = { cpu: cpuSeconds(pid), sent: site.controller.camera.stats.framesSent, page: side.screen ? await pageCounters(session) : null, at: performance.now() };
      await sleep(windowSeconds * 1000);
      const after = { cpu: cpuSeconds(pid), sent: site.controller.camera.stats.framesSent, page: side.screen ? await pageCounters(session) : null, at: performance.now() };
      await scene.hide(name);
      const wall = (after.at - before.at) / 1000;
      const cpu = ((after.cpu.total - before.cpu.total) / wall) * 100;
      const byRole = Object.fromEntries(
        Object.keys(after.cpu.byRole).map((role) => [role, (((after.cpu.byRole[role] ?? 0) - (before.cpu.byRole[role] ?? 0)) / wall) * 100]),
      );
      const parts = Object.entries(byRole)
        .filter(([, value]) => value >= 0.5)
        .map(([role, value]) => `${role} ${value.toFixed(1)}`)
        .join(", ");
      const shownRate = side.screen ? (after.page.drawn - before.page.drawn) / wall : NaN;
      const shown = side.screen ? shownRate.toFixed(1) : "-";
      print(
        `${label} | ${name.padEnd(15)} | sent ${((after.sent - before.sent) / wall).toFixed(1)}/s | shown ${shown}/s | ` +
          `${cpu.toFixed(1)} % of a core | ${parts} | page ${visibility} | load ${loadAverage()}`,
      );
      await scene.settle();
      return { cpu, byRole, shown: shownRate };
    };

    print("run | side | frames sent | frames presented by the console | CPU | by process | page | load average");
    for (const name of sideNames) await runOnce(name, "warm-up");
    const runs = Object.fromEntries(sideNames.map((name) => [name, []]));
    for (let round = 1; round <= rounds; round += 1) {
      for (const name of sideNames) runs[name].push(await runOnce(name, String(round)));
    }
    const figures = Object.fromEntries(sideNames.map((name) => [name, runs[name].map((run) => run.cpu)]));
    const sorted = (values) => [...values].sort((a, b) => a - b);
    const median = (values) => {
      const s = sorted(values);
      const middle = s.length / 2;
      return s.length % 2 ? s[Math.floor(middle)] : (s[middle - 1] + s[middle]) / 2;
    };
    const spread = (values) => `min ${sorted(values)[0].toFixed(2)}, median ${median(values).toFixed(2)}, max ${sorted(values).at(-1).toFixed(2)}`;
    print(`\nper round (n = ${rounds}), load average now ${loadAverage()}:`);
    for (const name of sideNames) {
      const values = figures[name];
      print(`  ${name.padEnd(18)} % of a core: ${spread(values)}`);
      const roles = [...new Set(runs[name].flatMap((run) => Object.keys(run.byRole)))].sort();
      for (const role of roles) {
        const byRun = runs[name].map((run) => run.byRole[role] ?? 0);
        if (median(byRun) >= 0.5) print(`  ${"".padEnd(18)}   ${role.padEnd(12)} ${spread(byRun)}`);
      }
      if (sides[name].screen) print(`  ${"".padEnd(18)}   frames shown a second: ${spread(runs[name].map((run) => run.shown))}`);
    }
    for (const screen of ["camera", "dashboard"]) {
      if (!figures[screen] || !figures[`${screen} baseline`]) continue;
      const own = (side) => runs[side].map((run) => run.byRole.ui ?? 0);
      const ratios = own(screen).map((value, i) => value / own(`${screen} baseline`)[i]);
      print(`  ${screen === "camera" ? "Camera screen" : "dashboard"}, the console's own process, this build / baseline within a round: ${spread(ratios)}`);
    }
    for (const screen of ["camera", "dashboard"]) {
      if (!figures[screen] || !figures[`${screen} floor`]) continue;
      const ratios = figures[screen].map((value, i) => value / figures[`${screen} floor`][i]);
      print(`  ${screen === "camera" ? "Camera screen" : "dashboard live tank view"}, 1280x720 at ${fps} fps, console / floor in the same box: ${spread(ratios)}   (goal <= 1.3)`);
    }
  }
} finally {
  await scene.close();
}
