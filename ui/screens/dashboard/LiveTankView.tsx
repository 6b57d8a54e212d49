// The camera panel: the newest frame of the fish tank, or the camera's state
// with a way to the Fish Tank camera screen.
import { OperatorIcon } from "../../shell/navigation/icons";
import type { CameraFramesView } from "../../shell/queries/cameraFrames";
import { CameraFrameView } from "../shared/cameraFrame/CameraFrameView";
import { DashboardLink } from "./DashboardLink";
import { liveTankBadge, liveTankLinkText, liveTankShowsFrame, type DashboardCamera } from "./dashboardLogic";

export interface LiveTankViewProps {
  camera: DashboardCamera;
  /** The frame hook's view; only the shared frame component draws it. */
  frames: CameraFramesView;
  onNavigate: (target: string) => void;
}

export function LiveTankView({ camera, frames, onNavigate }: LiveTankViewProps) {
  return (
    <section className="od-panel od-live-tank" aria-labelledby="live-tank-title">
      <div className="od-panel-title">
        <h2 id="live-tank-title">LIVE TANK VIEW</h2>
        <span className={`od-live-badge is-${camera.state.toLowerCase()}`}>{liveTankBadge(camera)}</span>
      </div>
      {liveTankShowsFrame(camera) ? (
        <div className="od-camera-frame">
          <CameraFrameView frames={frames} alt="Live fish tank camera" fit="cover" />
          <small>CAM 01 · FISH TANK</small>
        </div>
      ) : (
        <div className="od-camera-unavailable">
          <OperatorIcon name="camera" size={40} />
          <strong>CAMERA {camera.state}</strong>
          <p>{camera.detail}</p>
          <DashboardLink href="/camera" target="/camera" onNavigate={onNavigate} className="od-dashboard-button">
            {liveTankLinkText(camera)}
          </DashboardLink>
        </div>
      )}
    </section>
  );
}
