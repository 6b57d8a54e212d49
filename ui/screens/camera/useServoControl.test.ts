import { act, renderHook } from "@testing-library/react";
import { useEffect, useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServoClient, ServoCommand, ServoCommandReceipt, ServoObservation } from "../../client/servo";
import { observation, readyRelativeJog } from "./testSupport/servoSamples";
import { TransportError } from "../../client/errors";
import { CONNECT_TO_CONTROL_NOTICE, CONTROLS_UNAVAILABLE_NOTICE, STOP_AWAITED_NOTICE } from "./servoControlLogic";
import { PRESS_STOP_NOTICE, STOP_UNCONFIRMED_NOTICE } from "./servoRules";
import { type DegreesPerTapStore, type ServoControl, createServoControlHook } from "./useServoControl";

const DECISION = "2026-01-01T00:00:00Z";

/**
 * A controller whose servo status the test steers: the relative jog reports
 * `commandId` with its `outcome`, a set `fail` makes every status request
 * fail, `hang` leaves them unanswered. `answer` may script a command's answer.
 */
function fakeServo() {
  const commands: ServoCommand[] = [];
  const controller = {
    commandId: null as string | null,
    outcome: undefined as string | undefined,
    fail: null as unknown,
    hang: false,
    answer: undefined as ((command: ServoCommand) => ServoCommandReceipt | undefined) | undefined,
  };
  const client: ServoClient = {
    status: (): Promise<ServoObservation> => {
      if (controller.fail !== null) return Promise.reject(controller.fail);
      if (controller.hang) return new Promise(() => undefined);
      return Promise.resolve(
        observation({
          requestStartedMs: Date.now(),
          status: {
            relativeJog: readyRelativeJog({
              commandId: controller.commandId,
              ...(controller.outcome === undefined ? {} : { outcome: controller.outcome }),
            }),
          },
        }),
      );
    },
    command: async (command): Promise<ServoCommandReceipt> => {
      commands.push(command);
      const scripted = controller.answer?.(command);
      if (scripted) return scripted;
      if (command.kind === "SERVO_HOLD_START") return { status: "ACKNOWLEDGED", decisionAt: DECISION, holdId: "h", holdSeq: 1 };
      return { status: "ACKNOWLEDGED", decisionAt: DECISION, commandId: `c${commands.length}` };
    },
  };
  return { client, commands, controller, kinds: () => commands.map((c) => c.kind) };
}

function mount<S extends DegreesPerTapStore>(store: S = { read: () => " 12 ", write: vi.fn() } as unknown as S) {
  const useControl = createServoControlHook({ useState, useRef, useEffect }, store, () => Date.now());
  const servo = fakeServo();
  const hook = renderHook(({ api, enabled }) => useControl(api, enabled), { initialProps: { api: servo.client as ServoClient | null, enabled: true } });
  return { servo, hook, store };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("useServoControl", () => {
  it("holds, renews and cancels on release", async () => {
    const { servo, hook } = mount();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(hook.result.current.controlMode).toBe("HOLD");
    expect(hook.result.current.degreesPerTap).toBe(" 12 ");
    expect(hook.result.current.canJog("PAN_LEFT")).toBe(true);
    act(() => hook.result.current.startHold("PAN_LEFT"));
    await act(() => vi.advanceTimersByTimeAsync(260));
    expect(hook.result.current.activeDirection).toBe("PAN_LEFT");
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW"]);
    act(() => hook.result.current.stopHold());
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW", "SERVO_CANCEL"]);
    expect(hook.result.current.isHolding).toBe(false);
  });

  it("sends one cancel through the old client when control is lost during a hold", async () => {
    const { servo, hook } = mount();
    await act(() => vi.advanceTimersByTimeAsync(10));
    act(() => hook.result.current.startHold("TILT_UP"));
    await act(() => vi.advanceTimersByTimeAsync(100));
    hook.rerender({ api: servo.client, enabled: false });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
    expect(hook.result.current.notice).toBe(CONNECT_TO_CONTROL_NOTICE);
  });

  it("stores only degree values the axes allow, and ignores typing before the stored value loads", async () => {
    const store = { read: () => new Promise<string | null>(() => undefined), write: vi.fn() };
    const { hook } = mount(store);
    await act(() => vi.advanceTimersByTimeAsync(10));
    act(() => hook.result.current.setDegreesPerTap("7"));
    expect(hook.result.current.degreesLoading).toBe(true);
    expect(store.write).not.toHaveBeenCalled();
    const loaded = mount({ read: () => "abc", write: vi.fn() });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(loaded.hook.result.current.degreesPerTap).toBe("30");
    act(() => loaded.hook.result.current.setDegreesPerTap("400"));
    act(() => loaded.hook.result.current.setDegreesPerTap("20"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(loaded.store.write.mock.calls).toEqual([["20"]]);
  });

  it("Stop during a hold sends one cancel, follows it, and gives it up after 11 seconds without an outcome", async () => {
    const { servo, hook } = mount();
    await act(() => vi.advanceTimersByTimeAsync(10));
    act(() => hook.result.current.startHold("PAN_RIGHT"));
    await act(() => vi.advanceTimersByTimeAsync(100));
    act(() => hook.result.current.run("STOP"));
    // The answer is in once this step ends; the 11 s of following count from there.
    await act(() => vi.advanceTimersByTimeAsync(10));
    await act(() => vi.advanceTimersByTimeAsync(10_990));
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
    // Every direction waits for the stop's outcome meanwhile, and the notice says so.
    expect([hook.result.current.canJog("PAN_RIGHT"), hook.result.current.notice]).toEqual([false, STOP_AWAITED_NOTICE]);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(hook.result.current.notice).toBe(STOP_UNCONFIRMED_NOTICE);
    expect(hook.result.current.canJog("PAN_RIGHT")).toBe(false);
    expect(hook.result.current.canStop).toBe(true);
  });

  it("a failed status poll blocks every movement but Stop until the next good answer, also when its error has no text", async () => {
    const { servo, hook } = mount();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(hook.result.current.canJog("PAN_LEFT")).toBe(true);
    // An HTTP error whose body has no detail and whose status has no reason phrase.
    servo.controller.fail = new TransportError(503, "HTTP_ERROR", "");
    await act(() => vi.advanceTimersByTimeAsync(750));
    const control = () => hook.result.current;
    expect([control().canJog("PAN_LEFT"), control().canHome, control().canStop, control().notice]).toEqual([false, false, true, CONTROLS_UNAVAILABLE_NOTICE]);
    act(() => control().startHold("PAN_LEFT"));
    act(() => control().setControlMode("DEGREE"));
    act(() => control().run("TILT_UP"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(servo.kinds()).toEqual([]);
    servo.controller.fail = null;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect([control().canJog("TILT_UP"), control().notice]).toEqual([true, ""]);
  });

  it("holds and jogs move only on fresh feedback: a hold stops renewing once the report is older than 3 s", async () => {
    const { servo, hook } = mount();
    await act(() => vi.advanceTimersByTimeAsync(10));
    act(() => hook.result.current.startHold("PAN_LEFT"));
    // From here on no status answer comes; the report taken at 0 ages.
    servo.controller.hang = true;
    await act(() => vi.advanceTimersByTimeAsync(2900));
    expect(hook.result.current.activeDirection).toBe("PAN_LEFT");
    expect(servo.kinds().at(-1)).toBe("SERVO_HOLD_RENEW");
    // The renewal due at 3010 finds the report 3010 ms old: the hold ends with a cancel.
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(servo.kinds().at(-1)).toBe("SERVO_CANCEL");
    expect(hook.result.current.isHolding).toBe(false);
    const sent = servo.kinds().length;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    const control = () => hook.result.current;
    expect([control().canJog("PAN_LEFT"), control().canStop, control().notice]).toEqual([false, true, CONTROLS_UNAVAILABLE_NOTICE]);
    act(() => control().startHold("TILT_UP"));
    act(() => control().setControlMode("DEGREE"));
    act(() => control().run("TILT_UP"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(servo.kinds()).toHaveLength(sent);
  });

  // A jog in Move by Degree, still followed when the operator turns back to Hold to Move.
  async function jogThenHoldMode(control: () => ServoControl) {
    act(() => control().setControlMode("DEGREE"));
    act(() => control().run("PAN_LEFT"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    act(() => control().setControlMode("HOLD"));
  }

  it("a doubtful hold start keeps Press Stop until a stop is confirmed, whatever an older command's outcome says", async () => {
    const { servo, hook } = mount();
    const control = () => hook.result.current;
    await act(() => vi.advanceTimersByTimeAsync(10));
    await jogThenHoldMode(control);
    servo.controller.answer = (command) => (command.kind === "SERVO_HOLD_START" ? { status: "OUTCOME_UNKNOWN", decisionAt: DECISION } : undefined);
    act(() => control().startHold("TILT_UP"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(control().notice).toBe(PRESS_STOP_NOTICE);
    // The jog sent before the hold now reports its success.
    Object.assign(servo.controller, { commandId: "c1", outcome: "SUCCEEDED" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect([control().notice, control().canJog("TILT_UP")]).toEqual([PRESS_STOP_NOTICE, false]);

    act(() => control().run("STOP"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(servo.kinds()).toEqual(["SERVO_JOG", "SERVO_HOLD_START", "SERVO_CANCEL"]);
    Object.assign(servo.controller, { commandId: "c3", outcome: "SUCCEEDED" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect([control().notice, control().canJog("TILT_UP")]).toEqual(["", true]);
  });

  it("a re-press right after a release waits until that release's stop is seen to succeed, and the new hold then runs on", async () => {
    const { servo, hook } = mount();
    const control = () => hook.result.current;
    const starts = () => servo.kinds().filter((kind) => kind === "SERVO_HOLD_START").length;
    await act(() => vi.advanceTimersByTimeAsync(10));
    act(() => control().startHold("PAN_LEFT"));
    await act(() => vi.advanceTimersByTimeAsync(300));
    act(() => control().stopHold());
    // The cancel is accepted; the controller has not reported its outcome yet.
    await act(() => vi.advanceTimersByTimeAsync(10));
    const cancel = `c${servo.commands.length}`;
    expect(servo.kinds().at(-1)).toBe("SERVO_CANCEL");
    act(() => control().startHold("PAN_LEFT"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect([starts(), control().canJog("PAN_LEFT"), control().isHolding]).toEqual([1, false, false]);

    Object.assign(servo.controller, { commandId: cancel, outcome: "SUCCEEDED" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(control().canJog("PAN_LEFT")).toBe(true);
    act(() => control().startHold("PAN_LEFT"));
    // The controller reports the new hold from now on; the 11 s of following the stop have long passed at the end.
    Object.assign(servo.controller, { commandId: "h", outcome: "ACKNOWLEDGED" });
    await act(() => vi.advanceTimersByTimeAsync(12_000));
    expect([starts(), control().activeDirection, control().notice]).toEqual([2, "PAN_LEFT", ""]);
    expect(servo.kinds().at(-1)).toBe("SERVO_HOLD_RENEW");
  });

  it("a hold accepted while an earlier jog is followed takes that jog's place, so giving the jog up later does not cut the hold", async () => {
    const { servo, hook } = mount();
    const control = () => hook.result.current;
    await act(() => vi.advanceTimersByTimeAsync(10));
    await jogThenHoldMode(control);
    act(() => control().startHold("TILT_UP"));
    // The controller reports the hold from now on; the jog's outcome is never told.
    Object.assign(servo.controller, { commandId: "h", outcome: "ACKNOWLEDGED" });
    // A jog without a duration in its answer is followed for 35 s. The page renders between
    // timer turns (a single act would hold every render back until its end).
    for (let step = 0; step < 144; step += 1) await act(() => vi.advanceTimersByTimeAsync(250));
    expect([control().activeDirection, control().notice, control().canJog("TILT_UP")]).toEqual(["TILT_UP", "", true]);
    expect(servo.kinds().at(-1)).toBe("SERVO_HOLD_RENEW");
  });
});
