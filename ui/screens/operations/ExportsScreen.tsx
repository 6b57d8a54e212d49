import { useEffect, useRef, useState } from "react";
import { EXPORT_KINDS, isExportKind, type ExportJob, type ExportKind } from "../../client/history";
import { useApp } from "../../shell/appContext";
import { requireService } from "../../shell/queries/scope";
import { useCreateExport, useExports } from "../../shell/queries/hooks";
import { ErrorState, LoadingState } from "../../shell/stateViews";
import { localDateTime } from "../../shell/localTime";
import { PanelHeading } from "../../shell/PanelHeading";
import { Tag } from "../../shell/Tag";
import { PageNavigator, TimeRangeSelect } from "./historyControls";
import { rangeEndingNow } from "./historyControlsLogic";
import {
  downloadExpiry,
  downloadFailure,
  exportFileTitle,
  saveDownloadedFile,
  shownExportStatus,
  type ExportStatusOverride,
  type SavedFileReport,
} from "./exportsLogic";
import "./operations.css";

export function ExportJobRow({ job }: { job: ExportJob }) {
  const { service, connection } = useApp();
  const connected = connection.phase === "CONNECTED";
  const [downloading, setDownloading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [override, setOverride] = useState<ExportStatusOverride | null>(null);
  const [handed, setHanded] = useState(false);
  const [saved, setSaved] = useState<SavedFileReport | null>(null);
  const [expired, setExpired] = useState(() => downloadExpiry(job.downloadExpiresAt).expired);
  const generation = useRef(0);

  // A new client or connection phase starts the row afresh; a download begun before it no longer counts.
  useEffect(() => {
    generation.current += 1;
    setDownloading(false);
    setError(null);
    setOverride(null);
    setHanded(false);
    setSaved(null);
  }, [service, connection.phase]);

  useEffect(() => {
    const expiry = downloadExpiry(job.downloadExpiresAt);
    setExpired(expiry.expired);
    if (expiry.timerMs === null) return undefined;
    const timer = setTimeout(() => setExpired(true), expiry.timerMs);
    return () => clearTimeout(timer);
  }, [job.downloadExpiresAt]);

  const shown = shownExportStatus(job.status, expired, override);

  async function download() {
    if (downloading || shown !== "COMPLETED" || !connected) return;
    const started = generation.current;
    setDownloading(true);
    setError(null);
    setHanded(false);
    setSaved(null);
    try {
      const file = await requireService(service).downloadExport(job.jobId);
      if (generation.current !== started) return;
      saveDownloadedFile(file, (report) => {
        if (generation.current === started) setSaved(report);
      });
      setHanded(true);
    } catch (failure) {
      if (generation.current !== started) return;
      const { override: refused, message } = downloadFailure(failure);
      if (refused) setOverride(refused);
      setError(message);
    } finally {
      if (generation.current === started) setDownloading(false);
    }
  }

  return (
    <article className="export-job operator-list-row">
      <div className="export-job-copy">
        <Tag>{EXPORT_KINDS[job.kind]}</Tag>
        <h3>{exportFileTitle(job.kind)}</h3>
        <p>
          {localDateTime(job.rangeStart)} to {localDateTime(job.rangeEnd)}
        </p>
        <small>
          Created {localDateTime(job.createdAt)} · {job.jobId}
        </small>
      </div>
      <div className="export-job-actions">
        <strong role="status">{shown}</strong>
        <button
          type="button"
          aria-label={`Download CSV ${job.jobId}`}
          disabled={downloading || shown !== "COMPLETED" || !connected}
          onClick={() => void download()}
        >
          {downloading ? "Downloading..." : "Download CSV"}
        </button>
      </div>
      {shown === "FAILED" && <p>Export generation failed. Create a new export to retry.</p>}
      {shown === "EXPIRED" && <p>The CSV download has expired. Create a new export.</p>}
      {error !== null && <ErrorState error={new Error(error)} />}
      {handed && <p role="status">Download handed to browser. Check your browser downloads for the saved file.</p>}
      {handed && saved?.status === "saved" && (
        <p className="export-job-saved" role="status">
          Saved to <code>{saved.path}</code>
        </p>
      )}
      {handed && saved?.status === "failed" && (
        <p className="export-job-saved" role="alert">
          The CSV file was not saved: {saved.error}
        </p>
      )}
    </article>
  );
}

export function ExportsScreen() {
  const { connection } = useApp();
  const connected = connection.phase === "CONNECTED";
  const [kind, setKind] = useState<ExportKind>("SENSOR_HISTORY");
  const [days, setDays] = useState(7);
  const [page, setPage] = useState(1);
  const jobs = useExports(page);
  const create = useCreateExport();
  // Set in the click itself: a second activation delivered before the next
  // render must find the creation already under way.
  const creatingRef = useRef(false);
  const [creating, setCreating] = useState(false);

  function createExport() {
    if (creatingRef.current || !connected) return;
    creatingRef.current = true;
    setCreating(true);
    create.mutate(
      { kind, ...rangeEndingNow(days) },
      {
        onSuccess: () => setPage(1),
        onSettled: () => {
          creatingRef.current = false;
          setCreating(false);
        },
      },
    );
  }

  let body = null;
  if (jobs.isLoading) body = <LoadingState label="Loading export jobs..." />;
  else if (jobs.error) {
    body = <ErrorState error={jobs.error} onRetry={() => void jobs.refetch()} />;
  } else if (jobs.data) {
    body = (
      <>
        {jobs.data.items.length === 0 ? (
          <div className="operator-empty">
            <strong>NO EXPORT JOBS</strong>
            <span>No export jobs on this page. Create a CSV export to populate this queue.</span>
          </div>
        ) : (
          <div className="operator-list">
            {jobs.data.items.map((job) => (
              <ExportJobRow key={job.jobId} job={job} />
            ))}
          </div>
        )}
        <PageNavigator meta={jobs.data} busy={jobs.isFetching} onPage={setPage} />
      </>
    );
  }

  return (
    <section className="operator-screen" aria-labelledby="exports-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="exports-title">Exports</h1>
          <p>Create bounded CSV jobs and review their reported delivery state.</p>
        </div>
        <Tag className="operator-state">CSV JOBS</Tag>
      </header>
      <div className="exports-operator-grid">
        <section className="operator-panel export-config-panel" aria-labelledby="export-configuration-title">
          <PanelHeading title="Export configuration" id="export-configuration-title" note="CSV" />
          <div className="history-filters">
            <label>
              Data type
              <select value={kind} onChange={(event) => isExportKind(event.target.value) && setKind(event.target.value)}>
                {Object.entries(EXPORT_KINDS).map(([key, label]) => (
                  <option key={key} value={key}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <TimeRangeSelect days={days} onChange={setDays} />
          </div>
          <p className="operator-footnote">CSV downloads are handed to the system browser.</p>
          <button type="button" className="primary" disabled={creating || !connected} onClick={createExport}>
            {creating ? "Creating..." : "Create CSV export"}
          </button>
          {create.error && <ErrorState error={create.error} />}
        </section>
        <aside className="operator-panel export-evidence-panel" aria-label="Export status summary">
          <PanelHeading title="Status" note="CURRENT PAGE" />
          <dl className="operator-status-list">
            <div>
              <dt>Connection</dt>
              <dd>{connection.phase}</dd>
            </div>
            <div>
              <dt>Jobs</dt>
              <dd>{jobs.data ? jobs.data.totalItems : "UNKNOWN"}</dd>
            </div>
            <div>
              <dt>Format</dt>
              <dd>CSV</dd>
            </div>
          </dl>
        </aside>
      </div>
      <section className="operator-panel export-jobs-panel" aria-labelledby="export-jobs-title">
        <PanelHeading title="Export jobs" id="export-jobs-title">
          <button type="button" disabled={jobs.isFetching} onClick={() => void jobs.refetch()}>
            Refresh jobs
          </button>
        </PanelHeading>
        {body}
      </section>
    </section>
  );
}
