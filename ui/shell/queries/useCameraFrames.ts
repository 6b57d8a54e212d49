// The camera preview of a screen that shows it: a subscription exists only
// while such a screen is mounted and the camera is available.
import { useEffect, useState } from "react";
import type { CameraStatus } from "../../client/camera";
import { CameraFramePresenter, IDLE_CAMERA_FRAMES, browserFrameEnvironment, type CameraFramesView, type FrameEnvironment } from "./cameraFrames";
import { useQueryConnection } from "./scope";

export function useCameraFrames(
  status: CameraStatus | null | undefined,
  reloadKey = 0,
  environment: () => FrameEnvironment = browserFrameEnvironment,
): CameraFramesView {
  const { service, phase, connected } = useQueryConnection();
  const [view, setView] = useState<CameraFramesView>(IDLE_CAMERA_FRAMES);
  const state = status?.state ?? null;
  const streamPath = status?.state === "AVAILABLE" ? status.streamPath : null;
  const snapshotPath = status?.state === "AVAILABLE" ? status.snapshotPath : null;

  useEffect(() => {
    if (!connected || !service || state !== "AVAILABLE" || !streamPath || !snapshotPath) {
      setView(IDLE_CAMERA_FRAMES);
      return undefined;
    }
    const presenter = new CameraFramePresenter(environment(), setView);
    presenter.attach(
      service.subscribeCamera(streamPath, snapshotPath, {
        onStatus: (next) => presenter.status(next),
        onFrame: (picture, receivedAt, source) => presenter.frame(picture, receivedAt, source),
      }),
    );
    return () => presenter.stop();
    // The environment is read once per subscription.
  }, [connected, service, phase, state, streamPath, snapshotPath, reloadKey]);

  return view;
}
