// The camera path end to end: simulated controller (its own process) ->
// native stream commands -> the page's bridge -> MJPEG splitter -> each
// frame's data address, as the live view shows it by.
// The native leg here is the test stand-in over Node's HTTPS client (TLS,
// Base64 chunk messages on the call's channel); the page leg is the product's
// code unchanged. Run by hand (see README.md); nothing here is a test.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface, type Interface } from "node:readline";
import { afterAll, beforeAll, it, vi } from "vitest";
import { CAMERA_SNAPSHOT_PATH, CAMERA_STREAM_PATH, type CameraSubscription } from "../../ui/client/camera";
import { ControllerClient } from "../../ui/client/controllerClient";
import { MjpegSplitter, splitMjpegFrames } from "../../ui/client/mjpeg";
import { nativeFetch } from "../../ui/client/nativeBridge";
import { installFakeHost, useFakeCredentialStore, type FakeHost } from "../../ui/client/testSupport/fakeHost";
import { routeNativeStreamsToHttps } from "../../ui/client/testSupport/nativeStream";
import { DEFAULT_CAMERA_PIN } from "../../tests/controller-sim/src/index.mjs";

const SECOND = 1_000;
const RATE_STEP_S = Number(process.env.BENCH_RATE_STEP_S ?? 6);
const MEMORY_RUN_S = Number(process.env.BENCH_MEMORY_S ?? 60);
const MEMORY_SAMPLE_S = Number(process.env.BENCH_MEMORY_SAMPLE_S ?? 10);
const RATES = (process.env.BENCH_RATES ?? "15,30,60,120,240,480,960").split(",").map(Number);

let child: ChildProcessWithoutNullStreams;
let lines: Interface;
let host: FakeHost;
let client: ControllerClient;
let origin: string;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const cpuMs = () => {
  const usage = process.cpuUsage();
  return (usage.user + usage.system) / 1000;
};
const gc = (globalThis as { gc?: () => void }).gc;
const mib = (bytes: number) => (bytes / 1_048_576).toFixed(1);

function nextLine(): Promise<string> {
  return new Promise((resolve) => lines.once("line", resolve));
}

async function simCommand<T>(command: string): Promise<T> {
  const answer = nextLine();
  child.stdin.write(`${command}\n`);
  return JSON.parse(await answer) as T;
}

interface SimStats {
  framesSent: number;
  framesDropped: number;
  bytesSent: number;
  openStreams: number;
  cpuMs: number;
}

beforeAll(async () => {
  child = spawn(process.execPath, [new URL("./sim_process.mjs", import.meta.url).pathname], { stdio: "pipe" });
  child.stderr.pipe(process.stderr);
  lines = createInterface({ input: child.stdout });
  const ready = JSON.parse(await nextLine()) as { origin: string; caPem: string; pin: string };
  origin = ready.origin;

  vi.stubGlobal("window", {});
  host = installFakeHost();
  useFakeCredentialStore(host, new Map());
  routeNativeStreamsToHttps(host, ready.caPem);
  // Plain requests (pairing, unlock, snapshot) over the same stand-in.
  host.auto.set("local_https_request", async (args) => {
    const req = args.req as { url: string; method: string; headers: [string, string][]; body: string | null };
    const { request } = await import("node:https");
    return new Promise((resolve, reject) => {
      const outgoing = request(new URL(req.url), { method: req.method, headers: Object.fromEntries(req.headers), ca: ready.caPem }, (response) => {
        const chunks: Buffer[] = [];
        response.on("data", (chunk: Buffer) => chunks.push(chunk));
        response.on("end", () => {
          const headers: [string, string][] = [];
          for (let i = 0; i < response.rawHeaders.length; i += 2) headers.push([response.rawHeaders[i].toLowerCase(), response.rawHeaders[i + 1]]);
          resolve({ status: response.statusCode, statusText: response.statusMessage, headers, bodyBase64: Buffer.concat(chunks).toString("base64"), url: req.url });
        });
      });
      outgoing.on("error", (error) => reject({ code: "NETWORK", message: error.message }));
      outgoing.end(req.body ?? undefined);
    });
  });

  client = new ControllerClient(origin);
  const session = (await client.pairByPin({ pin: ready.pin, displayName: "Camera benchmark" })) as { accessToken: string; deviceId: string };
  client.setAccessToken(session.accessToken, session.deviceId);
  await client.unlockCamera(DEFAULT_CAMERA_PIN);
}, 60_000);

afterAll(async () => {
  child?.stdin.end();
  host?.uninstall();
  vi.unstubAllGlobals();
});

interface Viewer {
  frames: number;
  bytes: number;
  subscription: CameraSubscription;
  statuses: string[];
}

/** Subscribes as the live view does: each frame's data address made. */
function view(): Viewer {
  const viewer: Viewer = { frames: 0, bytes: 0, statuses: [], subscription: undefined as unknown as CameraSubscription };
  viewer.subscription = client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, {
    onStatus: (status) => viewer.statuses.push(status),
    onFrame: (frame) => {
      if (frame.url.length > 0) viewer.frames += 1;
      viewer.bytes += frame.bytes.length;
    },
  });
  return viewer;
}

/** Frames received, client CPU and the sim's own counters over one window. */
async function measure(viewer: Viewer, seconds: number) {
  const simBefore = await simCommand<SimStats>("stats");
  const framesBefore = viewer.frames;
  const bytesBefore = viewer.bytes;
  const cpuBefore = cpuMs();
  const started = performance.now();
  await sleep(seconds * SECOND);
  const wall = (performance.now() - started) / SECOND;
  const cpu = cpuMs() - cpuBefore;
  const simAfter = await simCommand<SimStats>("stats");
  const frames = viewer.frames - framesBefore;
  return {
    fps: frames / wall,
    mibPerSecond: (viewer.bytes - bytesBefore) / wall / 1_048_576,
    cpuPercentOfCore: (cpu / (wall * SECOND)) * 100,
    cpuMsPerFrame: frames > 0 ? cpu / frames : NaN,
    simSentFps: (simAfter.framesSent - simBefore.framesSent) / wall,
    simDroppedFps: (simAfter.framesDropped - simBefore.framesDropped) / wall,
    simCpuPercentOfCore: ((simAfter.cpuMs - simBefore.cpuMs) / (wall * SECOND)) * 100,
  };
}

const round = (n: number, digits = 1) => Number(n.toFixed(digits));

it("camera path: rate, CPU and memory", async () => {
  const report: string[] = [];
  const viewer = view();
  await sleep(2 * SECOND);

  // Frame rates: the target rate, then higher until the path falls behind.
  report.push("target fps | received fps | MiB/s | client CPU % of a core | client CPU ms/frame | sim sent fps | sim dropped fps");
  let maxSustained = 0;
  for (const rate of RATES) {
    await simCommand(`fps ${rate}`);
    await sleep(SECOND);
    const m = await measure(viewer, RATE_STEP_S);
    report.push(
      `${rate} | ${round(m.fps)} | ${round(m.mibPerSecond)} | ${round(m.cpuPercentOfCore)} | ${round(m.cpuMsPerFrame, 2)} | ${round(m.simSentFps)} | ${round(m.simDroppedFps)}`,
    );
    if (m.fps >= rate * 0.95) maxSustained = Math.max(maxSustained, rate);
    else if (m.fps > maxSustained) maxSustained = Math.max(maxSustained, Math.floor(m.fps));
  }
  report.push(`maximum sustained rate: ${maxSustained} fps (received within 5% of the target; above it the controller drops frames)`);

  // Memory at the target rate.
  await simCommand("fps 15");
  await sleep(2 * SECOND);
  const samples: string[] = ["t (s) | heap used MiB | array buffers MiB | external MiB | rss MiB | frames"];
  const heap: number[] = [];
  const started = performance.now();
  const framesAtStart = viewer.frames;
  for (let t = 0; t <= MEMORY_RUN_S; t += MEMORY_SAMPLE_S) {
    if (t > 0) await sleep(MEMORY_SAMPLE_S * SECOND);
    gc?.();
    const m = process.memoryUsage();
    heap.push(m.heapUsed);
    samples.push(`${t} | ${mib(m.heapUsed)} | ${mib(m.arrayBuffers)} | ${mib(m.external)} | ${mib(m.rss)} | ${viewer.frames - framesAtStart}`);
  }
  const wall = (performance.now() - started) / SECOND;
  report.push(`memory over ${MEMORY_RUN_S} s at 15 fps (${round((viewer.frames - framesAtStart) / wall)} fps received${gc ? ", after a full collection" : ""}):`);
  report.push(...samples);
  viewer.subscription.close();
  await sleep(500);
  const simEnd = await simCommand<SimStats>("stats");
  report.push(`streams still open on the controller after close: ${simEnd.openStreams}; statuses seen: ${[...new Set(viewer.statuses)].join(", ")}`);

  // The page leg alone: recorded chunk messages replayed through the bridge's
  // decoding, the splitter and object URLs as fast as they go.
  report.push(...(await pageLegOnly()));
  console.log(`\n${report.join("\n")}\n`);
}, 3_600_000);

/** Replays a recorded stream through bridge -> splitter -> object URL at full speed. */
async function pageLegOnly(): Promise<string[]> {
  // Record about two seconds of chunk messages as the native side sends them.
  const recorded: Buffer[] = [];
  const channelsBefore = host.channels.length;
  await simCommand("fps 15");
  const response = await nativeFetch(origin + CAMERA_STREAM_PATH, {
    headers: { Accept: "multipart/x-mixed-replace", Authorization: `Bearer ${client.token}`, "X-Camera-Access": client.cameraAccess as string },
  });
  const recording = host.channels[channelsBefore];
  const original = recording.onmessage!;
  recording.onmessage = (message) => {
    const m = message as { event: string; data?: { bytesBase64?: string } };
    if (m.event === "chunk" && m.data?.bytesBase64) recorded.push(Buffer.from(m.data.bytesBase64, "base64"));
    original(message);
  };
  await sleep(2 * SECOND);
  await response.body?.cancel();

  // Whole frames only, in chunks of the size the stream came in.
  const all = Buffer.concat(recorded);
  const whole = all.subarray(0, all.lastIndexOf(Buffer.from([0xff, 0xd9])) + 2);
  const chunkSize = Math.round(all.length / recorded.length);
  const messages: string[] = [];
  for (let at = 0; at < whole.length; at += chunkSize) messages.push(whole.subarray(at, at + chunkSize).toString("base64"));
  let perPass = 0;
  const counter = new MjpegSplitter(() => (perPass += 1));
  counter.push(whole);

  // Replay through the product's bridge: a stream whose start is answered
  // here and whose channel carries the recorded messages.
  const realStart = host.auto.get("local_https_stream_start")!;
  host.auto.set("local_https_stream_start", () => ({
    streamId: 1_000_000,
    response: { status: 200, statusText: "OK", headers: [["content-type", "multipart/x-mixed-replace; boundary=kvframe"]], bodyBase64: "", url: origin + CAMERA_STREAM_PATH },
  }));
  const replay = await nativeFetch(origin + CAMERA_STREAM_PATH, { headers: { Accept: "multipart/x-mixed-replace" } });
  host.auto.set("local_https_stream_start", realStart);
  const channel = host.channels.at(-1)!;
  let frames = 0;
  const split = splitMjpegFrames(replay.body!, (frame) => {
    if (frame.url.length > 0) frames += 1;
  });
  const cpuBefore = cpuMs();
  const started = performance.now();
  let passes = 0;
  while (performance.now() - started < 5 * SECOND) {
    for (const text of messages) channel.emit("chunk", { bytesBase64: text });
    passes += 1;
    while (frames < passes * perPass) await new Promise((resolve) => setImmediate(resolve));
  }
  const wall = (performance.now() - started) / SECOND;
  const cpu = cpuMs() - cpuBefore;
  channel.emit("end");
  await split;
  return [
    `page leg alone (bridge chunk messages -> splitter -> object URL), ${perPass} frames of ${Math.round(whole.length / perPass / 1024)} KiB in ${chunkSize}-byte chunks replayed ${passes} times:`,
    `${round(frames / wall)} fps, ${round(cpu / frames, 3)} ms CPU per frame`,
  ];
}
