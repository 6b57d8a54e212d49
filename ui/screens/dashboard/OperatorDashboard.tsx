// The dashboard's layout: sensor grid and feeder card in the primary column,
// the live tank view and the active preset in the utility column.
import type { CameraStatus } from "../../client/camera";
import type { FeederClient } from "../../client/feeder";
import { OperatorIcon } from "../../shell/navigation/icons";
import { PresetArtwork } from "../shared/presets/PresetArtwork";
import { SensorCard } from "../shared/sensorCards/SensorCard";
import { DashboardLink } from "./DashboardLink";
import { dashboardCards, presetCopy, type DashboardData } from "./dashboardLogic";
import { FeederCard } from "./FeederCard";
import { LiveTankView } from "./LiveTankView";
import "./dashboard.css";

export interface OperatorDashboardProps {
  data: DashboardData;
  feederApi?: FeederClient | null;
  /** The camera's status, whose stream the live tank view shows. */
  cameraStatus?: CameraStatus | null;
  onNavigate: (target: string) => void;
  /** The controller's present time, against which the cards judge freshness. */
  nowMs?: number;
}

export function OperatorDashboard({ data, feederApi, cameraStatus, onNavigate, nowMs }: OperatorDashboardProps) {
  const copy = presetCopy(data.preset);
  return (
    // The shell's page area is the document's main landmark; the dashboard is its content.
    <div id="operator-dashboard" className="od-dashboard" data-active-view="dashboard">
      <h1 className="od-visually-hidden">Dashboard</h1>
      <div className="od-dashboard-columns">
        <div className="od-primary-column">
          <section className="od-sensor-grid" id="sensors" aria-label="Current sensor metrics">
            {data.sensorStatus !== null && (
              <p className="od-sensor-status" role="alert">
                {data.sensorStatus}
              </p>
            )}
            {dashboardCards(data.sensors).map((sensor) => (
              <SensorCard key={sensor.id} sensor={sensor} dashboard nowMs={nowMs} />
            ))}
          </section>
          <FeederCard api={feederApi} online={data.system.online} />
        </div>
        <aside className="od-utility-column">
          <LiveTankView camera={data.camera} status={cameraStatus} onNavigate={onNavigate} />
          <section className="od-panel od-dashboard-preset" aria-label="Active preset">
            <div className="od-dashboard-preset-art">
              <PresetArtwork preset={data.preset} />
            </div>
            <div className="od-dashboard-preset-copy">
              <h2>ACTIVE PRESET</h2>
              <strong>{copy.name}</strong>
              <p>{copy.line}</p>
            </div>
            <DashboardLink href="/presets" target="#presets" onNavigate={onNavigate} className="od-dashboard-button od-dashboard-presets-link">
              <span>VIEW PRESETS </span>
              <OperatorIcon name="arrow" size={18} />
            </DashboardLink>
          </section>
        </aside>
      </div>
    </div>
  );
}
