// The controller transport from the real program's page to the simulated
// controller on loopback, trusted through the build's certificate authority.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { WebDriverSession } from "./webdriver.mjs";
import { createTestCa, startControllerSim } from "../controller-sim/src/index.mjs";

const secrets = process.env.KV_DEV_SECRETS_DIR;
let session;
let sim;
let stranger;

before(async () => {
  sim = await startControllerSim({
    caCertPem: readFileSync(join(secrets, "ca.pem"), "utf8"),
    caKeyPem: readFileSync(join(secrets, "ca.key"), "utf8"),
  });
  // A controller whose certificate comes from an authority the program does not know.
  const other = createTestCa("Unknown Authority");
  stranger = await startControllerSim({ caCertPem: other.certPem, caKeyPem: other.keyPem });
  session = await WebDriverSession.startProgram();
  await session.waitFor("return document.readyState === 'complete' && !!window.kestrelvaneHost;");
});

after(async () => {
  try {
    await session?.close();
  } finally {
    await sim?.close();
    await stranger?.close();
  }
});

// Runs `body` (an async function body with `host` in scope) in the page.
function inPage(body, args = {}) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = arguments[0];
     const host = window.kestrelvaneHost;
     (async () => { ${body} })().then(done, e => done({ thrown: e }));`,
    [args],
  );
}

test("a request pairs this desktop through the native transport", async () => {
  const { pin, challengeId } = sim.startPairing();
  const answer = await inPage(
    `const request = (method, path, body) => host.invoke("local_https_request", { req: {
       url: args.origin + path, method, timeoutMs: 10000, body,
       headers: [["accept", "application/json"], ["content-type", "application/json"], ["idempotency-key", crypto.randomUUID()]],
     } });
     const paired = await request("POST", "/api/v1/pairing/pin", JSON.stringify({
       challengeId: args.challengeId, pin: args.pin, displayName: "Host test", deviceBindingKey: "ab".repeat(32),
     }));
     return { status: paired.status, url: paired.url, body: JSON.parse(atob(paired.bodyBase64)) };`,
    { origin: sim.origin, pin, challengeId },
  );
  assert.equal(answer.status, 201, JSON.stringify(answer));
  assert.equal(answer.url, `${sim.origin}/api/v1/pairing/pin`);
  assert.equal(typeof answer.body.accessToken, "string");
  const logged = sim.log.find((entry) => entry.path === "/api/v1/pairing/pin");
  assert.equal(logged.headers.origin, "kestrelvane://localhost");
});

test("a stream's chunks and end reach the page's channel in order", async () => {
  const events = await inPage(
    `const received = [];
     let ended;
     const finished = new Promise(resolve => (ended = resolve));
     const channel = new host.Channel(message => {
       received.push(message.event);
       if (message.event !== "chunk") ended();
     });
     const start = await host.invoke("local_https_stream_start", { onEvent: channel, req: {
       url: args.origin + "/api/v1/pairing/challenges/active", method: "GET", headers: [], timeoutMs: 10000,
     } });
     await finished;
     await host.invoke("local_https_stream_stop", { streamId: start.streamId });
     channel.close();
     return { id: start.streamId, status: start.response.status, received };`,
    { origin: sim.origin },
  );
  assert.ok(events.id >= 1);
  assert.equal(events.status, 204);
  assert.equal(events.received.at(-1), "end");
  assert.ok(events.received.slice(0, -1).every((e) => e === "chunk"));
});

test("transport failures reject with their codes", async () => {
  const failures = await inPage(
    `const attempt = async (url) => {
       try { await host.invoke("local_https_request", { req: { url, method: "GET", headers: [] } }); return "resolved"; }
       catch (e) { return e; }
     };
     return {
       untrusted: await attempt(args.stranger + "/api/v1/system/state"),
       remote: await attempt("https://example.com/"),
       plain: await attempt("http://127.0.0.1:9/"),
     };`,
    { stranger: stranger.origin },
  );
  assert.equal(failures.untrusted.code, "TLS_UNTRUSTED");
  assert.equal(failures.remote.code, "INVALID_URL");
  assert.equal(failures.plain.code, "INVALID_URL");
});
