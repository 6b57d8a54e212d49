// The Fish Tank camera as an operator meets it at a site: the real program
// paired with the simulated controller, the camera opened with its PIN, live
// frames, and the pan/tilt pad held and let go with the mouse and with the
// keyboard. Whatever the gesture, the controller must hear a cancel once the
// operator lets go.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_CAMERA_PIN } from "../controller-sim/src/index.mjs";
import { capture, screenshotAtSizes } from "./screenshots.mjs";
import { assertPrimaryHover, closeConsoleAtSite, openConsoleAtSite, pageActions } from "./console.mjs";
import { SITE_ORIGINS } from "./site.mjs";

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

async function element(cssSelector) {
  const found = await session.call("POST", "/element", { using: "css selector", value: cssSelector });
  return Object.values(found)[0];
}

const { typeInto, clickButton } = pageActions(() => session);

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

// Waits, without a fixed sleep, until the controller has received commands that satisfy `check`.
async function untilReceived(check, what, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const kinds = site.controller.servo.kinds();
    if (check(kinds)) return kinds;
    if (Date.now() > end) {
      const commands = site.controller.servo.received.slice(-30).map((entry) => JSON.stringify(entry));
      const page = await session.execute(
        "return [...document.querySelectorAll('.camera-servo p, .camera-servo .operator-panel-heading > span')].map((p) => p.textContent);",
      );
      throw new Error(`controller never received ${what}: ${JSON.stringify(kinds)}\n${commands.join("\n")}\npage: ${JSON.stringify(page)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The kinds received since `from`, and whether they hold a start, a renewal and then a cancel.
const since = (kinds, from) => kinds.slice(from);
const renewed = (kinds) => kinds.includes("SERVO_HOLD_START") && kinds.includes("SERVO_HOLD_RENEW");
const cancelledAfterHold = (kinds) => kinds.lastIndexOf("SERVO_CANCEL") > kinds.lastIndexOf("SERVO_HOLD_RENEW");

describe("camera", () => {
  test("1. pairs and opens the Fish Tank screen, which asks for the camera PIN", async () => {
    await session.waitFor("return !!document.querySelector('main.desktop-pairing');", 60_000);
    await session.waitFor("return !document.querySelector('.kv-startup');", 60_000);
    await typeInto("#dp-controller", SITE_ORIGINS.accessPoint8443);
    await typeInto("#dp-pin", site.pin);
    await clickButton("Pair device");
    await session.waitFor("return document.querySelector('.od-status-label')?.textContent === 'SYSTEM ONLINE';", 60_000);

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
    await screenshotAtSizes(session, "camera-02-live");
  });

  test("3. holding a direction with the mouse turns the camera; letting go sends a cancel", async () => {
    await session.waitFor(enabled("Pan Left"), 30_000);
    const from = site.controller.servo.kinds().length;
    const button = await element(padButton("Pan Left"));
    await mouse([{ type: "pointerMove", origin: { [ELEMENT_KEY]: button }, x: 0, y: 0 }, { type: "pointerDown", button: 0 }]);
    await untilReceived((kinds) => renewed(since(kinds, from)), "a hold start and a renewal");
    await session.waitFor(headingIs("Moving Left"), 10_000);
    assert.equal(site.controller.servo.holding, true);
    const start = site.controller.servo.received.slice(from).find((entry) => entry.body.kind === "SERVO_HOLD_START");
    // The pad names what the operator sees; the servo turns the other way round on pan.
    assert.equal(start.body.jog, "PAN_RIGHT");
    await capture(session, "camera-03-holding");

    await mouse([{ type: "pointerUp", button: 0 }]);
    const kinds = await untilReceived((all) => cancelledAfterHold(since(all, from)), "a cancel after the hold");
    assert.ok(since(kinds, from).includes("SERVO_CANCEL"));
    await session.waitFor(headingIs("Hold mode"), 10_000);
    assert.equal(site.controller.servo.holding, false, "nothing keeps turning once the operator let go");
  });

  test("4. holding Space on a direction turns the camera; releasing the key sends a cancel", async () => {
    await session.waitFor(enabled("Tilt Up"), 30_000);
    await session.execute(`document.querySelector('${padButton("Tilt Up")}').focus();`);
    const from = site.controller.servo.kinds().length;
    await keys([{ type: "keyDown", value: SPACE }]);
    await untilReceived((kinds) => renewed(since(kinds, from)), "a hold start and a renewal");
    await session.waitFor(headingIs("Moving Up"), 10_000);
    await keys([{ type: "keyUp", value: SPACE }]);
    await untilReceived((all) => cancelledAfterHold(since(all, from)), "a cancel after the hold");
    assert.equal(site.controller.servo.holding, false);
    const starts = since(site.controller.servo.kinds(), from).filter((kind) => kind === "SERVO_HOLD_START");
    assert.equal(starts.length, 1, "key repeats start no second hold");
  });

  test("5. a keyboard hold also ends when focus leaves the held button", async () => {
    await session.waitFor(enabled("Tilt Down"), 30_000);
    await session.execute(`document.querySelector('${padButton("Tilt Down")}').focus();`);
    const from = site.controller.servo.kinds().length;
    await keys([{ type: "keyDown", value: SPACE }]);
    await untilReceived((kinds) => renewed(since(kinds, from)), "a hold start and a renewal");
    // Focus moves on (as with Tab) while Space is still down.
    await session.execute(`document.querySelector('${padButton("Stop")}').focus();`);
    await untilReceived((all) => cancelledAfterHold(since(all, from)), "a cancel after the focus moved");
    await keys([{ type: "keyUp", value: SPACE }]);
    assert.equal(site.controller.servo.holding, false);
  });

  test("6. Move by Degree: one click is one jog by the degrees chosen", async () => {
    await clickButton("Move by Degree");
    await clickButton("10°");
    await session.waitFor(headingIs("10° mode"), 10_000);
    await session.waitFor(enabled("Pan Right"), 30_000);
    const from = site.controller.servo.kinds().length;
    await session.click(padButton("Pan Right"));
    await untilReceived((kinds) => since(kinds, from).includes("SERVO_JOG"), "a jog");
    const jog = site.controller.servo.received.slice(from).find((entry) => entry.body.kind === "SERVO_JOG");
    assert.deepEqual({ jog: jog.body.jog, jogDegrees: jog.body.jogDegrees }, { jog: "PAN_LEFT", jogDegrees: 10 });
    await screenshotAtSizes(session, "camera-04-degree-mode");
  });
});
