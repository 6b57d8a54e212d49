import { useMemo, useState, type ReactNode } from "react";
import { HISTORY_KINDS, isHistoryKind, type HistoryKind } from "../../client/history";
import { useHistory, useHistorySensors } from "../../shell/queries/hooks";
import { boundList, listLimitNote } from "../shared/displayLimits/displayLimits";
import { localDateTime } from "../../shell/localTime";
import { PanelHeading } from "../../shell/PanelHeading";
import { Tag } from "../../shell/Tag";
import { EmptyState, ErrorState, ListLimitNote, LoadingState } from "../../shell/stateViews";
import { historySeries } from "../shared/readings/sensorInterpretation";
import { WaterHistoryChart } from "../shared/sensorCards/WaterHistoryChart";
import {
  HISTORY_COLUMNS,
  HISTORY_PAGE_SIZE,
  historyRow,
  normalizeHistoryPage,
  historySensorIds,
  rangeSummaryRows,
  type SensorHistoryReading,
} from "./dataLogsLogic";
import { PageNavigator, TimeRangeSelect } from "./historyControls";
import { rangeEndingNow, type HistoryRange } from "./historyControlsLogic";
import "./operations.css";

/** Sensors the choice leaves out are counted as "Showing the first {n} of {total} sensors." */
export const HISTORY_SENSORS_NOUN = "sensors";

export function DataLogsScreen() {
  const [category, setCategory] = useState<HistoryKind>("sensors");
  const [days, setDays] = useState(1);
  const [range, setRange] = useState<HistoryRange>(() => rangeEndingNow(1));
  const [page, setPage] = useState(1);
  const [chosenSensor, setChosenSensor] = useState("");

  const sensorsQuery = useHistorySensors(category === "sensors");
  // A choice of hundreds of thousands is no choice: the first ones are offered.
  const offered = useMemo(() => boundList(historySensorIds(sensorsQuery.data)), [sensorsQuery.data]);
  const sensorIds = offered.shown;
  const sensorId = chosenSensor || sensorIds[0] || "";
  const history = useHistory(category, { ...range, page, pageSize: HISTORY_PAGE_SIZE, sensorId });
  const label = HISTORY_KINDS[category];
  const data = useMemo(() => normalizeHistoryPage(category, history.data), [category, history.data]);

  const navigator = data && (
    <PageNavigator meta={data} busy={history.isFetching} onPage={setPage} />
  );

  let body: ReactNode = null;
  if (category === "sensors" && sensorsQuery.isLoading) body = <LoadingState label="Loading sensors..." />;
  else if (category === "sensors" && sensorsQuery.error) {
    body = <ErrorState error={sensorsQuery.error} onRetry={() => void sensorsQuery.refetch()} />;
  } else if (category === "sensors" && !sensorId) {
    body = <EmptyState>No sensors reported. Other history categories are available.</EmptyState>;
  } else if (history.isLoading) body = <LoadingState label="Loading history..." />;
  else if (history.error) {
    body = <ErrorState error={history.error} onRetry={() => void history.refetch()} />;
  } else if (data) {
    body = (
      <>
        {data.items.length === 0 ? (
          <div className="operator-empty">
            <strong>NO REPORTED SAMPLES</strong>
            <span>No {category} history exists in this range on this page.</span>
          </div>
        ) : (
          <div className="history-table" tabIndex={0} role="region" aria-label={`${label} history records`}>
            <table>
              <caption>{label} history - timestamps include timezone</caption>
              <thead>
                <tr>
                  {HISTORY_COLUMNS[category].map((title) => (
                    <th key={title} scope="col">
                      {title}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {data.items.map((item, index) => (
                  <tr key={index}>
                    {historyRow(category, item).map((value, column) => (
                      <td key={column}>{value}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        {navigator}
      </>
    );
  }

  const sensorReadings = category === "sensors" && data ? (data.items as SensorHistoryReading[]) : [];

  return (
    <section className="operator-screen" aria-labelledby="data-logs-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="data-logs-title">Data &amp; logs</h1>
          <p>Bounded controller history with explicit source, range, and freshness state.</p>
        </div>
        <Tag className="operator-state">{label.toUpperCase()}</Tag>
      </header>
      <section className="operator-panel history-filter-panel" aria-labelledby="history-filters-title">
        <PanelHeading title="History filters" id="history-filters-title" note="BOUNDED QUERY" />
        <div className="history-filters">
          <label>
            Category
            <select
              value={category}
              onChange={(event) => {
                if (isHistoryKind(event.target.value)) setCategory(event.target.value);
                setPage(1);
              }}
            >
              {Object.entries(HISTORY_KINDS).map(([kind, kindLabel]) => (
                <option key={kind} value={kind}>
                  {kindLabel}
                </option>
              ))}
            </select>
          </label>
          {category === "sensors" && (
            <label>
              Sensor
              <select
                value={sensorId}
                onChange={(event) => {
                  setChosenSensor(event.target.value);
                  setPage(1);
                }}
              >
                {!sensorId && <option value="">No sensors reported</option>}
                {sensorIds.map((id, index) => (
                  <option key={`${id}:${index}`} value={id}>
                    {id}
                  </option>
                ))}
              </select>
            </label>
          )}
          <TimeRangeSelect
            days={days}
            onChange={(next) => {
              setDays(next);
              setRange(rangeEndingNow(next));
              setPage(1);
            }}
          />
        </div>
        {category === "sensors" && <ListLimitNote note={listLimitNote(offered, HISTORY_SENSORS_NOUN)} />}
      </section>
      {category === "sensors" && <WaterHistoryChart sensors={historySeries(sensorReadings)} preset={null} />}
      <div className="history-operator-grid">
        <section className="operator-panel history-records-panel" aria-labelledby="history-records-title">
          <PanelHeading
            title="History records"
            id="history-records-title"
            note={history.isFetching ? "REFRESHING" : "CONTROLLER REPORTED"}
          />
          {body}
        </section>
        <aside className="operator-panel" aria-labelledby="range-summary-title">
          <PanelHeading title="Range summary" id="range-summary-title" note="QUERY EVIDENCE" />
          <dl className="operator-status-list">
            {rangeSummaryRows({ category, days, page: data, failed: Boolean(history.error), loading: history.isLoading }).map(
              ([term, value]) => (
                <div key={term}>
                  <dt>{term}</dt>
                  <dd>{value}</dd>
                </div>
              ),
            )}
          </dl>
          <p className="operator-footnote">
            {localDateTime(range.rangeStart)} to {localDateTime(range.rangeEnd)}
          </p>
        </aside>
      </div>
    </section>
  );
}
