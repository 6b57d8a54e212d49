// The console as an operator uses it at a site, for the benches that measure
// the real screens: the simulated controller at the controller's addresses
// (inside tests/support/with-controller-site), the real program paired
// through its pairing screen, the camera unlocked through the Camera screen's
// form, and the screens opened through the side bar. Everything is done the
// way an operator does it; nothing reaches into the page's code.
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { request } from "node:https";
import { randomUUID } from "node:crypto";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { DEFAULT_CAMERA_PIN } from "../../tests/controller-sim/src/index.mjs";
import { pageActions, pairAtKiosk } from "../../tests/e2e/console.mjs";
import { SITE_ORIGINS, startControllerSite } from "../../tests/e2e/site.mjs";
import { PAGE_READY, WebDriverSession } from "../../tests/host/webdriver.mjs";
import { childOf } from "./processes.mjs";

/** The site's simulated controller; `options` go to the simulator. */
export async function startSite(secretsDir, options = {}) {
  process.env.KV_DEV_SECRETS_DIR ??= resolve(secretsDir);
  return startControllerSite(options);
}

/** A program under WebDriver with a home of its own; `remove()` after `session.close()`. */
export async function startProgram(binary, { name, capabilities = {} }) {
  const dir = mkdtempSync(join(tmpdir(), `kv-bench-${name}-`));
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, "data"), XDG_CACHE_HOME: join(dir, "cache") };
  const session = await WebDriverSession.start({ binary: resolve(binary), args: ["--automation"], env, capabilities });
  // The program is the WebDriver server's child; its tree is what counts.
  const programPid = childOf(session.driver.pid, "WebKitWebDriver");
  if (programPid === null) throw new Error(`no program below the WebDriver server ${session.driver.pid}`);
  return { session, programPid, remove: () => rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

/**
 * Pairs the console with the site's controller through its pairing screen, as
 * at first start, once its page is ready; a bench's machine is busy, so each
 * wait is given longer than a test's.
 */
export async function pairConsole(session, site) {
  await session.waitFor(PAGE_READY, 120_000);
  await pairAtKiosk(session, site, { timeoutMs: 120_000 });
}

/**
 * Opens a screen from the side bar and waits until it is the active one. A
 * click that a busy page did not take (or did not answer in time) is given again.
 */
export async function openScreen(session, path) {
  const active = `return location.pathname === ${JSON.stringify(path)} &&
       [...document.querySelectorAll('.od-nav a.active')].map((a) => a.getAttribute('href')).join() === ${JSON.stringify(path)};`;
  for (let attempt = 1; ; attempt += 1) {
    try {
      await session.click(`.od-nav a[href="${path}"]`);
      await session.waitFor(active, 20_000);
      return;
    } catch (error) {
      if (attempt >= 4) {
        const seen = await session
          .execute(`return { path: location.pathname, active: [...document.querySelectorAll('.od-nav a.active')].map((a) => a.getAttribute('href')),
                             headings: [...document.querySelectorAll('h1, h2')].map((h) => h.textContent).slice(0, 6) };`)
          .catch((e) => String(e));
        throw new Error(`${error.message}\npage: ${JSON.stringify(seen)}`);
      }
    }
  }
}

export const CAMERA_LIVE = "return !!document.querySelector('.camera-frame.available > :is(canvas, img)');";
export const DASHBOARD_LIVE = "return !!document.querySelector('.od-camera-frame > :is(canvas, img)');";

/** Opens the Camera screen and unlocks the camera with its PIN; waits for the live picture. */
export async function unlockCamera(session) {
  const { typeInto, clickButton } = pageActions(() => session);
  await openScreen(session, "/camera");
  await session.waitFor("return [...document.querySelectorAll('h2')].some((h) => h.textContent === 'OPEN CAMERA');", 60_000);
  await typeInto('input[aria-label="Camera access PIN"]', DEFAULT_CAMERA_PIN);
  await clickButton("UNLOCK CAMERA");
  await session.waitFor(CAMERA_LIVE, 120_000);
}

/**
 * Where the console shows the camera on its current screen: the frame's box
 * on the page (CSS pixels) and how the picture fits it, read from the page.
 */
export function cameraBox(session, frameSelector) {
  return session.execute(
    `const frame = document.querySelector(arguments[0]);
     if (!frame) return null;
     const box = frame.getBoundingClientRect();
     const picture = frame.querySelector(':scope > canvas, :scope > img');
     return { left: Math.round(box.left), top: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height),
              fit: picture ? getComputedStyle(picture).objectFit : 'contain', element: picture?.localName ?? null };`,
    [frameSelector],
  );
}

function callSim(site, method, path, body, token) {
  return new Promise((resolvePromise, reject) => {
    const headers = { "content-type": "application/json", "idempotency-key": randomUUID() };
    if (token) headers.authorization = `Bearer ${token}`;
    const out = request(new URL(SITE_ORIGINS.accessPoint8443 + path), { method, headers, ca: site.caCertPem }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolvePromise(JSON.parse(text)));
    });
    out.on("error", reject);
    out.end(JSON.stringify(body));
  });
}

/**
 * A loopback relay of the camera stream for the floor's <img>, which cannot
 * send the session and camera access headers: a device of its own is paired
 * and the camera unlocked over the API, and the relay adds the two headers
 * and passes the simulator's bytes on unchanged. Answers {url, close}.
 */
export async function startCameraRelay(site) {
  const { pin, challengeId } = site.startPairing();
  const paired = await callSim(site, "POST", "/api/v1/pairing/pin", {
    challengeId,
    pin,
    displayName: "Camera floor relay",
    deviceBindingKey: "cd".repeat(32),
  });
  const unlock = await callSim(site, "POST", "/api/v1/camera/unlock", { pin: DEFAULT_CAMERA_PIN }, paired.accessToken);
  if (!unlock.cameraAccessToken) throw new Error(`camera unlock failed: ${JSON.stringify(unlock)}`);
  const relay = createServer((req, res) => {
    const upstream = request(
      new URL(SITE_ORIGINS.accessPoint8443 + "/api/v1/camera/stream"),
      { headers: { authorization: `Bearer ${paired.accessToken}`, "x-camera-access": unlock.cameraAccessToken }, ca: site.caCertPem },
      (answer) => {
        res.writeHead(answer.statusCode, { "content-type": answer.headers["content-type"], "cache-control": "no-store" });
        answer.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    res.on("close", () => upstream.destroy());
    upstream.end();
  });
  await new Promise((r) => relay.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${relay.address().port}/stream`, close: () => relay.close() };
}

/** Shows the stream in the floor's page as one <img> in `box`, fitted as the console fits it. */
export function showFloorPicture(floor, url, box) {
  return floor.execute(
    `const [url, box] = arguments;
     document.getElementById('floor')?.remove();
     const img = document.createElement('img');
     img.id = 'floor';
     img.alt = 'floor';
     img.style.cssText = 'position:fixed;z-index:10000;background:#000;left:' + box.left + 'px;top:' + box.top + 'px;width:' +
       box.width + 'px;height:' + box.height + 'px;object-fit:' + box.fit;
     img.src = url;
     document.body.appendChild(img);
     return true;`,
    [url, box],
  );
}

/** Ends the floor's stream: stopping the page's loads is what surely ends an <img>'s stream. */
export function hideFloorPicture(floor) {
  return floor.execute("window.stop(); document.getElementById('floor')?.remove(); return true;");
}

/**
 * Counts, in the console's page, the camera frames drawn (each is handed to
 * its canvas as one bitmap) and the object URLs made and revoked (none is
 * made for a frame; any that stay alive are a leak). Read with `pageCounters`.
 */
export function countPageFrames(session) {
  return session.execute(`
    if (!window.__benchCounters) {
      const counters = { drawn: 0, created: 0, revoked: 0 };
      const create = URL.createObjectURL;
      const revoke = URL.revokeObjectURL;
      URL.createObjectURL = function (object) { counters.created += 1; return create.call(URL, object); };
      URL.revokeObjectURL = function (url) { counters.revoked += 1; return revoke.call(URL, url); };
      const renderer = window.ImageBitmapRenderingContext?.prototype;
      const transfer = renderer?.transferFromImageBitmap;
      if (transfer) renderer.transferFromImageBitmap = function (bitmap) { counters.drawn += 1; return transfer.call(this, bitmap); };
      window.__benchCounters = counters;
    }
    return true;`);
}

export function pageCounters(session) {
  return session.execute(`
    const c = window.__benchCounters ?? { drawn: NaN, created: NaN, revoked: NaN };
    return { drawn: c.drawn, created: c.created, revoked: c.revoked, nodes: document.getElementsByTagName('*').length,
             canvases: document.getElementsByTagName('canvas').length, images: document.images.length,
             visibility: document.visibilityState, path: location.pathname };`);
}

/** Brings `side` forward maximised and minimises the `others` (a covered window counts as hidden). */
export async function bringForward(session, ...others) {
  for (const other of others) await other.call("POST", "/window/minimize", {});
  await session.call("POST", "/window/maximize", {});
  return session.execute("return document.visibilityState;");
}
