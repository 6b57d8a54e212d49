import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient } from "./controllerClient";
import { INVALID_RESPONSE_MESSAGE } from "./errors";
import { csvFileNameFromDisposition, sanitizeCsvFileName, type HistoryKind, type HistoryQuery } from "./history";
import { installFakeFetch, json, type FakeFetch } from "./testSupport/fakeFetch";
import { alert, uuid } from "./testSupport/samples";

const BASE = "https://10.42.0.1:8443";
const START = "2026-12-01T00:00:00Z";
const END = "2026-12-02T00:00:00Z";

let api: FakeFetch;
let client: ControllerClient;
beforeEach(() => {
  api = installFakeFetch();
  client = new ControllerClient(BASE);
  client.setAccessToken("session-token");
});
afterEach(() => vi.unstubAllGlobals());

const invalid = { message: INVALID_RESPONSE_MESSAGE };

function sensorItem(overrides: Record<string, unknown> = {}) {
  return {
    sensorId: "tank_temp",
    timestamp: "2026-12-01T01:00:00Z",
    rawValue: 24.5,
    calibratedValue: 24.6,
    rollingAverage5: null,
    quality: "valid",
    ...overrides,
  };
}
function actuatorItem(overrides: Record<string, unknown> = {}) {
  return {
    attemptId: uuid(1),
    commandId: uuid(2),
    actuatorId: uuid(3),
    controllerId: 2,
    status: "SUCCEEDED",
    requestedAt: "2026-12-01T01:00:00Z",
    completedAt: null,
    ...overrides,
  };
}
function feedingItem(overrides: Record<string, unknown> = {}) {
  return {
    eventId: uuid(4),
    requestedGrams: 5,
    preWeightGrams: 100,
    postWeightGrams: 95,
    estimatedActualGrams: 5,
    calibrationErrorGrams: -0.2,
    status: "verified",
    startedAt: "2026-12-01T01:00:00Z",
    completedAt: "2026-12-01T01:00:08Z",
    ...overrides,
  };
}
function job(overrides: Record<string, unknown> = {}) {
  return {
    jobId: uuid(9),
    kind: "SENSOR_HISTORY",
    format: "CSV",
    rangeStart: START,
    rangeEnd: END,
    status: "PENDING",
    createdAt: "2026-12-02T00:00:01Z",
    completedAt: null,
    downloadExpiresAt: null,
    ...overrides,
  };
}
function pageOf(items: unknown[], page: number, pageSize: number, totalItems: number, totalPages = Math.ceil(totalItems / pageSize)) {
  return { meta: { page, pageSize, totalItems, totalPages }, items };
}
const query = (overrides: Partial<HistoryQuery> = {}): HistoryQuery => ({
  rangeStart: START,
  rangeEnd: END,
  page: 1,
  pageSize: 50,
  sensorId: "tank_temp",
  ...overrides,
});

describe("history requests", () => {
  it.each<[string, HistoryKind | string, Partial<HistoryQuery>]>([
    ["page 0", "sensors", { page: 0 }],
    ["page 1.5", "actuators", { page: 1.5 }],
    ["page beyond 2^53-1", "actuators", { page: 2 ** 53 }],
    ["page size 201", "feeding", { pageSize: 201 }],
    ["page size 0", "feeding", { pageSize: 0 }],
    ["an end before the start", "alerts", { rangeStart: END, rangeEnd: START }],
    ["a timestamp without offset", "alerts", { rangeEnd: "2026-12-02T00:00:00" }],
    ["a sensor id of 81 characters", "sensors", { sensorId: "s".repeat(81) }],
    ["an empty sensor id", "sensors", { sensorId: "" }],
    ["an unknown kind", "cameras", {}],
    ["an inherited kind", "toString", {}],
  ])("refuses %s without a request", async (_label, kind, overrides) => {
    await expect(client.getHistory(kind as HistoryKind, query(overrides))).rejects.toMatchObject(invalid);
    expect(api.requests).toHaveLength(0);
  });

  it("sends the sensor id last for sensors only, form-encoded", async () => {
    api.on("GET", "/api/v1/history/sensors", pageOf([], 1, 50, 0));
    api.on("GET", "/api/v1/history/actuators", pageOf([], 1, 50, 0));
    await client.getHistory("sensors", query({ rangeStart: "2026-12-01T00:00:00+08:00", sensorId: "tank temp&x" }));
    await client.getHistory("actuators", query());
    expect(api.requests[0].path).toBe(
      "/api/v1/history/sensors?rangeStart=2026-12-01T00%3A00%3A00%2B08%3A00&rangeEnd=2026-12-02T00%3A00%3A00Z&page=1&pageSize=50&sensorId=tank+temp%26x",
    );
    expect(api.requests[1].path).toBe("/api/v1/history/actuators?rangeStart=2026-12-01T00%3A00%3A00Z&rangeEnd=2026-12-02T00%3A00%3A00Z&page=1&pageSize=50");
  });

  it("asks for page 1 of 200 for one sensor's history", async () => {
    api.on("GET", "/api/v1/history/sensors", pageOf([sensorItem()], 1, 200, 1));
    const page = await client.getSensorHistory("tank_temp", START, END);
    expect(page).toEqual({ items: [sensorItem()], page: 1, pageSize: 200, totalItems: 1, totalPages: 1 });
    expect(api.requests[0].path).toContain("page=1&pageSize=200&sensorId=tank_temp");
  });
});

describe("page checks", () => {
  const items = (n: number) => Array.from({ length: n }, () => actuatorItem());
  it.each<[string, number, number, unknown, boolean]>([
    ["an empty history", 1, 50, pageOf([], 1, 50, 0, 0), true],
    ["an empty history claiming a page", 1, 50, pageOf([], 1, 50, 0, 1), false],
    ["the last page's remainder", 3, 50, pageOf(items(20), 3, 50, 120), true],
    ["a short last page", 3, 50, pageOf(items(19), 3, 50, 120), false],
    ["a page beyond the last", 4, 50, pageOf([], 4, 50, 120), true],
    ["items beyond the last page", 4, 50, pageOf(items(1), 4, 50, 120), false],
    ["a full page before the last", 2, 50, pageOf(items(50), 2, 50, 120), true],
    ["another page number", 2, 50, pageOf(items(50), 1, 50, 120), false],
    ["another page size", 1, 50, pageOf(items(50), 1, 20, 120), false],
    ["totalItems as text", 1, 50, { meta: { page: 1, pageSize: 50, totalItems: "0", totalPages: 0 }, items: [] }, false],
    ["negative totalItems", 1, 50, pageOf([], 1, 50, -1, 0), false],
    ["a wrong totalPages", 1, 50, pageOf(items(50), 1, 50, 120, 2), false],
    ["no meta", 1, 50, { items: [] }, false],
    ["items that are no list", 1, 50, { meta: { page: 1, pageSize: 50, totalItems: 0, totalPages: 0 }, items: {} }, false],
  ])("%s", async (_label, page, pageSize, answer, ok) => {
    api.on("GET", "/api/v1/history/actuators", answer);
    const result = client.getHistory("actuators", query({ page, pageSize }));
    if (ok) await expect(result).resolves.toMatchObject({ page, pageSize });
    else await expect(result).rejects.toMatchObject(invalid);
  });
});

describe("history items", () => {
  it.each<[string, HistoryKind, unknown, boolean]>([
    ["a sensor item with extra members", "sensors", sensorItem({ controllerSequence: "12", extra: true }), true],
    ["a sensor item without calibratedValue", "sensors", (() => {
      const item: Record<string, unknown> = sensorItem();
      delete item.calibratedValue;
      return item;
    })(), false],
    ["another sensor's reading", "sensors", sensorItem({ sensorId: "ph" }), false],
    ["a sensor item with an infinite value", "sensors", sensorItem({ rawValue: "24.5" }), false],
    ["an unknown quality", "sensors", sensorItem({ quality: "good" }), false],
    ["an actuator item", "actuators", actuatorItem({ completedAt: "2026-12-01T01:00:02+00:00" }), true],
    ["controllerId 6", "actuators", actuatorItem({ controllerId: 6 }), false],
    ["controllerId 2.5", "actuators", actuatorItem({ controllerId: 2.5 }), false],
    ["an unknown actuator status", "actuators", actuatorItem({ status: "DONE" }), false],
    ["a feeding event", "feeding", feedingItem(), true],
    ["a feeding event of 0 grams", "feeding", feedingItem({ requestedGrams: 0 }), false],
    ["a negative weight", "feeding", feedingItem({ postWeightGrams: -1 }), false],
    ["a feeding event without completedAt", "feeding", (() => {
      const item: Record<string, unknown> = feedingItem();
      delete item.completedAt;
      return item;
    })(), false],
    ["an alert", "alerts", alert(), true],
    ["an alert without acknowledgedAt", "alerts", (() => {
      const item = alert();
      delete item.acknowledgedAt;
      return item;
    })(), false],
  ])("%s", async (_label, kind, item, ok) => {
    api.on("GET", `/api/v1/history/${kind}`, pageOf([item], 1, 50, 1));
    const result = client.getHistory(kind, query());
    if (ok) await expect(result).resolves.toMatchObject({ items: [item] });
    else await expect(result).rejects.toMatchObject(invalid);
  });
});

describe("exports", () => {
  it("creates an export with the request as body and accepts the same instants in another notation", async () => {
    api.on("POST", "/api/v1/exports", () =>
      json(job({ rangeStart: "2026-12-01T08:00:00+08:00", rangeEnd: "2026-12-01T16:00:00-08:00" }), 201),
    );
    const created = await client.createExport({ kind: "SENSOR_HISTORY", rangeStart: START, rangeEnd: END });
    expect(created.jobId).toBe(uuid(9));
    expect(api.requests[0].body).toBe(JSON.stringify({ kind: "SENSOR_HISTORY", rangeStart: START, rangeEnd: END }));
    expect(api.requests[0].headers["idempotency-key"]).toMatch(/^desktop-/);
  });

  it.each<[string, unknown]>([
    ["a job of another kind", job({ kind: "ALERT_HISTORY" })],
    ["another range", job({ rangeEnd: "2026-12-03T00:00:00Z" })],
    ["a COMPLETED job without downloadExpiresAt", job({ status: "COMPLETED", completedAt: "2026-12-02T00:00:05Z" })],
    ["a format other than CSV", job({ format: "XLSX" })],
    ["an unknown status", job({ status: "DONE" })],
  ])("refuses %s", async (_label, answer) => {
    api.on("POST", "/api/v1/exports", answer);
    await expect(client.createExport({ kind: "SENSOR_HISTORY", rangeStart: START, rangeEnd: END })).rejects.toMatchObject(invalid);
  });

  it("refuses an export request of an unknown kind or a reversed range without a request", async () => {
    await expect(client.createExport({ kind: "CAMERA" as never, rangeStart: START, rangeEnd: END })).rejects.toMatchObject(invalid);
    await expect(client.createExport({ kind: "ALERT_HISTORY", rangeStart: END, rangeEnd: START })).rejects.toMatchObject(invalid);
    expect(api.requests).toHaveLength(0);
  });

  it("lists export jobs page by page", async () => {
    const done = job({ status: "COMPLETED", completedAt: "2026-12-02T00:00:05Z", downloadExpiresAt: "2026-12-03T00:00:05Z" });
    api.on("GET", "/api/v1/exports", pageOf([done], 2, 1, 2));
    await expect(client.listExports(2, 1)).resolves.toMatchObject({ items: [done], totalItems: 2, totalPages: 2 });
    expect(api.requests[0].path).toBe("/api/v1/exports?page=2&pageSize=1");
    await expect(client.listExports(1, 201)).rejects.toMatchObject(invalid);
    expect(api.requests).toHaveLength(1);
  });

  it("refuses to download an id that is no strict UUID, without a request", async () => {
    await expect(client.downloadExport("../../admin")).rejects.toMatchObject(invalid);
    expect(api.requests).toHaveLength(0);
  });
});

describe("file names", () => {
  it.each([
    ["Sensor history 2024.csv", "Sensor_history_2024.csv"],
    ["../../etc/passwd", "etc_passwd.csv"],
    ["report", "report.csv"],
    ["data.tar.gz", "data.tar.csv"],
    ["CON.csv", "kestrelvane-export.csv"],
    ["Lpt9.txt", "kestrelvane-export.csv"],
    ["con.x.csv", "kestrelvane-export.csv"],
    ["com0", "kestrelvane-export.csv"],
    ["...", "kestrelvane-export.csv"],
    ["", "kestrelvane-export.csv"],
    ["console.csv", "console.csv"],
    ["sensors_2024-01-01..csv", "sensors_2024-01-01_csv.csv"],
    ["C:\\Users\\x\\évian 🐟.csv", "C__Users_x__vian.csv"],
    ["-_.hidden", "hidden.csv"],
    [`${"a".repeat(150)}.csv`, `${"a".repeat(100)}.csv`],
  ])("%s gives %s", (name, expected) => {
    expect(sanitizeCsvFileName(name)).toBe(expected);
  });

  it.each<[string | null | undefined, string]>([
    ["attachment; filename*=UTF-8''Tank%20history.csv; filename=\"plain.csv\"", "Tank_history.csv"],
    ["attachment; filename*=utf-8''%E0%A4%A; filename=\"plain.csv\"", "plain.csv"],
    ["attachment; filename=\"quoted name.csv\"", "quoted_name.csv"],
    ["attachment; filename = bare.csv ; size=3", "bare.csv"],
    ["attachment; filename=\"\"", "kestrelvane-export.csv"],
    ["attachment", "kestrelvane-export.csv"],
    [null, "kestrelvane-export.csv"],
    [undefined, "kestrelvane-export.csv"],
  ])("Content-Disposition %s gives %s", (header, expected) => {
    expect(csvFileNameFromDisposition(header)).toBe(expected);
  });
});
