// The whole console as an operator meets it at a site: the real program
// (automation build, development authority) under Xvfb with a window
// manager, the simulated controller at the controller's real addresses and a
// private keyring, all inside the network namespace that
// tests/support/with-controller-site made for this process.
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { WebDriverSession } from "../host/webdriver.mjs";
import { assertPrimaryHover, closeConsoleAtSite, DASHBOARD_SHOWN, openConsoleAtSite, pageActions, pairAtKiosk, PAIRING_SHOWN, SHELL_ONLINE, STARTUP_GONE } from "./console.mjs";
import { connectionError, readKeyring, SITE_ORIGINS } from "./site.mjs";
import { screenshotAtSizes } from "./screenshots.mjs";
import { assertDocumentFitsWindow, assertReadableControl, assertTrendLabelsOnGridLines, squareButtonLooks } from "./layout.mjs";

let site;
let session;

before(async () => {
  ({ site, session } = await openConsoleAtSite());
});

after(() => closeConsoleAtSite({ site, session }));

// Runs `body` (an async function body with `host` and `args` in scope) in the page.
function inPage(body, args = {}) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = arguments[0];
     const host = window.kestrelvaneHost;
     (async () => { ${body} })().then(done, e => done({ thrown: { name: e?.name, code: e?.code, message: e?.message ?? String(e) } }));`,
    [args],
  );
}

// The readiness probe of one origin through the native transport, as the
// console's discovery sends it: the answer's status and body, or the error.
function probeFromPage(origin) {
  return inPage(
    `const answer = await host.invoke("local_https_request", { req: {
       url: args.origin + "/ops/ready", method: "GET", timeoutMs: 10000, headers: [["accept", "application/json"]],
     } });
     return { status: answer.status, body: JSON.parse(atob(answer.bodyBase64)) };`,
    { origin },
  );
}

const { internetOrigin } = JSON.parse(readFileSync(new URL("../../config/deployment.json", import.meta.url), "utf8"));
const pairingShown = PAIRING_SHOWN;
// The pairing page's square button as the first step found it, for the
// routed screens' buttons to be compared with.
let pairingButtonLook = null;

describe("today", () => {
  test("the console starts inside the site and shows the pairing screen", async () => {
    await session.waitFor(pairingShown, 60_000);
    // Opened at the page's own file, the console stands at the dashboard's
    // address from the start: after pairing, the dashboard is drawn at once.
    assert.equal(await session.execute("return location.pathname;"), "/");
    // The startup animation is over once the overlay has gone.
    await session.waitFor("return !document.querySelector('.kv-startup');", 60_000);
    assert.equal(
      await session.execute("return document.getElementById('desktop-pairing-title').textContent.replace(/\\s+/g, ' ').trim();"),
      "CONNECT THIS DESKTOP.",
    );
    // The whole screen, footer included, fits the window at every size.
    await screenshotAtSizes(session, "00-pairing-screen", { check: ({ width }) => assertDocumentFitsWindow(session, `pairing at ${width}`) });
    [pairingButtonLook] = await squareButtonLooks(session, [".dp-actions button:not(.dp-submit)"]);
    await assertPrimaryHover(session, ".dp-submit");
  });

  test("a PIN pasted with a blank in it keeps all six digits", async () => {
    // The engine cuts inserted text to the field's length limit before the
    // page sees it; the digits must be picked out of the whole paste.
    const pasted = await session.execute(`
      const field = document.getElementById("dp-pin");
      field.focus();
      field.select();
      document.execCommand("insertText", false, "123 456");
      return field.value;`);
    await session.waitFor("return document.getElementById('dp-pin').value.length > 0;", 10_000);
    assert.equal(await session.execute("return document.getElementById('dp-pin').value;"), "123456", `just after the paste: ${pasted}`);
  });

  test("the page reaches the controller at every local address it looks for it", async () => {
    for (const origin of Object.values(SITE_ORIGINS)) {
      assert.deepEqual(await probeFromPage(origin), { status: 200, body: { status: "ready" } }, origin);
    }
    const probes = site.controller.log.filter((entry) => entry.path === "/ops/ready");
    const hosts = new Set(probes.map((entry) => entry.headers.host));
    for (const origin of Object.values(SITE_ORIGINS)) assert.ok(hosts.has(new URL(origin).host), `${origin} in ${[...hosts]}`);
  });

  test("nothing outside the site is reachable", async () => {
    // From this process: an address the site does not hold, and one on the
    // Internet, fail at once; the controller's own answer.
    assert.equal(await connectionError("10.42.0.2", 8443), "ENETUNREACH");
    assert.equal(await connectionError("192.0.2.1", 443), "ENETUNREACH");
    assert.equal(await connectionError("10.42.0.1", 8443), "CONNECTED");

    // From the page: the native transport to a private address the site does
    // not hold, and the web view's own network stack to the Internet endpoint.
    const native = await probeFromPage("https://192.168.1.10:8443");
    assert.equal(native.thrown?.code, "NETWORK", JSON.stringify(native));
    const remote = await inPage(
      `return await fetch(args.origin + "/ops/ready").then(() => "answered", (e) => e.name);`,
      { origin: internetOrigin },
    );
    assert.equal(remote, "TypeError");
  });

  test("the controller goes away at every address and comes back with its state", async () => {
    const pin = site.pin;
    await site.stopController();
    for (const origin of [SITE_ORIGINS.accessPoint8443, SITE_ORIGINS.mdns]) {
      const gone = await probeFromPage(origin);
      assert.equal(gone.thrown?.code, "NETWORK", `${origin}: ${JSON.stringify(gone)}`);
    }
    await site.startController();
    assert.deepEqual(await probeFromPage(SITE_ORIGINS.accessPoint8443), { status: 200, body: { status: "ready" } });
    assert.equal(site.pin, pin, "the kiosk still shows the same PIN");
  });

  test("the keyring the console writes to is the one the test reads", async () => {
    assert.equal(await readKeyring("trusted-device-session"), null, "a fresh keyring holds no session");
    const secret = `e2e-${Date.now()}`;
    const written = await inPage(
      `await host.invoke("credential_store_write", { account: "e2e-keyring-check", secret: args.secret });
       return true;`,
      { secret },
    );
    assert.equal(written, true, JSON.stringify(written));
    assert.equal(await readKeyring("e2e-keyring-check"), secret);
    await inPage(`await host.invoke("credential_store_delete", { account: "e2e-keyring-check" }); return true;`);
    assert.equal(await readKeyring("e2e-keyring-check"), null);
  });
});

// The operator's steps, one after the other on the same site and keyring.
// Each saves its screenshots at both display sizes.
describe("operator steps", () => {
  const NAV_PATHS = ["/", "/sensors", "/rules", "/operations", "/camera", "/presets", "/feeder", "/settings"];
  const statusLabel = "return document.querySelector('.od-status-label')?.textContent ?? null;";

  // The session is started anew in step 3: the actions follow it.
  const { clickButton } = pageActions(() => session);

  const pathname = () => session.execute("return location.pathname;");

  // The Controller panel of Settings: phase and detail as the page shows them.
  const controllerStatus = `
    const rows = [...document.querySelectorAll('.operator-status-list > div')];
    const row = rows.find((r) => r.querySelector('dt')?.textContent === 'Status');
    return row?.querySelector('dd')?.textContent ?? null;`;

  test("1. pairs with the PIN the controller's kiosk shows and sees SYSTEM ONLINE", async () => {
    assert.match(String(site.pin), /^[0-9]{6}$/);
    await pairAtKiosk(session, site, {
      filled: async (typed) => {
        assert.equal(typed.controller, SITE_ORIGINS.accessPoint8443);
        assert.equal(typed.pin, site.pin);
        await screenshotAtSizes(session, "01-pairing-filled");
      },
    });
    // The first screen after pairing: the dashboard itself, its tab marked,
    // not only the address.
    await session.waitFor(DASHBOARD_SHOWN, 20_000);
    assert.ok(await readKeyring("trusted-device-session"), "the session is kept in the keyring");
    // The cards' trends once their histories are in: each scale label stands
    // at the height of the grid line it names.
    await session.waitFor("return document.querySelectorAll('.od-dashboard-trend').length >= 4;", 30_000);
    await screenshotAtSizes(session, "01-system-online", {
      check: ({ width }) => assertTrendLabelsOnGridLines(session, `dashboard at ${width}`),
    });
  });

  test("1b. a sensor that stops reporting shows its last reported history, its scale on its grid lines", async () => {
    // The tank's temperature probe goes stale: its card's figure grows by
    // its "LAST REPORTED HISTORY" line, and the scale still names the plot's lines.
    site.controller.realtime.setSensorCondition("ds18b20_1", { quality: "stale" });
    try {
      await session.waitFor(
        "return [...document.querySelectorAll('.od-dashboard-trend')].some((figure) => figure.dataset.historyStatus === 'HISTORICAL');",
        30_000,
      );
      await screenshotAtSizes(session, "01-stale-sensor", {
        check: ({ width }) => assertTrendLabelsOnGridLines(session, `dashboard with a stale sensor at ${width}`, ["RECENT", "HISTORICAL"]),
      });
    } finally {
      site.controller.realtime.setSensorCondition("ds18b20_1", null);
    }
    await session.waitFor(
      "return ![...document.querySelectorAll('.od-dashboard-trend')].some((figure) => figure.dataset.historyStatus === 'HISTORICAL');",
      30_000,
    );
  });

  test("2. every sidebar item opens its screen, and a reload lands on the same route", async () => {
    for (const path of NAV_PATHS) {
      await session.click(`.od-nav a[href="${path}"]`);
      await session.waitFor(
        `return location.pathname === ${JSON.stringify(path)} &&
           [...document.querySelectorAll('.od-nav a.active')].map((a) => a.getAttribute('href')).join() === ${JSON.stringify(path)};`,
        20_000,
      );
      // Every page title reads in capitals (the dashboard has none, and the
      // camera shows only its unlock panel while locked).
      if (path !== "/" && path !== "/camera") {
        await session.waitFor("return !!document.querySelector('.od-page h1');", 20_000).catch((error) => {
          throw new Error(`${path}: ${error.message}`);
        });
        assert.equal(await session.execute("return getComputedStyle(document.querySelector('.od-page h1')).textTransform;"), "uppercase", path);
      }
      if (path === "/settings") {
        await assertReadableControl(session, "#local-controller-address");
        // A routed screen's buttons, and the link drawn as one, are the pairing page's square button.
        assert.ok(pairingButtonLook, "the pairing page's button was read");
        assert.deepEqual(await squareButtonLooks(session, [".operator-settings-actions button", ".settings-link"]), [pairingButtonLook, pairingButtonLook]);
      }
      if (path === "/operations" || path === "/settings") {
        await screenshotAtSizes(session, `02-route-${path.slice(1)}`);
      }
      // Settings' lower panels: the Camera panel's link beside the buttons.
      if (path === "/settings") await screenshotAtSizes(session, "02-route-settings-camera", { show: ".settings-link" });
    }
    await session.click('.od-nav a[href="/sensors"]');
    await session.waitFor("return location.pathname === '/sensors';", 20_000);
    await session.execute("location.reload();");
    await session.waitFor(`return location.pathname === '/sensors' && ${SHELL_ONLINE.slice(7, -1)};`, 60_000);
    await session.waitFor(STARTUP_GONE, 60_000);
    await session.waitFor(
      "return document.querySelector('.od-nav a.active')?.getAttribute('href') === '/sensors';",
      20_000,
    );
    await screenshotAtSizes(session, "02-reloaded-sensors");
  });

  test("3. a restarted console restores its session from the keyring without pairing", async () => {
    await session.close();
    session = await WebDriverSession.startProgram();
    // The pairing screen must not appear on the way to the shell.
    await session.execute(`
      window.__sawPairing = !!document.querySelector('main.desktop-pairing');
      new MutationObserver(() => {
        if (document.querySelector('main.desktop-pairing')) window.__sawPairing = true;
      }).observe(document.body, { childList: true, subtree: true });`);
    await session.waitFor(SHELL_ONLINE, 60_000);
    await session.waitFor(STARTUP_GONE, 60_000);
    assert.equal(await session.execute("return window.__sawPairing;"), false);
    await screenshotAtSizes(session, "03-restored");
  });

  test("4. the controller stops: RECONNECTING, then OFFLINE; it returns: CONNECTED by itself", async () => {
    await session.click('.od-nav a[href="/settings"]');
    await session.waitFor(`${controllerStatus.replace("return row", "const s = row")}; return s === 'CONNECTED';`, 20_000);
    // Every phase the Controller panel shows, and every status detail of the
    // top bar ("LOCAL · RECONNECTING" while the live channel reconnects), in order.
    await session.execute(`
      window.__phases = [];
      window.__details = [];
      const read = () => { ${controllerStatus} };
      const note = () => {
        const phase = read();
        if (phase && window.__phases.at(-1) !== phase) window.__phases.push(phase);
        const detail = document.querySelector('.od-status-detail')?.textContent;
        if (detail && window.__details.at(-1) !== detail) window.__details.push(detail);
      };
      note();
      new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });`);
    const seen = () => session.execute("return { phases: window.__phases, details: window.__details };");
    const reconnectingSeen = `return window.__phases.includes('RECONNECTING') || window.__details.some((d) => d.endsWith('RECONNECTING'));`;
    await site.stopController();
    try {
      await session.waitFor(reconnectingSeen, 120_000);
    } catch (error) {
      throw new Error(`${error.message}: ${JSON.stringify(await seen())}`);
    }
    await screenshotAtSizes(session, "04-reconnecting");
    await session.waitFor("return window.__phases.at(-1) === 'OFFLINE';", 180_000);
    assert.equal(await session.execute(statusLabel), "SYSTEM DEGRADED");
    const detail = await session.execute(
      "return document.querySelector('.settings-connection-detail')?.textContent ?? '';",
    );
    assert.ok(detail.length > 0, "OFFLINE comes with its sentence");
    await screenshotAtSizes(session, "04-offline");
    await site.startController();
    await session.waitFor("return window.__phases.at(-1) === 'CONNECTED';", 180_000);
    await session.waitFor(SHELL_ONLINE, 30_000);
    const { phases, details } = await seen();
    assert.deepEqual(phases.slice(-2), ["OFFLINE", "CONNECTED"], JSON.stringify({ phases, details }));
    await screenshotAtSizes(session, "04-connected-again");
  });

  test("5. Disconnect forgets the session and shows the pairing screen", async () => {
    if ((await pathname()) !== "/settings") await session.click('.od-nav a[href="/settings"]');
    await session.waitFor("return location.pathname === '/settings';", 20_000);
    await clickButton("Disconnect");
    await session.waitFor(pairingShown, 60_000);
    assert.equal(await readKeyring("trusted-device-session"), null);
    await screenshotAtSizes(session, "05-disconnected", { check: ({ width }) => assertDocumentFitsWindow(session, `pairing after a disconnect at ${width}`) });
  });
});
