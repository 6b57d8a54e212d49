import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import type { ServoObservation } from "../../client/servo";
import { observation } from "./testSupport/servoSamples";
import { SERVO_STATUS_UNAVAILABLE, startServoPoller } from "./servoPoller";

type Step = { after: number; fail?: unknown } | { after: number; fresh: true };

/** A status client that answers each request by the next scripted step (the last repeats). */
function scripted(steps: Step[]) {
  const starts: number[] = [];
  const client = {
    status: () => {
      starts.push(Date.now());
      const step = steps[Math.min(starts.length - 1, steps.length - 1)];
      const requestStartedMs = Date.now();
      if ("fail" in step && step.after === 0) return Promise.reject(step.fail);
      return new Promise<ServoObservation>((resolve, reject) =>
        setTimeout(() => ("fail" in step ? reject(step.fail) : resolve(observation({ requestStartedMs }))), step.after),
      );
    },
  };
  return { client, starts };
}

function run(steps: Step[]) {
  const { client, starts } = scripted(steps);
  const answers: number[] = [];
  const failures: string[] = [];
  const ticks: number[] = [];
  const poller = startServoPoller({
    client,
    now: () => Date.now(),
    onAnswer: (_o, at) => answers.push(at),
    onFailure: (message) => failures.push(message),
    onTick: (at) => ticks.push(at),
  });
  return { poller, starts, answers, failures, ticks };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("servo status polling", () => {
  it("polls 750 ms apart while the report stays fresh, one poll at a time", async () => {
    const { starts, answers } = run([{ after: 100, fresh: true }]);
    await vi.advanceTimersByTimeAsync(1550);
    expect(starts).toEqual([0, 750, 1500]);
    expect(answers).toEqual([100, 850]);
  });

  it("retries a lost connection once quickly, then every second", async () => {
    const offline = new TransportError(0, "OFFLINE", "KestrelVane is unreachable.");
    const { starts, failures } = run([{ after: 100, fresh: true }, { after: 0, fail: offline }]);
    await vi.advanceTimersByTimeAsync(2200);
    expect(starts).toEqual([0, 750, 1100, 2100]);
    expect(failures).toEqual(Array(3).fill("KestrelVane is unreachable."));
  });

  // The failure text is what blocks movement, so a failure must never report an empty one.
  it.each([
    ["a thrown non-error", "nope"],
    ["an HTTP error without detail or reason phrase", new TransportError(503, "HTTP_ERROR", "")],
    ["an error without a message", new Error("")],
  ])("retries other failures after a second and names %s plainly", async (_name, fail) => {
    const { starts, failures } = run([{ after: 0, fail }]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(starts).toEqual([0, 1000]);
    expect(failures).toEqual([SERVO_STATUS_UNAVAILABLE, SERVO_STATUS_UNAVAILABLE]);
  });

  it("polls as soon as the running poll ends when an immediate poll was asked for meanwhile", async () => {
    const { poller, starts } = run([{ after: 100, fresh: true }]);
    await vi.advanceTimersByTimeAsync(50);
    poller.requestPoll(false);
    poller.requestPoll(true);
    poller.requestPoll(false);
    await vi.advanceTimersByTimeAsync(60);
    expect(starts).toEqual([0, 100]);
  });

  it("keeps early polls 350 ms after the previous start, and immediate ones at once", async () => {
    const { poller, starts } = run([{ after: 100, fresh: true }]);
    await vi.advanceTimersByTimeAsync(200);
    poller.requestPoll(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(starts).toEqual([0, 350]);
    await vi.advanceTimersByTimeAsync(200);
    poller.requestPoll(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(starts).toEqual([0, 350, 600]);
  });

  it("ticks every 250 ms and, once stopped, neither polls, reports nor ticks", async () => {
    const { poller, starts, answers, ticks } = run([{ after: 100, fresh: true }]);
    await vi.advanceTimersByTimeAsync(760);
    expect(ticks).toEqual([250, 500, 750]);
    poller.stop();
    poller.requestPoll(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(starts).toEqual([0, 750]);
    expect(answers).toEqual([100]);
    expect(ticks).toEqual([250, 500, 750]);
  });
});
