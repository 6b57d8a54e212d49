import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CAMERA_SNAPSHOT_PATH, CAMERA_STREAM_PATH, type CameraStatus } from "../../client/camera";
import type { ControllerClient } from "../../client/controllerClient";
import { TransportError } from "../../client/errors";
import { AppContext, initialConnection } from "../../shell/appContext";
import { IDLE_CAMERA_FRAMES, type CameraFramesView } from "../../shell/queries/cameraFrames";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { CameraScreen } from "./CameraScreen";
import { CameraUnlockForm } from "./CameraUnlockForm";

// The frame hook and the picture belong to the display path; here they are
// stand-ins the test drives: the frames the hook holds, and a picture that
// can report a load failure.
// A frame pushed with `pushFrames` reaches the screen the way the real hook's
// does: as a change of the hook's own state, which re-renders the screen alone.
const frames = vi.hoisted(() => ({
  current: null as unknown,
  calls: [] as Array<{ state: string | undefined; key: number }>,
  listeners: new Set<() => void>(),
}));
vi.mock("../../shell/queries/useCameraFrames", async () => {
  const { useSyncExternalStore } = await import("react");
  const subscribe = (listener: () => void) => {
    frames.listeners.add(listener);
    return () => frames.listeners.delete(listener);
  };
  return {
    useCameraFrames: (status: { state?: string } | undefined, key = 0) => {
      frames.calls.push({ state: status?.state, key });
      return useSyncExternalStore(subscribe, () => frames.current);
    },
  };
});
// How often the movement panel renders: once per call of its servo control.
const servoRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("./useServoControl", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./useServoControl")>();
  return {
    ...actual,
    useServoControl: (...args: Parameters<typeof actual.useServoControl>) => {
      servoRenders.count += 1;
      return actual.useServoControl(...args);
    },
  };
});
vi.mock("../shared/cameraFrame/CameraFrameView", () => ({
  CameraFrameView: (props: { frames: CameraFramesView; alt: string; onLoadError?: (frameName: string) => void }) => (
    <img data-frame-name={props.frames.previewUrl ?? ""} alt={props.alt} onError={() => props.onLoadError?.(props.frames.previewUrl ?? "")} />
  ),
}));

configure({ asyncUtilTimeout: 10_000 });

const LOCKED: CameraStatus = { state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." };
const UNAVAILABLE: CameraStatus = {
  state: "UNAVAILABLE",
  previewUrl: null,
  detail: "Camera hardware is not currently detected by the controller.",
  streamPath: null,
  snapshotPath: null,
  targetFps: null,
  resolution: null,
  lastFrameAt: null,
};
const AVAILABLE: CameraStatus = {
  state: "AVAILABLE",
  previewUrl: null,
  detail: "Authenticated continuous camera stream.",
  streamPath: CAMERA_STREAM_PATH,
  snapshotPath: CAMERA_SNAPSHOT_PATH,
  targetFps: 15,
  resolution: "1280 x 720",
  lastFrameAt: null,
};
const FRAME_AT = "2030-01-01T08:30:15.000Z";
const liveFrames = (fields: Partial<CameraFramesView> = {}): CameraFramesView => ({
  state: "LIVE",
  previewUrl: "camera-frame:1",
  lastFrameAt: FRAME_AT,
  source: "STREAM",
  fps: 14.96,
  ...fields,
});

function setFrames(view: CameraFramesView) {
  frames.current = view;
}

function pushFrames(view: CameraFramesView) {
  act(() => {
    frames.current = view;
    for (const listener of frames.listeners) listener();
  });
}

// The controller's camera status: `answer` is what every status request gets until the test changes it.
function fakeService(first: CameraStatus | Error | Promise<never>) {
  const service = {
    answer: first,
    getCameraStatus: vi.fn(async () => {
      const answer = service.answer;
      if (answer instanceof Promise) return answer;
      if (answer instanceof Error) throw answer;
      return answer;
    }),
    unlockCamera: vi.fn(async (_pin: string) => undefined),
    // The movement panel stays disabled here (no validated session): it never polls.
    servoApi: { status: vi.fn(), command: vi.fn() },
  };
  return service;
}

function renderScreen(service: ReturnType<typeof fakeService> | null, element = () => <CameraScreen />) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const value = appContextValue({
    service: service as unknown as ControllerClient,
    connection: { ...initialConnection("LOCAL"), phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" },
  });
  const tree = () => (
    <QueryClientProvider client={client}>
      <AppContext.Provider value={value}>{element()}</AppContext.Provider>
    </QueryClientProvider>
  );
  const view = render(tree());
  return { ...view, client, redraw: () => view.rerender(tree()) };
}

const rows = () =>
  Object.fromEntries([...document.querySelectorAll(".operator-status-list > div")].map((row) => [row.querySelector("dt")!.textContent, row.querySelector("dd")!.textContent]));
const stateWord = () => document.querySelector(".camera-frame strong")?.textContent;
const explanation = () => document.querySelector(".camera-frame small")?.textContent;
const pinField = () => screen.getByLabelText("Camera access PIN") as HTMLInputElement;
const unlockButton = () => screen.getByRole("button", { name: /UNLOCK/ }) as HTMLButtonElement;
const retryButton = () => screen.getByRole("button", { name: /Retry stream check|Checking\.\.\./ }) as HTMLButtonElement;

beforeEach(() => {
  frames.calls = [];
  setFrames(IDLE_CAMERA_FRAMES);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("camera screen: locked", () => {
  it("shows only the unlock form, keeps digits only and unlocks with six", async () => {
    const service = fakeService(LOCKED);
    setFrames({ ...IDLE_CAMERA_FRAMES, state: "CONNECTING" });
    renderScreen(service);
    await waitFor(() => expect(screen.getByRole("heading", { name: "OPEN CAMERA" })).toBeTruthy());
    expect(document.querySelector("h1")).toBeNull();
    expect(document.querySelector(".camera-servo")).toBeNull();
    expect(frames.calls.at(-1)).toEqual({ state: "LOCKED", key: 0 });

    fireEvent.change(pinField(), { target: { value: "12ab3" } });
    expect(pinField().value).toBe("123");
    expect(unlockButton().disabled).toBe(true);
    fireEvent.change(pinField(), { target: { value: "1234567" } });
    expect(pinField().value).toBe("123456");
    expect(pinField().type).toBe("password");
    expect(unlockButton().disabled).toBe(false);
    service.answer = AVAILABLE;
    fireEvent.click(unlockButton());
    expect(unlockButton().textContent).toBe("UNLOCKING…");
    await waitFor(() => expect(screen.getByRole("heading", { name: "Camera monitoring" })).toBeTruthy());
    expect(service.unlockCamera).toHaveBeenCalledWith("123456");
    expect(stateWord()).toBe("CONNECTING");
    expect(explanation()).toBe("Authenticated continuous camera stream.");
    expect(rows()).toMatchObject({ Camera: "UNAVAILABLE", Resolution: "1280 x 720", "Frame rate": "TARGET 15 FPS", "Stream state": "UNAVAILABLE" });
  });

  it("a refused PIN shows the controller's words and clears the field; the form stays usable", async () => {
    const service = fakeService(LOCKED);
    service.unlockCamera.mockRejectedValueOnce(new TransportError(401, "CAMERA_PIN_INVALID", "The camera PIN is not correct."));
    renderScreen(service);
    await waitFor(() => expect(pinField()).toBeTruthy());
    fireEvent.change(pinField(), { target: { value: "000000" } });
    fireEvent.submit(pinField().form!);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The camera PIN is not correct."));
    expect(pinField().value).toBe("");
    expect(unlockButton().textContent).toBe("UNLOCK CAMERA");

    // A camera that still reports locked after a good unlock: the form stays, empty and without an error.
    fireEvent.change(pinField(), { target: { value: "246813" } });
    fireEvent.submit(pinField().form!);
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await waitFor(() => expect(unlockButton().textContent).toBe("UNLOCK CAMERA"));
    expect(pinField().value).toBe("");
  });

  it.each([
    ["no controller client", null, "Camera unlock is unavailable."],
    ["a failure that is no error object", "nope", "Camera unlock denied."],
  ])("with %s the form says so", async (_name, failure, message) => {
    const service = failure === null ? null : fakeService(LOCKED);
    service?.unlockCamera.mockRejectedValueOnce(failure);
    renderScreen(service, () => <CameraUnlockForm />);
    fireEvent.change(pinField(), { target: { value: "123456" } });
    fireEvent.submit(pinField().form!);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(message));
    expect(pinField().value).toBe("");
  });
});

describe("camera screen: monitoring", () => {
  it("while the first status load runs: CONNECTING, CHECKING and a disabled Checking...", () => {
    renderScreen(fakeService(new Promise<never>(() => undefined)));
    expect(stateWord()).toBe("CONNECTING");
    expect(explanation()).toBe("The controller has not returned a verified camera frame.");
    expect(rows()).toMatchObject({ Camera: "CHECKING", "Stream state": "CONNECTING", Connection: "CONTROLLER", "Last frame": "NO FRAME" });
    expect(retryButton().textContent).toBe("Checking...");
    expect(retryButton().disabled).toBe(true);
  });

  it("an unavailable camera says so in the frame and in every row", async () => {
    renderScreen(fakeService(UNAVAILABLE));
    await waitFor(() => expect(stateWord()).toBe("STREAM UNAVAILABLE"));
    expect(explanation()).toBe("Camera hardware is not currently detected by the controller.");
    expect(rows()).toEqual({
      Camera: "UNAVAILABLE",
      Resolution: "NOT REPORTED",
      Connection: "CONTROLLER",
      "Last frame": "NO FRAME",
      "Frame rate": "NOT MEASURED",
      "Stream state": "UNAVAILABLE",
    });
    expect(document.querySelector(".operator-page-heading .operator-state")?.className).toBe("tag operator-state is-unavailable");
    expect(retryButton().textContent).toBe("Retry stream check");
    expect(retryButton().disabled).toBe(false);
  });

  it("live: the picture, the live badges and the measured rate; a snapshot shows as a fallback frame", async () => {
    setFrames(liveFrames());
    const view = renderScreen(fakeService(AVAILABLE));
    await waitFor(() => expect(screen.getByAltText("Live fish tank camera stream")).toBeTruthy());
    expect(document.querySelector(".camera-frame")?.className).toBe("camera-frame available");
    expect(document.querySelector(".camera-live-panel .operator-panel-heading span")?.textContent).toBe("CAMERA LIVE");
    expect(document.querySelector(".operator-page-heading .operator-state")?.className).toBe("tag operator-state is-live");
    const lastFrame = new Date(FRAME_AT).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    expect(rows()).toEqual({
      Camera: "AVAILABLE",
      Resolution: "1280 x 720",
      Connection: "AUTH MJPEG",
      "Last frame": lastFrame,
      "Frame rate": "15.0 FPS",
      "Stream state": "CONTINUOUS LIVE",
    });
    expect(document.querySelector(".operator-status-list > div:last-child dd")?.className).toBe("status-live");

    setFrames(liveFrames({ source: "SNAPSHOT", fps: null, previewUrl: "camera-frame:7" }));
    view.redraw();
    expect(rows()).toMatchObject({ Connection: "AUTH SNAPSHOT", "Stream state": "FALLBACK FRAME", "Frame rate": "TARGET 15 FPS" });
  });

  it("a new frame updates the picture and the status rows, not the movement panel", async () => {
    setFrames(liveFrames());
    renderScreen(fakeService(AVAILABLE));
    await waitFor(() => expect(screen.getByAltText("Live fish tank camera stream")).toBeTruthy());
    await waitFor(() => expect(screen.getByRole("heading", { name: "Camera movement" })).toBeTruthy());
    const panelRenders = servoRenders.count;

    const later = "2030-01-01T08:30:16.000Z";
    for (let frame = 2; frame <= 6; frame += 1) {
      pushFrames(liveFrames({ previewUrl: `camera-frame:${frame}`, lastFrameAt: later, fps: 14 + frame / 10 }));
      expect(screen.getByAltText<HTMLImageElement>("Live fish tank camera stream").dataset.frameName).toBe(`camera-frame:${frame}`);
    }
    expect(rows()["Frame rate"]).toBe("14.6 FPS");
    expect(rows()["Last frame"]).toBe(new Date(later).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" }));
    expect(servoRenders.count).toBe(panelRenders);
  });

  it("reconnecting without a frame shows CONNECTING and RECONNECTING", async () => {
    setFrames({ ...IDLE_CAMERA_FRAMES, state: "RECONNECTING" });
    renderScreen(fakeService(AVAILABLE));
    await waitFor(() => expect(explanation()).toBe("Authenticated continuous camera stream."));
    expect(rows()["Stream state"]).toBe("RECONNECTING");
    expect(stateWord()).toBe("CONNECTING");
    expect(rows()).toMatchObject({ Camera: "UNAVAILABLE", Connection: "CONTROLLER" });
    expect(document.querySelector(".operator-status-list > div:last-child dd")?.className).toBe("status-muted");
  });

  it("a picture that fails to load shows STREAM ERROR until the next frame, and the mark stays until Retry", async () => {
    setFrames(liveFrames());
    const service = fakeService(AVAILABLE);
    const view = renderScreen(service);
    await waitFor(() => expect(screen.getByAltText("Live fish tank camera stream")).toBeTruthy());
    fireEvent.error(screen.getByAltText("Live fish tank camera stream"));
    expect(stateWord()).toBe("STREAM ERROR");
    expect(explanation()).toBe("The camera source was reported but the preview could not be loaded.");
    expect(rows()).toMatchObject({ Camera: "UNAVAILABLE", "Last frame": "NO FRAME" });

    setFrames(liveFrames({ previewUrl: "camera-frame:2" }));
    view.redraw();
    expect(screen.getByAltText("Live fish tank camera stream")).toBeTruthy();

    setFrames({ ...IDLE_CAMERA_FRAMES, state: "IDLE" });
    view.redraw();
    expect(stateWord()).toBe("STREAM ERROR");
    expect(explanation()).toBe("Authenticated continuous camera stream.");

    const before = service.getCameraStatus.mock.calls.length;
    fireEvent.click(retryButton());
    expect(stateWord()).toBe("STREAM UNAVAILABLE");
    expect(frames.calls.at(-1)?.key).toBe(1);
    expect(retryButton().textContent).toBe("Checking...");
    await waitFor(() => expect(retryButton().textContent).toBe("Retry stream check"));
    expect(service.getCameraStatus.mock.calls.length).toBe(before + 1);
  });

  it("a failed status check shows its message while not live, and leaves a running stream on screen", async () => {
    setFrames(liveFrames());
    const service = fakeService(AVAILABLE);
    const view = renderScreen(service);
    await waitFor(() => expect(screen.getByAltText("Live fish tank camera stream")).toBeTruthy());
    service.answer = new TransportError(0, "OFFLINE", "KestrelVane is unreachable.");
    await act(() => view.client.refetchQueries({ queryKey: ["camera"] }));
    await waitFor(() => expect(view.client.getQueryState(["camera", "LOCAL:https://10.42.0.1:8443"])?.status).toBe("error"));
    expect(screen.getByAltText("Live fish tank camera stream")).toBeTruthy();
    expect(rows()).toMatchObject({ Connection: "AUTH MJPEG", Camera: "AVAILABLE" });

    setFrames(IDLE_CAMERA_FRAMES);
    view.redraw();
    expect(stateWord()).toBe("STREAM UNAVAILABLE");
    expect(explanation()).toBe("KestrelVane is unreachable.");
    expect(rows()).toMatchObject({ Connection: "ERROR" });
  });
});
