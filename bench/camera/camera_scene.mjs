// The scene both camera benches measure: the simulator's site with its camera
// at `fps`, the console paired and the camera unlocked through the screen's
// own form, the floor program beside it, the boxes the console's page gives
// the Camera screen's and the dashboard's pictures, and the relay through
// which the floor's <img> reads the same stream. `show(name)` brings one side
// to the front as it is measured ("camera", "camera floor", "dashboard",
// "dashboard floor"), `hide(name)` takes the floor's picture down after it,
// `settle()` waits until the last side's stream has closed.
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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const SIDE_NAMES = ["camera", "camera floor", "dashboard", "dashboard floor"];
export const BASELINE_SIDE_NAMES = ["camera", "camera baseline", "camera floor", "dashboard", "dashboard baseline", "dashboard floor"];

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

export async function startCameraScene({ consoleBinary, floorBinary, secretsDir, fps, baselineBinary = null }) {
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
    const console_ = consoleProgram.session;
    const floor = floorProgram.session;
    const everyone = programs.map((program) => program.session);
    const others = (session) => everyone.filter((other) => other !== session);

    await bringForward(console_, ...others(console_));
    const boxes = await prepareConsole(console_, site);
    if (baselineProgram) {
      await bringForward(baselineProgram.session, ...others(baselineProgram.session));
      const seen = await prepareConsole(baselineProgram.session, site);
      // Another build may lay its screens out a little differently; the
      // figures then compare pictures of slightly different boxes.
      if (JSON.stringify(seen) !== JSON.stringify(boxes))
        console.log(`(the baseline's page places the picture at ${JSON.stringify(seen)}, this build's at ${JSON.stringify(boxes)})`);
    }
    relay = await startCameraRelay(site);
    await floor.waitFor("return document.readyState === 'complete';", 60_000);

    const sides = {
      camera: { program: consoleProgram, screen: "/camera", live: CAMERA_LIVE },
      "camera floor": { program: floorProgram, box: boxes.camera },
      dashboard: { program: consoleProgram, screen: "/", live: DASHBOARD_LIVE },
      "dashboard floor": { program: floorProgram, box: boxes.dashboard },
    };
    if (baselineProgram) {
      sides["camera baseline"] = { program: baselineProgram, screen: "/camera", live: CAMERA_LIVE };
      sides["dashboard baseline"] = { program: baselineProgram, screen: "/", live: DASHBOARD_LIVE };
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
    const sideNames = baselineProgram ? BASELINE_SIDE_NAMES : SIDE_NAMES;
    return { site, consoleProgram, floorProgram, baselineProgram, console_, floor, boxes, sides, sideNames, show, hide, settle, close };
  } catch (error) {
    await close();
    throw error;
  }
}
