import { localTimeOfDay } from "../../../shell/localTime";
import { formatMeasure } from "../readings/sensorCatalogue";
import { trendPlot } from "./sensorCardLogic";
import type { SensorView } from "../readings/sensorInterpretation";


/** The last two minutes of a dashboard card's sensor, plotted against time. */
export function SensorTrend({ sensor }: { sensor: SensorView }) {
  if (sensor.interpretation !== "CALIBRATED" && sensor.interpretation !== "OWNER_UNVERIFIED") return null;
  const history = sensor.history ?? [];
  if (history.length < 2) return <span className="od-dashboard-history-empty">History unavailable</span>;
  const plot = trendPlot(history);
  if (!plot) return null;
  const status = sensor.historyStatus ?? "RECENT";
  const historical = status === "HISTORICAL";
  const label =
    `${sensor.name}: ${historical ? "last reported history" : "recent history"}, ` +
    `${history.length} actual readings, ${plot.first.timestamp} to ${plot.newest.timestamp}`;
  return (
    <figure className="od-dashboard-trend" data-history-status={status} aria-label={label}>
      <div className="od-dashboard-trend-scale" aria-hidden="true">
        <span>{formatMeasure(plot.upper)}</span>
        <span>{formatMeasure(plot.middle)}</span>
        <span>{formatMeasure(plot.lower)}</span>
      </div>
      <div className="od-dashboard-trend-plot">
        <svg aria-hidden="true" viewBox="0 0 240 88" preserveAspectRatio="none">
          {[8, 44, 80].map((y) => (
            <line key={y} className="od-dashboard-trend-grid" x1={0} x2={240} y1={y} y2={y} />
          ))}
          <path className="od-dashboard-trend-line" d={plot.path} />
          <circle className="od-dashboard-trend-last" cx={plot.last.x} cy={plot.last.y} r={3} />
        </svg>
        <figcaption>
          <time dateTime={plot.first.timestamp}>{localTimeOfDay(plot.first.timestamp)}</time>
          <time dateTime={plot.newest.timestamp}>{localTimeOfDay(plot.newest.timestamp)}</time>
        </figcaption>
        {historical && <span className="od-history-state">LAST REPORTED HISTORY</span>}
      </div>
    </figure>
  );
}
