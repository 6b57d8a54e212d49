// The console on the controller's Wi-Fi, as NetworkManager reports it: a
// stand-in NetworkManager (tests/support/fake-network-manager) on a private
// system bus says the PC is joined to the controller's access point with a
// 10.42.0.x address, inside the controller site that
// tests/support/with-controller-site made for this process.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { WebDriverSession } from "../host/webdriver.mjs";
import { PAIRING_SHOWN, STARTUP_GONE, pageActions, pairAtKiosk } from "./console.mjs";
import { startControllerSite, SITE_ORIGINS } from "./site.mjs";
import { screenshotAtSizes } from "./screenshots.mjs";
import { assertDocumentFitsWindow } from "./layout.mjs";

const FAKE_NETWORK_MANAGER = new URL("../support/fake-network-manager", import.meta.url).pathname;

// On the controller's Wi-Fi, with a wired connection to another network beside it.
const ON_CONTROLLER_WIFI = {
  interfaces: [
    { kind: "ethernet", name: "eth0", addresses: ["192.168.1.5"] },
    { kind: "wifi", name: "wlan0", ssid: "KestrelVane-Controllers", addresses: ["10.42.0.23"] },
  ],
  saved: ["Harbour Office 5G", "KestrelVane-Controllers"],
};

/** Starts the stand-in with `scene`; resolves with its bus address and a stop function. */
async function startNetworkManager(scene) {
  const dir = mkdtempSync(join(tmpdir(), "kv-e2e-nm-"));
  const sceneFile = join(dir, "scene.json");
  writeFileSync(sceneFile, JSON.stringify(scene));
  const child = spawn(FAKE_NETWORK_MANAGER, [sceneFile], { stdio: ["pipe", "pipe", "inherit"] });
  const ended = new Promise((resolve) => child.once("exit", resolve));
  const lines = createInterface({ input: child.stdout });
  // Its one line comes once NetworkManager owns its name on the bus.
  const address = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the stand-in NetworkManager ended (${code})`)));
  });
  return {
    address,
    stop: async () => {
      child.stdin.end();
      await ended;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

let site;
let networkManager;
let session;
let logStart = 0;

before(async () => {
  site = await startControllerSite();
  networkManager = await startNetworkManager(ON_CONTROLLER_WIFI);
  // The program reads the system bus from here, as from a desktop session.
  process.env.DBUS_SYSTEM_BUS_ADDRESS = networkManager.address;
  logStart = site.controller.log.length;
  session = await WebDriverSession.startProgram();
});

after(async () => {
  try {
    await session?.close();
  } finally {
    try {
      await networkManager?.stop();
    } finally {
      await site?.close();
    }
  }
});

const pairingShown = PAIRING_SHOWN;
const startupGone = STARTUP_GONE;
const { clickButton } = pageActions(() => session);

describe("on the controller's Wi-Fi", () => {
  test("the network state comes from NetworkManager", async () => {
    const state = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.kestrelvaneHost.invoke("get_local_network_state", {}).then(done, (e) => done({ thrown: String(e) }));`,
    );
    assert.deepEqual(state, {
      available: true,
      wifiConnected: true,
      ssid: "KestrelVane-Controllers",
      savedControllerProfile: "KestrelVane-Controllers",
      configuredSsid: "KestrelVane-Controllers",
      hasProvisionedPassword: true,
      ipv4Addresses: ["10.42.0.23", "192.168.1.5"],
      hasControllerSubnet: true,
      isControllerWifi: true,
    });
  });

  test("pairing finds the controller at the access point's address first", async () => {
    await session.waitFor(pairingShown, 60_000);
    await session.waitFor(startupGone, 60_000);
    // Detection runs by itself, since the PC is on the controller's network.
    await session.waitFor(
      `return document.querySelector('#dp-controller')?.value === ${JSON.stringify(SITE_ORIGINS.accessPoint8443)};`,
      60_000,
    );
    // The access point's two addresses are tried first and alone: they
    // answered, so no other address was probed.
    const hosts = site.controller.log
      .slice(logStart)
      .filter((entry) => entry.path === "/ops/ready")
      .map((entry) => entry.headers.host);
    assert.ok(hosts.includes("10.42.0.1:8443"), `probes: ${hosts}`);
    for (const host of hosts) assert.ok(["10.42.0.1:8443", "10.42.0.1"].includes(host), `probes: ${hosts}`);
    assert.match(
      await session.execute("return document.querySelector('main.desktop-pairing').textContent;"),
      /Local Raspberry Pi detected at https:\/\/10\.42\.0\.1:8443\./,
    );
    // The detection's notice does not push the footer off the window.
    await screenshotAtSizes(session, "net-01-pairing-detected", {
      check: ({ width }) => assertDocumentFitsWindow(session, `pairing with the detected controller at ${width}`),
    });
  });

  test("the console pairs and connects at the access point", async () => {
    // The address is the one the console found.
    await pairAtKiosk(session, site, { controller: null });

    await session.click('.od-nav a[href="/settings"]');
    await session.waitFor("return location.pathname === '/settings';", 20_000);
    const row = (term) => `
      const rows = [...document.querySelectorAll('.operator-status-list > div')];
      return rows.find((r) => r.querySelector('dt')?.textContent === ${JSON.stringify(term)})?.querySelector('dd')?.textContent ?? null;`;
    await session.waitFor(`return (() => { ${row("Endpoint")} })() === ${JSON.stringify(SITE_ORIGINS.accessPoint8443)};`, 20_000);
    assert.equal(await session.execute(row("Wi-Fi / LAN")), "KestrelVane-Controllers \u00b7 10.42.0.x LAN");
    await screenshotAtSizes(session, "net-02-settings-on-controller-wifi");
  });

  test("with the controller silent, Use local network opens the Wi-Fi assist dialog above the page", async () => {
    await site.stopController();
    try {
      await clickButton("Use local network");
      await session.waitFor("return !!document.querySelector('.local-wifi-assist-card');", 60_000);
      assert.match(
        await session.execute("return document.querySelector('.local-wifi-assist-message').textContent;"),
        /the Raspberry Pi did not respond at 10\.42\.0\.1:8443/,
      );
      await screenshotAtSizes(session, "net-03-wifi-assist");
      // The dialog's own rules hold over the shared dialog frame's: its
      // stacking level, its title size and one row of buttons.
      const look = await session.execute(`
        const backdrop = document.querySelector('.local-wifi-assist-backdrop');
        const card = backdrop.querySelector('.local-wifi-assist-card');
        const buttons = [...card.querySelectorAll('.local-wifi-assist-actions button')];
        const cardBox = card.getBoundingClientRect();
        return {
          zIndex: getComputedStyle(backdrop).zIndex,
          title: getComputedStyle(card.querySelector('h2')).fontSize,
          buttonFont: getComputedStyle(buttons[0]).fontSize,
          rows: new Set(buttons.map((button) => Math.round(button.getBoundingClientRect().top))).size,
          closeAtEnd: Math.round(cardBox.right - buttons.at(-1).getBoundingClientRect().right),
        };`);
      assert.deepEqual(look, { zIndex: "2000", title: "26px", buttonFont: "12px", rows: 1, closeAtEnd: 23 });
      await clickButton("Close");
      await session.waitFor("return !document.querySelector('.local-wifi-assist-card');", 20_000);
    } finally {
      await site.startController();
    }
  });
});
