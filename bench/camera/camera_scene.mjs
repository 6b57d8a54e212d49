// The scene both camera benches measure: the simulator's site with its camera
// at `fps`, the console paired and the camera unlocked through the screen's
// own form, the floor program beside it, the boxes the console's page gives
// the Camera screen's and the dashboard's pictures, and the relay through
// which the floor's <img> reads the same stream. `show(name)` brings one side
// to the front as it is measured ("camera", "camera floor", "dashboard",
// "dashboard floor"), `hide(name)` takes the floor's picture down after it,
// `settle()` waits until the last side's stream has closed.
//
// Beside the console the scene may hold a baseline console of another build
// ("camera baseline", "dashboard baseline") and a control console
// ("camera control", "dashboard control"): a second instance of the baseline's
// binary, or of the console's when there is no baseline, set against it to
// show how far two consoles of one binary read apart. `screens` lists each
// screen's consoles and its floor.
import {
  CAMERA_LIVE,
  DASHBOARD_LIVE,
  bringForward,
  cameraBox,
  countPageFrames,
  hideFloorPicture,
  openScreen,
  pairConsole,
  showFloorPicture,
  startCameraRelay,
  startProgram,
  startSite,
  unlockCamera,
} from "../support/console_site.mjs";
import { roundOrder } from "./rounds.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Pairs a console, unlocks its camera and opens its dashboard; answers the two boxes its page gives the picture. */
async function prepareConsole(session, site) {
  // The kiosk shows a PIN for one pairing; a second console needs a new one.
  if (site.pin === null) site.startPairing();
  await pairConsole(session, site);
  await unlockCamera(session);
  await countPageFrames(session);
  const camera = await cameraBox(session, ".camera-frame");
  await openScreen(session, "/");
  await session.waitFor(DASHBOARD_LIVE, 120_000);
  return { camera, dashboard: await cameraBox(session, ".od-camera-frame") };
}

export async function startCameraScene({ consoleBinary, floorBinary, secretsDir, fps, baselineBinary = null, control = false }) {
  const site = await startSite(secretsDir, { cameraFps: fps });
  const programs = [];
  let relay = null;
  const close = async () => {
    for (const program of programs.reverse()) {
      await program.session.close().catch(() => undefined);
      program.remove();
    }
    relay?.close();
    await site.close();
  };
  try {
    const consoleProgram = await startProgram(consoleBinary, { name: "console" });
    programs.push(consoleProgram);
    // The floor's page never ends loading while its <img> streams: scripts must not wait for it.
    const floorProgram = await startProgram(floorBinary, { name: "floor", capabilities: { pageLoadStrategy: "none" } });
    programs.push(floorProgram);
    const baselineProgram = baselineBinary ? await startProgram(baselineBinary, { name: "baseline" }) : null;
    if (baselineProgram) programs.push(baselineProgram);
    const controlProgram = control ? await startProgram(baselineBinary ?? consoleBinary, { name: "control" }) : null;
    if (controlProgram) programs.push(controlProgram);
    const console_ = consoleProgram.session;
    const floor = floorProgram.session;
    const everyone = programs.map((program) => program.session);
    const others = (session) => everyone.filter((other) => other !== session);

    await bringForward(console_, ...others(console_));
    const boxes = await prepareConsole(console_, site);
    for (const [name, program] of [["baseline", baselineProgram], ["control", controlProgram]]) {
      if (!program) continue;
      await bringForward(program.session, ...others(program.session));
      const seen = await prepareConsole(program.session, site);
      // Another build may lay its screens out a little differently; the
      // figures then compare pictures of slightly different boxes.
      if (JSON.stringify(seen) !== JSON.stringify(boxes))
        console.log(`(the ${name}'s page places the picture at ${JSON.stringify(seen)}, this build's at ${JSON.stringify(boxes)})`);
    }
    relay = await startCameraRelay(site);
    await floor.waitFor("return document.readyState === 'complete';", 60_000);

    const sides = {
      camera: { program: consoleProgram, screen: "/camera", live: CAMERA_LIVE },
      "camera floor": { program: floorProgram, box: boxes.camera },
      dashboard: { program: consoleProgram, screen: "/", live: DASHBOARD_LIVE },
      "dashboard floor": { program: floorProgram, box: boxes.dashboard },
    };
    const screens = [
      { screen: "camera", consoles: ["camera"], floor: "camera floor" },
      { screen: "dashboard", consoles: ["dashboard"], floor: "dashboard floor" },
    ];
    for (const [name, program] of [["baseline", baselineProgram], ["control", controlProgram]]) {
      if (!program) continue;
      sides[`camera ${name}`] = { program, screen: "/camera", live: CAMERA_LIVE };
      sides[`dashboard ${name}`] = { program, screen: "/", live: DASHBOARD_LIVE };
      for (const entry of screens) entry.consoles.push(`${entry.screen} ${name}`);
    }
    /** Brings the side to the front, live; returns the page's visibility as bringForward tells it. */
    const show = async (name) => {
      const side = sides[name];
      const session = side.program.session;
      const visibility = await bringForward(session, ...others(session));
      if (side.screen) {
        const path = await session.execute("return location.pathname;");
        if (path !== side.screen) await openScreen(session, side.screen);
        await session.waitFor(side.live, 120_000);
      } else {
        await showFloorPicture(floor, relay.url, side.box);
      }
      return visibility;
    };
    const hide = async (name) => {
      if (!sides[name].screen) await hideFloorPicture(floor);
    };
    // The next run starts with no stream open.
    const settle = async () => {
      for (let i = 0; i < 150 && site.controller.camera.openStreams > 1; i += 1) await sleep(100);
    };
    const sideNames = roundOrder(screens, 1);
    return { site, consoleProgram, floorProgram, baselineProgram, controlProgram, console_, floor, boxes, sides, screens, sideNames, show, hide, settle, close };
  } catch (error) {
    await close();
    throw error;
  }
}
