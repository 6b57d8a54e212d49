import { OperatorIcon } from "../../../shell/navigation/icons";
import { PanelTitle } from "../../../shell/PanelTitle";
import "./sensorCards.css";
import { formatMeasure } from "../readings/sensorCatalogue";
import { chartPath, chartSeries } from "./sensorCardLogic";
import type { SensorView } from "../readings/sensorInterpretation";

/** Up to four verified or owner-corrected history series side by side. */
export function WaterHistoryChart({ sensors, preset }: { sensors: readonly SensorView[]; preset: { name: string } | null }) {
  const series = chartSeries(sensors);
  return (
    <section className="od-panel od-trends" id="data-logs" aria-labelledby="history-title">
      <PanelTitle
        id="history-title"
        title={
          <>
            WATER HISTORY <span>(SUPPORTED RANGE)</span>
          </>
        }
        note={`ACTIVE PRESET · ${preset ? preset.name : "Unavailable"}`}
      />
      {series.length > 0 ? (
        <div className="od-trend-series">
          {series.map((sensor) => (
            <figure key={sensor.id}>
              <figcaption>
                <span>
                  {sensor.name}
                  {sensor.interpretation === "OWNER_UNVERIFIED" ? " · Owner-Calibrated (Unverified)" : ""}
                </span>
                <strong>{`${formatMeasure(sensor.value)} ${sensor.unit ?? ""}`}</strong>
              </figcaption>
              <svg viewBox="0 0 100 56" preserveAspectRatio="none">
                <line className="od-trend-guide" x1={0} x2={100} y1={56 / 3} y2={56 / 3} />
                <line className="od-trend-guide" x1={0} x2={100} y1={(56 * 2) / 3} y2={(56 * 2) / 3} />
                <path className="od-trend-line" d={chartPath(sensor.history ?? [])} />
              </svg>
            </figure>
          ))}
        </div>
      ) : (
        <div className="od-chart-empty">
          <OperatorIcon name="logs" size={28} />
          <div>
            <strong>No legitimate history series available</strong>
            <span>RAW_ONLY channels without saved calibration are excluded from engineering charts.</span>
          </div>
        </div>
      )}
    </section>
  );
}
