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

export async function startCameraScene({ consoleBinary, floorBinary, secretsDir, fps }) {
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
    const console_ = consoleProgram.session;
    const floor = floorProgram.session;

    await bringForward(console_, floor);
    await pairConsole(console_, site);
    await unlockCamera(console_);
    await countPageFrames(console_);
    const boxes = { camera: await cameraBox(console_, ".camera-frame") };
    await openScreen(console_, "/");
    await console_.waitFor(DASHBOARD_LIVE, 120_000);
    boxes.dashboard = await cameraBox(console_, ".od-camera-frame");
    relay = await startCameraRelay(site);
    await floor.waitFor("return document.readyState === 'complete';", 60_000);

    const sides = {
      camera: { program: consoleProgram, screen: "/camera", live: CAMERA_LIVE },
      "camera floor": { program: floorProgram, box: boxes.camera },
      dashboard: { program: consoleProgram, screen: "/", live: DASHBOARD_LIVE },
      "dashboard floor": { program: floorProgram, box: boxes.dashboard },
    };
    /** Brings the side to the front, live; returns the page's visibility as bringForward tells it. */
    const show = async (name) => {
      const side = sides[name];
      const other = side.program === consoleProgram ? floor : console_;
      const visibility = await bringForward(side.program.session, other);
      if (side.screen) {
        const path = await console_.execute("return location.pathname;");
        if (path !== side.screen) await openScreen(console_, side.screen);
        await console_.waitFor(side.live, 120_000);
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
    return { site, consoleProgram, floorProgram, console_, floor, boxes, sides, show, hide, settle, close };
  } catch (error) {
    await close();
    throw error;
  }
}
