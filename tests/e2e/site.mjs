// A controller site for end-to-end tests: the simulated controller at the
// controller's real addresses, in the private network namespace that
// tests/support/with-controller-site made for this process. Outside such a
// namespace nothing here starts, so no probe of those addresses can ever
// leave the machine.
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { promisify } from "node:util";
import { CONTROLLER_MDNS_HOST, startControllerSim } from "../controller-sim/src/index.mjs";

const run = promisify(execFile);

export const ACCESS_POINT_ADDRESS = "10.42.0.1";
export const SITE_LAN_ADDRESS = "192.168.100.155";

/** The console's local candidates, as a site answers them. */
export const SITE_ORIGINS = Object.freeze({
  accessPoint8443: `https://${ACCESS_POINT_ADDRESS}:8443`,
  accessPoint: `https://${ACCESS_POINT_ADDRESS}`,
  mdns8443: `https://${CONTROLLER_MDNS_HOST}:8443`,
  mdns: `https://${CONTROLLER_MDNS_HOST}`,
  lan8443: `https://${SITE_LAN_ADDRESS}:8443`,
});

/** Service name under which the console files its credentials in the keyring. */
const CREDENTIAL_SERVICE = "KestrelVane Desktop";

/**
 * Throws unless this process runs inside a site made by
 * tests/support/with-controller-site with no way out of it.
 */
export async function assertInsideSite() {
  if (process.env.KV_CONTROLLER_SITE !== "1") {
    throw new Error("not inside a controller site: run this under tests/support/with-controller-site");
  }
  const code = await connectionError("192.0.2.1", 443);
  if (code !== "ENETUNREACH") throw new Error(`an outside address did not fail as unreachable (${code})`);
}

/**
 * The error code of a TCP connection to host:port, or "CONNECTED". Inside a
 * site an address it does not hold fails at once with ENETUNREACH.
 */
export function connectionError(host, port) {
  return new Promise((resolve) => {
    const socket = connect({ host, port });
    socket.once("connect", () => {
      socket.destroy();
      resolve("CONNECTED");
    });
    socket.once("error", (error) => resolve(error.code ?? String(error)));
  });
}

/**
 * Starts the simulated controller on every address of the site at ports 8443
 * and 443, certified by the build's development authority
 * (KV_DEV_SECRETS_DIR), as the console expects its controller.
 * @param {import("../controller-sim/src/index.d.mts").ControllerSimOptions} [options] more simulator options
 */
export async function startControllerSite(options = {}) {
  await assertInsideSite();
  const secrets = process.env.KV_DEV_SECRETS_DIR;
  if (!secrets) throw new Error("KV_DEV_SECRETS_DIR must name the build's development authority");
  const caCertPem = readFileSync(join(secrets, "ca.pem"), "utf8");
  const pins = [];
  const controller = await startControllerSim({
    caCertPem,
    caKeyPem: readFileSync(join(secrets, "ca.key"), "utf8"),
    host: "0.0.0.0",
    ports: [8443, 443],
    allowNonLoopback: true,
    ...options,
    onPin: (pin, challengeId) => {
      pins.push(pin);
      options.onPin?.(pin, challengeId);
    },
  });
  return {
    /** The simulated controller itself: log, faults, realtime, state (see its README). */
    controller,
    origins: SITE_ORIGINS,
    caCertPem,
    /** Every PIN the controller's kiosk showed, oldest first. */
    pins,
    /** The PIN the kiosk shows now, or null when no pairing is open. */
    get pin() {
      return controller.pin;
    },
    /** Opens a new pairing challenge, as an operator does at the kiosk. */
    startPairing: () => controller.startPairing(),
    /** The controller goes away at every address; it keeps its sessions. */
    stopController: () => controller.suspend(),
    /** It comes back at the same addresses. */
    startController: () => controller.resume(),
    close: () => controller.close(),
  };
}

/** The keyring item's attributes for an account of the console. */
export const keyringTarget = (account) => ["target", `${account}.${CREDENTIAL_SERVICE}`];

/**
 * The secret the console keeps under `account` in the session's keyring
 * ("trusted-device-session", "pairing-device-binding", "owner-session-v1"),
 * or null when there is none. The console stores its secrets as UTF-16
 * little-endian text, the same bytes on every platform.
 */
export async function readKeyring(account) {
  try {
    const { stdout } = await run("secret-tool", ["lookup", ...keyringTarget(account)], { encoding: "buffer" });
    return stdout.length === 0 ? null : stdout.toString("utf16le");
  } catch (error) {
    // secret-tool ends with status 1 when nothing matches.
    if (error.code === 1) return null;
    throw error;
  }
}
