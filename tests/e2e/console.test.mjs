// The whole console as an operator meets it at a site: the real program
// (automation build, development authority) under Xvfb with a window
// manager, the simulated controller at the controller's real addresses and a
// private keyring, all inside the network namespace that
// tests/support/with-controller-site made for this process.
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { WebDriverSession } from "../host/webdriver.mjs";
import { connectionError, readKeyring, startControllerSite, SITE_ORIGINS } from "./site.mjs";
import { screenshotAtSizes } from "./screenshots.mjs";

let site;
let session;

before(async () => {
  site = await startControllerSite();
  session = await WebDriverSession.startProgram();
  await session.waitFor("return document.readyState === 'complete' && !!window.kestrelvaneHost;", 60_000);
});

after(async () => {
  try {
    await session?.close();
  } finally {
    await site?.close();
  }
});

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
const pairingShown = "return !!document.querySelector('main.desktop-pairing');";

describe("today", () => {
  test("the console starts inside the site and shows the pairing screen", async () => {
    await session.waitFor(pairingShown, 60_000);
    // The startup animation is over once the overlay has gone.
    await session.waitFor("return !document.querySelector('.kv-startup');", 60_000);
    assert.equal(
      await session.execute("return document.getElementById('desktop-pairing-title').textContent.replace(/\\s+/g, ' ').trim();"),
      "CONNECT THIS DESKTOP.",
    );
    await screenshotAtSizes(session, "00-pairing-screen");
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

// The operator's steps, to be written once the pairing screen, the shell and
// Settings can pair and navigate on this branch. Each saves its screenshots
// with screenshotAtSizes(session, "<nn>-<step>").
describe("operator steps", () => {
  const waitingFor = "waits for the pairing screen, the operator shell and Settings";

  test("1. pairs with the PIN the controller's kiosk shows and sees SYSTEM ONLINE", { skip: waitingFor }, () => {
    // Type site.pin into the pairing screen, submit, wait for the shell's
    // "SYSTEM ONLINE"; the keyring then holds "trusted-device-session".
  });

  test("2. every sidebar item opens its screen, and a reload lands on the same route", { skip: waitingFor }, () => {
    // Click each sidebar item (the shell's navigation list), check the route
    // and the active item; location.reload() at a route lands on it again.
  });

  test("3. a restarted console restores its session from the keyring without pairing", { skip: waitingFor }, () => {
    // session.close(), then WebDriverSession.startProgram() again on the same
    // keyring (the bus of with-controller-site outlives the program): the
    // shell shows without the pairing screen.
  });

  test("4. the controller stops: RECONNECTING, then OFFLINE; it returns: CONNECTED by itself", { skip: waitingFor }, () => {
    // site.stopController(); wait for RECONNECTING, then OFFLINE with its
    // sentence; site.startController(); wait for CONNECTED.
  });

  test("5. Disconnect forgets the session and shows the pairing screen", { skip: waitingFor }, () => {
    // Settings, Disconnect: readKeyring("trusted-device-session") is null and
    // the pairing screen shows.
  });
});
