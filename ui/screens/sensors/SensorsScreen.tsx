import { useApp } from "../../shell/appContext";
import { listLimitNote } from "../shared/displayLimits/displayLimits";
import { ListLimitNote } from "../../shell/stateViews";
import { SensorCard } from "../shared/sensorCards/SensorCard";
import { useDashboard } from "../../shell/queries/hooks";
import { controllerNow } from "../shared/clock/controllerNow";
import { useRenderTick } from "../shared/clock/useRenderTick";
import { SENSORS_NOUN, shownSensorViews } from "./sensorViews";
import "./sensors.css";

export const SENSORS_REFRESH_MS = 2_000;

export interface SensorsScreenViewProps {
  /** The dashboard query's data as it stands (unchecked), or nothing yet. */
  data: unknown;
  /** The dashboard query's error, or nothing. */
  error: unknown;
}

function cardKeys(ids: string[]): string[] {
  const seen = new Map<string, number>();
  return ids.map((id) => {
    const count = (seen.get(id) ?? 0) + 1;
    seen.set(id, count);
    return count === 1 ? id : `${id}#${count}`;
  });
}

/**
 * Every known sensor as a details card, judged every two seconds against the
 * controller's clock; under a failed query the cached readings stay shown.
 */
export function SensorsScreenView({ data, error }: SensorsScreenViewProps) {
  const { service } = useApp();
  useRenderTick(SENSORS_REFRESH_MS);
  const nowMs = controllerNow(service);
  const cut = shownSensorViews(data, nowMs);
  const views = cut.shown;
  const keys = cardKeys(views.map((view) => view.id));
  const failed = error !== null && error !== undefined;
  return (
    <section className="od-view-sensors" aria-labelledby="sensors-title">
      <div className="page-title">
        <h1 id="sensors-title">Sensors</h1>
      </div>
      {failed && <p role="alert">{error instanceof Error ? error.message : "Sensors unavailable"}</p>}
      <ListLimitNote note={listLimitNote(cut, SENSORS_NOUN)} />
      <div className="od-view-sensors-grid">
        {views.map((view, index) => (
          <SensorCard key={keys[index]} sensor={view} details nowMs={nowMs} />
        ))}
      </div>
    </section>
  );
}

export function SensorsScreen() {
  const { data, error } = useDashboard();
  return <SensorsScreenView data={data} error={error} />;
}
