import { OperatorIcon } from "../../../shell/navigation/icons";
import "./sensorCards.css";
import { SensorTrend } from "./SensorTrend";
import { SENSOR_ARTWORK, formatAge, formatMeasure, sensorIconName, stateClassName } from "../readings/sensorCatalogue";
import { badgeText, finalReadingRow, rawSignalText, targetText, type CardMode } from "./sensorCardLogic";
import type { SensorView } from "../readings/sensorInterpretation";

export interface SensorCardProps {
  sensor: SensorView;
  dashboard?: boolean;
  details?: boolean;
  nowMs?: number;
}

/** One sensor: its value with provenance, state and target, in dashboard or details mode. */
export function SensorCard({ sensor, dashboard = false, details = false, nowMs }: SensorCardProps) {
  const mode: CardMode = dashboard ? "dashboard" : "details";
  const artwork = dashboard && Object.hasOwn(SENSOR_ARTWORK, sensor.id) ? SENSOR_ARTWORK[sensor.id] : undefined;
  const classes = ["od-sensor-card", dashboard && "od-dashboard-sensor", details && "od-sensor-details", stateClassName(sensor.state)];
  const measure = (
    <div className="od-measure">
      <strong>{formatMeasure(sensor.value)}</strong>
      <span>{sensor.unit ?? ""}</span>
    </div>
  );
  const [finalTerm, finalValue] = finalReadingRow(sensor);

  return (
    <article className={classes.filter(Boolean).join(" ")} data-sensor-id={sensor.id} aria-label={`Sensor ${sensor.name}`}>
      {artwork && (
        <img className="od-sensor-artwork" src={artwork} alt="" aria-hidden="true" width={512} height={512} decoding="async" />
      )}
      <div className="od-sensor-head">
        <OperatorIcon name={sensorIconName(sensor)} size={25} />
        <div>
          <h2>{sensor.name}</h2>
          {dashboard && sensor.operationalState && (
            <span className={`od-sensor-state ${sensor.operationalState.toLowerCase()}`}>{sensor.operationalState}</span>
          )}
          {details && (
            <span>
              {sensor.interpretationLabel}
              <span className="od-reading-age">
                {" · "}
                <time dateTime={sensor.timestamp ?? undefined} title={sensor.timestamp ?? "Timestamp unavailable"}>
                  {formatAge(sensor.timestamp, nowMs ?? Date.now())}
                </time>
              </span>
            </span>
          )}
        </div>
      </div>
      {dashboard ? (
        <div className="od-dashboard-card-body">
          {measure}
          <SensorTrend sensor={sensor} />
        </div>
      ) : (
        measure
      )}
      {details && (
        <dl className="od-sensor-readings">
          <div>
            <dt>Raw signal</dt>
            <dd>{rawSignalText(sensor)}</dd>
          </div>
          <div>
            <dt>{finalTerm}</dt>
            <dd>{finalValue}</dd>
          </div>
        </dl>
      )}
      <div className="od-sensor-foot">
        <small>{targetText(sensor, mode)}</small>
        <b>{badgeText(sensor.state, mode)}</b>
      </div>
    </article>
  );
}
