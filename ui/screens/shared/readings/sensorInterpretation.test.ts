import { describe, expect, it } from "vitest";
import {
  dashboardSensors,
  historySeries,
  historyWindow,
  interpretHistoryReading,
  interpretReading,
  isDefinedMeasurement,
  omitConductivityAndTurbidity,
  orderSensors,
  ownerDisplayValue,
  placeholderSensor,
  sensorAlertIndex,
  type AlertLike,
  type SensorReadingLike,
  type SensorView,
} from "./sensorInterpretation";

const NOW = Date.parse("2026-12-01T12:00:00.000Z");
const at = (msBeforeNow: number) => new Date(NOW - msBeforeNow).toISOString();
const BOOT = "3f2c8a1e-9b7d-4c5e-8f6a-1b2c3d4e5f60";
const REVISION = `sha256:${"ab".repeat(32)}`;

function reading(overrides: Partial<SensorReadingLike> = {}): SensorReadingLike {
  return {
    sensorId: "ph_4502c",
    timestamp: at(3_000),
    rawValue: 2.52,
    calibratedValue: 7.1,
    quality: "valid",
    rawSemanticsId: "esp32_adc_pin_volts_v1",
    rawUnit: "V",
    calibratedUnit: "pH",
    interpretationStatus: "CALIBRATED",
    ...overrides,
  };
}

function temperature(overrides: Partial<SensorReadingLike> = {}): SensorReadingLike {
  return reading({
    sensorId: "ds18b20_1",
    rawValue: 26.4,
    calibratedValue: 26.4,
    rawSemanticsId: "ds18b20_degC_v1",
    rawUnit: "degC",
    calibratedUnit: "degC",
    interpretationStatus: "NATIVE_ENGINEERING",
    controllerBootId: BOOT,
    appliedConfigurationRevision: REVISION,
    controllerSequence: "18446744073709551615",
    ...overrides,
  });
}

function owner(display: Partial<NonNullable<SensorReadingLike["manualDisplay"]>> = {}, overrides: Partial<SensorReadingLike> = {}) {
  return reading({
    sensorId: "dissolved_oxygen",
    rawValue: 2.4,
    calibratedValue: null,
    calibratedUnit: null,
    interpretationStatus: "RAW_ONLY",
    manualDisplay: {
      value: 2.2,
      unit: "mg/L",
      selectionId: "sel-1",
      slope: 0.5,
      offset: 1,
      inputUnit: "V",
      rawSemanticsId: "esp32_adc_pin_volts_v1",
      reason: null,
      automationEligible: false,
      ...display,
    },
    ...overrides,
  });
}

const target = { sensorId: "ph_4502c", targetMin: 6.8, targetMax: 7.4 };

describe("interpretReading: provenance, targets and state", () => {
  it("judges a fresh calibrated reading against its target", () => {
    expect(interpretReading(reading(), target, [], [], NOW)).toEqual({
      id: "ph_4502c",
      name: "pH",
      value: 7.1,
      unit: "pH",
      state: "NORMAL",
      operationalState: "ACTIVE",
      interpretation: "CALIBRATED",
      interpretationLabel: "Historical calibration",
      timestamp: at(3_000),
      rawValue: 2.52,
      rawUnit: "V",
      targetMin: 6.8,
      targetMax: 7.4,
    });
  });

  it.each<[string, Partial<SensorReadingLike>, object | null, string, { targetMin?: number; targetMax?: number }]>([
    ["on the upper bound", { calibratedValue: 7.4 }, target, "NORMAL", { targetMin: 6.8, targetMax: 7.4 }],
    ["above it", { calibratedValue: 7.41 }, target, "WARNING", { targetMin: 6.8, targetMax: 7.4 }],
    ["below the lower bound", { calibratedValue: 6.79 }, target, "WARNING", { targetMin: 6.8, targetMax: 7.4 }],
    ["above a switched-off maximum", { calibratedValue: 7.41 }, { ...target, maximumEnabled: false }, "NORMAL", { targetMin: 6.8 }],
    ["with the target switched off", { calibratedValue: 7.41 }, { ...target, enabled: false }, "UNKNOWN", {}],
    ["without a target", {}, null, "UNKNOWN", {}],
    ["with a bound that is no number", { calibratedValue: 9 }, { ...target, targetMax: "7.4" }, "NORMAL", { targetMin: 6.8 }],
  ])("a calibrated value %s", (_label, overrides, given, state, bounds) => {
    const view = interpretReading(reading(overrides), given as never, [], [], NOW);
    expect(view.state).toBe(state);
    expect({ targetMin: view.targetMin, targetMax: view.targetMax }).toEqual({ targetMin: undefined, targetMax: undefined, ...bounds });
  });

  it("turns a reading STALE only once it is more than 10,000 ms old", () => {
    const recent = interpretReading(reading({ timestamp: at(10_000) }), target, [], [], NOW);
    expect(recent.state).toBe("NORMAL");
    expect(historyWindow(reading({ timestamp: at(10_000) }), NOW)).toEqual({ mode: "RECENT", start: NOW - 120_000, end: NOW });
    const old = reading({ timestamp: at(10_001) });
    expect(interpretReading(old, target, [], [], NOW)).toMatchObject({ state: "STALE" });
    expect(interpretReading(old, target, [], [], NOW).operationalState).toBeUndefined();
    expect(historyWindow(old, NOW)).toEqual({ mode: "HISTORICAL", start: NOW - 10_001 - 120_000, end: NOW - 10_001 });
  });

  it("gives a reading from more than 5 s ahead no window: never stale by age, still active", () => {
    const ahead = reading({ timestamp: at(-6_000) });
    expect(historyWindow(ahead, NOW)).toBeUndefined();
    expect(historyWindow(reading({ timestamp: at(-5_000) }), NOW)?.mode).toBe("RECENT");
    const history = [reading({ timestamp: at(-5_000), calibratedValue: 7 })];
    expect(interpretReading(ahead, target, history, [], NOW)).toMatchObject({ state: "NORMAL", operationalState: "ACTIVE" });
    expect(interpretReading(ahead, target, history, [], NOW).history).toBeUndefined();
  });

  it.each<[string, Partial<SensorReadingLike>, object]>([
    [
      "an offline calibrated reading",
      { quality: "offline" },
      { interpretation: "UNAVAILABLE", interpretationLabel: "PROVENANCE UNAVAILABLE", value: null, state: "OFFLINE", operationalState: "INACTIVE" },
    ],
    ["an invalid raw-only reading", { quality: "invalid", interpretationStatus: "RAW_ONLY" }, { interpretation: "RAW_ONLY", value: 2.52, unit: "V", state: "CRITICAL" }],
    ["a stale reading", { quality: "stale" }, { interpretation: "CALIBRATED", state: "STALE" }],
    ["a raw-only reading", { interpretationStatus: "RAW_ONLY", rawUnit: "degC" }, { interpretationLabel: "NOT CALIBRATED", value: 2.52, unit: "degC", state: "RAW" }],
    ["a legacy reading", { interpretationStatus: "LEGACY_UNVERSIONED" }, { interpretation: "RAW_ONLY", interpretationLabel: "LEGACY / PROVENANCE MISSING", value: 2.52, unit: null }],
    ["an ambiguous reading", { interpretationStatus: "AMBIGUOUS_PROVENANCE" }, { interpretationLabel: "RAW / PROVENANCE INVALID", unit: "V" }],
    ["an invalid observation", { interpretationStatus: "INVALID", rawValue: Number.NaN }, { interpretationLabel: "INVALID OBSERVATION", value: null, rawValue: null }],
    ["a stale dependency", { interpretationStatus: "DEPENDENCY_STALE" }, { interpretation: "UNAVAILABLE", value: null, state: "UNKNOWN" }],
    ["no status", { interpretationStatus: undefined }, { interpretation: "UNAVAILABLE", value: null }],
    ["a calibrated reading without a value", { calibratedValue: null }, { interpretation: "UNAVAILABLE", value: null }],
  ])("interprets %s", (_label, overrides, expected) => {
    const view = interpretReading(reading(overrides), null, [], [], NOW);
    expect(view).toMatchObject(expected);
    if (view.interpretation !== "CALIBRATED") expect(view.targetMin).toBeUndefined();
  });

  it("carries targets only for shown provenance, even when the value is null", () => {
    const unproven = owner({ value: 9 }, { sensorId: "ph_4502c" });
    expect(interpretReading(unproven, target, [], [], NOW)).toMatchObject({ value: null, targetMin: 6.8, targetMax: 7.4, state: "UNKNOWN" });
    expect(interpretReading(reading({ interpretationStatus: "RAW_ONLY" }), target, [], [], NOW).targetMin).toBeUndefined();
  });
});

describe("interpretReading: alerts", () => {
  const alert = (severity: string, extra: Partial<AlertLike> = {}): AlertLike => ({ state: "new", category: "SENSOR", source: "sensor/ph", severity, ...extra });
  const raw = (timestamp = at(3_000)) => reading({ sensorId: "ph", interpretationStatus: "RAW_ONLY", timestamp });

  it.each<[string, string, AlertLike[]]>([
    ["a WARNING alert", "WARNING", [alert("WARNING")]],
    ["an INFO alert before a WARNING alert", "RAW", [alert("INFO"), alert("WARNING")]],
    ["an EMERGENCY alert behind others", "CRITICAL", [alert("INFO"), alert("WARNING"), alert("EMERGENCY")]],
    ["a WARNING alert named by the bare id", "WARNING", [alert("WARNING", { source: "ph" })]],
    ["a resolved CRITICAL alert", "RAW", [alert("CRITICAL", { state: "resolved" })]],
    ["a CONTROLLER alert", "RAW", [alert("CRITICAL", { category: "CONTROLLER" })]],
    ["an alert of another sensor", "RAW", [alert("CRITICAL", { source: "sensor/ph2" })]],
  ])("with %s a fresh raw-only reading is %s", (_label, state, alerts) => {
    expect(interpretReading(raw(), null, [], alerts, NOW).state).toBe(state);
  });

  it("lets age win over a critical alert", () => {
    expect(interpretReading(raw(at(11_000)), null, [], [alert("EMERGENCY")], NOW).state).toBe("STALE");
  });

  it("turns a calibrated value within its target WARNING under a WARNING alert", () => {
    const view = interpretReading(reading(), target, [], [{ state: "acknowledged", category: "SENSOR", source: "ph_4502c", severity: "WARNING" }], NOW);
    expect(view.state).toBe("WARNING");
  });
});

describe("owner display correction", () => {
  it.each<[string, SensorReadingLike, number | null]>([
    ["0.5 × 2.4 + 1 = 2.2", owner(), 2.2],
    ["0.1 × 3 + 0 is not 0.3 in doubles", owner({ slope: 0.1, offset: 0, value: 0.3 }, { rawValue: 3 }), null],
    ["0.1 × 3 + 0 equals its double", owner({ slope: 0.1, offset: 0, value: 0.30000000000000004 }, { rawValue: 3 }), 0.30000000000000004],
    ["a reason", owner({ reason: "Probe drift" }), null],
    ["an absent reason", owner({ reason: undefined }), null],
    ["eligible for automation", owner({ automationEligible: true as never }), null],
    ["another input unit", owner({ inputUnit: "V" }, { rawUnit: "cm" }), null],
    ["semantics absent on one side", owner({ rawSemanticsId: undefined }), null],
    ["an invalid reading", owner({}, { quality: "invalid" }), null],
    ["a stale reading", owner({}, { quality: "stale" }), 2.2],
    ["no value", owner({ value: null }), null],
    ["a raw value that is no number", owner({}, { rawValue: null }), null],
  ])("%s", (_label, given, value) => {
    expect(ownerDisplayValue(given)).toBe(value);
  });

  it("shows an owner correction as OWNER_UNVERIFIED whatever the status, and its reason in place of a value", () => {
    expect(interpretReading(owner({}, { interpretationStatus: "CALIBRATED", calibratedValue: 5 }), null, [], [], NOW)).toMatchObject({
      interpretation: "OWNER_UNVERIFIED",
      interpretationLabel: "Owner-Calibrated / Active",
      value: 2.2,
      unit: "mg/L",
    });
    expect(interpretReading(owner({ reason: "Calibration expired" }), null, [], [], NOW)).toMatchObject({
      interpretationLabel: "Calibration expired",
      value: null,
      unit: null,
    });
    expect(interpretReading(owner({ unit: "degC", value: 2.2 }), null, [], [], NOW).unit).toBe("°C");
  });
});

describe("defined measurements", () => {
  it("shows a DS18B20 reading with every provenance member in form in degrees", () => {
    expect(isDefinedMeasurement(temperature())).toBe(true);
    expect(interpretReading(temperature(), null, [], [], NOW)).toMatchObject({
      interpretation: "CALIBRATED",
      interpretationLabel: "DEFINED MEASUREMENT",
      unit: "°C",
      rawUnit: "°C",
      value: 26.4,
    });
    const distance = temperature({ sensorId: "jsn_sr04t_2", rawSemanticsId: "jsn_sr04t_distance_cm_v1", rawUnit: "cm", controllerSequence: "7" });
    expect(interpretReading(distance, null, [], [], NOW)).toMatchObject({ interpretationLabel: "DEFINED MEASUREMENT", unit: "cm" });
  });

  it.each<[string, Partial<SensorReadingLike>]>([
    ["a sequence with a leading zero", { controllerSequence: "0123" }],
    ["a sequence of zero", { controllerSequence: "0" }],
    ["a signed sequence", { controllerSequence: "+12" }],
    ["a revision in upper-case hexadecimal", { appliedConfigurationRevision: `sha256:${"AB".repeat(32)}` }],
    ["a revision one digit short", { appliedConfigurationRevision: `sha256:${"a".repeat(63)}` }],
    ["a null boot id", { controllerBootId: null }],
    ["a boot id of another shape", { controllerBootId: "3f2c8a1e9b7d4c5e8f6a1b2c3d4e5f60" }],
    ["a missing sequence", { controllerSequence: undefined }],
    ["the wrong raw unit", { rawUnit: "cm" }],
    ["an offline quality", { quality: "offline" }],
    ["a RAW_ONLY status", { interpretationStatus: "RAW_ONLY" }],
  ])("refuses %s", (_label, overrides) => {
    const given = temperature(overrides);
    expect(isDefinedMeasurement(given)).toBe(false);
    if (given.interpretationStatus === "NATIVE_ENGINEERING") {
      expect(interpretReading(given, null, [], [], NOW)).toMatchObject({ interpretation: "UNAVAILABLE", value: null });
    }
  });
});

describe("interpretReading: history", () => {
  const item = (msBeforeNow: number, value: number, extra: Partial<SensorReadingLike> = {}) =>
    reading({ timestamp: at(msBeforeNow), calibratedValue: value, ...extra });

  it("keeps points in the window up to 5 s past its end, the first of equal instants, and the reading's own value", () => {
    const view = interpretReading(
      reading({ timestamp: at(3_000) }),
      null,
      [
        item(-5_000, 7.0),
        item(-5_001, 6.0),
        item(60_000, 7.2),
        item(60_000, 6.5),
        item(3_000, 9.9),
        item(120_000, 7.3),
        item(120_001, 6.1),
        item(30_000, 7.05, { quality: "stale" }),
        item(31_000, 7.05, { sensorId: "other" }),
        item(32_000, 7.05, { calibratedUnit: "mV" }),
        item(33_000, 7.05, { interpretationStatus: "RAW_ONLY" }),
        item(34_000, 7.05, { timestamp: "later" }),
      ],
      [],
      NOW,
    );
    expect(view.historyStatus).toBe("RECENT");
    expect(view.history).toEqual([
      { timestamp: at(120_000), value: 7.3 },
      { timestamp: at(60_000), value: 7.2 },
      { timestamp: at(3_000), value: 7.1 },
      { timestamp: at(-5_000), value: 7.0 },
    ]);
  });

  it("keeps the newest 200 of 250 points, in UTC with milliseconds", () => {
    const history = Array.from({ length: 250 }, (_unused, i) => item(119_000 - i * 400, i));
    const view = interpretReading(reading({ timestamp: "2026-12-01T13:59:59+02:00", calibratedValue: 1 }), null, history, [], NOW);
    expect(view.history).toHaveLength(200);
    // 250 history points and the reading's own: the oldest 51 drop out.
    expect(view.history?.[0].value).toBe(51);
    expect(view.history?.at(-1)).toEqual({ timestamp: "2026-12-01T11:59:59.000Z", value: 1 });
  });

  it("draws no history from a single point, for raw-only readings, or without a window", () => {
    expect(interpretReading(reading(), null, [], [], NOW).history).toBeUndefined();
    const raw = reading({ interpretationStatus: "RAW_ONLY" });
    expect(interpretReading(raw, null, [item(20_000, 7, { interpretationStatus: "RAW_ONLY" })], [], NOW).history).toBeUndefined();
    expect(interpretReading(reading({ quality: "invalid" }), null, [item(20_000, 7)], [], NOW).history).toBeUndefined();
  });

  it("takes raw values of native history for a defined measurement and owner values of the same selection", () => {
    const native = interpretReading(
      temperature(),
      null,
      [
        temperature({ timestamp: at(20_000), rawValue: 26.1, calibratedValue: 99, interpretationStatus: "RAW_ONLY" }),
        temperature({ timestamp: at(25_000), rawValue: 26.0, rawSemanticsId: null }),
        temperature({ timestamp: at(30_000), rawValue: 25, rawUnit: "K" }),
        temperature({ timestamp: at(35_000), rawValue: 25, interpretationStatus: "LEGACY_UNVERSIONED" }),
      ],
      [],
      NOW,
    );
    expect(native.history?.map((p) => p.value)).toEqual([26.0, 26.1, 26.4]);

    const corrected = interpretReading(
      owner(),
      null,
      [owner({}, { timestamp: at(20_000) }), owner({ selectionId: "sel-2" }, { timestamp: at(30_000) }), owner({ value: 2.3 }, { timestamp: at(40_000) })],
      [],
      NOW,
    );
    expect(corrected.history?.map((p) => p.value)).toEqual([2.2, 2.2]);
    expect(corrected.historyStatus).toBe("RECENT");
  });

  it("marks the history of an old reading HISTORICAL, within the window ending at its own time", () => {
    const old = reading({ timestamp: at(60_000) });
    const view = interpretReading(old, null, [item(170_000, 7.0), item(190_000, 6.9)], [], NOW);
    expect(view).toMatchObject({ state: "STALE", historyStatus: "HISTORICAL" });
    expect(view.history?.map((p) => p.value)).toEqual([7.0, 7.1]);
  });
});

describe("fixed lists", () => {
  it("makes placeholders that say whether the channel needs a calibration", () => {
    expect(placeholderSensor("mq137")).toEqual({
      id: "mq137",
      name: "Ammonia",
      value: null,
      unit: null,
      state: "UNAVAILABLE",
      interpretation: "RAW_ONLY",
      interpretationLabel: "NOT CALIBRATED",
      timestamp: null,
    });
    expect(placeholderSensor("ds18b20_1")).toMatchObject({ interpretation: "UNAVAILABLE", interpretationLabel: "MEASUREMENT UNAVAILABLE" });
  });

  it("orders views with placeholders, the last duplicate of a fixed id winning, other ids after in order", () => {
    expect(orderSensors([]).map((v) => [v.id, v.state])).toEqual(
      ["ds18b20_1", "ds18b20_2", "jsn_sr04t_1", "jsn_sr04t_2", "jsn_sr04t_3", "ph_4502c", "dissolved_oxygen", "tds_1", "tds_2", "mq137", "ec", "turbidity"].map(
        (id) => [id, "UNAVAILABLE"],
      ),
    );
    const tds = interpretReading(reading({ sensorId: "tds-fish" }), null, [], [], NOW);
    const first = interpretReading(temperature({ sensorId: "ds18b20_2", calibratedValue: 20 }), null, [], [], NOW);
    const second = interpretReading(temperature({ sensorId: "ds18b20_2", calibratedValue: 21 }), null, [], [], NOW);
    const ordered = orderSensors([tds, first, second, tds]);
    expect(ordered).toHaveLength(14);
    expect(ordered[1]).toBe(second);
    expect(ordered.slice(12)).toEqual([tds, tds]);
    expect(omitConductivityAndTurbidity(ordered).map((v) => v.id)).not.toContain("ec");
    expect(omitConductivityAndTurbidity(ordered)).toHaveLength(12);
  });
});

describe("dashboardSensors", () => {
  const view = (overrides: Partial<SensorView>): SensorView => ({ ...placeholderSensor("mq137"), timestamp: at(1_000), ...overrides });

  it("always gives the six dashboard cards in order", () => {
    expect(dashboardSensors([]).map((v) => [v.id, v.interpretationLabel])).toEqual([
      ["ds18b20_1", "MEASUREMENT UNAVAILABLE"],
      ["ph_4502c", "Needs Calibration"],
      ["dissolved_oxygen", "Needs Calibration"],
      ["jsn_sr04t_1", "MEASUREMENT UNAVAILABLE"],
      ["mq137", "Needs Calibration"],
      ["ds18b20_2", "MEASUREMENT UNAVAILABLE"],
    ]);
  });

  it.each<[string, Partial<SensorView>, number | null, string | null, string]>([
    ["an ammonia voltage in range", { value: 1.2, unit: "V", state: "RAW" }, 1.2, "V", "SENSOR VOLTAGE / NOT CALIBRATED"],
    ["an ammonia voltage of exactly 3.3", { value: 3.3, unit: "V", state: "WARNING" }, 3.3, "V", "SENSOR VOLTAGE / NOT CALIBRATED"],
    ["an ammonia voltage of 3.4", { value: 3.4, unit: "V", state: "RAW" }, null, null, "Needs Calibration"],
    ["an offline ammonia voltage", { value: 1.2, unit: "V", state: "OFFLINE" }, null, null, "Needs Calibration"],
    ["an ammonia reading in millivolts", { value: 1.2, unit: "mV", state: "RAW" }, null, null, "Needs Calibration"],
    ["a legacy ammonia reading", { value: 1.2, unit: null, state: "RAW", interpretationLabel: "LEGACY / PROVENANCE MISSING" }, null, null, "LEGACY / PROVENANCE MISSING"],
  ])("hides or keeps %s", (_label, overrides, value, unit, label) => {
    const history = [{ timestamp: at(5_000), value: 1 }, { timestamp: at(1_000), value: 1.2 }];
    const shown = dashboardSensors([view({ ...overrides, history, historyStatus: "RECENT" })])[4];
    expect(shown).toMatchObject({ value, unit, interpretationLabel: label, state: overrides.state });
    expect(shown.history).toBeUndefined();
    expect(shown.historyStatus).toBeUndefined();
  });

  it("hides a raw-only pH value", () => {
    const ph = interpretReading(reading({ interpretationStatus: "RAW_ONLY" }), null, [], [], NOW);
    expect(dashboardSensors([ph])[1]).toMatchObject({ value: null, unit: null, interpretationLabel: "Needs Calibration", state: "RAW" });
  });

  it("shows the fish-tank distance as a fill level without targets", () => {
    const level: SensorView = {
      ...placeholderSensor("jsn_sr04t_1"),
      value: 45,
      unit: "cm",
      state: "NORMAL",
      interpretation: "CALIBRATED",
      interpretationLabel: "DEFINED MEASUREMENT",
      targetMin: 30,
      targetMax: 50,
      history: [
        { timestamp: at(10_000), value: 70 },
        { timestamp: at(6_000), value: -1 },
        { timestamp: at(1_000), value: 45 },
      ],
      historyStatus: "RECENT",
    };
    const shown = dashboardSensors([level])[3];
    expect(shown).toMatchObject({ value: 75, unit: "%", interpretationLabel: "OWNER DISPLAY SCALE / NOT VOLUME", historyStatus: "RECENT" });
    expect(shown.targetMin).toBeUndefined();
    expect(shown.targetMax).toBeUndefined();
    expect(shown.history).toEqual([{ timestamp: at(10_000), value: 50 }, { timestamp: at(1_000), value: 75 }]);
    expect(dashboardSensors([{ ...level, interpretation: "OWNER_UNVERIFIED" }])[3].interpretationLabel).toBe(
      "Owner-Calibrated / Active · Owner display scale",
    );
    expect(dashboardSensors([{ ...level, value: -3 }])[3]).toMatchObject({ value: null, unit: null });
    expect(dashboardSensors([{ ...level, unit: "mm" }])[3]).toMatchObject({ value: 45, unit: "mm", targetMin: 30 });
  });
});

describe("history pages", () => {
  it.each<[string, SensorReadingLike, object]>([
    ["a calibrated item with a display correction", owner({}, { interpretationStatus: "CALIBRATED", calibratedValue: 5.5, calibratedUnit: "mg/L" }), { value: 5.5, provenance: "CALIBRATED", label: "Verified calibration" }],
    ["a raw-only DS18B20 item", temperature({ interpretationStatus: "RAW_ONLY", calibratedValue: null, rawValue: 24 }), { value: 24, unit: "°C", provenance: "NATIVE", label: "Defined measurement" }],
    ["a stale calibrated item", reading({ quality: "stale" }), { value: 7.1, provenance: "CALIBRATED" }],
    ["an offline item", reading({ quality: "offline" }), { value: null, unit: "", provenance: "UNAVAILABLE", label: "Unavailable" }],
    ["a calibrated DS18B20 item in degC per hour", temperature({ interpretationStatus: "CALIBRATED", calibratedUnit: "degC/h" }), { unit: "°C/h", provenance: "NATIVE" }],
    ["an owner item", owner(), { value: 2.2, unit: "mg/L", provenance: "OWNER_UNVERIFIED", label: "Owner-Calibrated · Unverified" }],
    ["an owner item with a reason", owner({ reason: "Expired" }), { value: null, provenance: "UNAVAILABLE", label: "Unavailable (Expired)" }],
    ["a legacy item", reading({ interpretationStatus: "LEGACY_UNVERSIONED" }), { provenance: "RAW_ONLY", label: "Unverified (provenance missing)" }],
    ["an invalid-provenance item", reading({ interpretationStatus: "INVALID" }), { label: "Raw only (provenance invalid)" }],
    ["a raw item", reading({ interpretationStatus: "RAW_ONLY" }), { label: "Not calibrated (raw only)" }],
  ])("interprets %s", (_label, item, expected) => {
    expect(interpretHistoryReading(item)).toMatchObject(expected);
  });

  const page = (items: Array<[number, Partial<SensorReadingLike>]>) => items.map(([msBefore, extra]) => reading({ timestamp: at(msBefore), ...extra }));

  it("gives nothing for an empty page, a raw-only newest item or a single point", () => {
    expect(historySeries([])).toEqual([]);
    expect(historySeries(page([[20_000, {}], [10_000, { interpretationStatus: "RAW_ONLY" }]]))).toEqual([]);
    expect(historySeries(page([[20_000, { quality: "invalid" }], [10_000, {}]]))).toEqual([]);
  });

  it("orders by instant, leaves out other units and stale points, and takes the newest item's value", () => {
    const [series] = historySeries(
      page([
        [10_000, { calibratedValue: 7.3, quality: "stale" }],
        [30_000, { calibratedValue: 7.0 }],
        [20_000, { calibratedValue: 7.2, calibratedUnit: "mV" }],
        [25_000, { calibratedValue: 7.1 }],
        [15_000, { timestamp: "garbage" }],
      ]),
    );
    expect(series).toMatchObject({ id: "ph_4502c", value: 7.3, unit: "pH", state: "NORMAL", interpretation: "CALIBRATED", historyStatus: "HISTORICAL" });
    expect(series.history).toEqual([{ timestamp: at(30_000), value: 7.0 }, { timestamp: at(25_000), value: 7.1 }]);
  });

  it("uses only owner points for an owner series", () => {
    const items = [owner({}, { timestamp: at(30_000) }), reading({ sensorId: "dissolved_oxygen", calibratedUnit: "mg/L", timestamp: at(25_000) }), owner({}, { timestamp: at(20_000) })];
    const [series] = historySeries(items);
    expect(series).toMatchObject({ interpretation: "OWNER_UNVERIFIED", state: "UNKNOWN", value: 2.2 });
    expect(series.history?.map((p) => p.timestamp)).toEqual([at(30_000), at(20_000)]);
  });
});

describe("sensorAlertIndex", () => {
  const alerts: AlertLike[] = [
    { state: "new", category: "SENSOR", severity: "WARNING", source: "sensor/ph_4502c" },
    { state: "resolved", category: "SENSOR", severity: "CRITICAL", source: "ph_4502c" },
    { state: "new", category: "SYSTEM", severity: "CRITICAL", source: "ph_4502c" },
    { state: "acknowledged", category: "SENSOR", severity: "CRITICAL", source: "ph_4502c" },
    { state: "new", category: "SENSOR", severity: "WARNING", source: "sensor/sensor/x" },
    { state: "new", category: "SENSOR", severity: "CRITICAL" },
  ];

  it.each(["ph_4502c", "sensor/x", "x", "sensor/ph_4502c", "tds_1"])("gives %s the same state as the whole list", (sensorId) => {
    const index = sensorAlertIndex(alerts);
    const whole = interpretReading(reading({ sensorId }), null, [], alerts, NOW);
    const own = interpretReading(reading({ sensorId }), null, [], index.get(sensorId) ?? [], NOW);
    expect(own.state).toBe(whole.state);
  });
});
