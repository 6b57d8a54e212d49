import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import type { ServoClient, ServoCommand, ServoCommandReceipt } from "../../client/servo";
import { TICKET } from "./testSupport/servoSamples";
import { CONNECTION_LOST_NOTICE, createHoldController, type HoldHost } from "./servoHold";
import { SERVO_CANCEL_COMMAND } from "./servoRules";
import { CONTROLS_REFRESHING_NOTICE, MOVE_FAILED_NOTICE, PRESS_STOP_NOTICE } from "./servoRules";

const DECISION = "2026-01-01T00:00:00Z";
const accepted = (over: Partial<ServoCommandReceipt> = {}): ServoCommandReceipt => ({ status: "ACCEPTED", decisionAt: DECISION, ...over });

interface Call {
  command: ServoCommand;
  at: number;
  resolve(receipt: ServoCommandReceipt): void;
  reject(error: unknown): void;
}

/** A servo client whose answers the test gives by hand, or after a fake delay via `auto`. */
function fakeClient() {
  const calls: Call[] = [];
  let auto: ((command: ServoCommand) => { after: number; receipt: ServoCommandReceipt } | undefined) | undefined;
  const client: ServoClient = {
    status: () => Promise.reject(new Error("not used")),
    command: (command) =>
      new Promise((resolve, reject) => {
        calls.push({ command, at: Date.now(), resolve, reject });
        const plan = auto?.(command);
        if (plan) setTimeout(() => resolve(plan.receipt), plan.after);
      }),
  };
  return {
    client,
    calls,
    kinds: () => calls.map((c) => c.command.kind),
    of: (kind: string) => calls.filter((c) => c.command.kind === kind),
    setAuto: (fn: typeof auto) => (auto = fn),
  };
}

function setup(options: { ticket?: string | null } = {}) {
  const fake = fakeClient();
  const state = { ticket: options.ticket === undefined ? TICKET : options.ticket, speed: 0.7, stopInFlight: false, feedbackBlocked: false };
  const events = { notice: "unset" as string, active: [] as (string | null)[], stopRequired: false, polls: [] as boolean[], stops: 0, accepted: 0 };
  const host: HoldHost = {
    ticket: () => state.ticket,
    speedScale: () => state.speed,
    stopInFlight: () => state.stopInFlight,
    feedbackBlocked: () => state.feedbackBlocked,
    sendStop: () => {
      events.stops += 1;
      void fake.client.command(SERVO_CANCEL_COMMAND).catch(() => undefined);
    },
    requestPoll: (immediate) => events.polls.push(immediate),
    holdAccepted: () => (events.accepted += 1),
    setActiveDirection: (d) => events.active.push(d),
    setNotice: (text) => (events.notice = text),
    requireStop: () => (events.stopRequired = true),
  };
  const hold = createHoldController({ client: fake.client, host, now: () => Date.now() });
  return { fake, state, events, hold };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("hold renewals", () => {
  it("starts with the mirrored direction and the ticket, then renews every default interval counting up from the start's sequence", async () => {
    const { fake, state, hold } = setup();
    expect(hold.start("PAN_LEFT")).toBe(true);
    expect(fake.calls[0].command).toEqual({ controllerId: 4, kind: "SERVO_HOLD_START", mode: "LIVE", jog: "PAN_RIGHT", speedScale: 0.7, motionTicket: TICKET });
    fake.setAuto(() => ({ after: 0, receipt: accepted() }));
    fake.calls[0].resolve(accepted({ holdId: "h1", holdSeq: 7 }));
    await flush();
    state.speed = 1;
    await vi.advanceTimersByTimeAsync(250);
    state.ticket = null;
    await vi.advanceTimersByTimeAsync(500);
    const renewals = fake.of("SERVO_HOLD_RENEW");
    expect(renewals.map((c) => [c.at, c.command.holdSeq])).toEqual([[250, 8], [500, 9], [750, 10]]);
    expect(renewals[0].command).toEqual({ controllerId: 4, kind: "SERVO_HOLD_RENEW", mode: "LIVE", jog: "PAN_RIGHT", holdId: "h1", holdSeq: 8, speedScale: 1, motionTicket: TICKET });
    expect(renewals[1].command).not.toHaveProperty("motionTicket");
  });

  it("spaces renewals from when each left, and never overlaps a slow one", async () => {
    const { fake, hold } = setup();
    let renewCount = 0;
    fake.setAuto((command) => {
      if (command.kind === "SERVO_HOLD_START") return { after: 40, receipt: accepted({ holdId: "h", holdSeq: 1, renewIntervalMs: 250 }) };
      renewCount += 1;
      return { after: renewCount === 4 ? 400 : 30, receipt: accepted() };
    });
    hold.start("TILT_UP");
    await vi.advanceTimersByTimeAsync(1500);
    const times = fake.of("SERVO_HOLD_RENEW").map((c) => c.at);
    // The fourth renewal (sent at 1040) takes 400 ms; the fifth follows its answer at once.
    expect(times.slice(0, 5)).toEqual([290, 540, 790, 1040, 1440]);
  });
});

describe("ways a hold ends", () => {
  it("release while the start is on its way cancels at once and again when the start is answered", async () => {
    const { fake, events, hold } = setup();
    hold.start("PAN_RIGHT");
    hold.stop();
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
    expect(events.active.at(-1)).toBeNull();
    fake.calls[0].resolve(accepted({ holdId: "h" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL", "SERVO_CANCEL"]);
  });

  it.each(["REJECTED", "FAILED"])("a start refused (%s) after its release needs no second cancel", async (status) => {
    const { fake, hold } = setup();
    hold.start("PAN_RIGHT");
    hold.stop();
    fake.calls[0].resolve({ status, decisionAt: DECISION });
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
  });

  it("release of a held hold cancels and stops renewing", async () => {
    const { fake, hold } = setup();
    fake.setAuto(() => ({ after: 10, receipt: accepted({ holdId: "h" }) }));
    hold.start("TILT_DOWN");
    await vi.advanceTimersByTimeAsync(300);
    hold.stop();
    const before = fake.calls.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.calls.slice(before - 1).map((c) => c.command.kind)).toEqual(["SERVO_CANCEL"]);
    expect(hold.isActive()).toBe(false);
  });

  it("a new direction supersedes the held one without a cancel, and late answers of the old one are ignored", async () => {
    const { fake, hold, events } = setup();
    hold.start("PAN_LEFT");
    fake.calls[0].resolve(accepted({ holdId: "old" }));
    await vi.advanceTimersByTimeAsync(250);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW"]);
    expect(hold.start("PAN_LEFT")).toBe(false);
    expect(hold.start("TILT_UP")).toBe(true);
    fake.calls[1].reject(new TransportError(0, "OFFLINE", "x"));
    await flush();
    expect(events.notice).toBe("");
    expect(hold.snapshot()).toMatchObject({ direction: "TILT_UP", inFlightStart: true });
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW", "SERVO_HOLD_START"]);
  });

  it("a stop on its way when a renewal falls due ends the hold without another stop", async () => {
    const { fake, hold, state, events } = setup();
    hold.start("PAN_LEFT");
    fake.calls[0].resolve(accepted({ holdId: "h" }));
    await flush();
    state.stopInFlight = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START"]);
    expect(events.stops).toBe(0);
    expect(hold.isActive()).toBe(false);
  });

  it("a renewal falling due once the feedback is no longer fresh ends the hold with a stop instead", async () => {
    const { fake, hold, state, events } = setup();
    fake.setAuto(() => ({ after: 0, receipt: accepted({ holdId: "h" }) }));
    hold.start("PAN_LEFT");
    await vi.advanceTimersByTimeAsync(300);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW"]);
    state.feedbackBlocked = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW", "SERVO_CANCEL"]);
    expect(events.stops).toBe(1);
    expect(events.active.at(-1)).toBeNull();
    expect(hold.isActive()).toBe(false);
  });

  it("dispose cancels through its own client once and follows a start still on its way", async () => {
    const { fake, hold, events } = setup();
    hold.start("PAN_LEFT");
    hold.dispose();
    hold.dispose();
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
    expect(events.stops).toBe(0);
    expect(hold.start("PAN_LEFT")).toBe(false);
    fake.calls[0].resolve(accepted({ holdId: "h" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL", "SERVO_CANCEL"]);
  });

  it("does not start without a relative jog ticket", () => {
    const { fake, hold } = setup({ ticket: null });
    expect(hold.start("PAN_LEFT")).toBe(false);
    expect(fake.calls).toHaveLength(0);
  });

  it("does not start on feedback that is not fresh", () => {
    const { fake, hold, state } = setup();
    state.feedbackBlocked = true;
    expect(hold.start("PAN_LEFT")).toBe(false);
    expect(fake.calls).toHaveLength(0);
  });
});

describe("start outcomes", () => {
  it.each([
    ["refused with a known reason", accepted({ status: "REJECTED", reasonCode: "PERIPHERAL_BUSY" }), "Previous servo movement is finishing. Wait a moment or press Stop.", false],
    ["refused without a text", accepted({ status: "REJECTED", reasonCode: "SERVO_HOLD_RENEWED" }), MOVE_FAILED_NOTICE, false],
    ["outcome unknown", accepted({ status: "OUTCOME_UNKNOWN", holdId: "h" }), PRESS_STOP_NOTICE, true],
    ["timed out", accepted({ status: "TIMED_OUT", holdId: "h" }), PRESS_STOP_NOTICE, true],
    ["accepted without a hold id", accepted(), PRESS_STOP_NOTICE, true],
  ])("%s", async (_name, receipt, notice, stopRequired) => {
    const { fake, hold, events } = setup();
    hold.start("PAN_LEFT");
    fake.calls[0].resolve(receipt);
    await vi.advanceTimersByTimeAsync(1000);
    expect(events).toMatchObject({ notice, stopRequired, polls: [true], accepted: 0 });
    expect(events.active.at(-1)).toBeNull();
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START"]);
    expect(hold.isActive()).toBe(false);
  });

  it.each([
    ["refresh needed", new TransportError(423, "SAFETY_LOCKED", "Refresh current camera servo controls before moving."), CONTROLS_REFRESHING_NOTICE, false],
    ["locked with a message", new TransportError(423, "SAFETY_LOCKED", "Tank maintenance in progress."), "Tank maintenance in progress.", false],
    ["locked without a message", new TransportError(423, "SAFETY_LOCKED", ""), "Camera movement is locked for safety.", false],
    ["connection lost", new TransportError(0, "OFFLINE", "x"), PRESS_STOP_NOTICE, true],
    ["bad answer", new Error("Command outcome is unknown. Use Stop / Detach before another movement."), PRESS_STOP_NOTICE, true],
  ])("failure: %s", async (_name, error, notice, stopRequired) => {
    const { fake, hold, events } = setup();
    hold.start("PAN_LEFT");
    fake.calls[0].reject(error);
    await vi.advanceTimersByTimeAsync(1000);
    expect(events).toMatchObject({ notice, stopRequired, polls: [true] });
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START"]);
  });

  it("asks for an ordinary poll and reports the acceptance once the hold is held", async () => {
    const { fake, hold, events } = setup();
    hold.start("PAN_LEFT");
    fake.calls[0].resolve(accepted({ holdId: "h" }));
    await flush();
    expect(events).toMatchObject({ polls: [false], accepted: 1 });
    expect(hold.snapshot()).toMatchObject({ holdId: "h", seq: 1, inFlightStart: false });
  });
});

describe("renewal outcomes end the hold without a cancel", () => {
  async function held() {
    const s = setup();
    s.hold.start("PAN_LEFT");
    s.fake.calls[0].resolve(accepted({ holdId: "h" }));
    await flush();
    s.events.notice = "earlier notice";
    await vi.advanceTimersByTimeAsync(250);
    return s;
  }

  it.each([
    ["expired hold", accepted({ status: "REJECTED", reasonCode: "SERVO_HOLD_EXPIRED" }), "earlier notice", false],
    ["limit reached", accepted({ status: "REJECTED", reasonCode: "SERVO_LIMIT_REACHED" }), "The camera has reached its travel limit.", false],
    ["refused without a text", accepted({ status: "REJECTED", reasonCode: "SERVO_DEADMAN_TIMEOUT" }), "", false],
    ["outcome unknown", accepted({ status: "OUTCOME_UNKNOWN" }), PRESS_STOP_NOTICE, true],
    ["timed out", accepted({ status: "TIMED_OUT" }), PRESS_STOP_NOTICE, true],
  ])("answer: %s", async (_name, receipt, notice, stopRequired) => {
    const { fake, hold, events } = await held();
    fake.calls[1].resolve(receipt);
    await vi.advanceTimersByTimeAsync(1000);
    expect(events).toMatchObject({ notice, stopRequired, stops: 0 });
    expect(events.polls.at(-1)).toBe(true);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW"]);
    expect(hold.isActive()).toBe(false);
  });

  it.each([
    ["refresh needed", new TransportError(423, "SAFETY_LOCKED", "Servo reference changed or expired. Refresh camera controls."), CONTROLS_REFRESHING_NOTICE],
    ["locked", new TransportError(423, "SAFETY_LOCKED", "Locked by owner."), "Locked by owner."],
    ["expired", new TransportError(400, "COMMAND_EXPIRED", "x"), "earlier notice"],
    ["conflict", new TransportError(409, "CONFLICT", "x"), "earlier notice"],
    ["offline", new TransportError(0, "OFFLINE", "x"), CONNECTION_LOST_NOTICE],
    ["timeout", new TransportError(0, "TIMEOUT", "x"), CONNECTION_LOST_NOTICE],
    ["anything else", new Error("boom"), ""],
  ])("failure: %s", async (_name, error, notice) => {
    const { fake, hold, events } = await held();
    fake.calls[1].reject(error);
    await vi.advanceTimersByTimeAsync(1000);
    expect(events).toMatchObject({ notice, stopRequired: false, stops: 0 });
    expect(events.polls.at(-1)).toBe(true);
    expect(fake.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW"]);
    expect(hold.isActive()).toBe(false);
  });
});
