// The controller transport of the real program against curl, both fetching
// from one loopback HTTPS server whose certificate comes from the build's
// development authority:
//   - a small request's round trip: from the page's call of
//     local_https_request to the body's bytes in the page, against curl's
//     own time_total for the same URL (a new connection and full handshake on
//     both sides, no process start counted);
//   - a 16 MiB body, likewise measured to the page's bytes (the answer
//     through the program's bridge into the web view, the body in a
//     Uint8Array), against curl's time_total writing to /dev/null; beside
//     it, the longest the page's thread was held at a time meanwhile;
//   - a stream of chunks (local_https_stream_start) to the page's bytes,
//     against curl on the same streaming URL.
// Each pair runs interleaved (ours, curl, ours, curl, ...) after a warm-up of
// both sides; each pair is printed as it finishes, then min/median/max of the
// ratios. Run inside a private network namespace (the console's page probes
// its controllers' built-in addresses):
//   unshare --net sh -c 'ip link set lo up && exec tests/support/with-display \
//     env KV_AUTOMATION_BINARY=build/src/kestrelvane-desktop-automation KV_DEV_SECRETS_DIR=build/dev-secrets \
//     node bench/transport/transport_bench.mjs [pairs]'
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { issueLeafCertificate } from "../../tests/controller-sim/src/index.mjs";
import { WebDriverSession } from "../../tests/host/webdriver.mjs";

const run = promisify(execFile);
const pairs = Number(process.argv[2] ?? 15);
const WARM_UP = 3;
const BIG = 16 * 1024 * 1024;
const STREAM_TOTAL = 64 * 1024 * 1024;
const STREAM_PIECE = 64 * 1024;

const secrets = process.env.KV_DEV_SECRETS_DIR;
if (!secrets || !process.env.KV_AUTOMATION_BINARY) {
  console.error("Set KV_AUTOMATION_BINARY (the automation build) and KV_DEV_SECRETS_DIR (its dev-secrets folder).");
  process.exit(2);
}
const caCertPem = readFileSync(join(secrets, "ca.pem"), "utf8");
const leaf = issueLeafCertificate({ caCertPem, caKeyPem: readFileSync(join(secrets, "ca.key"), "utf8"), names: ["127.0.0.1"] });
const scratch = mkdtempSync(join(tmpdir(), "kv-transport-bench-"));
const caFile = join(scratch, "ca.pem");
writeFileSync(caFile, caCertPem);

const small = Buffer.from('{"ok":true,"sensors":[1,2]}');
const big = Buffer.alloc(BIG);
for (let i = 0; i < BIG; i += 1) big[i] = (i * 31) & 0xff;
const piece = Buffer.alloc(STREAM_PIECE, 0x6a);

const server = createServer({ cert: leaf.certPem, key: leaf.keyPem, keepAlive: false }, (request, response) => {
  if (request.url === "/big") {
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": BIG, connection: "close" });
    response.end(big);
  } else if (request.url === "/stream") {
    response.writeHead(200, { "content-type": "multipart/x-mixed-replace; boundary=kv", connection: "close" });
    let sent = 0;
    const more = () => {
      while (sent < STREAM_TOTAL) {
        sent += STREAM_PIECE;
        if (!response.write(piece)) return void response.once("drain", more);
      }
      response.end();
    };
    more();
  } else {
    response.writeHead(200, { "content-type": "application/json", "content-length": small.length, connection: "close" });
    response.end(small);
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `https://127.0.0.1:${server.address().port}`;

// The median of sorted values.
function median(sorted) {
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

async function curl(path) {
  const { stdout } = await run("curl", [
    "-s", "-f", "--http1.1", "--no-sessionid", "--cacert", caFile, "-o", "/dev/null",
    "-w", "%{time_total} %{size_download} %{time_connect} %{time_appconnect}", `${origin}${path}`,
  ]);
  const [seconds, size, connect, tls] = stdout.trim().split(" ").map(Number);
  return { ms: seconds * 1000, size, connectMs: connect * 1000, tlsMs: tls * 1000 };
}

let session;
try {
  session = await WebDriverSession.startProgram();

  // In the page: one call, its answer to the page's bytes, timed there.
  const pageRequest = (path) =>
    session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const host = window.kestrelvaneHost;
       (async () => {
         // How much of the time goes to fetching parked bytes from the host's
         // scheme: from the fetch to its body read whole by the bridge (timed
         // around the bridge's own read, so the body is not read twice).
         let fetching = 0;
         const ownFetch = window.fetch;
         window.fetch = async (...args) => {
           const begun = performance.now();
           const response = await ownFetch(...args);
           const read = response.arrayBuffer.bind(response);
           response.arrayBuffer = async () => {
             try { return await read(); } finally { fetching += performance.now() - begun; }
           };
           return response;
         };
         // The longest the page's thread was held meanwhile: the largest gap
         // between turns of a 4 ms timer, less its period.
         let last = performance.now();
         let longest = 0;
         const ticker = setInterval(() => {
           const now = performance.now();
           longest = Math.max(longest, now - last - 4);
           last = now;
         }, 4);
         const start = performance.now();
         const answer = await host.invoke("local_https_request", { req: {
           url: arguments[0], method: "GET", headers: [], body: null, timeoutMs: 30000 } });
         const bytes = host.bytesOf?.(answer, "bodyBase64") ?? Uint8Array.fromBase64(answer.bodyBase64);
         const ms = performance.now() - start;
         clearInterval(ticker);
         longest = Math.max(longest, performance.now() - last - 4);
         window.fetch = ownFetch;
         return { ms, fetching, longest, size: bytes.byteLength, status: answer.status };
       })().then(done, (e) => done({ error: String(e && (e.message || e.code) || e) }));`,
      [`${origin}${path}`],
    );
  const pageStream = () =>
    session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const host = window.kestrelvaneHost;
       (async () => {
         let size = 0, chunks = 0, finish;
         const finished = new Promise((resolve) => (finish = resolve));
         const start = performance.now();
         const channel = new host.Channel((m) => {
           if (m.event === "chunk") {
             const bytes = host.bytesOf?.(m.data, "bytesBase64") ?? Uint8Array.fromBase64(m.data.bytesBase64);
             size += bytes.byteLength;
             chunks += 1;
           } else finish(m.event);
         });
         const started = await host.invoke("local_https_stream_start", { onEvent: channel, req: {
           url: arguments[0], method: "GET", headers: [["accept", "multipart/x-mixed-replace"]], body: null, timeoutMs: 30000 } });
         const how = await finished;
         const ms = performance.now() - start;
         await host.invoke("local_https_stream_stop", { streamId: started.streamId });
         channel.close();
         return { ms, size, chunks, how };
       })().then(done, (e) => done({ error: String(e && (e.message || e.code) || e) }));`,
      [`${origin}/stream`],
    );

  const measures = [
    { what: "round trip (local_https_request, 27-byte body)", ours: () => pageRequest("/small"), theirs: () => curl("/small"), size: small.length },
    { what: "16 MiB body to the page's bytes", ours: () => pageRequest("/big"), theirs: () => curl("/big"), size: BIG },
    { what: `stream of ${STREAM_TOTAL / 1024 / 1024} MiB to the page's bytes`, ours: pageStream, theirs: () => curl("/stream"), size: STREAM_TOTAL },
  ];
  const summary = [];
  for (const measure of measures) {
    console.log(`\n${measure.what}: ours = page's call to its bytes (performance.now in the page); curl = its --write-out time_total`);
    const check = (side, result) => {
      if (result.error || result.size !== measure.size) throw new Error(`${side} failed: ${JSON.stringify(result)}`);
    };
    for (let i = 0; i < WARM_UP; i += 1) {
      check("ours", await measure.ours());
      check("curl", await measure.theirs());
    }
    const ratios = [];
    for (let i = 1; i <= pairs; i += 1) {
      const ours = await measure.ours();
      check("ours", ours);
      const theirs = await measure.theirs();
      check("curl", theirs);
      const ratio = ours.ms / theirs.ms;
      ratios.push(ratio);
      const extra = ours.chunks
        ? ` (${ours.chunks} chunks)`
        : ours.fetching
          ? ` (${ours.fetching.toFixed(0)} ms of it fetching the body; the page's thread held at most ${ours.longest.toFixed(0)} ms at a time)`
          : "";
      const phases = `connected at ${theirs.connectMs.toFixed(1)}, TLS done at ${theirs.tlsMs.toFixed(1)}`;
      console.log(`  pair ${String(i).padStart(2)}: ours ${ours.ms.toFixed(1)} ms${extra}, curl ${theirs.ms.toFixed(1)} ms (${phases}), ratio ${ratio.toFixed(2)}`);
    }
    ratios.sort((a, b) => a - b);
    const line = `${measure.what}: ratio ours/curl over ${pairs} interleaved pairs: min ${ratios[0].toFixed(2)}, median ${median(ratios).toFixed(2)}, max ${ratios.at(-1).toFixed(2)}`;
    console.log(line);
    summary.push(line);
  }
  // The page's own share of a 16 MiB answer, apart from the transfer: the
  // earlier form (Base64 inside the JSON text: JSON.parse, then decode)
  // against the present one (JSON head, Base64 section sliced off, decoded).
  {
    const what = "page-side reading of a 16 MiB answer text";
    console.log(`\n${what}: Base64 inside the JSON (JSON.parse + decode) vs. after it (slice + decode), in the page`);
    const result = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const pairs = arguments[0];
       const bytes = new Uint8Array(${BIG}).map((_, i) => (i * 31) & 0xff);
       const b64 = bytes.toBase64();
       const head = '{"ok":true,"value":{"status":200,"statusText":"OK","headers":[],"url":"https://x/","bodyBase64":';
       const inJson = head + JSON.stringify(b64) + '}}';
       const sectioned = head + '{"__kvBytes":0}}}\\n' + b64;
       const runs = [];
       const time = (fn) => { const t = performance.now(); const n = fn(); if (n !== ${BIG}) throw new Error("bad"); return performance.now() - t; };
       const old = () => time(() => Uint8Array.fromBase64(JSON.parse(inJson).value.bodyBase64).length);
       const now = () => time(() => { const end = sectioned.indexOf("\\n"); JSON.parse(sectioned.slice(0, end)); return Uint8Array.fromBase64(sectioned.slice(end + 1)).length; });
       for (let i = 0; i < 3; i++) { old(); now(); }
       for (let i = 0; i < pairs; i++) runs.push([old(), now()]);
       done(runs);`,
      [pairs],
    );
    const ratios = [];
    result.forEach(([old, now], i) => {
      ratios.push(now / old);
      console.log(`  pair ${String(i + 1).padStart(2)}: inside the JSON ${old.toFixed(1)} ms, after it ${now.toFixed(1)} ms`);
    });
    ratios.sort((a, b) => a - b);
    const line = `${what}: after/inside ratio: min ${ratios[0].toFixed(2)}, median ${median(ratios).toFixed(2)}, max ${ratios.at(-1).toFixed(2)}`;
    console.log(line);
    summary.push(line);
  }
  console.log(`\nSummary (${new Date().toISOString()}, load average ${(await import("node:os")).loadavg().map((l) => l.toFixed(1)).join(" ")}):`);
  for (const line of summary) console.log(`  ${line}`);
} finally {
  await session?.close();
  server.close();
  server.closeAllConnections?.();
  rmSync(scratch, { recursive: true, force: true });
}
