// The simulated controller as the camera benchmarks need it: started with
// the development authority, a device paired and the camera unlocked, so the
// stream can be read at once with the two tokens.
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { DEFAULT_CAMERA_PIN, startControllerSim } from "../../tests/controller-sim/src/index.mjs";

function call(sim, ca, method, path, body, token) {
  return new Promise((resolvePromise, reject) => {
    const headers = { "content-type": "application/json", "idempotency-key": randomUUID() };
    if (token) headers.authorization = `Bearer ${token}`;
    const out = request(new URL(sim.origin + path), { method, headers, ca }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolvePromise(JSON.parse(text)));
    });
    out.on("error", reject);
    out.end(JSON.stringify(body));
  });
}

/** Starts the simulator (`options` added to its own) and answers {sim, ca, session, unlock}. */
export async function startUnlockedCameraSim({ secrets, displayName, options = {} }) {
  const ca = readFileSync(join(secrets, "ca.pem"), "utf8");
  const sim = await startControllerSim({
    caCertPem: ca,
    caKeyPem: readFileSync(join(secrets, "ca.key"), "utf8"),
    cameraPin: DEFAULT_CAMERA_PIN,
    ...options,
  });
  const { pin, challengeId } = sim.startPairing();
  const session = await call(sim, ca, "POST", "/api/v1/pairing/pin", { challengeId, pin, displayName, deviceBindingKey: "ab".repeat(32) });
  const unlock = await call(sim, ca, "POST", "/api/v1/camera/unlock", { pin: DEFAULT_CAMERA_PIN }, session.accessToken);
  if (!unlock.cameraAccessToken) throw new Error(`camera unlock failed: ${JSON.stringify(unlock)}`);
  return { sim, ca, session, unlock };
}
