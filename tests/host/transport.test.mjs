// The controller transport from the real program's page to the simulated
// controller on loopback, trusted through the build's certificate authority.
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { sharedProgram } from "./webdriver.mjs";
import { createTestCa, DEFAULT_CAMERA_PIN, startControllerSim } from "../controller-sim/src/index.mjs";

const secrets = process.env.KV_DEV_SECRETS_DIR;
const program = sharedProgram();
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
});

beforeEach(async () => {
  session = await program.session();
});

after(async () => {
  try {
    await program.close();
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
    { origin: sim.origin, pin, challengeId, cameraPin: DEFAULT_CAMERA_PIN },
  );
  assert.equal(answer.status, 201, JSON.stringify(answer));
  assert.equal(answer.url, `${sim.origin}/api/v1/pairing/pin`);
  assert.equal(typeof answer.body.accessToken, "string");
  const logged = sim.log.find((entry) => entry.path === "/api/v1/pairing/pin");
  assert.equal(logged.headers.origin, "kestrelvane://localhost");
});

// Pairs a new device and unlocks the camera, from the page through the
// native transport: the headers a camera stream needs.
async function cameraHeaders() {
  const { pin, challengeId } = sim.startPairing();
  return inPage(
    `const request = async (method, path, body, headers = []) => {
       const answer = await host.invoke("local_https_request", { req: {
         url: args.origin + path, method, timeoutMs: 10000, body,
         headers: [["accept", "application/json"], ["content-type", "application/json"],
                   ["idempotency-key", crypto.randomUUID()], ...headers],
       } });
       return JSON.parse(atob(answer.bodyBase64));
     };
     const session = await request("POST", "/api/v1/pairing/pin", JSON.stringify({
       challengeId: args.challengeId, pin: args.pin, displayName: "Host test", deviceBindingKey: "cd".repeat(32),
     }));
     const bearer = ["authorization", "Bearer " + session.accessToken];
     const camera = await request("POST", "/api/v1/camera/unlock", JSON.stringify({ pin: args.cameraPin }), [bearer]);
     return { bearer, camera: ["x-camera-access", camera.cameraAccessToken] };`,
    { origin: sim.origin, pin, challengeId, cameraPin: DEFAULT_CAMERA_PIN },
  );
}

// Waits for `check` to hold, asking again on every turn of the event loop
// for up to `timeoutMs` (a bound for a hung program, not a measure).
async function until(check, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/**
 * The page's script that reads one camera stream to its end and stops it.
 * `listenerTail` follows the listener's own bookkeeping (it may continue its
 * `if`); `result` is what the script returns, given `start`, `received` and
 * `body` (the chunks' bytes joined).
 */
function readStreamInPage(listenerTail, result) {
  return `const received = [];
     let ended;
     const finished = new Promise(resolve => (ended = resolve));
     const channel = new host.Channel(message => {
       received.push(message);
       if (message.event !== "chunk") ended();
       ${listenerTail}
     });
     const start = await host.invoke("local_https_stream_start", { onEvent: channel, req: {
       url: args.origin + "/api/v1/camera/stream", method: "GET", timeoutMs: 10000,
       headers: [["accept", "multipart/x-mixed-replace"], args.bearer, args.camera],
     } });
     await finished;
     await host.invoke("local_https_stream_stop", { streamId: start.streamId });
     channel.close();
     const body = received.filter(m => m.event === "chunk").map(m => atob(m.data.bytesBase64)).join("");
     return ${result};`;
}

test("a stream's chunks and end reach the page's channel in order", async () => {
  const { bearer, camera } = await cameraHeaders();
  // Three whole camera frames, then the end of the body.
  sim.inject("GET /api/v1/camera/stream", { stream: "end", frames: 3, times: 1 });
  const events = await inPage(
    readStreamInPage(
      "",
      `{
       id: start.streamId,
       status: start.response.status,
       type: start.response.headers.find(([name]) => name === "content-type")?.[1],
       events: received.map(m => m.event),
       frames: body.split("--kvframe\\r\\n").length - 1,
       jpegStarts: body.split("\\xff\\xd8").length - 1,
     }`,
    ),
    { origin: sim.origin, bearer, camera },
  );
  assert.ok(events.id >= 1);
  assert.equal(events.status, 200);
  assert.match(events.type, /^multipart\/x-mixed-replace/);
  assert.ok(events.events.length >= 2, JSON.stringify(events.events));
  assert.equal(events.events.at(-1), "end");
  assert.ok(events.events.slice(0, -1).every((e) => e === "chunk"));
  assert.equal(events.frames, 3);
  assert.ok(events.jpegStarts >= 3);
});

test("a listener that throws loses only its own message; the rest of the stream still arrives", async () => {
  const { bearer, camera } = await cameraHeaders();
  sim.inject("GET /api/v1/camera/stream", { stream: "end", frames: 3, times: 1 });
  const seen = await inPage(
    readStreamInPage(
      'else if (received.length === 1) throw new Error("listener failed on purpose");',
      `{ events: received.map(m => m.event), frames: body.split("--kvframe\\r\\n").length - 1 }`,
    ),
    { origin: sim.origin, bearer, camera },
  );
  assert.equal(seen.events.at(-1), "end", JSON.stringify(seen.events));
  assert.equal(seen.frames, 3);
});

test("a reload ends the streams and sockets of the old page", async () => {
  const { bearer, camera } = await cameraHeaders();
  const opened = await inPage(
    `const seen = { stream: 0, socket: [] };
     window.__oldPage = seen;
     const streamChannel = new host.Channel(m => { if (m.event === "chunk") seen.stream += 1; });
     const start = await host.invoke("local_https_stream_start", { onEvent: streamChannel, req: {
       url: args.origin + "/api/v1/camera/stream", method: "GET", timeoutMs: 10000,
       headers: [["accept", "multipart/x-mixed-replace"], args.bearer, args.camera],
     } });
     const ticket = await host.invoke("local_https_request", { req: {
       url: args.origin + "/api/v1/realtime/tickets", method: "POST", timeoutMs: 10000, body: "{}",
       headers: [["content-type", "application/json"], ["idempotency-key", crypto.randomUUID()], args.bearer],
     } });
     const socketChannel = new host.Channel(m => seen.socket.push(m.event));
     const wsId = await host.invoke("local_ws_connect", {
       url: JSON.parse(atob(ticket.bodyBase64)).websocketUrl, onEvent: socketChannel,
     });
     return { streamId: start.streamId, wsId, channels: [streamChannel.id, socketChannel.id] };`,
    { origin: sim.origin, bearer, camera },
  );
  assert.ok(opened.wsId > opened.streamId, JSON.stringify(opened));
  await until(() => sim.camera.openStreams === 1 && sim.realtime.connections === 1, "the stream and the socket");
  await session.waitFor("return window.__oldPage.stream > 0 && window.__oldPage.socket.includes('open');");

  await session.execute("location.reload();");
  // The controller sees both connections end, with nothing stopped or closed by the page.
  await until(() => sim.camera.openStreams === 0 && sim.realtime.connections === 0, "the connections to end");
  await session.waitFor("return document.readyState === 'complete' && !!window.kestrelvaneHost && !window.__oldPage;");

  // The new page's channels have ids no channel of the old page had, and
  // nothing reaches them: a round trip through the host after the
  // connections ended flushes whatever was still under way.
  const fresh = await inPage(
    `const received = [];
     const channels = [new host.Channel(m => received.push(m)), new host.Channel(m => received.push(m))];
     for (const channel of channels) {
       await host.invoke("local_https_stream_stop", { streamId: 0, onEvent: channel });
     }
     await host.invoke("claim_startup_animation");
     return { ids: channels.map(c => c.id), received };`,
  );
  assert.deepEqual(fresh.received, []);
  for (const id of fresh.ids) assert.ok(opened.channels.every((old) => id > old), JSON.stringify({ fresh, opened }));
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

test("a large body reaches the page byte for byte, as bytes and as its Base64 text", async () => {
  // Every byte value, one byte short of the size from which the host parks
  // bytes for the page to fetch: this body travels as Base64 text after the
  // answer's JSON text. From a controller of the build's authority.
  const body = Buffer.alloc(1024 * 1024 - 1);
  for (let i = 0; i < body.length; i += 1) body[i] = (i * 31 + (i >> 8)) & 0xff;
  const server = await serveBody(body);
  try {
    const seen = await inPage(
      `const answer = await host.invoke("local_https_request", { req: { url: args.url, method: "GET", headers: [] } });
       const bytes = host.bytesOf(answer, "bodyBase64");
       const fromText = Uint8Array.fromBase64(answer.bodyBase64);
       let sum = 0;
       for (const b of bytes) sum = (sum * 31 + b) >>> 0;
       return {
         length: bytes.length,
         sum,
         sameAsText: fromText.length === bytes.length && fromText.every((b, i) => b === bytes[i]),
         serialised: JSON.parse(JSON.stringify(answer)).bodyBase64 === answer.bodyBase64,
       };`,
      { url: server.url },
    );
    assert.deepEqual(seen, { length: body.length, sum: checksum(body), sameAsText: true, serialised: true });
  } finally {
    server.close();
  }
});

// An HTTPS server of the build's authority on loopback that answers every
// request with `body`.
function serveBody(body) {
  return serveWith((request, response) => {
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
    response.end(body);
  });
}

// An HTTPS server of the build's authority on loopback that answers every
// request through `handler`.
async function serveWith(handler) {
  const { createServer } = await import("node:https");
  const { issueLeafCertificate } = await import("../controller-sim/src/index.mjs");
  const leaf = issueLeafCertificate({
    caCertPem: readFileSync(join(secrets, "ca.pem"), "utf8"),
    caKeyPem: readFileSync(join(secrets, "ca.key"), "utf8"),
    names: ["127.0.0.1"],
  });
  const server = createServer({ cert: leaf.certPem, key: leaf.keyPem }, handler);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `https://127.0.0.1:${server.address().port}/big`,
    close() {
      server.closeAllConnections();
      server.close();
    },
  };
}

function checksum(bytes) {
  let sum = 0;
  for (const b of bytes) sum = (sum * 31 + b) >>> 0;
  return sum;
}

test("a multi-megabyte body is parked in the host and fetched by the page once, a part at a time", async () => {
  // Several MiB, not a multiple of three (the Base64 text ends in padding).
  const body = Buffer.alloc(3 * 1024 * 1024 + 5);
  for (let i = 0; i < body.length; i += 1) body[i] = (i * 17 + (i >> 10)) & 0xff;
  const server = await serveBody(body);
  try {
    const seen = await inPage(
      `const fetched = [];
       const ownFetch = window.fetch;
       window.fetch = (url, init) => { fetched.push({ url: String(url), init }); return ownFetch(url, init); };
       let answer;
       try {
         answer = await host.invoke("local_https_request", { req: { url: args.url, method: "GET", headers: [] } });
       } finally {
         window.fetch = ownFetch;
       }
       const bytes = host.bytesOf(answer, "bodyBase64");
       let sum = 0;
       for (const b of bytes) sum = (sum * 31 + b) >>> 0;
       const fromText = Uint8Array.fromBase64(answer.bodyBase64);
       const status = async (url, headers = {}) => (await fetch(url, { cache: "no-store", headers })).status;
       const ticket = (init) => new Headers(init.headers).get("kv-parked-ticket");
       return {
         // The address of each request, and the block and part its headers name.
         fetched: fetched.map(({ url, init }) => {
           const address = new URL(url);
           const headers = new Headers(init.headers);
           return address.pathname + address.search + " " + (ticket(init) === ticket(fetched[0].init) ? "<ticket>" : ticket(init)) +
             "@" + headers.get("kv-parked-from");
         }),
         ticket: /^[0-9a-f]{32}$/.test(ticket(fetched[0].init)),
         length: bytes.length,
         sum,
         sameAsText: fromText.length === bytes.length && fromText.every((b, i) => b === bytes[i]),
         again: await status(fetched[0].url, fetched[0].init.headers),
         unknown: await status("/.kv-bytes/", { "Kv-Parked-Ticket": "0".repeat(32) }),
         empty: await status("/.kv-bytes/"),
       };`,
      { url: server.url },
    );
    assert.deepEqual(seen, {
      // A part of at most 1 MiB per request, each from where the last ended,
      // all from the one address.
      fetched: [0, 1, 2, 3].map((part) => `/.kv-bytes/ <ticket>@${part * 1024 * 1024}`),
      ticket: true,
      length: body.length,
      sum: checksum(body),
      sameAsText: true,
      again: 404,
      unknown: 404,
      empty: 404,
    });
  } finally {
    server.close();
  }
});

test("bytes parked for a page are gone once a new page commits", async () => {
  const body = Buffer.alloc(2 * 1024 * 1024, 0x5a);
  const server = await serveBody(body);
  try {
    // Two calls whose parked bytes the page does not fetch: the bridge's
    // fetch is stood in for (its request to drop them too), so the calls
    // fail and the tickets stay parked.
    const parked = await inPage(
      `const tickets = [];
       const ownFetch = window.fetch;
       window.fetch = async (url, init) => {
         if (init.method !== "DELETE") tickets.push(new Headers(init.headers).get("kv-parked-ticket"));
         throw new TypeError("not fetched");
       };
       const errors = [];
       try {
         for (let i = 0; i < 2; i += 1) {
           try {
             await host.invoke("local_https_request", { req: { url: args.url, method: "GET", headers: [] } });
           } catch (e) {
             errors.push(e instanceof TypeError ? e.message : String(e));
           }
         }
       } finally {
         window.fetch = ownFetch;
       }
       // The first is still there before the reload, with its headers; a
       // request without an offset is answered the first part.
       const first = await fetch("/.kv-bytes/", { headers: { "Kv-Parked-Ticket": tickets[0] } });
       const bytes = new Uint8Array(await first.arrayBuffer());
       // Each part is served once, in order: the first part asked for again,
       // or an offset at the block's end, names no part, and the block stays
       // for the part that follows.
       const part = (from) =>
         fetch("/.kv-bytes/", { cache: "no-store", headers: { "Kv-Parked-Ticket": tickets[0], "Kv-Parked-From": String(from) } });
       const again = (await part(0)).status;
       const atEnd = (await part(2 * 1024 * 1024)).status;
       const rest = await part(1024 * 1024);
       const restLength = (await rest.arrayBuffer()).byteLength;
       window.__parkedPage = true;
       return {
         errors,
         tickets,
         first: { status: first.status, length: bytes.length, type: first.headers.get("content-type"),
                  cache: first.headers.get("cache-control"), left: first.headers.get("kv-parked-left"),
                  all: bytes.every((b) => b === 0x5a) },
         parts: { again, atEnd, rest: rest.status, restLeft: rest.headers.get("kv-parked-left"), restLength },
       };`,
      { url: server.url },
    );
    const malformed = "The native transport sent a malformed body.";
    assert.deepEqual(parked.errors, [malformed, malformed]);
    assert.equal(parked.tickets.length, 2);
    assert.deepEqual(parked.first, {
      status: 200,
      length: 1024 * 1024,
      type: "application/octet-stream",
      cache: "no-store",
      left: String(1024 * 1024),
      all: true,
    });
    assert.deepEqual(parked.parts, { again: 404, atEnd: 404, rest: 200, restLeft: "0", restLength: 1024 * 1024 });

    await session.execute("location.reload();");
    await session.waitFor("return document.readyState === 'complete' && !!window.kestrelvaneHost && !window.__parkedPage;");
    const after = await inPage(
      `return (await fetch("/.kv-bytes/", { cache: "no-store", headers: { "Kv-Parked-Ticket": args.ticket } })).status;`,
      { ticket: parked.tickets[1] },
    );
    assert.equal(after, 404);
  } finally {
    server.close();
  }
});

// Runs `body` (an async function body, its arguments `args`) in a frame of
// no origin of its own (sandboxed), added to the page for it and removed after.
async function inSandboxedFrame(body, args) {
  await session.execute(
    `const frame = document.createElement("iframe");
     frame.setAttribute("sandbox", "allow-scripts");
     frame.id = "sandboxed";
     document.body.appendChild(frame);`,
  );
  try {
    await session.switchToFrame(0);
    return await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async function () { ${body} }).apply(null, Array.prototype.slice.call(arguments, 0, -1)).then(done);`,
      args,
    );
  } finally {
    await session.switchToFrame(null).catch(() => {});
    await session.execute("document.getElementById('sandboxed')?.remove();");
  }
}

test("parked bytes go only to the page's own GET: a HEAD, a POST or a sandboxed frame's request leaves the block whole", async () => {
  const body = Buffer.alloc(2 * 1024 * 1024, 0x5a);
  const server = await serveBody(body);
  try {
    // A call whose parked block the page does not fetch (the bridge's fetch
    // is stood in for, its request to drop the block too), so that its ticket
    // stays parked for the requests below.
    const { ticket, others } = await inPage(
      `let ticket = null;
       const ownFetch = window.fetch;
       window.fetch = async (url, init) => { ticket = new Headers(init.headers).get("kv-parked-ticket"); throw new TypeError("not fetched"); };
       try {
         await host.invoke("local_https_request", { req: { url: args.url, method: "GET", headers: [] } }).catch(() => {});
       } finally {
         window.fetch = ownFetch;
       }
       // The block's first part asked for by every other method.
       const others = {};
       for (const method of ["HEAD", "POST", "PUT", "OPTIONS"]) {
         const answer = await fetch("/.kv-bytes/", { method, cache: "no-store", body: method === "POST" || method === "PUT" ? "x" : undefined,
           headers: { "Kv-Parked-Ticket": ticket, "Kv-Parked-From": "0" } });
         others[method] = { status: answer.status, allow: answer.headers.get("allow") };
       }
       return { ticket, others };`,
      { url: server.url },
    );
    assert.match(ticket, /^[0-9a-f]{32}$/);
    const refused = { status: 405, allow: "GET, DELETE" };
    assert.deepEqual(others, { HEAD: refused, POST: refused, PUT: refused, OPTIONS: refused });

    // A frame of no origin of its own (sandboxed), and so not the page's: its
    // request carries the Origin "null". It reads nothing either way.
    const framed = await inSandboxedFrame(
      `const ask = () => fetch("kestrelvane://localhost/.kv-bytes/", { cache: "no-store", headers: { "Kv-Parked-Ticket": arguments[0], "Kv-Parked-From": "0" } })
         .then((answer) => answer.status, (e) => e.name);
       return { origin: String(window.origin), asked: [await ask(), await ask()] };`,
      [ticket],
    );
    assert.deepEqual(framed, { origin: "null", asked: ["TypeError", "TypeError"] });

    // The page's own GET still gets the whole block, a part at a time.
    const own = await inPage(
      `const part = async (from) => {
         const answer = await fetch("/.kv-bytes/", { cache: "no-store", headers: { "Kv-Parked-Ticket": args.ticket, "Kv-Parked-From": String(from) } });
         const bytes = new Uint8Array(await answer.arrayBuffer());
         return { status: answer.status, left: answer.headers.get("kv-parked-left"), length: bytes.length, all: bytes.every((b) => b === 0x5a) };
       };
       return [await part(0), await part(1024 * 1024), await part(2 * 1024 * 1024)];`,
      { ticket },
    );
    const whole = { status: 200, length: 1024 * 1024, all: true };
    assert.deepEqual(own, [
      { ...whole, left: String(1024 * 1024) },
      { ...whole, left: "0" },
      { status: 404, left: null, length: "no such bytes".length, all: false },
    ]);
  } finally {
    server.close();
  }
});

test("a block the page gives up on is dropped at the page's own DELETE, not at a sandboxed frame's", async () => {
  const body = Buffer.alloc(2 * 1024 * 1024, 0x5a);
  const server = await serveBody(body);
  try {
    // A call whose parked block the page does not fetch (the bridge's fetch
    // is stood in for, its request to drop the block too), so that its ticket
    // stays parked for the requests below.
    const { ticket } = await inPage(
      `let ticket = null;
       const ownFetch = window.fetch;
       window.fetch = async (url, init) => { ticket ??= new Headers(init.headers).get("kv-parked-ticket"); throw new TypeError("not fetched"); };
       try {
         await host.invoke("local_https_request", { req: { url: args.url, method: "GET", headers: [] } }).catch(() => {});
       } finally {
         window.fetch = ownFetch;
       }
       return { ticket };`,
      { url: server.url },
    );
    assert.match(ticket, /^[0-9a-f]{32}$/);

    // A frame of no origin of its own cannot drop it.
    const framed = await inSandboxedFrame(
      `return fetch("kestrelvane://localhost/.kv-bytes/", { method: "DELETE", cache: "no-store", headers: { "Kv-Parked-Ticket": arguments[0] } })
         .then((answer) => answer.status, (e) => e.name);`,
      [ticket],
    );
    assert.equal(framed, "TypeError");

    // The page's own DELETE lets the block go: its next part, never fetched
    // (a block that stayed would serve it), is no more. Asking again for the
    // part already taken would say nothing: a part is served once anyway.
    const asked = await inPage(
      `const ask = (method, from) => fetch("/.kv-bytes/", { method, cache: "no-store", headers: { "Kv-Parked-Ticket": args.ticket, "Kv-Parked-From": String(from) } })
         .then((answer) => answer.status);
       const before = await ask("GET", 0);
       return [before, await ask("DELETE", 0), await ask("GET", 1024 * 1024), await ask("DELETE", 0)];`,
      { ticket },
    );
    assert.deepEqual(asked, [200, 204, 404, 204]);
  } finally {
    server.close();
  }
});

test("an answer the page gives up on while its parts arrive: no further part is fetched, and the host drops the rest", async () => {
  const body = Buffer.alloc(3 * 1024 * 1024, 0x5a);
  const server = await serveBody(body);
  try {
    const given = await inPage(
      `const seen = [];
       const drops = [];
       let ticket = null;
       const caller = new AbortController();
       const ownFetch = window.fetch;
       // The bridge's fetches of parked bytes, seen; the caller gives up once the first part is in.
       window.fetch = async (url, init) => {
         if (new URL(String(url), location.href).pathname !== "/.kv-bytes/") return ownFetch(url, init);
         const headers = new Headers(init.headers);
         ticket ??= headers.get("kv-parked-ticket");
         seen.push((init.method ?? "GET") + " " + (headers.get("kv-parked-from") ?? ""));
         if (init.method === "DELETE") {
           const dropped = ownFetch(url, init);
           drops.push(dropped);
           return dropped;
         }
         const answer = await ownFetch(url, init);
         if (seen.length === 1) caller.abort(new Error("the caller gave up"));
         return answer;
       };
       let outcome;
       try {
         await host.invoke("local_https_request", { req: { url: args.url, method: "GET", headers: [] } }, { signal: caller.signal });
         outcome = "answered";
       } catch (e) {
         outcome = e.message;
       } finally {
         window.fetch = ownFetch;
       }
       const dropped = await Promise.all(drops.map((d) => d.then((answer) => answer.status)));
       // The block's next part: the host holds it no more.
       const next = await fetch("/.kv-bytes/", { cache: "no-store", headers: { "Kv-Parked-Ticket": ticket, "Kv-Parked-From": String(1024 * 1024) } });
       return { outcome, seen, dropped, next: next.status };`,
      { url: server.url },
    );
    assert.deepEqual(given, { outcome: "the caller gave up", seen: ["GET 0", "DELETE "], dropped: [204], next: 404 });
  } finally {
    server.close();
  }
});

// Starts reading a stream of `url` in the page with the bridge's fetches of
// parked bytes seen (and stood in for by `fetchStandIn`, a function body
// given `path`, `own` and `seen`); its progress is kept in window.__streamRead.
function startStreamRead(url, fetchStandIn = "return own();") {
  return session.execute(
    `const read = (window.__streamRead = { fetched: [], events: [], chunks: [], asText: true, done: false });
     const host = window.kestrelvaneHost;
     const ownFetch = window.fetch;
     const seen = read;
     window.fetch = async (url, init) => {
       const path = new URL(String(url), location.href).pathname;
       if (!path.startsWith("/.kv-bytes/")) return ownFetch(url, init);
       read.fetched.push({ url: String(url), headers: init.headers });
       const own = () => ownFetch(url, init);
       ${fetchStandIn}
     };
     const channel = new host.Channel((message) => {
       read.events.push(message.event);
       if (message.event === "chunk") {
         const bytes = host.bytesOf(message.data, "bytesBase64");
         read.chunks.push(bytes);
         read.asText &&= message.data.bytesBase64 === bytes.toBase64();
       } else {
         read.done = true;
         window.fetch = ownFetch;
         channel.close();
       }
     });
     host.invoke("local_https_stream_start", { onEvent: channel, req: { url: arguments[0], method: "GET", timeoutMs: 10000, headers: [] } })
       .catch((e) => { read.failed = e; read.done = true; });`,
    [url],
  );
}

// What the page's stream read saw: its events, the chunks' bytes joined,
// and what the host answers now for each block it fetched or was offered.
function finishStreamRead() {
  return inPage(
    `const read = window.__streamRead;
     const all = new Uint8Array(read.chunks.reduce((n, c) => n + c.length, 0));
     let at = 0;
     for (const chunk of read.chunks) { all.set(chunk, at); at += chunk.length; }
     let sum = 0;
     for (const b of all) sum = (sum * 31 + b) >>> 0;
     const after = [];
     for (const { url, headers } of read.fetched) after.push((await fetch(url, { cache: "no-store", headers })).status);
     return { failed: read.failed ?? null, events: read.events, length: all.length, sum, asText: read.asText,
              fetched: read.fetched.length, after, held: read.held ?? false };`,
  );
}

test("a stream's chunks reach the page as bytes fetched from the host, in order, also while an earlier fetch is slow", async () => {
  // Bytes enough for several batches, none a multiple of three.
  const first = Buffer.alloc(200_001);
  const rest = Buffer.alloc(2 * 1024 * 1024 + 7);
  for (let i = 0; i < first.length; i += 1) first[i] = (i * 13 + (i >> 9)) & 0xff;
  for (let i = 0; i < rest.length; i += 1) rest[i] = (i * 29 + (i >> 7)) & 0xff;
  let sendRest;
  const server = await serveWith((request, response) => {
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": first.length + rest.length });
    response.write(first);
    sendRest = () => response.end(rest);
  });
  try {
    // The first block's fetch is held until a later batch's fetch has begun,
    // and the rest of the body is sent only once the first is held: the later
    // batch's bytes are in the page before the earlier one's.
    await startStreamRead(
      server.url,
      `if (seen.fetched.length === 1) {
         seen.held = true;
         await new Promise((resolve) => (seen.release = resolve));
       } else if (seen.release) {
         seen.release();
         seen.release = null;
       }
       return own();`,
    );
    await until(() => session.execute("return window.__streamRead.held === true || window.__streamRead.done;"), "a held fetch");
    sendRest();
    await until(() => session.execute("return window.__streamRead.done;"), "the stream's end");
    const seen = await finishStreamRead();
    const body = Buffer.concat([first, rest]);
    assert.equal(seen.failed, null, JSON.stringify(seen.failed));
    assert.equal(seen.held, true);
    assert.equal(seen.events.at(-1), "end");
    assert.ok(seen.events.slice(0, -1).every((e) => e === "chunk"));
    assert.equal(seen.length, body.length);
    assert.equal(seen.sum, checksum(body));
    assert.equal(seen.asText, true);
    assert.ok(seen.fetched >= 2);
    // Each block is served once.
    assert.ok(seen.after.every((status) => status === 404), JSON.stringify(seen.after));
  } finally {
    server.close();
  }
});

// What the test build's host still holds for pages: the batches of channel
// messages it waits on a page to take, the acknowledgements they carry, and
// the page windows of streams and sockets.
function heldForPages() {
  return inPage(
    `const { deliveries, acknowledgements } = await host.invoke("__kestrelvane_deliveries");
     return { deliveries, acknowledgements, pageWindows: await host.invoke("__kestrelvane_page_windows") };`,
  );
}

test("a reload while a batch is being delivered leaves no delivery and no page window behind", async () => {
  // A body that keeps its connection open: only the reload ends the stream.
  const server = await serveWith((request, response) => {
    response.writeHead(200, { "content-type": "application/octet-stream" });
    response.write(Buffer.alloc(300_000, 0x61));
  });
  try {
    // The page never gets the block of the first batch: its delivery is
    // under way until the page goes.
    await startStreamRead(server.url, "seen.held = true; return new Promise(() => {});");
    await until(() => session.execute("return window.__streamRead.held === true;"), "a delivery under way");
    const before = await heldForPages();
    assert.ok(before.deliveries >= 1 && before.acknowledgements >= 1 && before.pageWindows >= 1, JSON.stringify(before));

    await session.execute("window.__deliveringPage = true; location.reload();");
    await session.waitFor("return document.readyState === 'complete' && !!window.kestrelvaneHost && !window.__deliveringPage;");
    // The batches are settled as the new page commits, whether or not the
    // engine ever answers for them; the stream's pump then ends and lets go
    // of its window.
    const settled = await heldForPages();
    assert.deepEqual({ deliveries: settled.deliveries, acknowledgements: settled.acknowledgements },
                     { deliveries: 0, acknowledgements: 0 });
    let held;
    await until(async () => {
      held = await heldForPages();
      return held.pageWindows === 0;
    }, "the old page's window to go").catch(() => undefined);
    assert.deepEqual(held, { deliveries: 0, acknowledgements: 0, pageWindows: 0 });
  } finally {
    server.close();
  }
});

test("the blocks of batches the page never takes are dropped, and the stream's end still arrives", async () => {
  const body = Buffer.alloc(600_000, 0x3c);
  const server = await serveBody(body);
  try {
    await startStreamRead(server.url, `throw new TypeError("not fetched");`);
    await until(() => session.execute("return window.__streamRead.done;"), "the stream's end");
    const seen = await finishStreamRead();
    assert.equal(seen.failed, null, JSON.stringify(seen.failed));
    assert.deepEqual(seen.events, ["end"]);
    assert.ok(seen.fetched >= 1);
    // Every block the page was offered is gone from the host.
    assert.deepEqual(seen.after, Array(seen.fetched).fill(404));
  } finally {
    server.close();
  }
});

// Reloads the page and waits for the new one, bridge and all.
async function reload() {
  await session.execute("window.__beforeReload = true; location.reload();");
  await session.waitFor("return document.readyState === 'complete' && !!window.kestrelvaneHost && !window.__beforeReload;", 60_000);
}

describe("a native request's clock across a reload", () => {
  // What the host tells a page of the requests under `key`.
  function requestClock(key) {
    return inPage(`return host.invoke("__kestrelvane_request_clock", { key: args.key }).catch((e) => ({ refused: e }));`, { key });
  }

  // The time since boot as the system tells it, in milliseconds, to the
  // hundredth of a second it gives (a lower bound of the true time).
  function uptimeMs() {
    const [seconds, hundredths] = readFileSync("/proc/uptime", "utf8").split(" ")[0].split(".");
    return Number(seconds) * 1000 + Number(hundredths) * 10;
  }

  // A server of the build's authority that holds every request unanswered
  // until the test answers it; each request is seen with its key, its
  // answer and whether its connection has ended.
  async function holdingServer() {
    const seen = [];
    const server = await serveWith((request, response) => {
      const entry = { key: request.headers["idempotency-key"], response, ended: false };
      request.socket.on("close", () => (entry.ended = true));
      seen.push(entry);
    });
    return { ...server, seen };
  }

  // Sends a feed-now of `key` to `url` from the page, without waiting for its answer.
  function sendFromPage(url, key, timeoutMs) {
    return session.execute(
      `window.kestrelvaneHost.invoke("local_https_request", { req: {
         url: arguments[0], method: "POST", timeoutMs: arguments[2], body: "{}",
         headers: [["content-type", "application/json"], ["Idempotency-Key", arguments[1]]],
       } }).catch(() => {});`,
      [url, key, timeoutMs],
    );
  }

  test("the new page learns that the host still sends a request under its key, until the transport has its answer", async () => {
    const server = await holdingServer();
    try {
      const key = `host-test-${randomUUID()}`;
      const before = uptimeMs();
      // The longest time-out the transport takes: only the server's answer ends the request.
      await sendFromPage(server.url, key, 120_000);
      await until(() => server.seen.length === 1, "the request at the server");
      const first = await requestClock(key);
      const after = uptimeMs() + 10;
      assert.equal(first.boot, readFileSync("/proc/sys/kernel/random/boot_id", "utf8").trim());
      assert.ok(Number.isSafeInteger(first.now) && first.now >= before && first.now <= after, JSON.stringify({ first, before, after }));
      assert.deepEqual({ noted: first.noted, running: first.running }, { noted: first.now, running: true });
      assert.equal(server.seen[0].key, key);

      await reload();
      const reloaded = await requestClock(key);
      assert.deepEqual({ boot: reloaded.boot, noted: reloaded.noted, running: reloaded.running },
                       { boot: first.boot, noted: first.noted, running: true });
      assert.ok(reloaded.now > first.now, JSON.stringify({ first, reloaded }));
      // Another key was never sent: it is noted now.
      const other = await requestClock(`${key}-other`);
      assert.deepEqual({ running: other.running, noted: other.noted }, { running: false, noted: other.now });

      server.seen[0].response.end("{}");
      let answered;
      await until(async () => !(answered = await requestClock(key)).running, "the request to end");
      assert.equal(answered.noted, first.noted);
      assert.equal(server.seen.length, 1);
      await until(() => server.seen[0].ended, "the answered connection to end");
    } finally {
      server.close();
    }
  });

  test("a request the transport gives up on counts until its connection is reset", async () => {
    const server = await holdingServer();
    try {
      // The time-out must outlast a reload for the request to be seen still
      // held after it; on a machine too slow for that, the case is tried
      // again with a longer one.
      let shown = false;
      for (const timeoutMs of [3_000, 15_000, 60_000]) {
        const key = `host-test-${randomUUID()}`;
        await sendFromPage(server.url, key, timeoutMs);
        await until(() => server.seen.some((entry) => entry.key === key), "the request at the server");
        await reload();
        const reloaded = await requestClock(key);
        const entry = server.seen.find((e) => e.key === key);
        let ended;
        await until(async () => !(ended = await requestClock(key)).running, "the request to time out", timeoutMs + 30_000);
        // Nothing answered it: the transport's time-out ended it, its connection reset.
        await until(() => entry.ended, "the connection to end", timeoutMs + 30_000);
        assert.equal(entry.response.headersSent, false);
        assert.equal(ended.noted, reloaded.noted);
        if (reloaded.running) {
          shown = true;
          break;
        }
      }
      assert.ok(shown, "the request never outlasted a reload");
    } finally {
      server.close();
    }
  });
});

describe("the test build's page clock", () => {
  const CLOCK_OFFSET_KEY = "kestrelvane.automation.clock-offset-ms";

  test("runs an hour ahead after a reload while the page's storage says so, and true without it", async () => {
    const HOUR = 3_600_000;
    // Readings of the page's clock, between two of this process's clock (the same system clock).
    const pageClock = async () => {
      const before = Date.now();
      const read = await session.execute(
        `const own = new Date(0);
         return { now: Date.now(), made: new Date().getTime(), called: Date(), given: own.getTime(), isDate: own instanceof Date };`,
      );
      return { ...read, before, after: Date.now() };
    };
    const within = (read, offset) =>
      read.now >= read.before + offset && read.now <= read.after + offset &&
      read.made >= read.before + offset && read.made <= read.after + offset &&
      Date.parse(read.called) >= Math.floor((read.before + offset) / 1000) * 1000 && Date.parse(read.called) <= read.after + offset &&
      read.given === 0 && read.isDate;

    try {
      const plain = await pageClock();
      assert.ok(within(plain, 0), JSON.stringify(plain));

      await session.execute(`localStorage.setItem("${CLOCK_OFFSET_KEY}", String(arguments[0]));`, [HOUR]);
      // The page already running keeps its clock; a new page has it moved.
      assert.ok(within(await pageClock(), 0));
      await reload();
      const ahead = await pageClock();
      assert.ok(within(ahead, HOUR), JSON.stringify(ahead));

      await session.execute(`localStorage.removeItem("${CLOCK_OFFSET_KEY}");`);
      await reload();
      const back = await pageClock();
      assert.ok(within(back, 0), JSON.stringify(back));
    } finally {
      await session.execute(`localStorage.removeItem("${CLOCK_OFFSET_KEY}");`).catch(() => {});
      await reload().catch(() => {});
    }
  });
});
