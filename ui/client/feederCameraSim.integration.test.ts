// @vitest-environment node
// The feeder, servo and camera clients against the simulated controller on
// loopback: once over the web view's own fetch, once through the native
// bridge with a host whose stream commands run over Node's HTTPS client.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControllerSim } from "../../tests/controller-sim/src/index.mjs";
import { DEFAULT_CAMERA_PIN } from "../../tests/controller-sim/src/index.mjs";
import { CAMERA_SNAPSHOT_PATH, CAMERA_STREAM_PATH, type CameraFrameSource } from "./camera";
import { ControllerClient, REQUEST_TIMEOUT_MS } from "./controllerClient";
import { jpegSize, type JpegPicture } from "./jpeg";
import { FEED_CHANGED_MESSAGE, FEED_OUTCOME_UNKNOWN_MESSAGE, FeedRequestHeldError, type FeederScheduleSelection } from "./feeder";
import { PENDING_FEED_STORAGE_KEY, type PendingFeedRecord } from "./pendingFeed";
import type { FakeHost } from "./testSupport/fakeHost";
import { routeNativeStreamsToHttps, type NativeStreamStats } from "./testSupport/nativeStream";
import { leaveSim, pairOver, startLoopbackSim, TRANSPORT_MODES, type LoopbackSim } from "./testSupport/loopbackSim";

let loopback: LoopbackSim;
let sim: ControllerSim;
let caPem: string;

beforeAll(async () => {
  // A hold runs on for a minute without renewal here: these steps renew by hand, at the pace of a busy machine.
  loopback = await startLoopbackSim({ feederPulsesPerSecond: 4_000, feederRequestedMs: 50, servoHoldDeadmanMs: 60_000 });
  ({ sim, caPem } = loopback);
});
afterAll(() => loopback?.close());

/** Local storage as the web view keeps it. */
function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, String(value)),
  };
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits for an event; the limit only ends a hang (streams, retries and TLS on
// a busy machine can take seconds).
const EVENT_WAIT = { timeout: 30_000, interval: 20 };

/**
 * Holds back the controller client's request time-outs, for the test to fire
 * when it wants the answer given up: no waiting on the clock.
 */
function holdRequestTimeouts() {
  const held: Array<() => void> = [];
  const realSetTimeout = globalThis.setTimeout;
  const spy = vi.spyOn(globalThis, "setTimeout").mockImplementation(((callback: () => void, ms?: number, ...args: unknown[]) => {
    if (ms !== REQUEST_TIMEOUT_MS) return realSetTimeout(callback, ms, ...args);
    held.push(callback);
    // A timer that never fires on its own, for the client to clear as usual.
    return realSetTimeout(() => undefined, 2 ** 31 - 1);
  }) as typeof setTimeout);
  return {
    fire: () => held.splice(0).forEach((callback) => callback()),
    restore: () => spy.mockRestore(),
  };
}

describe.each(TRANSPORT_MODES)("feeder, servo and camera over %s", (mode) => {
  let host: FakeHost | undefined;
  let streams: NativeStreamStats | undefined;
  let client: ControllerClient;

  beforeEach(async () => {
    vi.stubGlobal("localStorage", memoryStorage());
    ({ host, client } = await pairOver(mode, loopback));
    if (host) streams = routeNativeStreamsToHttps(host, caPem);
  });
  afterEach(() => {
    leaveSim(host);
    host = undefined;
    streams = undefined;
  });

  const storedRecord = () => JSON.parse(localStorage.getItem(PENDING_FEED_STORAGE_KEY) ?? "null") as PendingFeedRecord | null;
  const feedNowCount = () => sim.log.filter((entry) => entry.path === "/api/v1/feeder/feed-now").length;

  it("feeds once, reports the running feed on a repeated start, and clears the record when it completes", async () => {
    const status = await client.feederApi.status();
    expect(status).toMatchObject({ version: 2, available: true });
    const preview = await client.feederApi.preview(5);
    expect(preview).toMatchObject({ requiredPulses: 200, rounding: "HALF_UP_NEAREST_PULSE" });

    const before = feedNowCount();
    const { receipt } = await client.feederApi.start(5, preview.revision);
    expect(["requested", "running"]).toContain(receipt.status);
    expect(storedRecord()).toMatchObject({ grams: 5, eventId: receipt.executionId });

    const again = await client.feederApi.start(5, preview.revision);
    expect(again.receipt.executionId).toBe(receipt.executionId);
    expect(feedNowCount()).toBe(before + 1);

    await sleep(150);
    const done = await client.feederApi.status();
    expect(done.execution).toMatchObject({ executionId: receipt.executionId, status: "completed", emittedPulses: 200 });
    expect(storedRecord()).toBeNull();
  });

  it("the controller answers a repeated feed-now key with the same execution", async () => {
    const body = { grams: 2, expectedRevision: 7 };
    const key = crypto.randomUUID();
    const first = await client.request<{ executionId: string }>("POST", "/api/v1/feeder/feed-now", body, true, "json", key);
    const second = await client.request<{ executionId: string }>("POST", "/api/v1/feeder/feed-now", body, true, "json", key);
    expect(second.executionId).toBe(first.executionId);
    await sleep(150);
  });

  it("keeps the feeder closed while the controller does not know the stored key, until a cancel resolves it", async () => {
    localStorage.setItem(
      PENDING_FEED_STORAGE_KEY,
      JSON.stringify({ key: crypto.randomUUID(), grams: 5, revision: 7, scope: client.controllerUrl, requestedAt: new Date().toISOString(), eventId: null }),
    );
    expect(await client.feederApi.status()).toMatchObject({ available: false, reason: FEED_OUTCOME_UNKNOWN_MESSAGE, pendingRequest: { outcomeUnknown: true } });
    // Stored a moment ago, it may still be on its way: the stop keeps it and says from when it can clear it.
    await expect(client.feederApi.cancel()).rejects.toBeInstanceOf(FeedRequestHeldError);
    expect(storedRecord()).not.toBeNull();
  });

  it("a feed the controller refuses leaves nothing stored: a fresh preview and feed go through", async () => {
    const before = feedNowCount();
    // Confirmed against a conversion that changed on the controller meanwhile.
    await expect(client.feederApi.start(5, 6)).rejects.toMatchObject({ status: 409, code: "FEEDER_REVISION_CHANGED" });
    expect(storedRecord()).toBeNull();
    expect((await client.feederApi.status()).pendingRequest).toBeUndefined();

    const preview = await client.feederApi.preview(5);
    const { receipt, fromEarlierRequest } = await client.feederApi.start(5, preview.revision);
    expect(fromEarlierRequest).toBe(false);
    expect(["requested", "running", "completed"]).toContain(receipt.status);
    expect(feedNowCount()).toBe(before + 2);
    await client.feederApi.cancel(receipt.executionId);
  });

  it("a feed whose answer times out stays stored and keeps a second feed back", async () => {
    const before = feedNowCount();
    const timeouts = holdRequestTimeouts();
    const hold = sim.feederTest.holdNextFeedAnswer();
    try {
      const start = client.feederApi.start(5, 7).then(
        () => null,
        (error: unknown) => error,
      );
      // The controller has the feed and runs it; its answer is held.
      await vi.waitFor(() => expect(feedNowCount()).toBe(before + 1), EVENT_WAIT);
      timeouts.fire();
      expect(await start).toMatchObject({ code: "TIMEOUT" });
      expect(storedRecord()).toMatchObject({ grams: 5, revision: 7 });

      await expect(client.feederApi.start(6, 7)).rejects.toMatchObject({ message: FEED_CHANGED_MESSAGE });
      const again = await client.feederApi.start(5, 7);
      expect(again.fromEarlierRequest).toBe(true);
      expect(feedNowCount()).toBe(before + 1);
      await client.feederApi.cancel(again.receipt.executionId);
    } finally {
      timeouts.restore();
      hold.release();
    }
  });

  it("stops a running feed by its stored key and chooses a schedule", async () => {
    // A motor this slow is still running when the cancel arrives, however busy the machine.
    sim.feederTest.setPulsesPerSecond(1);
    let stopped;
    let receipt;
    try {
      ({ receipt } = await client.feederApi.start(50, 7));
      expect(["requested", "running"]).toContain(receipt.status);
      stopped = await client.feederApi.cancel();
    } finally {
      sim.feederTest.setPulsesPerSecond(4_000);
    }
    expect(stopped).toMatchObject({ executionId: receipt.executionId, status: "cancelled", stopConfirmed: true });
    expect(storedRecord()).toBeNull();
    const selection: FeederScheduleSelection = { presetId: "tilapia-lettuce", presetRevision: 3, selectionRevision: sim.feeder.presetSchedule.selectionRevision, frequency: 2, enabled: true };
    await client.feederApi.selectSchedule(selection);
    expect(sim.feeder.presetSchedule.frequency).toBe(2);
  });

  it("reads servo status, jogs by degrees with the status's ticket and reports the outcome", async () => {
    sim.servo.reset();
    const observation = await client.servoApi.status();
    const { status } = observation;
    expect(status.controllerId).toBe(4);
    expect(observation.requestStartedMs).toBeLessThanOrEqual(performance.now());
    const jog = status.relativeJog!;
    expect(jog).toMatchObject({ connected: true, state: "READY", reason: "", degreeIncrementVersion: 2, continuousHoldVersion: 1 });

    sim.servo.holdMotion(true);
    const answer = await client.servoApi.command({ controllerId: 4, kind: "SERVO_JOG", mode: "LIVE", jog: "PAN_RIGHT", motionTicket: jog.ticket, jogDegrees: 30 });
    expect(answer).toMatchObject({ status: "ACKNOWLEDGED", durationMs: 6_000 });
    expect(answer.commandId).toEqual(expect.any(String));
    // Held in motion (30 degrees take half a second), the servos say so; let go, they finish.
    const moving = await client.servoApi.status();
    expect(moving.status.controller.report?.servoMoving).toBe(true);
    expect(moving.status.relativeJog).toMatchObject({ state: "MOVING", commandId: answer.commandId, outcome: "ACKNOWLEDGED" });
    sim.servo.holdMotion(false);
    await vi.waitFor(async () => {
      const done = await client.servoApi.status();
      expect(done.status.relativeJog).toMatchObject({ state: "READY", commandId: answer.commandId, outcome: "SUCCEEDED" });
      expect(done.status.controller.report).toMatchObject({ servoMoving: false, commandedPanDeg: 120 });
    }, EVENT_WAIT);
    expect(sim.servo.received.at(-1)?.body).toMatchObject({ kind: "SERVO_JOG", jog: "PAN_RIGHT", jogDegrees: 30 });
  });

  it("holds to move with renewals in sequence, and a cancel stops the hold", async () => {
    sim.servo.reset();
    const ticket = (await client.servoApi.status()).status.relativeJog!.ticket;
    const start = await client.servoApi.command({ controllerId: 4, kind: "SERVO_HOLD_START", mode: "LIVE", jog: "TILT_UP", speedScale: 0.4, motionTicket: ticket });
    expect(start).toMatchObject({ status: "ACKNOWLEDGED", holdSeq: 1, renewIntervalMs: 250 });
    const holdId = start.holdId!;
    expect(sim.servo.holding).toBe(true);
    const renew = await client.servoApi.command({ controllerId: 4, kind: "SERVO_HOLD_RENEW", mode: "LIVE", jog: "TILT_UP", holdId, holdSeq: 2, speedScale: 0.4 });
    expect(renew).toMatchObject({ status: "ACKNOWLEDGED", holdId, holdSeq: 2 });
    await expect(
      client.servoApi.command({ controllerId: 4, kind: "SERVO_HOLD_RENEW", mode: "LIVE", jog: "TILT_UP", holdId, holdSeq: 2, speedScale: 0.4 }),
    ).rejects.toMatchObject({ status: 409 });
    const cancel = await client.servoApi.command({ controllerId: 4, kind: "SERVO_CANCEL", mode: "LIVE" });
    expect(cancel.status).toBe("ACKNOWLEDGED");
    expect(sim.servo.holding).toBe(false);
    const after = await client.servoApi.status();
    expect(after.status.relativeJog).toMatchObject({ commandId: cancel.commandId, outcome: "SUCCEEDED" });
    expect(after.status.controller.report?.servoMoving).toBe(false);
    const expired = await client.servoApi.command({ controllerId: 4, kind: "SERVO_HOLD_RENEW", mode: "LIVE", jog: "TILT_UP", holdId, holdSeq: 3, speedScale: 0.4 });
    expect(expired).toMatchObject({ status: "REJECTED", reasonCode: "SERVO_HOLD_EXPIRED" });
    expect(sim.servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW", "SERVO_HOLD_RENEW", "SERVO_CANCEL", "SERVO_HOLD_RENEW"]);
  });

  it("refuses movement with the controller's reasons", async () => {
    sim.servo.reset();
    const fresh = async () => (await client.servoApi.status()).status;
    const jogWith = (motionTicket: unknown) =>
      client.servoApi.command({ controllerId: 4, kind: "SERVO_JOG", mode: "LIVE", jog: "TILT_DOWN", motionTicket, jogDegrees: 5 });

    await expect(jogWith(`1.${"0".repeat(64)}`)).rejects.toMatchObject({ status: 423, code: "SAFETY_LOCKED", message: "Servo reference changed or expired. Refresh camera controls." });

    sim.servo.setPeripheralBusy(true);
    expect(await jogWith((await fresh()).relativeJog!.ticket)).toMatchObject({ status: "REJECTED", reasonCode: "PERIPHERAL_BUSY" });
    sim.servo.setPeripheralBusy(false);

    sim.servo.setReadiness("TESTING", "Servo self-test in progress.");
    const testing = await fresh();
    expect(testing.readiness).toEqual({ state: "TESTING", reason: "Servo self-test in progress." });
    expect(testing.relativeJog).toMatchObject({ state: "UNAVAILABLE", reason: "Servo self-test in progress.", ticket: null });
    expect(await jogWith(testing.motionTicket)).toMatchObject({ status: "REJECTED", reasonCode: "SERVO_NOT_READY" });
    sim.servo.setReadiness("READY");

    sim.servo.setReportState("FAULT");
    const fault = await fresh();
    expect(fault.controller.report?.state).toBe("FAULT");
    expect(await jogWith(fault.motionTicket)).toMatchObject({ status: "REJECTED", reasonCode: "SERVO_DRIVER_FAULT" });
    sim.servo.setReportState("READY");

    sim.servo.setReadiness("SAFETY_LOCKED", "Camera movement is locked for safety.");
    await expect(jogWith((await fresh()).motionTicket)).rejects.toMatchObject({ status: 423, code: "SAFETY_LOCKED", message: "Camera movement is locked for safety." });
    sim.servo.reset();

    // Pan already at its lowest angle: the servo reports its travel limit.
    const home = await fresh();
    await client.servoApi.command({ controllerId: 4, kind: "SERVO_MOVE", mode: "LIVE", panDeg: 10, tiltDeg: 90, durationMs: 5_000, motionTicket: home.motionTicket });
    await vi.waitFor(() => expect(sim.servo.moving).toBe(false), EVENT_WAIT);
    const atLimit = await client.servoApi.command({ controllerId: 4, kind: "SERVO_JOG", mode: "LIVE", jog: "PAN_LEFT", motionTicket: (await fresh()).relativeJog!.ticket, jogDegrees: 5 });
    expect(atLimit).toMatchObject({ status: "REJECTED", reasonCode: "SERVO_LIMIT_REACHED" });
    const tooFar = await client.servoApi.command({ controllerId: 4, kind: "SERVO_JOG", mode: "LIVE", jog: "TILT_UP", motionTicket: (await fresh()).relativeJog!.ticket, jogDegrees: 121 });
    expect(tooFar).toMatchObject({ status: "REJECTED", reasonCode: "SERVO_INCREMENT_EXCEEDS_TRAVEL" });
    sim.servo.reset();
  });

  it("unlocks the camera by PIN and streams real 1280x720 JPEG frames until closed", async () => {
    expect((await client.getCameraStatus()).state).toBe("LOCKED");
    await expect(client.unlockCamera("0000")).rejects.toMatchObject({ status: 401, code: "CAMERA_PIN_INVALID" });
    await client.unlockCamera(DEFAULT_CAMERA_PIN);
    const status = await client.getCameraStatus();
    expect(status).toMatchObject({ state: "AVAILABLE", resolution: "1280 x 720", targetFps: 15 });

    const events: string[] = [];
    const frames: JpegPicture[] = [];
    const subscription = client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, {
      onStatus: (s) => events.push(s),
      onFrame: (frame, _at, source: CameraFrameSource) => {
        events.push(source);
        frames.push(frame);
      },
    });
    await vi.waitFor(() => expect(frames.length).toBeGreaterThanOrEqual(6), EVENT_WAIT);
    subscription.close();
    expect(events.slice(0, 3)).toEqual(["CONNECTING", "LIVE", "STREAM"]);
    expect(events.at(-1)).toBe("IDLE");
    const bytes = frames[1].bytes;
    expect(jpegSize(bytes)).toEqual({ width: 1280, height: 720 });
    expect(bytes.length).toBeGreaterThan(50_000);
    await vi.waitFor(() => expect(sim.camera.openStreams).toBe(0), EVENT_WAIT);
    if (streams) expect(streams.stopped).toBe(streams.started);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    // The stream's two whole frames may reach the page together, and then only the newer is shown.
    ["ends inside a frame", { stream: "end-mid-frame", frames: 2 }, ["CONNECTING", "LIVE", "STREAM", "RECONNECTING", "RECONNECTING", "LIVE"]],
    ["sends an oversized frame", { stream: "oversized", frames: 1 }, ["CONNECTING", "LIVE", "STREAM", "SNAPSHOT", "RECONNECTING", "RECONNECTING", "LIVE"]],
    ["is answered 503", { status: 503, code: "CAMERA_BUSY" }, ["CONNECTING", "SNAPSHOT", "RECONNECTING", "RECONNECTING", "LIVE"]],
  ])("a stream that %s recovers, and leaves no stream behind", async (_name, fault, expected) => {
    await client.unlockCamera(DEFAULT_CAMERA_PIN);
    sim.inject("GET /api/v1/camera/stream", { ...fault, times: 1 });
    const events: string[] = [];
    const subscription = client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, {
      onStatus: (s) => events.push(s),
      onFrame: (_frame, _at, source) => events.push(source),
    });
    const lives = expected.filter((e) => e === "LIVE").length;
    await vi.waitFor(() => expect(events.filter((e) => e === "LIVE").length).toBe(lives), EVENT_WAIT);
    subscription.close();
    // Frames of one attempt in a row read as one step.
    const steps = events.filter((event, at) => !(event === "STREAM" && events[at - 1] === "STREAM"));
    expect(steps.slice(0, expected.length)).toEqual(expected);
    await vi.waitFor(() => expect(sim.camera.openStreams).toBe(0), EVENT_WAIT);
    if (streams) expect(streams.stopped).toBe(streams.started);
  });

  it("a stalled stream is stopped when the view closes", async () => {
    await client.unlockCamera(DEFAULT_CAMERA_PIN);
    sim.inject("GET /api/v1/camera/stream", { stream: "stall", frames: 1, times: 1 });
    const events: string[] = [];
    const subscription = client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, {
      onStatus: (s) => events.push(s),
      onFrame: (_frame, _at, source) => events.push(source),
    });
    await vi.waitFor(() => expect(events).toEqual(["CONNECTING", "LIVE", "STREAM"]), EVENT_WAIT);
    await sleep(300);
    expect(sim.camera.openStreams).toBe(1);
    subscription.close();
    await vi.waitFor(() => expect(sim.camera.openStreams).toBe(0), EVENT_WAIT);
    if (streams) expect(streams.stopped).toBe(streams.started);
    expect(events).toEqual(["CONNECTING", "LIVE", "STREAM", "IDLE"]);
  });

  it("a stream refused with 401 shows a snapshot and waits five seconds", async () => {
    await client.unlockCamera(DEFAULT_CAMERA_PIN);
    sim.inject("GET /api/v1/camera/stream", { status: 401, code: "UNAUTHORIZED", times: 1 });
    const logStart = sim.log.length;
    const events: string[] = [];
    const subscription = client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, {
      onStatus: (s) => events.push(s),
      onFrame: (_frame, _at, source) => events.push(source),
    });
    await vi.waitFor(() => expect(events).toEqual(["CONNECTING", "SNAPSHOT", "RECONNECTING"]), EVENT_WAIT);
    await sleep(1_000);
    expect(sim.log.slice(logStart).filter((e) => e.path === CAMERA_STREAM_PATH).map((e) => e.status)).toEqual([401]);
    expect(events).toHaveLength(3);
    subscription.close();
  });
});
