// The sensors the console knows by id, and the display formats every sensor
// card shares. Constants and pure functions only.
import { parseDate } from "../../../client/serverClock";
import { SENSOR_PICTURES } from "../../../shell/artwork";

/** The three water bodies, measured as a distance down to the surface. */
export const LEVEL_SENSOR_LABELS: Readonly<Record<string, string>> = Object.freeze({
  jsn_sr04t_1: "Fish Tank Water",
  jsn_sr04t_2: "Bio Filter Water",
  jsn_sr04t_3: "Storage Tank Water",
});

export const SENSOR_LABELS: Readonly<Record<string, string>> = Object.freeze({
  ds18b20_1: "Tank Temp",
  ds18b20_2: "Plant Bed Temp",
  ...LEVEL_SENSOR_LABELS,
  ph_4502c: "pH",
  dissolved_oxygen: "Dissolved Oxygen",
  tds_1: "TDS #1",
  tds_2: "TDS #2",
  mq137: "Ammonia",
  ec: "Electrical conductivity",
  turbidity: "Water turbidity",
  "tank-temperature": "Water temperature",
  "plant-loop-temperature": "Plant-loop temperature",
  "water-level-fish": "Fish tank distance",
  "water-level-filter": "Biofilter distance",
  "water-level-reservoir": "Reservoir distance",
  ph: "pH channel",
  "dissolved-oxygen": "Dissolved oxygen",
  "tds-fish": "Fish-loop TDS",
  "tds-plant": "Plant-loop TDS",
});

// The hardware-named channels in the order the screens list them; the client
// keeps their readings through every bound on a list.
export { SENSOR_ORDER } from "../../../client/sensorChannels";

/** Channels whose signal needs a calibration before it means anything. */
export const RAW_INPUT_SENSORS: ReadonlySet<string> = new Set([
  "ph_4502c",
  "dissolved_oxygen",
  "tds_1",
  "tds_2",
  "ph",
  "dissolved-oxygen",
  "tds-fish",
  "tds-plant",
  "mq137",
]);

/** The dashboard's six sensor cards, in card order. */
export const DASHBOARD_SENSORS: readonly string[] = Object.freeze([
  "ds18b20_1",
  "ph_4502c",
  "dissolved_oxygen",
  "jsn_sr04t_1",
  "mq137",
  "ds18b20_2",
]);

export const TEMPERATURE_ARTWORK = SENSOR_PICTURES.temperature;

/** The faint background picture of a dashboard card. */
export const SENSOR_ARTWORK: Readonly<Record<string, string>> = Object.freeze({
  ds18b20_1: TEMPERATURE_ARTWORK,
  ds18b20_2: TEMPERATURE_ARTWORK,
  ph_4502c: SENSOR_PICTURES.ph,
  dissolved_oxygen: SENSOR_PICTURES.oxygen,
  jsn_sr04t_1: SENSOR_PICTURES.level,
  mq137: SENSOR_PICTURES.ammonia,
});

/** The fish tank's distance sensor: 20 cm or less is full, 120 cm or more empty. */
export const LEVEL_DISTANCE_SCALE = Object.freeze({ fullDistanceCm: 20, emptyDistanceCm: 120 });

export type SensorIconName = "temperature" | "oxygen" | "droplet" | "bolt" | "signal";

export function sensorLabel(id: string): string {
  if (Object.hasOwn(SENSOR_LABELS, id)) return SENSOR_LABELS[id];
  return id.replace(/[-_]+/g, " ").replace(/(^|\W)(\w)/g, (_match, before: string, first: string) => before + first.toUpperCase());
}

export function levelPercentFromDistance(distanceCm: unknown): number | null {
  if (typeof distanceCm !== "number" || !Number.isFinite(distanceCm) || distanceCm < 0) return null;
  const { fullDistanceCm, emptyDistanceCm } = LEVEL_DISTANCE_SCALE;
  const percent = ((emptyDistanceCm - distanceCm) / (emptyDistanceCm - fullDistanceCm)) * 100;
  return Math.min(100, Math.max(0, percent));
}

// Plain, case-sensitive substring tests: any id containing "ec" is a
// conductivity-like channel, any id starting with "ph" a water channel.
export function sensorIconName(sensor: { id: string }): SensorIconName {
  const { id } = sensor;
  if (id.includes("temperature") || id.startsWith("ds18b20_")) return "temperature";
  if (id.includes("oxygen")) return "oxygen";
  if (id.includes("level") || id.startsWith("jsn_sr04t_") || id.startsWith("ph")) return "droplet";
  if (id.includes("tds") || id.includes("ec")) return "bolt";
  return "signal";
}

export function stateClassName(word: string): string {
  return word.toLowerCase();
}

/**
 * Rounds half away from zero on the number's shortest round-trip decimal
 * form (what the operator would read), not on its binary value: 6.85 is
 * stored just below 6.85 yet reads 6.9. A negative value that rounds to zero
 * keeps its sign; zero itself never gets one.
 */
export function roundShortestDecimal(value: number, fractionDigits: number): number {
  if (!Number.isFinite(value) || value === 0) return value === 0 ? 0 : value;
  const sign = value < 0 ? -1 : 1;
  const [mantissa, exponentText] = String(Math.abs(value)).split("e");
  const [integerPart, fractionPart = ""] = mantissa.split(".");
  const digits = integerPart + fractionPart;
  const point = integerPart.length + (exponentText ? Number(exponentText) : 0);
  const keep = point + fractionDigits;
  if (keep >= digits.length) return value;
  if (keep < 0) return sign * 0;
  const kept = BigInt(digits.slice(0, keep) || "0") + (digits[keep] >= "5" ? 1n : 0n);
  return (sign * Number(kept)) / 10 ** fractionDigits;
}

const measureFormats = new Map<string, Intl.NumberFormat>();

function measureFormat(locales?: string | string[]): Intl.NumberFormat {
  const key = JSON.stringify(locales ?? null);
  let format = measureFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locales, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    measureFormats.set(key, format);
  }
  return format;
}

/** A measured value with one decimal in the user's locale; "—" for none. */
export function formatMeasure(value: number | null, locales?: string | string[]): string {
  if (value === null || typeof value !== "number" || Number.isNaN(value)) return "—";
  return measureFormat(locales).format(roundShortestDecimal(value, 1));
}

/** How long ago a reading was taken, in whole seconds, minutes, hours or days. */
export function formatAge(timestamp: string | null | undefined, nowMs: number = Date.now()): string {
  if (!timestamp) return "time unavailable";
  const instant = parseDate(timestamp);
  if (!Number.isFinite(instant) || !Number.isFinite(nowMs)) return "time unavailable";
  const seconds = Math.max(0, Math.floor((nowMs - instant) / 1000));
  if (seconds < 60) return `${seconds}s ago`;
  if (seconds < 3_600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3_600)}h ago`;
  return `${Math.floor(seconds / 86_400)}d ago`;
}

/**
 * A raw signal as the details card writes it: four decimals at most, the
 * shortest decimal form, no grouping. A value that rounds to zero reads "0",
 * never "-0".
 */
export function formatRawSignal(value: number): string {
  const rounded = roundShortestDecimal(value, 4);
  return rounded === 0 ? "0" : String(rounded);
}
