import { describe, expect, it } from "vitest";
import type { HistoryPage } from "../../client/records";
import {
  HISTORY_COLUMNS,
  formatHistoryNumber,
  historyRangeLabel,
  historyRow,
  rangeSummaryRows,
  sensorHistoryRow,
  type SensorHistoryReading,
} from "./dataLogsLogic";

const T = "2030-01-01T12:00:00.000+01:00";

function reading(fields: Partial<SensorHistoryReading> = {}): SensorHistoryReading {
  return {
    sensorId: "ds18b20_1",
    timestamp: T,
    rawValue: 23.456789,
    calibratedValue: null,
    rollingAverage5: 23.4,
    quality: "valid",
    rawSemanticsId: "ds18b20_degC_v1",
    rawUnit: "degC",
    ...fields,
  };
}
// A pH probe without a calibration: raw only.
const rawOnly = (fields: Partial<SensorHistoryReading> = {}) =>
  reading({ sensorId: "ph_4502c", rawSemanticsId: null, rawUnit: "V", rawValue: 2.5123456, interpretationStatus: "RAW_ONLY", ...fields });

// A pH probe whose volts the owner maps to pH for display: 0.5 x 2.4 + 1 = 2.2.
const ownerDisplay = {
  value: 2.2,
  unit: "pH",
  selectionId: "sel-1",
  slope: 0.5,
  offset: 1,
  inputUnit: "V",
  rawSemanticsId: "esp32_adc_pin_volts_v1",
  reason: null,
  automationEligible: false,
};
const owner = (fields: Partial<SensorHistoryReading> = {}) =>
  reading({
    sensorId: "ph_4502c",
    rawSemanticsId: "esp32_adc_pin_volts_v1",
    rawUnit: "V",
    rawValue: 2.4,
    interpretationStatus: "RAW_ONLY",
    rollingAverage5: null,
    manualDisplay: ownerDisplay,
    ...fields,
  });

function page<T>(items: T[], totalItems = items.length): HistoryPage<T> {
  return { items, page: 1, pageSize: 50, totalItems, totalPages: Math.ceil(totalItems / 50) };
}

describe("formatHistoryNumber", () => {
  it.each([
    [3, "3"],
    [-12, "-12"],
    [23.456789, "23.4568"],
    [7.1, "7.1"],
    [0.00001, "0"],
    [-0.00001, "0"],
    [12.5, "12.5"],
  ])("%d", (value, text) => {
    expect(formatHistoryNumber(value)).toBe(text);
  });
});

describe("historyRow", () => {
  // The selected category decides the row, whatever members an item carries.
  it.each([
    [
      "actuators",
      "actuator attempt",
      { attemptId: "a", commandId: "c", actuatorId: "pump_1", controllerId: "esp32_1", status: "ACKNOWLEDGED", requestedAt: T, completedAt: null },
      ["2030-01-01T12:00:00.000+01:00", "pump_1", "esp32_1", "ACKNOWLEDGED", "Unavailable"],
    ],
    [
      "feeding",
      "feeding event with open ends",
      { eventId: "e", startedAt: T, requestedGrams: 12.5, estimatedActualGrams: null, status: "RUNNING", completedAt: null },
      [T, "12.5", "Unavailable", "RUNNING", "Unavailable"],
    ],
    [
      "alerts",
      "alert not yet resolved",
      { alertId: "x", raisedAt: T, severity: "WARNING", message: "<b>pH high</b>", state: "new", resolvedAt: null },
      [T, "WARNING", "<b>pH high</b>", "new", "Unavailable"],
    ],
    [
      "alerts",
      "sensor alert naming its sensor",
      { alertId: "x", sensorId: "ph_4502c", raisedAt: T, severity: "CRITICAL", message: "pH low", state: "new", resolvedAt: null },
      [T, "CRITICAL", "pH low", "new", "Unavailable"],
    ],
    [
      "feeding",
      "feeding event that also names an attempt",
      { eventId: "e", attemptId: "a", startedAt: T, requestedGrams: 3, estimatedActualGrams: 2.9, status: "verified", completedAt: T },
      [T, "3", "2.9", "verified", T],
    ],
  ] as const)("%s: %s", (category, _label, item, cells) => {
    const row = historyRow(category, item);
    expect(row).toEqual(cells);
    expect(row).toHaveLength(HISTORY_COLUMNS[category].length);
  });

  it("reads every item of the sensors category as a sensor reading", () => {
    expect(historyRow("sensors", reading())).toEqual(sensorHistoryRow(reading()));
    expect(historyRow("sensors", reading())).toHaveLength(HISTORY_COLUMNS.sensors.length);
  });
});

describe("sensorHistoryRow", () => {
  it.each([
    ["native temperature without a calibrated value", reading(), ["23.4568 °C", "Defined measurement", "23.4"]],
    [
      "calibrated temperature",
      reading({ calibratedValue: 23.123456, calibratedUnit: "degC", interpretationStatus: "CALIBRATED" }),
      ["23.4568 °C", "23.1235 °C", "23.4"],
    ],
    ["raw unit as sent", rawOnly(), ["2.5123 V", "Not calibrated (raw only)", "23.4"]],
    ["no raw unit: the raw number unrounded", rawOnly({ rawUnit: null }), ["2.5123456", "Not calibrated (raw only)", "23.4"]],
    ["raw-only reading without an average", rawOnly({ rollingAverage5: null }), ["2.5123 V", "Not calibrated (raw only)", "Not computed (raw only)"]],
    [
      "no average, no manual display, another status",
      reading({ rollingAverage5: null, interpretationStatus: "NATIVE_ENGINEERING" }),
      ["23.4568 °C", "Defined measurement", "Unavailable"],
    ],
    ["offline reading", reading({ quality: "offline", rollingAverage5: null }), ["23.4568 °C", "Unavailable", "Unavailable"]],
    // The owner's correction is unverified whatever else the reading carries,
    // so its label stays beside the value, also when a calibrated value came along.
    ["owner correction", owner(), ["2.4 V", "2.2 pH (Owner-Calibrated · Unverified)", "Not computed (raw only)"]],
    [
      "owner correction beside an unverified calibrated value",
      owner({ calibratedValue: 7.3, calibratedUnit: "pH" }),
      ["2.4 V", "2.2 pH (Owner-Calibrated · Unverified)", "Not computed (raw only)"],
    ],
    [
      "owner correction without a unit beside a calibrated value",
      owner({ calibratedValue: 7.3, manualDisplay: { ...ownerDisplay, unit: null } }),
      ["2.4 V", "2.2 (Owner-Calibrated · Unverified)", "Not computed (raw only)"],
    ],
    ["owner correction that does not reproduce", owner({ manualDisplay: { ...ownerDisplay, value: 2.3 } }), ["2.4 V", "Unavailable", "Not computed (raw only)"]],
  ])("%s", (_label, item, [raw, calibrated, average]) => {
    const cells = sensorHistoryRow(item);
    expect(cells).toEqual([T, item.sensorId, raw, calibrated, average, item.quality]);
  });
});

describe("rangeSummaryRows", () => {
  it.each([
    [1, "24 HOURS"],
    [7, "7 DAYS"],
    [30, "30 DAYS"],
  ])("range label for %i days", (days, label) => {
    expect(historyRangeLabel(days)).toBe(label);
  });

  it.each<[string, Parameters<typeof rangeSummaryRows>[0], [string, string][]]>([
    [
      "no page yet",
      { category: "alerts", days: 7, page: undefined, failed: false, loading: true },
      [["Category", "Alerts"], ["Range", "7 DAYS"], ["Sample count", "UNKNOWN"], ["Status", "LOADING"]],
    ],
    [
      "failed query",
      { category: "feeding", days: 1, page: undefined, failed: true, loading: false },
      [["Category", "Feeding"], ["Range", "24 HOURS"], ["Sample count", "UNKNOWN"], ["Status", "UNAVAILABLE"]],
    ],
    [
      "empty sensors page has no sensor rows",
      { category: "sensors", days: 1, page: page([]), failed: false, loading: false },
      [["Category", "Sensors"], ["Range", "24 HOURS"], ["Sample count", "0"], ["Status", "CURRENT QUERY"]],
    ],
    [
      "sensor page with qualifying readings",
      {
        category: "sensors",
        days: 30,
        page: page([reading({ rawValue: 24.8 }), reading({ rawValue: 22.1, quality: "offline" }), reading({ rawValue: 22.123456 })], 120),
        failed: false,
        loading: false,
      },
      [
        ["Category", "Sensors"],
        ["Range", "30 DAYS"],
        ["Sample count", "120"],
        ["Calibration provenance", "Defined measurement"],
        ["Calibrated on page", "2 / 3"],
        ["Calibrated range", "22.1235\u201324.8 °C"],
        ["Status", "CURRENT QUERY"],
      ],
    ],
    [
      "sensor page of which none qualifies",
      { category: "sensors", days: 1, page: page([rawOnly(), rawOnly()]), failed: false, loading: false },
      [
        ["Category", "Sensors"],
        ["Range", "24 HOURS"],
        ["Sample count", "2"],
        ["Calibration provenance", "Not calibrated (raw only)"],
        ["Calibrated on page", "0 / 2"],
        ["Status", "CURRENT QUERY"],
      ],
    ],
  ])("%s", (_label, input, rows) => {
    expect(rangeSummaryRows(input)).toEqual(rows);
  });
});
