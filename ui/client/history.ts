// Stored history and CSV exports: the checks of requests before they are sent
// and of the pages and jobs the controller answers, and the safe file names
// of downloaded exports.
import { failInvalidResponse } from "./errors";
import type { ActuatorHistoryItem, Alert, FeedingEvent, HistoryPage, SensorHistoryItem } from "./records";
import { isValidAlert } from "./alerts";
import { parseDate } from "./serverClock";
import { hasNullable, isFiniteNumber, isNonEmptyText, isRecord, isStrictTimestamp, isStrictUuid } from "./strictChecks";

export const HISTORY_KINDS = Object.freeze({
  sensors: "Sensors",
  actuators: "Actuators",
  feeding: "Feeding",
  alerts: "Alerts",
} as const);
export type HistoryKind = keyof typeof HISTORY_KINDS;

export const EXPORT_KINDS = Object.freeze({
  SENSOR_HISTORY: "Sensors",
  ACTUATOR_HISTORY: "Actuators",
  FEEDING_HISTORY: "Feeding",
  ALERT_HISTORY: "Alerts",
} as const);
export type ExportKind = keyof typeof EXPORT_KINDS;

/** Items of a history page, by kind. */
export interface HistoryItems {
  sensors: SensorHistoryItem;
  actuators: ActuatorHistoryItem;
  feeding: FeedingEvent;
  alerts: Alert;
}

export interface HistoryQuery {
  rangeStart: string;
  rangeEnd: string;
  page: number;
  pageSize: number;
  sensorId?: string;
}

export interface ExportRequest {
  kind: ExportKind;
  rangeStart: string;
  rangeEnd: string;
}

export type ExportStatus = "PENDING" | "QUEUED" | "RUNNING" | "COMPLETED" | "FAILED";

export interface ExportJob {
  jobId: string;
  kind: ExportKind;
  format: "CSV";
  rangeStart: string;
  rangeEnd: string;
  status: ExportStatus;
  createdAt: string;
  completedAt: string | null;
  downloadExpiresAt: string | null;
  [member: string]: unknown;
}

/** A downloaded export. */
export interface ExportFile {
  blob: Blob;
  filename: string;
}

export const MAX_PAGE_SIZE = 200;
export const MAX_SENSOR_ID_LENGTH = 80;
export const DEFAULT_EXPORT_FILE_NAME = "kestrelvane-export.csv";

export function isHistoryKind(kind: unknown): kind is HistoryKind {
  return typeof kind === "string" && Object.hasOwn(HISTORY_KINDS, kind);
}

export function isExportKind(kind: unknown): kind is ExportKind {
  return typeof kind === "string" && Object.hasOwn(EXPORT_KINDS, kind);
}

function isValidSensorId(value: unknown): value is string {
  return isNonEmptyText(value) && value.length <= MAX_SENSOR_ID_LENGTH;
}

// ---------------------------------------------------------------------------
// Request rules

function rangeHolds(rangeStart: unknown, rangeEnd: unknown): boolean {
  return isStrictTimestamp(rangeStart) && isStrictTimestamp(rangeEnd) && parseDate(rangeStart) <= parseDate(rangeEnd);
}

function pageHolds(page: unknown, pageSize: unknown): boolean {
  return (
    Number.isSafeInteger(page) &&
    (page as number) >= 1 &&
    Number.isSafeInteger(pageSize) &&
    (pageSize as number) >= 1 &&
    (pageSize as number) <= MAX_PAGE_SIZE
  );
}

/** Refuses a page request that breaks the page rule. */
export function validatePageRequest(page: unknown, pageSize: unknown): void {
  if (!pageHolds(page, pageSize)) failInvalidResponse();
}

export function validateHistoryQuery(kind: unknown, query: unknown): asserts kind is HistoryKind {
  if (!isHistoryKind(kind) || !isRecord(query)) failInvalidResponse();
  if (!rangeHolds(query.rangeStart, query.rangeEnd) || !pageHolds(query.page, query.pageSize)) failInvalidResponse();
  if (kind === "sensors" && !isValidSensorId(query.sensorId)) failInvalidResponse();
}

/** The form-encoded query of a history request, in its fixed member order. */
export function historyQueryString(kind: HistoryKind, query: HistoryQuery): string {
  const params = new URLSearchParams();
  params.append("rangeStart", query.rangeStart);
  params.append("rangeEnd", query.rangeEnd);
  params.append("page", String(query.page));
  params.append("pageSize", String(query.pageSize));
  if (kind === "sensors") params.append("sensorId", query.sensorId as string);
  return params.toString();
}

export function pageQueryString(page: number, pageSize: number): string {
  const params = new URLSearchParams();
  params.append("page", String(page));
  params.append("pageSize", String(pageSize));
  return params.toString();
}

export function validateExportRequest(request: unknown): asserts request is ExportRequest {
  if (!isRecord(request) || !isExportKind(request.kind) || !rangeHolds(request.rangeStart, request.rangeEnd)) {
    failInvalidResponse();
  }
}

// ---------------------------------------------------------------------------
// Answer checks

const SENSOR_QUALITIES = new Set(["valid", "invalid", "stale", "offline"]);
const ACTUATOR_STATUSES = new Set([
  "REQUESTED",
  "ACKNOWLEDGED",
  "REJECTED",
  "SUCCEEDED",
  "FAILED",
  "UNREACHABLE",
  "TIMED_OUT",
  "OUTCOME_UNKNOWN",
  "CANCELLED",
]);
const FEEDING_STATUSES = new Set(["scheduled", "running", "verified", "possible_jam", "failed", "cancelled"]);
const EXPORT_STATUSES = new Set(["PENDING", "QUEUED", "RUNNING", "COMPLETED", "FAILED"]);

const isNonNegativeNumber = (value: unknown) => isFiniteNumber(value) && value >= 0;

function isSensorItem(item: unknown): item is SensorHistoryItem {
  return (
    isRecord(item) &&
    isValidSensorId(item.sensorId) &&
    isStrictTimestamp(item.timestamp) &&
    isFiniteNumber(item.rawValue) &&
    hasNullable(item, "calibratedValue", isFiniteNumber) &&
    hasNullable(item, "rollingAverage5", isFiniteNumber) &&
    SENSOR_QUALITIES.has(item.quality as string)
  );
}

function isActuatorItem(item: unknown): item is ActuatorHistoryItem {
  return (
    isRecord(item) &&
    isStrictUuid(item.attemptId) &&
    isStrictUuid(item.commandId) &&
    isStrictUuid(item.actuatorId) &&
    Number.isInteger(item.controllerId) &&
    (item.controllerId as number) >= 1 &&
    (item.controllerId as number) <= 5 &&
    ACTUATOR_STATUSES.has(item.status as string) &&
    isStrictTimestamp(item.requestedAt) &&
    hasNullable(item, "completedAt", isStrictTimestamp)
  );
}

function isFeedingItem(item: unknown): item is FeedingEvent {
  return (
    isRecord(item) &&
    isStrictUuid(item.eventId) &&
    isFiniteNumber(item.requestedGrams) &&
    item.requestedGrams > 0 &&
    hasNullable(item, "preWeightGrams", isNonNegativeNumber) &&
    hasNullable(item, "postWeightGrams", isNonNegativeNumber) &&
    hasNullable(item, "estimatedActualGrams", isNonNegativeNumber) &&
    hasNullable(item, "calibrationErrorGrams", isFiniteNumber) &&
    FEEDING_STATUSES.has(item.status as string) &&
    isStrictTimestamp(item.startedAt) &&
    hasNullable(item, "completedAt", isStrictTimestamp)
  );
}

/** The item test of each history kind. */
export const HISTORY_ITEM_TESTS: { [K in HistoryKind]: (item: unknown) => item is HistoryItems[K] } = {
  sensors: isSensorItem,
  actuators: isActuatorItem,
  feeding: isFeedingItem,
  alerts: isValidAlert,
};

export function isValidExportJob(job: unknown): job is ExportJob {
  if (!isRecord(job)) return false;
  const completed = job.status === "COMPLETED";
  return (
    isStrictUuid(job.jobId) &&
    isExportKind(job.kind) &&
    job.format === "CSV" &&
    rangeHolds(job.rangeStart, job.rangeEnd) &&
    EXPORT_STATUSES.has(job.status as string) &&
    isStrictTimestamp(job.createdAt) &&
    hasNullable(job, "completedAt", isStrictTimestamp) &&
    hasNullable(job, "downloadExpiresAt", isStrictTimestamp) &&
    (!completed || (job.completedAt !== null && job.downloadExpiresAt !== null))
  );
}

/** An export job answer must be the job that was asked for. */
export function matchesExportRequest(job: ExportJob, request: ExportRequest): boolean {
  return (
    job.kind === request.kind &&
    parseDate(job.rangeStart) === parseDate(request.rangeStart) &&
    parseDate(job.rangeEnd) === parseDate(request.rangeEnd)
  );
}

/** Checks one page of a paged answer against what was asked. */
export function validatePage<T>(
  answer: unknown,
  page: number,
  pageSize: number,
  itemTest: (item: unknown) => item is T,
): HistoryPage<T> {
  if (!isRecord(answer) || !isRecord(answer.meta) || !Array.isArray(answer.items)) failInvalidResponse();
  const { meta, items } = answer as { meta: Record<string, unknown>; items: unknown[] };
  if (meta.page !== page || meta.pageSize !== pageSize) failInvalidResponse();
  const totalItems = meta.totalItems;
  if (!Number.isSafeInteger(totalItems) || (totalItems as number) < 0) failInvalidResponse();
  const total = totalItems as number;
  if (meta.totalPages !== Math.ceil(total / pageSize)) failInvalidResponse();
  if (items.length !== Math.min(pageSize, Math.max(0, total - (page - 1) * pageSize))) failInvalidResponse();
  if (!items.every((item) => itemTest(item))) failInvalidResponse();
  return { items: items as T[], page, pageSize, totalItems: total, totalPages: meta.totalPages as number };
}

// ---------------------------------------------------------------------------
// File names

const RESERVED_DEVICE_NAME = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\.|$)/i;

/**
 * A file name that is safe to save under on Windows: only letters, digits,
 * ".", "_" and "-", no parent references, no reserved device name, and always
 * the ".csv" extension.
 */
export function sanitizeCsvFileName(name: string): string {
  let safe = String(name).replace(/[^A-Za-z0-9._-]/g, "_");
  safe = safe.replace(/\.{2,}/g, "_");
  safe = safe.replace(/^[._-]+/, "");
  const dot = safe.lastIndexOf(".");
  if (dot >= 0) safe = safe.slice(0, dot);
  safe = safe.slice(0, 100);
  safe = safe.replace(/[._-]+$/, "");
  if (safe === "" || RESERVED_DEVICE_NAME.test(safe)) safe = "kestrelvane-export";
  return `${safe}.csv`;
}

const EXTENDED_FILENAME = /filename\*=UTF-8''([^;]*)/i;
const PLAIN_FILENAME = /filename\s*=\s*(?:"([^"]*)"|([^;]*))/i;

/** The safe file name of a download, from its Content-Disposition header. */
export function csvFileNameFromDisposition(header: string | null | undefined): string {
  if (typeof header === "string") {
    const extended = EXTENDED_FILENAME.exec(header);
    if (extended) {
      try {
        return sanitizeCsvFileName(decodeURIComponent(extended[1].trim()));
      } catch {
        // A broken percent-encoding falls back to the plain parameter.
      }
    }
    const plain = PLAIN_FILENAME.exec(header);
    if (plain) return sanitizeCsvFileName(plain[1] ?? plain[2].trim());
  }
  return sanitizeCsvFileName(DEFAULT_EXPORT_FILE_NAME);
}
