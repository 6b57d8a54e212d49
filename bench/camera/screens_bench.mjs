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
// round next to this console's, so both meet the same load. It must trust
// the same development authority: configure its build with a copy of this
// build's dev-secrets folder in place. The consoles of a screen go through
// every order in turn, each followed by its reverse (rounds.mjs; the floor
// always last), and the summary gives the ratios of each pair of places
// apart, since a console reads differently by the place it is measured in,
// with the pairs of places set against their mirrors, which cancels that.
// Run a whole cycle of rounds: 2 with two consoles a screen, 6 with three.
//
// BENCH_CONTROL=1 adds a control console: a second instance of the baseline's
// binary (of this build's without a baseline), measured the same way
// ("camera control", "dashboard control", through the same orders) and set
// against the instance it copies, so that the ratios of one binary against
// itself stand beside the comparison: a difference between the builds shows
// only where their ratios leave the control's. BENCH_SIDES (comma-separated)
// keeps only some sides.
import { writeFileSync } from "node:fs";
import { VIEW_SCRIPT, paintingDifferences, paintingEnvironment, paintingHeader } from "../support/painting.mjs";
import { cpuSeconds, loadAverage } from "../support/processes.mjs";
import { pageCounters } from "../support/console_site.mjs";
import { startCameraScene } from "./camera_scene.mjs";
import { balancedRatio, median, pairRatios, placesMetBothWays, roundOrder, spread } from "./rounds.mjs";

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
const ordinal = (n) => ["1st", "2nd", "3rd"][n - 1] ?? `${n}th`;

const baselineBinary = process.env.BENCH_BASELINE || null;
const control = Boolean(process.env.BENCH_CONTROL) && process.env.BENCH_CONTROL !== "0";
const scene = await startCameraScene({ consoleBinary, floorBinary, secretsDir, fps, baselineBinary, control });
try {
  const { site, consoleProgram, floorProgram, console_, floor, boxes, sides } = scene;
  const sideNames = process.env.BENCH_SIDES ? process.env.BENCH_SIDES.split(",") : scene.sideNames;
  for (const name of sideNames) if (!sides[name]) throw new Error(`no side "${name}" in this run`);
  const orderOf = (round) => roundOrder(scene.screens, round).filter((name) => sideNames.includes(name));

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
        `${label} | ${name.padEnd(18)} | sent ${((after.sent - before.sent) / wall).toFixed(1)}/s | shown ${shown}/s | ` +
          `${cpu.toFixed(1)} % of a core | ${parts} | page ${visibility} | load ${loadAverage()}`,
      );
      await scene.settle();
      return { cpu, byRole, shown: shownRate };
    };

    print("round and place in it | side | frames sent | frames presented by the console | CPU | by process | page | load average");
    for (const name of orderOf(1)) await runOnce(name, "warm-up");
    const taken = [];
    for (let round = 1; round <= rounds; round += 1) {
      const order = orderOf(round);
      const runs = {};
      for (const [i, name] of order.entries()) runs[name] = await runOnce(name, `${round} ${ordinal(i + 1)}`.padEnd(7));
      taken.push({ order, runs });
    }
    const runs = Object.fromEntries(sideNames.map((name) => [name, taken.map((round) => round.runs[name])]));
    const figures = Object.fromEntries(sideNames.map((name) => [name, runs[name].map((run) => run.cpu)]));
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
    const screenTitle = { camera: "Camera screen", dashboard: "dashboard" };
    const measures = [
      ["whole tree", (run) => run.cpu],
      ["own process", (run) => run.byRole.ui ?? 0],
    ];
    /**
     * The ratios a / b within a round, for each pair of places apart (counted
     * in the round, as the runs' lines count them) and in all, of the whole
     * tree and of the console's own process.
     */
    const printPair = (title, [a, aName], [b, bName]) => {
      if (!figures[a] || !figures[b]) return;
      print(`  ${title} within a round, by the places the two were measured in:`);
      const label = ([i, j]) => `${aName} ${ordinal(i)}, ${bName} ${ordinal(j)}`;
      for (const [measureName, measure] of measures) {
        const ratios = pairRatios(taken, a, b, measure);
        const width = Math.max("any places".length, ...ratios.byPlaces.map(({ places }) => label(places).length));
        ratios.byPlaces.forEach(({ places, ratios: values }, i) =>
          print(`    ${(i === 0 ? measureName : "").padEnd(12)} ${label(places).padEnd(width)}  ${spread(values)} (n ${values.length})`),
        );
        const balanced = balancedRatio(ratios);
        const met = placesMetBothWays(ratios);
        print(
          `    ${"".padEnd(12)} ${"any places".padEnd(width)}  ${spread(ratios.all)} (n ${ratios.all.length}); ` +
            `balanced over the pairs of places met both ways round (${met.both} of ${met.of}): ` +
            `${Number.isNaN(balanced) ? "needs two places met both ways round" : balanced.toFixed(2)}`,
        );
      }
    };
    for (const screen of ["camera", "dashboard"]) {
      printPair(`${screenTitle[screen]}, this build / baseline`, [screen, "this build"], [`${screen} baseline`, "baseline"]);
      if (baselineBinary)
        printPair(`${screenTitle[screen]}, control: baseline / a second baseline console`, [`${screen} baseline`, "baseline"], [`${screen} control`, "control"]);
      else printPair(`${screenTitle[screen]}, control: this build / a second console of this build`, [screen, "this build"], [`${screen} control`, "control"]);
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
