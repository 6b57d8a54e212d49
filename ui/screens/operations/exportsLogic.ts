// The export jobs' pure parts: a row's shown status, what a refused download
// means, when a download window closes, and handing a file to the web view.
import { TransportError } from "../../client/errors";
import { sanitizeCsvFileName, type ExportFile } from "../../client/history";
import { onHostDownload, type HostDownloadReport } from "../../client/hostBridge";

/** Browser timers cannot wait longer than this; a later expiry is left to the next render. */
export const MAX_TIMER_MS = 2_147_483_647;
export const OBJECT_URL_RELEASE_MS = 1_000;

export type ExportStatusOverride = "NOT FOUND" | "EXPIRED";

export function shownExportStatus(status: string, expired: boolean, override: ExportStatusOverride | null): string {
  if (override) return override;
  return status === "COMPLETED" && expired ? "EXPIRED" : status;
}

/** The file name a job's CSV is listed under: sensor_history.csv for SENSOR_HISTORY. */
export function exportFileTitle(kind: string): string {
  return `${kind.toLowerCase()}.csv`;
}

export interface DownloadExpiry {
  expired: boolean;
  /** Milliseconds until the window closes, when a timer should mark it; else null. */
  timerMs: number | null;
}

export function downloadExpiry(downloadExpiresAt: string | null | undefined, nowMs: number = Date.now()): DownloadExpiry {
  if (!downloadExpiresAt) return { expired: false, timerMs: null };
  const left = Date.parse(downloadExpiresAt) - nowMs;
  // An unreadable instant cannot be judged; the controller's own answer then decides.
  if (Number.isNaN(left)) return { expired: false, timerMs: null };
  if (left <= 0) return { expired: true, timerMs: null };
  return { expired: false, timerMs: left <= MAX_TIMER_MS ? left : null };
}

export interface DownloadFailure {
  override: ExportStatusOverride | null;
  message: string;
}

export function downloadFailure(error: unknown): DownloadFailure {
  if (error instanceof TransportError && error.status === 404) {
    return { override: "NOT FOUND", message: "Export not found or no longer accessible. Create a new export." };
  }
  if (error instanceof TransportError && error.status === 410) {
    return { override: "EXPIRED", message: "Export expired. Create a new export." };
  }
  return { override: null, message: error instanceof Error ? error.message : String(error) };
}

/** Where a saved file went, or why it was not saved, as the native shell tells it. */
export type SavedFileReport = Pick<HostDownloadReport, "status" | "path" | "error">;

/**
 * Hands a downloaded CSV to the web view's download handling under a safe
 * name. `onReport` hears once what the native shell did with it; outside the
 * shell nothing is reported.
 */
export function saveDownloadedFile(file: ExportFile, onReport?: (report: SavedFileReport) => void): void {
  const url = URL.createObjectURL(file.blob);
  if (onReport) {
    const stop = onHostDownload((report) => {
      if (report.uri !== url) return;
      stop();
      onReport({ status: report.status, path: report.path, error: report.error });
    });
  }
  const link = document.createElement("a");
  link.href = url;
  link.download = sanitizeCsvFileName(file.filename);
  link.hidden = true;
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_RELEASE_MS);
  }
}
