import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import {
  CAMERA_SNAPSHOT_PATH,
  CAMERA_STREAM_PATH,
  INVALID_CAMERA_AUTHORIZATION_MESSAGE,
  INVALID_CAMERA_METADATA_MESSAGE,
  INVALID_CAMERA_PATH_MESSAGE,
  type CameraFrameSource,
  type CameraHandlers,
} from "./camera";
import { ControllerClient } from "./controllerClient";
import { INVALID_RESPONSE_MESSAGE, TransportError } from "./errors";
import type { JpegPicture } from "./jpeg";
import { MAX_BYTES_WITHOUT_FRAME, MAX_JPEG_FRAME_BYTES } from "./mjpeg";
import { installFakeFetch, json, withMeta, type FakeFetch } from "./testSupport/fakeFetch";
import { installFakeHost, toBase64, type FakeHost } from "./testSupport/fakeHost";
import { chunksOf, fakeJpeg, manualStream, multipartBody, type ManualStream } from "./testSupport/mjpeg";

const BASE = "https://10.42.0.1:8443";
const MJPEG = "multipart/x-mixed-replace; boundary=kvframe";

let api: FakeFetch;
let client: ControllerClient;

beforeEach(() => {
  api = installFakeFetch();
  client = new ControllerClient(BASE);
  client.setAccessToken("session-token");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** Lets pending promise work and stream reads finish (timers stay faked). */
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

describe("camera session and unlock", () => {
  const session = {
    available: true,
    activeRecording: false,
    locked: false,
    streamPath: "/api/v1/camera/stream",
    snapshotPath: "/api/v1/camera/frame",
    resolution: "1280x720",
    targetFps: 15,
  };
  it.each<[string, Record<string, unknown>, unknown]>([
    ["an available camera", {}, {
      state: "AVAILABLE",
      previewUrl: null,
      detail: "Authenticated continuous camera stream.",
      streamPath: "/api/v1/camera/stream",
      snapshotPath: "/api/v1/camera/frame",
      targetFps: 15,
      resolution: "1280 x 720",
      lastFrameAt: null,
    }],
    ["locked and unavailable", { locked: true, available: false }, { state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." }],
    ["locked given as text", { locked: "true" }, { state: "AVAILABLE" }],
    ["unavailable", { available: false, streamPath: null }, {
      state: "UNAVAILABLE",
      previewUrl: null,
      detail: "Camera hardware is not currently detected by the controller.",
      streamPath: null,
      snapshotPath: null,
      targetFps: null,
      resolution: null,
      lastFrameAt: null,
    }],
    ["the frame rate as text", { targetFps: "15" }, INVALID_CAMERA_METADATA_MESSAGE],
    ["the resolution with spaces", { resolution: "1280 x 720" }, INVALID_CAMERA_METADATA_MESSAGE],
    ["another stream path", { streamPath: "/api/v1/camera/live" }, INVALID_CAMERA_METADATA_MESSAGE],
    ["no recording flag", { activeRecording: undefined }, INVALID_RESPONSE_MESSAGE],
    ["availability as text", { available: "yes" }, INVALID_RESPONSE_MESSAGE],
  ])("%s", async (_name, overrides, expected) => {
    api.on("GET", "/api/v1/camera/session", { ...session, ...overrides });
    const result = client.getCameraStatus();
    if (typeof expected === "string") {
      const error = await failureOf(result);
      expect(error).toMatchObject({ message: expected });
      if (expected === INVALID_CAMERA_METADATA_MESSAGE) expect(error).toMatchObject({ status: 0, code: "INVALID_CAMERA_STREAM" });
      else expect(error).not.toBeInstanceOf(TransportError);
    } else if ((expected as { state: string }).state === "AVAILABLE" && Object.keys(expected as object).length === 1) {
      expect(await result).toMatchObject(expected as object);
    } else {
      expect(await result).toStrictEqual(expected);
    }
  });

  it("keeps the camera access token and sends it on camera paths only", async () => {
    const token = "k".repeat(32);
    api.on("POST", "/api/v1/camera/unlock", { cameraAccessToken: token, expiresAt: "2026-12-13T09:00:00Z" });
    await expect(client.unlockCamera("4821")).resolves.toBeUndefined();
    expect(JSON.parse(api.requests[0].body!)).toEqual({ pin: "4821" });
    expect(api.requests[0].headers["idempotency-key"]).toMatch(/^desktop-/);
    expect(client.cameraAccess).toBe(token);
    api.on("GET", "/api/v1/camera/session", { available: false, activeRecording: false });
    await client.getCameraStatus();
    expect(api.requests[1].headers["x-camera-access"]).toBe(token);
  });

  it.each([
    ["a 31-character token", () => json({ cameraAccessToken: "k".repeat(31) })],
    ["an empty answer", () => new Response(null, { status: 204 })],
    ["a token that is no text", () => json({ cameraAccessToken: 12345678901234567890123456789012345 })],
  ])("refuses %s and keeps the earlier access", async (_name, answer) => {
    client.cameraAccess = "earlier-access-token-earlier-access";
    api.on("POST", "/api/v1/camera/unlock", answer);
    const error = await failureOf(client.unlockCamera("4821"));
    expect(error).toMatchObject({ message: INVALID_CAMERA_AUTHORIZATION_MESSAGE });
    expect(error).not.toBeInstanceOf(TransportError);
    expect(client.cameraAccess).toBe("earlier-access-token-earlier-access");
  });

  it("passes a wrong PIN on as the controller's refusal", async () => {
    api.on("POST", "/api/v1/camera/unlock", () => json({ code: "CAMERA_PIN_INVALID", detail: "Wrong camera PIN." }, 401));
    expect(await failureOf(client.unlockCamera("0000"))).toMatchObject({ status: 401, code: "CAMERA_PIN_INVALID" });
  });
});

// ---------------------------------------------------------------------------
// The stream

interface Recorder extends CameraHandlers {
  events: string[];
  frames: { frame: JpegPicture; receivedAt: string; source: CameraFrameSource }[];
}

function recorder(): Recorder {
  const events: string[] = [];
  const frames: Recorder["frames"] = [];
  return {
    events,
    frames,
    onStatus: (status) => events.push(status),
    onFrame: (frame, receivedAt, source) => {
      events.push(`frame:${source}`);
      frames.push({ frame, receivedAt, source });
    },
  };
}

const FRAME = fakeJpeg(2_000, 1);

/** Answers each stream request with a new hand-fed stream. */
function streamRoute(answer: (stream: ManualStream, index: number) => Response = (s) => mjpegResponse(s)): ManualStream[] {
  const streams: ManualStream[] = [];
  api.on("GET", CAMERA_STREAM_PATH, () => {
    const stream = manualStream();
    streams.push(stream);
    return answer(stream, streams.length - 1);
  });
  return streams;
}

function mjpegResponse(stream: ManualStream, contentType = MJPEG, status = 200): Response {
  return new Response(stream.stream, { status, headers: { "content-type": contentType } });
}

const streamRequests = () => api.requests.filter((r) => r.path === CAMERA_STREAM_PATH);

function subscribe(handlers: CameraHandlers) {
  return client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, handlers);
}

describe("camera stream", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    api.on("GET", CAMERA_SNAPSHOT_PATH, () => new Response(fakeJpeg(500, 9), { headers: { "content-type": "image/jpeg" } }));
  });

  it("refuses other paths at once, before any status", () => {
    const handlers = recorder();
    for (const [stream, snapshot] of [
      [CAMERA_SNAPSHOT_PATH, CAMERA_SNAPSHOT_PATH],
      [CAMERA_STREAM_PATH, "/api/v1/camera/snapshot"],
    ]) {
      let error: unknown;
      try {
        client.subscribeCamera(stream, snapshot, handlers);
      } catch (caught) {
        error = caught;
      }
      expect(error).toMatchObject({ status: 0, code: "INVALID_CAMERA_STREAM", message: INVALID_CAMERA_PATH_MESSAGE });
    }
    expect(handlers.events).toEqual([]);
    expect(api.requests).toHaveLength(0);
  });

  it("without a session reports CONNECTING then ERROR, and nothing more until close", async () => {
    client.setAccessToken(null);
    const handlers = recorder();
    const subscription = subscribe(handlers);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(handlers.events).toEqual(["CONNECTING", "ERROR"]);
    subscription.close();
    expect(handlers.events).toEqual(["CONNECTING", "ERROR", "IDLE"]);
    expect(api.requests).toHaveLength(0);
  });

  it("hands on the frames of a stream that ends, and opens it again after 100 ms", async () => {
    client.cameraAccess = "c".repeat(40);
    const streams = streamRoute();
    const handlers = recorder();
    const subscription = subscribe(handlers);
    expect(handlers.events).toEqual(["CONNECTING"]);
    await settle();
    const [first] = streams;
    // Each frame arrives on its own: the page takes every one.
    for (const frame of [FRAME, fakeJpeg(300, 2), fakeJpeg(400, 3)]) {
      first.push(multipartBody([frame]));
      await settle();
    }
    first.end();
    await settle();
    expect(handlers.events).toEqual(["CONNECTING", "LIVE", "frame:STREAM", "frame:STREAM", "frame:STREAM", "RECONNECTING"]);
    expect(handlers.frames[0].frame.bytes).toEqual(FRAME);
    expect(Date.parse(handlers.frames[0].receivedAt)).toBeGreaterThan(0);
    expect(handlers.frames[0].receivedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    const [request] = streamRequests();
    expect(request.headers).toEqual({
      accept: "multipart/x-mixed-replace",
      authorization: "Bearer session-token",
      "x-camera-access": "c".repeat(40),
    });
    expect(request.init.redirect).toBe("error");

    await vi.advanceTimersByTimeAsync(99);
    expect(streamRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(streamRequests()).toHaveLength(2);
    expect(handlers.events.slice(-2)).toEqual(["RECONNECTING", "RECONNECTING"]);
    await settle();
    streams[1].push(multipartBody([FRAME]));
    await settle();
    // "LIVE" is per attempt.
    expect(handlers.events.slice(-2)).toEqual(["LIVE", "frame:STREAM"]);
    subscription.close();
  });

  it.each<[string, () => Response, number]>([
    ["answered 401", () => json({ code: "UNAUTHORIZED", detail: "No." }, 401), 5_000],
    ["answered 503", () => json({ code: "OFFLINE", detail: "Camera busy." }, 503), 2_000],
    ["answered as JSON", () => json({ frames: [] }), 2_000],
    ["redirected", () => withMeta(json({}), { redirected: true }), 2_000],
    ["answered from another address", () => withMeta(new Response("", { headers: { "content-type": MJPEG } }), { url: `${BASE}/elsewhere` }), 2_000],
    ["refused by the network", () => {
      throw new TypeError("Failed to fetch");
    }, 2_000],
  ])("a stream %s falls back to one snapshot and tries again after the delay", async (_name, answer, delay) => {
    api.on("GET", CAMERA_STREAM_PATH, answer);
    const handlers = recorder();
    const subscription = subscribe(handlers);
    await settle();
    expect(handlers.events).toEqual(["CONNECTING", "frame:SNAPSHOT", "RECONNECTING"]);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(streamRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(streamRequests()).toHaveLength(2);
    subscription.close();
  });

  it("cancels the body of a refused or wrong answer", async () => {
    const streams = streamRoute((stream, index) =>
      index === 0 ? mjpegResponse(stream, MJPEG, 503) : mjpegResponse(stream, "image/jpeg"),
    );
    const handlers = recorder();
    const subscription = subscribe(handlers);
    await settle();
    await vi.advanceTimersByTimeAsync(2_000);
    await settle();
    expect(streams.map((s) => s.cancelled)).toEqual([true, true]);
    subscription.close();
  });

  it("a stream that ends without a frame counts as a failure", async () => {
    const streams = streamRoute();
    const handlers = recorder();
    subscribe(handlers);
    await settle();
    streams[0].push(new TextEncoder().encode("--kvframe\r\n"));
    streams[0].end();
    await settle();
    expect(handlers.events).toEqual(["CONNECTING", "frame:SNAPSHOT", "RECONNECTING"]);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(streamRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(streamRequests()).toHaveLength(2);
  });

  it("an oversized frame ends the attempt after the frames before it and cancels the stream", async () => {
    const streams = streamRoute();
    const handlers = recorder();
    subscribe(handlers);
    await settle();
    streams[0].push(multipartBody([FRAME]));
    for (const chunk of chunksOf(fakeJpeg(MAX_JPEG_FRAME_BYTES + 100).subarray(0, MAX_JPEG_FRAME_BYTES + 10), 1 << 20)) {
      streams[0].push(chunk);
    }
    await settle();
    expect(handlers.events).toEqual(["CONNECTING", "LIVE", "frame:STREAM", "frame:SNAPSHOT", "RECONNECTING"]);
    expect(streams[0].cancelled).toBe(true);
  });

  it.each([["onStatus"], ["onFrame"]] as const)("a throwing %s handler stops neither the stream nor its retries", async (member) => {
    const reported = vi.spyOn(console, "error").mockImplementation(() => undefined);
    onTestFinished(() => reported.mockRestore());
    const streams = streamRoute();
    const handlers = recorder();
    const recorded = handlers[member] as (...args: unknown[]) => void;
    handlers[member] = ((...args: unknown[]) => {
      recorded(...args);
      throw new Error(`${member} fault`);
    }) as never;
    const subscription = subscribe(handlers);
    await settle();
    streams[0].push(multipartBody([FRAME]));
    await settle();
    streams[0].push(multipartBody([FRAME]));
    streams[0].end();
    await settle();
    expect(handlers.events).toEqual(["CONNECTING", "LIVE", "frame:STREAM", "frame:STREAM", "RECONNECTING"]);
    await vi.advanceTimersByTimeAsync(100);
    expect(streamRequests()).toHaveLength(2);
    expect(reported).toHaveBeenCalledWith(expect.objectContaining({ message: `${member} fault` }));
    subscription.close();
  });

  it("of frames that waited together only the newest reaches the page; the others are counted", async () => {
    const streams = streamRoute();
    const handlers = recorder();
    const dropped: number[] = [];
    handlers.onDropped = (count) => dropped.push(count);
    const subscription = subscribe(handlers);
    await settle();
    const newest = fakeJpeg(700, 4);
    streams[0].push(multipartBody([FRAME, fakeJpeg(300, 2)]));
    streams[0].push(multipartBody([fakeJpeg(400, 3), newest]));
    await settle();
    expect(handlers.events).toEqual(["CONNECTING", "LIVE", "frame:STREAM"]);
    expect(handlers.frames[0].frame.bytes).toEqual(newest);
    expect(dropped.reduce((sum, n) => sum + n, 0)).toBe(3);
    subscription.close();
  });

  it("bytes without a frame end the attempt as a broken frame would", async () => {
    const streams = streamRoute();
    const handlers = recorder();
    subscribe(handlers);
    await settle();
    streams[0].push(multipartBody([FRAME]));
    await settle();
    for (const chunk of chunksOf(new Uint8Array(MAX_BYTES_WITHOUT_FRAME + 1).fill(0x5a), 1 << 20)) streams[0].push(chunk);
    await settle();
    expect(handlers.events).toEqual(["CONNECTING", "LIVE", "frame:STREAM", "frame:SNAPSHOT", "RECONNECTING"]);
    expect(streams[0].cancelled).toBe(true);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(streamRequests()).toHaveLength(2);
  });

  it("a failed snapshot is dropped and the retry still comes", async () => {
    api.on("GET", CAMERA_SNAPSHOT_PATH, () => json({ code: "CAMERA_OFFLINE", detail: "No camera." }, 503));
    api.on("GET", CAMERA_STREAM_PATH, () => json({}, 503));
    const handlers = recorder();
    subscribe(handlers);
    await settle();
    expect(handlers.events).toEqual(["CONNECTING", "RECONNECTING"]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(streamRequests()).toHaveLength(2);
  });

  it("close while streaming reports IDLE, stops the stream and delivers nothing more", async () => {
    const streams = streamRoute();
    const handlers = recorder();
    const subscription = subscribe(handlers);
    await settle();
    streams[0].push(multipartBody([FRAME]));
    await settle();
    subscription.close();
    await settle();
    expect(streams[0].cancelled).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(handlers.events).toEqual(["CONNECTING", "LIVE", "frame:STREAM", "IDLE"]);
    expect(streamRequests()).toHaveLength(1);
    subscription.close();
    expect(handlers.events.at(-1)).toBe("IDLE");
  });

  it("close during the wait for a retry cancels it", async () => {
    api.on("GET", CAMERA_STREAM_PATH, () => json({}, 503));
    const handlers = recorder();
    const subscription = subscribe(handlers);
    await settle();
    subscription.close();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(streamRequests()).toHaveLength(1);
    expect(handlers.events).toEqual(["CONNECTING", "frame:SNAPSHOT", "RECONNECTING", "IDLE"]);
  });

  it("close during the snapshot fetch drops its frame and schedules nothing", async () => {
    let answerSnapshot!: () => void;
    api.on("GET", CAMERA_STREAM_PATH, () => json({}, 503));
    api.on("GET", CAMERA_SNAPSHOT_PATH, () => new Promise<Response>((resolve) => {
      answerSnapshot = () => resolve(new Response(fakeJpeg(500), { headers: { "content-type": "image/jpeg" } }));
    }));
    const handlers = recorder();
    const subscription = subscribe(handlers);
    await settle();
    subscription.close();
    answerSnapshot();
    await settle();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(handlers.events).toEqual(["CONNECTING", "IDLE"]);
    expect(streamRequests()).toHaveLength(1);
  });
});

// ---------------------------------------------------------------------------
// Over the native stream commands

describe("camera stream over the native transport", () => {
  let host: FakeHost;
  let nextStreamId: number;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    host = installFakeHost();
    nextStreamId = 1;
    // The fallback frame is missing; it changes nothing.
    host.auto.set("local_https_request", () => ({
      status: 404,
      statusText: "Not Found",
      headers: [["content-type", "application/json"]],
      bodyBase64: toBase64('{"code":"NOT_FOUND"}'),
      url: `${BASE}${CAMERA_SNAPSHOT_PATH}`,
    }));
  });
  afterEach(() => host.uninstall());

  /** Answers every stream start with the given status and content type. */
  function answerStarts(status: number, contentType = MJPEG) {
    host.auto.set("local_https_stream_start", () => ({
      streamId: nextStreamId++,
      response: { status, statusText: "", headers: [["content-type", contentType]], bodyBase64: "", url: `${BASE}${CAMERA_STREAM_PATH}` },
    }));
  }

  const startedIds = () => host.callsNamed("local_https_stream_start").map((_c, i) => i + 1);
  const stoppedIds = () => host.callsNamed("local_https_stream_stop").map((c) => c.args.streamId);

  it("stops the native stream of every failed attempt, once each", async () => {
    answerStarts(503);
    const handlers = recorder();
    const subscription = subscribe(handlers);
    for (let i = 0; i < 5; i += 1) {
      await settle();
      await vi.advanceTimersByTimeAsync(2_000);
    }
    await settle();
    subscription.close();
    await settle();
    expect(startedIds().length).toBeGreaterThanOrEqual(5);
    expect(stoppedIds()).toEqual(startedIds());
    expect(host.channels.every((channel) => channel.closed)).toBe(true);
  });

  it("stops the stream after an oversized frame and ignores what it still sends", async () => {
    answerStarts(200);
    const handlers = recorder();
    subscribe(handlers);
    await settle();
    const channel = host.channels[0];
    channel.emit("chunk", { bytesBase64: toBase64(multipartBody([FRAME])) });
    const oversized = fakeJpeg(MAX_JPEG_FRAME_BYTES + 100).subarray(0, MAX_JPEG_FRAME_BYTES + 10);
    // The host hands on a window at a time, as the page takes it.
    for (const chunk of chunksOf(oversized, 1 << 20)) {
      channel.emit("chunk", { bytesBase64: toBase64(chunk) });
      await settle();
    }
    await settle();
    expect(stoppedIds()).toEqual([1]);
    expect(channel.closed).toBe(true);
    expect(handlers.events).toEqual(["CONNECTING", "LIVE", "frame:STREAM", "RECONNECTING"]);
  });

  it("a stream that ends after frames is stopped once and opened again", async () => {
    answerStarts(200);
    const handlers = recorder();
    const subscription = subscribe(handlers);
    await settle();
    host.channels[0].emit("chunk", { bytesBase64: toBase64(multipartBody([FRAME])) });
    await settle();
    host.channels[0].emit("chunk", { bytesBase64: toBase64(multipartBody([FRAME])) });
    host.channels[0].emit("end");
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    expect(host.callsNamed("local_https_stream_start")).toHaveLength(2);
    expect(stoppedIds()).toEqual([1]);
    subscription.close();
    await settle();
    expect(stoppedIds()).toEqual([1, 2]);
    expect(handlers.events.filter((e) => e === "frame:STREAM")).toHaveLength(2);
  });

  it("close before the start is answered stops the stream when its id arrives", async () => {
    const handlers = recorder();
    const subscription = subscribe(handlers);
    await settle();
    const [start] = host.callsNamed("local_https_stream_start");
    subscription.close();
    start.resolve({ streamId: 41, response: { status: 200, statusText: "OK", headers: [["content-type", MJPEG]], bodyBase64: "", url: "" } });
    await settle();
    expect(stoppedIds()).toEqual([41]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.callsNamed("local_https_stream_start")).toHaveLength(1);
    expect(handlers.events).toEqual(["CONNECTING", "IDLE"]);
  });
});
