// The Fish Tank camera as an operator meets it at a site: the real program
// paired with the simulated controller, the camera opened with its PIN, live
// frames, and the pan/tilt pad held and let go with the mouse and with the
// keyboard. Whatever the gesture, the controller must hear a cancel once the
// operator lets go.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_CAMERA_PIN } from "../controller-sim/src/index.mjs";
import { DISPLAY_SIZES, capture, screenshotAtSizes, setDisplaySize } from "./screenshots.mjs";
import { assertPrimaryHover, closeConsoleAtSite, openConsoleAtSite, pageActions, pairAtKiosk } from "./console.mjs";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
const SPACE = "\uE00D";

let site;
let session;

before(async () => {
  // The console renews a hold every 250 ms; on a loaded machine the page may
  // fall behind by more than the controller's usual second of grace, and the
  // hold would run out on the controller's side before the operator lets go.
  // These steps are about the console's own cancel, so the grace is long.
  ({ site, session } = await openConsoleAtSite({ siteOptions: { servoHoldDeadmanMs: 15_000 } }));
});

after(() => closeConsoleAtSite({ site, session }));

const { element, typeInto, clickButton } = pageActions(() => session);

const mouse = (actions) => session.call("POST", "/actions", {
  actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
});
const keys = (actions) => session.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });

// The Camera status rows as the page shows them.
const statusRows = () =>
  session.execute(`return Object.fromEntries([...document.querySelectorAll('.operator-status-list > div')]
    .map((row) => [row.querySelector('dt')?.textContent, row.querySelector('dd')?.textContent]));`);

const padButton = (name) => `.camera-servo-pad button[aria-label="${name}"]`;
const enabled = (name) => `return document.querySelector('${padButton(name)}')?.disabled === false;`;
const headingIs = (text) =>
  `return document.querySelector('.camera-servo .operator-panel-heading > span')?.textContent === ${JSON.stringify(text)};`;

// Where the camera picture inside `frameSelector` is drawn, as laid out now:
// the frame's box, the drawing element's box, its object-fit, the picture's
// own size and the box the picture is drawn into (centred, scaled as the fit
// says), all in page pixels.
const pictureLayout = (frameSelector) =>
  session.execute(`
    const frame = document.querySelector(${JSON.stringify(frameSelector)});
    const picture = frame?.querySelector(':scope > canvas, :scope > img');
    if (!frame || !picture) return null;
    const box = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });
    const element = picture.getBoundingClientRect();
    const fit = getComputedStyle(picture).objectFit;
    const own = picture.tagName === 'CANVAS'
      ? { width: picture.width, height: picture.height }
      : { width: picture.naturalWidth, height: picture.naturalHeight };
    const scales = [element.width / own.width, element.height / own.height];
    const scale = fit === 'cover' ? Math.max(...scales) : fit === 'contain' ? Math.min(...scales) : fit === 'none' ? 1 : null;
    const width = scale === null ? element.width : own.width * scale;
    const height = scale === null ? element.height : own.height * scale;
    return {
      tag: picture.tagName,
      fit,
      own,
      frame: box(frame.getBoundingClientRect()),
      element: box(element),
      drawn: { left: element.left + (element.width - width) / 2, top: element.top + (element.height - height) / 2, width, height },
    };`);

// Within a pixel: layout rounds, the picture's scaling does not.
const near = (a, b) => Math.abs(a - b) <= 1;
const sameBox = (a, b) => near(a.left, b.left) && near(a.top, b.top) && near(a.width, b.width) && near(a.height, b.height);
const covers = (drawn, frame) =>
  drawn.left <= frame.left + 1 && drawn.top <= frame.top + 1 &&
  drawn.left + drawn.width >= frame.left + frame.width - 1 && drawn.top + drawn.height >= frame.top + frame.height - 1;
const inside = (drawn, frame) =>
  drawn.left >= frame.left - 1 && drawn.top >= frame.top - 1 &&
  drawn.left + drawn.width <= frame.left + frame.width + 1 && drawn.top + drawn.height <= frame.top + frame.height + 1;

// Saves the page at every display size, checking the picture's layout at each
// once the picture was drawn for that size's box.
async function checkAndCaptureAtSizes(name, frameSelector, check) {
  for (const size of DISPLAY_SIZES) {
    await setDisplaySize(session, size);
    await session.waitFor(painted(frameSelector), 30_000);
    const layout = await pictureLayout(frameSelector);
    assert.ok(layout, `a picture in ${frameSelector} at ${size.width}x${size.height}`);
    check(layout, `${size.width}x${size.height}: ${JSON.stringify(layout)}`);
    await capture(session, name);
  }
}

// A painted frame, decoded for the box it is shown in: a canvas holds the
// pixels its box shows on the display (for cover the box's size in device
// pixels, for contain the whole picture fitted inside that), never scaled up
// beyond the camera's 1280 x 720; a picture element holds the camera's picture.
const painted = (frameSelector) =>
  `const picture = document.querySelector(${JSON.stringify(frameSelector)})?.querySelector(':scope > canvas, :scope > img');
   if (!picture) return false;
   if (picture.tagName !== 'CANVAS') return picture.naturalWidth === 1280;
   const rect = picture.getBoundingClientRect();
   const box = { width: Math.round(rect.width * devicePixelRatio), height: Math.round(rect.height * devicePixelRatio) };
   let expected;
   if (getComputedStyle(picture).objectFit === 'cover') {
     const crop = { width: Math.min(1280, 720 * box.width / box.height), height: Math.min(720, 1280 * box.height / box.width) };
     expected = box.width < crop.width && box.height < crop.height ? box : crop;
   } else {
     const scale = Math.min(1, box.width / 1280, box.height / 720);
     expected = { width: 1280 * scale, height: 720 * scale };
   }
   return Math.abs(picture.width - expected.width) <= 1 && Math.abs(picture.height - expected.height) <= 1;`;

// What the controller received lately and what the pad says, for a failure's message.
async function servoReport() {
  const commands = site.controller.servo.received.slice(-30).map((entry) => JSON.stringify(entry));
  const page = await session.execute(
    "return [...document.querySelectorAll('.camera-servo p, .camera-servo .operator-panel-heading > span')].map((p) => p.textContent);",
  );
  return `${JSON.stringify(site.controller.servo.kinds())}\n${commands.join("\n")}\npage: ${JSON.stringify(page)}`;
}

// Whether the controller receives, within `timeoutMs`, commands that satisfy `check` (polled, no fixed sleep).
async function receivedWithin(check, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (check(site.controller.servo.kinds())) return true;
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Waits until the controller has received commands that satisfy `check`.
async function untilReceived(check, what, timeoutMs = 30_000) {
  if (await receivedWithin(check, timeoutMs)) return site.controller.servo.kinds();
  throw new Error(`controller never received ${what}: ${await servoReport()}`);
}

// Whether the page satisfies `script` within `timeoutMs`.
async function pageShowsWithin(script, timeoutMs) {
  try {
    await session.waitFor(script, timeoutMs);
    return true;
  } catch {
    return false;
  }
}

// The page moves the camera only on fresh servo feedback. On a loaded machine
// its status answers come late, and it may refuse a press, or end a hold with
// a cancel, whenever the feedback it holds has grown too old; an operator
// would let go and press again, and so does this. Presses the button `name`
// until a hold runs (a start and a renewal reached the controller, no cancel
// since, the controller holding and the heading naming the movement); returns
// how many commands the controller had received before that press. Each
// refused attempt may have turned the camera a little; it goes back home
// before the next, so attempts never run it into its travel limit, where
// every further hold that way is refused.
async function pressUntilHeld({ name, heading, press, release }) {
  const end = Date.now() + 180_000;
  for (;;) {
    await session.waitFor(enabled(name), 60_000);
    const from = site.controller.servo.kinds().length;
    await press();
    const settled = await receivedWithin((kinds) => renewed(since(kinds, from)) || since(kinds, from).includes("SERVO_CANCEL"), 15_000);
    if (
      settled &&
      !since(site.controller.servo.kinds(), from).includes("SERVO_CANCEL") &&
      (await pageShowsWithin(headingIs(heading), 10_000)) &&
      site.controller.servo.holding
    ) {
      return from;
    }
    await release();
    if (Date.now() > end) throw new Error(`no hold of ${name} ever ran: ${await servoReport()}`);
    console.error(`# ${name}: the hold did not run; pressing again (${since(site.controller.servo.kinds(), from).join(", ")})`);
    // Whatever the refused attempt left running is cancelled before the next press.
    await receivedWithin(() => !site.controller.servo.holding, 30_000);
    site.controller.servo.returnHome();
  }
}

// The kinds received since `from`, and whether they hold a start, a renewal and then a cancel.
const since = (kinds, from) => kinds.slice(from);
const renewed = (kinds) => kinds.includes("SERVO_HOLD_START") && kinds.includes("SERVO_HOLD_RENEW");
const cancelledAfterHold = (kinds) => kinds.lastIndexOf("SERVO_CANCEL") > kinds.lastIndexOf("SERVO_HOLD_RENEW");

describe("camera", () => {
  test("1. pairs and opens the Fish Tank screen, which asks for the camera PIN", async () => {
    await pairAtKiosk(session, site);

    await session.click('.od-nav a[href="/camera"]');
    await session.waitFor("return [...document.querySelectorAll('h2')].some((h) => h.textContent === 'OPEN CAMERA');", 30_000);
    assert.equal(await session.execute("return document.querySelector('h1');"), null, "the form replaces the whole page");
    await screenshotAtSizes(session, "camera-01-locked");
  });

  test("2. a wrong PIN is refused; the controller's PIN unlocks the live view and frames arrive", async () => {
    await typeInto('input[aria-label="Camera access PIN"]', "000000");
    await clickButton("UNLOCK CAMERA");
    await session.waitFor("return document.querySelector('form [role=alert]')?.textContent === 'The camera PIN is not correct.';", 30_000);
    assert.equal(await session.execute("return document.querySelector('input[aria-label=\"Camera access PIN\"]').value;"), "");

    assert.match(DEFAULT_CAMERA_PIN, /^[0-9]{6}$/);
    const sentBefore = site.controller.camera.stats.framesSent;
    await typeInto('input[aria-label="Camera access PIN"]', DEFAULT_CAMERA_PIN);
    // The pointer may still rest on the button after the refused PIN.
    await assertPrimaryHover(session, "form button.primary");
    await clickButton("UNLOCK CAMERA");
    await session.waitFor("return !!document.querySelector('.camera-frame.available');", 60_000);
    // Frames keep arriving: the measured rate replaces the target once two frames were shown.
    await session.waitFor(
      `const rows = [...document.querySelectorAll('.operator-status-list > div')];
       const rate = rows.find((r) => r.querySelector('dt')?.textContent === 'Frame rate')?.querySelector('dd')?.textContent ?? '';
       return /^[0-9]+\\.[0-9] FPS$/.test(rate);`,
      60_000,
    );
    const rows = await statusRows();
    assert.deepEqual(
      { camera: rows.Camera, resolution: rows.Resolution, connection: rows.Connection, stream: rows["Stream state"] },
      { camera: "AVAILABLE", resolution: "1280 x 720", connection: "AUTH MJPEG", stream: "CONTINUOUS LIVE" },
    );
    assert.notEqual(rows["Last frame"], "No verified frame");
    assert.ok(site.controller.camera.stats.framesSent > sentBefore, "the controller streamed frames");
    assert.equal(await session.execute("return document.querySelector('.camera-live-panel .operator-panel-heading span')?.textContent;"), "CAMERA LIVE");
    // The whole picture, letterboxed in the frame: touching two opposite edges, never cropped.
    await session.waitFor(painted(".camera-frame.available"), 30_000);
    await checkAndCaptureAtSizes("camera-02-live", ".camera-frame.available", (layout, at) => {
      assert.equal(layout.fit, "contain", at);
      assert.ok(sameBox(layout.element, layout.frame), `the picture's element fills the frame at ${at}`);
      assert.ok(inside(layout.drawn, layout.frame), `the picture is not cropped at ${at}`);
      assert.ok(near(layout.drawn.width, layout.frame.width) || near(layout.drawn.height, layout.frame.height), `the picture spans the frame at ${at}`);
    });
  });

  test("3. holding a direction with the mouse turns the camera; letting go sends a cancel", async () => {
    const button = await element("css selector", padButton("Pan Left"));
    const release = () => mouse([{ type: "pointerUp", button: 0 }]);
    const from = await pressUntilHeld({
      name: "Pan Left",
      heading: "Moving Left",
      press: () => mouse([{ type: "pointerMove", origin: { [ELEMENT_KEY]: button }, x: 0, y: 0 }, { type: "pointerDown", button: 0 }]),
      release,
    });
    const start = site.controller.servo.received.slice(from).find((entry) => entry.body.kind === "SERVO_HOLD_START");
    // The pad names what the operator sees; the servo turns the other way round on pan.
    assert.equal(start.body.jog, "PAN_RIGHT");
    await capture(session, "camera-03-holding");

    await release();
    const kinds = await untilReceived((all) => cancelledAfterHold(since(all, from)), "a cancel after the hold");
    assert.ok(since(kinds, from).includes("SERVO_CANCEL"));
    await session.waitFor(headingIs("Hold mode"), 10_000);
    assert.equal(site.controller.servo.holding, false, "nothing keeps turning once the operator let go");
  });

  test("4. holding Space on a direction turns the camera; releasing the key sends a cancel", async () => {
    const release = () => keys([{ type: "keyUp", value: SPACE }]);
    const from = await pressUntilHeld({
      name: "Tilt Up",
      heading: "Moving Up",
      press: async () => {
        await session.execute(`document.querySelector('${padButton("Tilt Up")}').focus();`);
        await keys([{ type: "keyDown", value: SPACE }]);
      },
      release,
    });
    await release();
    await untilReceived((all) => cancelledAfterHold(since(all, from)), "a cancel after the hold");
    assert.equal(site.controller.servo.holding, false);
    const starts = since(site.controller.servo.kinds(), from).filter((kind) => kind === "SERVO_HOLD_START");
    assert.equal(starts.length, 1, "key repeats start no second hold");
  });

  test("5. a keyboard hold also ends when focus leaves the held button", async () => {
    const release = () => keys([{ type: "keyUp", value: SPACE }]);
    const from = await pressUntilHeld({
      name: "Tilt Down",
      heading: "Moving Down",
      press: async () => {
        await session.execute(`document.querySelector('${padButton("Tilt Down")}').focus();`);
        await keys([{ type: "keyDown", value: SPACE }]);
      },
      release,
    });
    // Focus moves on (as with Tab) while Space is still down.
    await session.execute(`document.querySelector('${padButton("Stop")}').focus();`);
    await untilReceived((all) => cancelledAfterHold(since(all, from)), "a cancel after the focus moved");
    await release();
    assert.equal(site.controller.servo.holding, false);
  });

  test("6. Move by Degree: one click is one jog by the degrees chosen", async () => {
    await clickButton("Move by Degree");
    await clickButton("10°");
    await session.waitFor(headingIs("10° mode"), 10_000);
    // As with a hold, a click the page refuses on feedback grown too old is clicked again.
    const from = site.controller.servo.kinds().length;
    const jogged = (kinds) => since(kinds, from).includes("SERVO_JOG");
    for (let attempt = 1; !(await receivedWithin(jogged, 0)); attempt += 1) {
      await session.waitFor(enabled("Pan Right"), 60_000);
      await session.click(padButton("Pan Right"));
      if (!(await receivedWithin(jogged, 15_000)) && attempt >= 12) throw new Error(`no jog ever went out: ${await servoReport()}`);
    }
    const jog = site.controller.servo.received.slice(from).find((entry) => entry.body.kind === "SERVO_JOG");
    assert.deepEqual({ jog: jog.body.jog, jogDegrees: jog.body.jogDegrees }, { jog: "PAN_LEFT", jogDegrees: 10 });
    await screenshotAtSizes(session, "camera-04-degree-mode");
  });

  test("7. the dashboard's live tank view draws the camera picture over its whole frame", async () => {
    await session.click('.od-nav a[href="/"]');
    await session.waitFor("return document.querySelector('.od-live-badge')?.textContent === 'LIVE';", 60_000);
    await session.waitFor(painted(".od-camera-frame"), 60_000);
    // Filled and cropped to cover, as the picture the canvas replaces was.
    await checkAndCaptureAtSizes("camera-05-dashboard-live", ".od-camera-frame", (layout, at) => {
      assert.equal(layout.tag, "CANVAS", `frames are painted on a canvas in the web view (${at})`);
      assert.equal(layout.fit, "cover", at);
      assert.ok(sameBox(layout.element, layout.frame), `the canvas takes the frame's box at ${at}`);
      assert.ok(covers(layout.drawn, layout.frame), `the picture covers the frame at ${at}`);
    });
    assert.equal(await session.execute("return document.querySelector('.od-camera-frame small')?.textContent;"), "CAM 01 · FISH TANK");
  });
  test("8. the frames were painted from their bytes, and leaving the live views lets go of every frame", async () => {
    const counts = () => session.execute("return window.__kestrelvaneFrames();");
    const shown = await counts();
    assert.ok(shown.framesPainted > 0 && shown.newestPainted > 0, `frames were painted: ${JSON.stringify(shown)}`);
    assert.equal(shown.subscriptionsOpened - shown.subscriptionsClosed, 1, "the dashboard holds one camera subscription");
    await session.click('.od-nav a[href="/sensors"]');
    await session.waitFor(
      `const f = window.__kestrelvaneFrames();
       return f.subscriptionsOpened === f.subscriptionsClosed && f.decodesBegun === f.decodesEnded && f.bitmapsMade === f.bitmapsClosed;`,
      60_000,
    );
    const left = await counts();
    // Nothing arrives once the stream is closed.
    assert.equal((await counts()).picturesMade, left.picturesMade);
  });
});
