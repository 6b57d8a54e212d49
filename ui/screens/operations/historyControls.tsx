// The time range choice and the page navigator of Data & Logs and Exports.
import type { HistoryPage } from "../../client/records";
import { pageNavigatorDisabled, pageNavigatorStatus } from "./historyControlsLogic";

export function TimeRangeSelect({ days, onChange }: { days: number; onChange: (days: number) => void }) {
  return (
    <label>
      Time range
      <select value={days} onChange={(event) => onChange(Number(event.target.value))}>
        <option value={1}>Last 24 hours</option>
        <option value={7}>Last 7 days</option>
        <option value={30}>Last 30 days</option>
      </select>
    </label>
  );
}

export function PageNavigator({
  meta,
  busy,
  onPage,
}: {
  meta: Pick<HistoryPage<unknown>, "page" | "totalPages" | "totalItems">;
  busy: boolean;
  onPage: (page: number) => void;
}) {
  const disabled = pageNavigatorDisabled(meta, busy);
  return (
    <div className="camera-controls" role="group" aria-label="Page navigation">
      <button type="button" disabled={disabled.previous} onClick={() => onPage(meta.page - 1)}>
        Previous page
      </button>
      <span role="status">{pageNavigatorStatus(meta)}</span>
      <button type="button" disabled={disabled.next} onClick={() => onPage(meta.page + 1)}>
        Next page
      </button>
    </div>
  );
}
