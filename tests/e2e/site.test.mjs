// The controller site that scripts/run starts the console in
// (tests/support/with-controller-site --controller), checked without the
// console: the controller answers at every address the console looks for it,
// trusted through the build's authority; its kiosk prints the PIN; nothing
// else is reachable; a private keyring serves secrets.
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import assert from "node:assert/strict";
import { assertInsideSite, connectionError, keyringTarget, readKeyring, SITE_ORIGINS } from "./site.mjs";

const run = promisify(execFile);
const ca = readFileSync(join(process.env.KV_DEV_SECRETS_DIR, "ca.pem"), "utf8");

// GET of `path` at `origin`, verified against the build's authority.
function get(origin, path) {
  return new Promise((resolve, reject) => {
    const req = request(new URL(path, origin), { ca, headers: { accept: "application/json" } }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode, body: text === "" ? null : JSON.parse(text) }));
    });
    req.on("error", reject);
    req.end();
  });
}

test("the site is sealed: only its own addresses exist", async () => {
  await assertInsideSite();
  assert.equal(await connectionError("192.168.100.1", 443), "ENETUNREACH");
  assert.equal(await connectionError("192.168.100.155", 8443), "CONNECTED");
});

test("the controller answers ready at every local address, under a certificate the console trusts", async () => {
  for (const origin of Object.values(SITE_ORIGINS)) {
    assert.deepEqual(await get(origin, "/ops/ready"), { status: 200, body: { status: "ready" } }, origin);
  }
});

test("the kiosk prints the PIN of the open pairing, and a new one once it is used", async () => {
  const printed = () => [...readFileSync(process.env.KV_SITE_CONTROLLER_LOG, "utf8").matchAll(/Pairing PIN: (\d{6})/g)].map((m) => m[1]);
  assert.equal(printed().length, 1);
  const { body: challenge } = await get(SITE_ORIGINS.accessPoint8443, "/api/v1/pairing/challenges/active");
  const pairing = JSON.stringify({ challengeId: challenge.challengeId, pin: printed()[0], displayName: "Site check", deviceBindingKey: "cd".repeat(32) });
  const paired = await new Promise((resolve, reject) => {
    const req = request(
      new URL("/api/v1/pairing/pin", SITE_ORIGINS.mdns8443),
      { method: "POST", ca, headers: { "content-type": "application/json", "idempotency-key": "site-check-1" } },
      (res) => (res.resume(), resolve(res.statusCode)),
    );
    req.on("error", reject);
    req.end(pairing);
  });
  assert.equal(paired, 201);
  // The console asks for the open challenge; the kiosk opens a new one.
  const { body: next } = await get(SITE_ORIGINS.accessPoint8443, "/api/v1/pairing/challenges/active");
  assert.notEqual(next.challengeId, challenge.challengeId);
  const pins = printed();
  assert.equal(pins.length, 2);
  assert.match(pins[1], /^\d{6}$/);
});

test("a private keyring serves secrets inside the site", async () => {
  assert.equal(process.env.KV_SECRET_SERVICE_SANDBOX, "1");
  assert.equal(await readKeyring("site-check"), null);
  // Stored as the console stores its secrets.
  const store = execFile("secret-tool", ["store", "--label=site check", ...keyringTarget("site-check")]);
  store.stdin.end(Buffer.from("stored", "utf16le"));
  await new Promise((resolve, reject) => store.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store: ${code}`)))));
  assert.equal(await readKeyring("site-check"), "stored");
  await run("secret-tool", ["clear", ...keyringTarget("site-check")]);
  assert.equal(await readKeyring("site-check"), null);
});
