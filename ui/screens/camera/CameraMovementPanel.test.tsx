import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import type { RelativeJogStatus, ServoClient, ServoCommand, ServoCommandReceipt, ServoObservation } from "../../client/servo";
import { AppContext, initialConnection } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { CameraMovementPanel, HOLD_HINT } from "./CameraMovementPanel";
import { CONNECT_TO_CONTROL_NOTICE, STOP_AWAITED_NOTICE } from "./servoControlLogic";
import { TICKET, observation, readyRelativeJog } from "./testSupport/servoSamples";

const DECISION = "2026-01-01T00:00:00Z";
const READY_JOG: RelativeJogStatus = readyRelativeJog();

// A servo client whose status the test may change between polls, recording every command.
function fakeServo(jog: Partial<RelativeJogStatus> | null = {}) {
  const commands: ServoCommand[] = [];
  let relativeJog: RelativeJogStatus | undefined = jog === null ? undefined : { ...READY_JOG, ...jog };
  const client: ServoClient = {
    status: async (): Promise<ServoObservation> => observation({ requestStartedMs: performance.now(), status: relativeJog ? { relativeJog } : {} }),
    command: async (command): Promise<ServoCommandReceipt> => {
      commands.push(command);
      if (command.kind === "SERVO_HOLD_START") return { status: "ACKNOWLEDGED", decisionAt: DECISION, holdId: "h1", holdSeq: 1 };
      return { status: "ACKNOWLEDGED", decisionAt: DECISION, commandId: `c${commands.length}` };
    },
  };
  return {
    client,
    commands,
    kinds: () => commands.map((c) => c.kind),
    setJog: (next: Partial<RelativeJogStatus>) => {
      relativeJog = { ...READY_JOG, ...next };
    },
  };
}

function renderPanel(servo = fakeServo(), { sessionValidated = true } = {}) {
  const value = appContextValue({
    service: { servoApi: servo.client } as unknown as ControllerClient,
    connection: { ...initialConnection("LOCAL"), phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" },
    sessionValidated,
  });
  const view = render(
    <AppContext.Provider value={value}>
      <CameraMovementPanel />
    </AppContext.Provider>,
  );
  return { servo, view };
}

const settle = (ms = 10) => act(() => vi.advanceTimersByTimeAsync(ms));
const pad = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const headingStatus = () => document.querySelector(".camera-servo .operator-panel-heading > span");
const mouse = { pointerType: "mouse", pointerId: 1, button: 0 };


beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("camera movement panel: hold to move", () => {
  it("a pointer hold starts with the mirrored servo direction, renews, and a release anywhere cancels it", async () => {
    const { servo } = renderPanel();
    await settle();
    expect(pad("Pan Left").getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByText(HOLD_HINT)).toBeTruthy();
    expect(headingStatus()?.textContent).toBe("Hold mode");

    fireEvent.pointerDown(pad("Pan Left"), mouse);
    await settle(260);
    expect(servo.commands[0]).toMatchObject({ kind: "SERVO_HOLD_START", jog: "PAN_RIGHT", speedScale: 0.7, motionTicket: TICKET });
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW"]);
    expect(pad("Pan Left").getAttribute("aria-pressed")).toBe("true");
    expect(pad("Pan Left").classList.contains("is-holding")).toBe(true);
    expect(headingStatus()?.textContent).toBe("Moving Left");
    expect(headingStatus()?.className).toBe("servo-status-live");

    // Slid off the button and let go elsewhere in the window.
    fireEvent.pointerUp(window, mouse);
    await settle();
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW", "SERVO_CANCEL"]);
    expect(headingStatus()?.textContent).toBe("Hold mode");
    await settle(1_000);
    expect(servo.kinds().filter((k) => k === "SERVO_HOLD_RENEW")).toHaveLength(1);
  });

  it("after a release, the directions wait for the stop's outcome and the notice says so until the controller reports it", async () => {
    const { servo } = renderPanel();
    await settle();
    fireEvent.pointerDown(pad("Tilt Up"), mouse);
    await settle(100);
    fireEvent.pointerUp(pad("Tilt Up"), mouse);
    await settle();
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
    const notice = () => document.querySelector(".camera-servo-notice")?.textContent ?? null;
    await settle(1_000);
    expect([pad("Tilt Up").disabled, notice(), screen.queryByText(HOLD_HINT)]).toEqual([true, STOP_AWAITED_NOTICE, null]);

    servo.setJog({ commandId: `c${servo.commands.length}`, outcome: "SUCCEEDED" });
    await settle(1_000);
    expect([pad("Tilt Up").disabled, notice()]).toEqual([false, null]);
    expect(screen.getByText(HOLD_HINT)).toBeTruthy();
  });

  it("the right mouse button starts nothing and opens no menu", async () => {
    const { servo } = renderPanel();
    await settle();
    fireEvent.pointerDown(pad("Tilt Up"), { ...mouse, button: 2 });
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    pad("Tilt Up").dispatchEvent(menu);
    await settle(300);
    expect(servo.kinds()).toEqual([]);
    expect(menu.defaultPrevented).toBe(true);
  });

  it("Space starts one hold, key repeats start nothing more, and its release ends the hold", async () => {
    const { servo } = renderPanel();
    await settle();
    fireEvent.keyDown(pad("Tilt Down"), { key: " ", code: "Space" });
    fireEvent.keyDown(pad("Tilt Down"), { key: " ", code: "Space", repeat: true });
    await settle(10);
    fireEvent.keyDown(pad("Tilt Down"), { key: " ", code: "Space", repeat: true });
    await settle(10);
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START"]);
    expect(servo.commands[0]).toMatchObject({ jog: "TILT_DOWN" });
    fireEvent.keyUp(pad("Tilt Down"), { key: " ", code: "Space" });
    await settle();
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
  });

  // Every way an operator lets go of a keyboard hold ends it with one cancel.
  it.each([
    ["Enter released elsewhere in the window", () => fireEvent.keyUp(window, { key: "Enter", code: "Enter" })],
    ["focus leaving the held button", () => act(() => pad("Pan Right").blur())],
    ["the window losing focus", () => fireEvent.blur(window)],
    ["a mouse release anywhere", () => fireEvent.pointerUp(document.body, mouse)],
    [
      "the page turning hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        fireEvent(document, new Event("visibilitychange"));
      },
    ],
  ])("a keyboard hold ends on %s", async (_name, letGo) => {
    const { servo } = renderPanel();
    await settle();
    act(() => pad("Pan Right").focus());
    fireEvent.keyDown(pad("Pan Right"), { key: "Enter", code: "Enter" });
    await settle(300);
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW"]);
    letGo();
    await settle(1_000);
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_HOLD_RENEW", "SERVO_CANCEL"]);
    expect(pad("Pan Right").getAttribute("aria-pressed")).toBe("false");
  });

  it("a hold ends when its button turns disabled under it", async () => {
    const { servo } = renderPanel();
    await settle();
    fireEvent.keyDown(pad("Pan Left"), { key: " ", code: "Space" });
    await settle(100);
    // The controller's relative jog loses its connection: the held button is disabled on the next poll.
    servo.setJog({ connected: false });
    await settle(1_000);
    expect(pad("Pan Left").disabled).toBe(true);
    expect(servo.kinds().at(-1)).toBe("SERVO_CANCEL");
    expect(servo.kinds().filter((k) => k === "SERVO_CANCEL")).toHaveLength(1);
    expect(headingStatus()?.textContent).toBe("Hold mode");
  });

  it("Stop during a hold sends a single cancel; Home during a hold only stops it", async () => {
    const { servo } = renderPanel();
    await settle();
    fireEvent.pointerDown(pad("Tilt Up"), mouse);
    await settle(50);
    fireEvent.click(pad("Stop"));
    await settle();
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
    cleanup();

    const second = renderPanel();
    await settle();
    fireEvent.keyDown(pad("Tilt Up"), { key: "Enter", code: "Enter" });
    await settle(50);
    fireEvent.click(pad("Home"));
    await settle();
    expect(second.servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
  });

  it("leaving the screen during a hold cancels it", async () => {
    const { servo, view } = renderPanel();
    await settle();
    fireEvent.pointerDown(pad("Pan Left"), mouse);
    await settle(50);
    view.unmount();
    await settle();
    expect(servo.kinds()).toEqual(["SERVO_HOLD_START", "SERVO_CANCEL"]);
  });

  it("the speed buttons choose the scale of the next hold", async () => {
    const { servo } = renderPanel();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Fast" }));
    expect(screen.getByRole("button", { name: "Fast" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Normal" }).getAttribute("aria-pressed")).toBe("false");
    fireEvent.pointerDown(pad("Pan Left"), mouse);
    await settle();
    fireEvent.pointerUp(pad("Pan Left"), mouse);
    await settle();
    expect(servo.commands[0]).toMatchObject({ kind: "SERVO_HOLD_START", speedScale: 1 });
  });
});

describe("camera movement panel: move by degree and what the controller offers", () => {
  it("in Move by Degree a click is one jog by the degrees set, with no pressed state", async () => {
    const { servo } = renderPanel();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Move by Degree" }));
    expect(pad("Pan Left").hasAttribute("aria-pressed")).toBe(false);
    expect(headingStatus()?.textContent).toBe("30° mode");
    // The stored default of 30 matches no preset.
    const presets = screen.getAllByRole("button", { name: /°$/ });
    expect(presets.map((b) => b.textContent)).toEqual(["1°", "5°", "10°", "15°"]);
    expect(presets.every((b) => b.getAttribute("aria-pressed") === "false")).toBe(true);
    fireEvent.click(pad("Pan Left"));
    await settle();
    expect(servo.commands[0]).toEqual({ controllerId: 4, kind: "SERVO_JOG", mode: "LIVE", jog: "PAN_RIGHT", motionTicket: TICKET, jogDegrees: 30 });
    fireEvent.click(screen.getByRole("button", { name: "10°" }));
    expect(screen.getByRole("button", { name: "10°" }).getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByLabelText("Degrees Per Tap") as HTMLInputElement).value).toBe("10");
  });

  it("a typed value the axes refuse shows its error beside the field and disables the directions", async () => {
    renderPanel(fakeServo({ continuousHoldVersion: undefined }));
    await settle();
    const field = screen.getByLabelText("Degrees Per Tap") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "0" } });
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(field.getAttribute("aria-describedby")).toBe("servo-degree-error");
    expect(document.getElementById("servo-degree-error")?.textContent).toBe("Enter a positive whole number of degrees.");
    expect(pad("Tilt Up").disabled).toBe(true);
    fireEvent.change(field, { target: { value: "200" } });
    expect(document.getElementById("servo-degree-error")?.textContent).toBe("Enter fewer degrees per tap.");
  });

  it("without hold-to-move and degree steps: no tabs, no presets, a fixed read-only 5", async () => {
    renderPanel(fakeServo({ continuousHoldVersion: undefined, degreeIncrementVersion: undefined }));
    await settle();
    expect(screen.queryByRole("group", { name: "Movement mode" })).toBeNull();
    expect(screen.queryByRole("group", { name: "Degree step presets" })).toBeNull();
    const field = screen.getByLabelText("Degrees Per Tap") as HTMLInputElement;
    expect(field.value).toBe("5");
    expect(field.readOnly).toBe(true);
    expect(headingStatus()?.textContent).toBe("5° mode");
    expect(screen.queryByText(HOLD_HINT)).toBeNull();
  });

  it("lays out the pad in order, the Pan Right word before its arrow", async () => {
    renderPanel();
    await settle();
    const buttons = [...document.querySelectorAll(".camera-servo-pad button")];
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual(["Tilt Up", "Pan Left", "Stop", "Pan Right", "Tilt Down"]);
    expect(buttons.map((b) => b.textContent)).toEqual(["\u25B2Up", "\u25C4Left", "\u25A0Stop", "Right\u25BA", "\u25BCDown"]);
  });

  it("asks for Home first when the controller has no commanded reference", async () => {
    renderPanel(fakeServo({ state: "UNAVAILABLE", reason: "No attached commanded reference. Press Home.", ticket: null }));
    await settle();
    expect(screen.getByText("Press Home before you start controlling the camera.").className).toBe("camera-servo-instruction");
    expect(pad("Home").classList.contains("camera-servo-home")).toBe(true);
    expect(pad("Home").disabled).toBe(false);
    expect(screen.queryByText(HOLD_HINT)).toBeNull();
  });

  it("without a validated session everything but the notice is off", async () => {
    renderPanel(fakeServo(), { sessionValidated: false });
    await settle();
    expect(screen.getByText(CONNECT_TO_CONTROL_NOTICE).getAttribute("role")).toBe("status");
    expect(pad("Stop").disabled).toBe(true);
    expect(pad("Pan Left").disabled).toBe(true);
    expect(pad("Home").disabled).toBe(true);
  });
});
