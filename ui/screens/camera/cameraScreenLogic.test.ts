import { describe, expect, it } from "vitest";
import { CAMERA_SNAPSHOT_PATH, CAMERA_STREAM_PATH, type CameraStatus } from "../../client/camera";
import { IDLE_CAMERA_FRAMES, type CameraFramesView } from "../../shell/queries/cameraFrames";
import { deriveCameraScreen, formatLastFrame } from "./cameraScreenLogic";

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
const query = (fields: Partial<Parameters<typeof deriveCameraScreen>[0]> = {}) => ({ data: AVAILABLE, error: null, isLoading: false, isFetching: false, ...fields });
const frames = (fields: Partial<CameraFramesView> = {}): CameraFramesView => ({ ...IDLE_CAMERA_FRAMES, ...fields });
const frameRate = (view: ReturnType<typeof deriveCameraScreen>) => view.rows.find((row) => row.term === "Frame rate")?.value;

describe("camera screen view", () => {
  it.each([
    ["no time", null, "No verified frame"],
    ["an unreadable time", "soon", "No verified frame"],
  ])("formatLastFrame with %s", (_name, time, text) => {
    expect(formatLastFrame(time)).toBe(text);
  });

  it("formatLastFrame gives hours, minutes and seconds of the local time", () => {
    expect(formatLastFrame("2030-01-01T08:30:15.000Z")).toBe(
      new Date("2030-01-01T08:30:15.000Z").toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" }),
    );
  });

  it.each([
    ["a measured rate", frames({ previewUrl: "camera-frame:1", fps: 7.25 }), "7.3 FPS"],
    ["a rate of 0", frames({ previewUrl: "camera-frame:1", fps: 0 }), "TARGET 15 FPS"],
    ["one frame so far", frames({ previewUrl: "camera-frame:1", fps: null }), "TARGET 15 FPS"],
    ["no frame, not live", frames({ fps: 12 }), "12.0 FPS"],
  ])("frame rate with %s", (_name, held, text) => {
    expect(frameRate(deriveCameraScreen(query(), held, null))).toBe(text);
  });

  it("a failed status without older data explains itself; a thrown value that is no error gets the fixed text", () => {
    const failed = deriveCameraScreen(query({ data: undefined, error: "boom" }), frames(), null);
    expect(failed).toMatchObject({ live: false, stateWord: "STREAM UNAVAILABLE", explanation: "The camera request failed." });
    expect(frameRate(failed)).toBe("NOT MEASURED");
  });

  it.each<[string, string | null]>([
    ["the frame hook's frame", "camera-frame:3"],
    ["no frame yet", null],
  ])("the preview shown: %s", (_name, frame) => {
    const view = deriveCameraScreen(query(), frames({ previewUrl: frame }), null);
    expect(view).toMatchObject({ previewUrl: frame, live: frame !== null });
  });

  it("the frame that failed to show ends live only for that frame; the state word stays STREAM ERROR afterwards", () => {
    expect(deriveCameraScreen(query(), frames({ previewUrl: "camera-frame:1" }), "camera-frame:1")).toMatchObject({
      live: false,
      stateWord: "STREAM ERROR",
      explanation: "The camera source was reported but the preview could not be loaded.",
    });
    expect(deriveCameraScreen(query(), frames({ previewUrl: "camera-frame:2" }), "camera-frame:1").live).toBe(true);
    expect(deriveCameraScreen(query(), frames({ state: "ERROR" }), null).stateWord).toBe("STREAM ERROR");
    // A stream reconnecting counts as connecting before any error mark.
    expect(deriveCameraScreen(query(), frames({ state: "RECONNECTING" }), "camera-frame:1").stateWord).toBe("CONNECTING");
  });
});
