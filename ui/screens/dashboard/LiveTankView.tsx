// The camera panel: the newest frame of the fish tank, or the camera's state
// with a way to the Fish Tank camera screen. The panel holds the camera's
// frames itself: each new frame (15 a second) then redraws this panel alone,
// not the sensor cards, the feeder and the rest of the dashboard around it.
import type { CameraStatus } from "../../client/camera";
import { OperatorIcon } from "../../shell/navigation/icons";
import { PanelTitle } from "../../shell/PanelTitle";
import { Tag } from "../../shell/Tag";
import { useCameraFrames } from "../../shell/queries";
import { CameraFrameView } from "../shared/cameraFrame/CameraFrameView";
import { DashboardLink } from "./DashboardLink";
import { liveTankBadge, liveTankLinkText, liveTankShowsFrame, liveTankTone, type DashboardCamera } from "./dashboardLogic";

export interface LiveTankViewProps {
  /** The camera as the dashboard shows it, without a frame of its own. */
  camera: DashboardCamera;
  /** The camera's status, whose stream the panel shows while it is available. */
  status?: CameraStatus | null;
  onNavigate: (target: string) => void;
}

export function LiveTankView({ camera: described, status, onNavigate }: LiveTankViewProps) {
  const frames = useCameraFrames(status);
  const camera = { ...described, previewUrl: frames.previewUrl };
  return (
    <section className="od-panel od-live-tank" aria-labelledby="live-tank-title">
      <PanelTitle id="live-tank-title" title="LIVE TANK VIEW">
        <Tag className="od-live-badge" tone={liveTankTone(camera)}>
          {liveTankBadge(camera)}
        </Tag>
      </PanelTitle>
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
