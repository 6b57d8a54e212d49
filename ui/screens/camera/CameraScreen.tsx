// The Fish Tank camera: unlock by PIN, the live picture or why there is none,
// the movement panel and the read-only camera status. Video is only viewed.
import { memo, useState } from "react";
import { PanelHeading } from "../../shell/PanelHeading";
import { Tag } from "../../shell/Tag";
import { useCameraFrames, useCameraStatus } from "../../shell/queries";
import { CameraFrameView } from "../shared/cameraFrame/CameraFrameView";
import { CameraMovementPanel } from "./CameraMovementPanel";
import { CameraUnlockForm } from "./CameraUnlockForm";
import { deriveCameraScreen } from "./cameraScreenLogic";
import "./camera.css";

export { formatLastFrame } from "./cameraScreenLogic";

// The screen renders anew for every camera frame (its status rows show the
// newest frame's time and the rate); the movement panel takes no props and
// reads only the application context and its own state, so it sits those
// renders out.
const MovementPanel = memo(CameraMovementPanel);

export function CameraScreen() {
  const query = useCameraStatus();
  const [retryCount, setRetryCount] = useState(0);
  const [failedPreviewUrl, setFailedPreviewUrl] = useState<string | null>(null);
  // Called in every state; it stays idle unless the camera is available.
  const frames = useCameraFrames(query.data, retryCount);

  if (query.data?.state === "LOCKED") return <CameraUnlockForm />;

  const view = deriveCameraScreen(query, frames, failedPreviewUrl);
  const retry = () => {
    setFailedPreviewUrl(null);
    setRetryCount((count) => count + 1);
    void query.refetch();
  };

  return (
    <>
      <header className="operator-page-heading">
        <div>
          <h1>Camera monitoring</h1>
          <p>Live viewing only. Video is not recorded.</p>
        </div>
        <Tag className="operator-state" tone={view.live ? "live" : "unavailable"}>
          VIDEO MONITORING
        </Tag>
      </header>
      <div className="camera-operator-grid">
        <section className="operator-panel camera-live-panel" aria-labelledby="live-camera-title">
          <PanelHeading title="Live camera" id="live-camera-title" note={view.live ? "CAMERA LIVE" : "MONITORING"} />
          <div className={`camera-frame ${view.live ? "available" : "unavailable"}`} aria-label="Camera stream">
            {view.live ? (
              <CameraFrameView frames={frames} alt="Live fish tank camera stream" fit="contain" onLoadError={setFailedPreviewUrl} />
            ) : (
              <div className="camera-frame-state">
                <strong>{view.stateWord}</strong>
                <small>{view.explanation}</small>
                <button type="button" onClick={retry} disabled={query.isFetching}>
                  {query.isFetching ? "Checking..." : "Retry stream check"}
                </button>
              </div>
            )}
          </div>
        </section>
        <div className="operator-side-stack">
          <MovementPanel />
          <section className="operator-panel" aria-labelledby="camera-status-title">
            <PanelHeading title="Camera status" id="camera-status-title" note="READ ONLY" />
            <dl className="operator-status-list">
              {view.rows.map((row) => (
                <div key={row.term}>
                  <dt>{row.term}</dt>
                  <dd className={row.className}>{row.value}</dd>
                </div>
              ))}
            </dl>
          </section>
        </div>
      </div>
    </>
  );
}
