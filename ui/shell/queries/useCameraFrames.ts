// The camera preview of a screen that shows it: a subscription exists only
// while such a screen is mounted, the camera is available and the page is
// visible. A minimised or hidden window shows no frames, so it receives none:
// the stream is closed and opened afresh when the page shows again.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { CameraStatus } from "../../client/camera";
import { IDLE_CAMERA_FRAMES, browserFrameEnvironment, openCameraFrames, type CameraFramesView, type FrameEnvironment } from "./cameraFrames";
import { useQueryConnection } from "./scope";

function subscribeVisibility(onChange: () => void): () => void {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}

const pageVisible = () => document.visibilityState !== "hidden";

export function useCameraFrames(
  status: CameraStatus | null | undefined,
  reloadKey = 0,
  environment: () => FrameEnvironment = browserFrameEnvironment,
): CameraFramesView {
  const { service, phase, connected } = useQueryConnection();
  const [view, setView] = useState<CameraFramesView>(IDLE_CAMERA_FRAMES);
  const visible = useSyncExternalStore(subscribeVisibility, pageVisible, () => true);
  const state = status?.state ?? null;
  const streamPath = status?.state === "AVAILABLE" ? status.streamPath : null;
  const snapshotPath = status?.state === "AVAILABLE" ? status.snapshotPath : null;

  useEffect(() => {
    if (!connected || !service || !visible || state !== "AVAILABLE" || !streamPath || !snapshotPath) {
      setView(IDLE_CAMERA_FRAMES);
      return undefined;
    }
    return openCameraFrames(service, streamPath, snapshotPath, environment(), setView);
    // The environment is read once per subscription.
  }, [connected, service, phase, visible, state, streamPath, snapshotPath, reloadKey]);

  return view;
}
