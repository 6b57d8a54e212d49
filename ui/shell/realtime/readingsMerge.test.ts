import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import type { SensorReading } from "../../client/records";
import { MAX_LIVE_SENSORS, mergeAnswerReadings, mergeReadings, mergeReadingsIntoDashboards } from "./readingsMerge";
import { reading } from "../testSupport/realtimeMessages";

const T0 = "2030-01-01T12:00:00.000Z";
const T1 = "2030-01-01T12:00:01.000Z";
const T1_OFFSET = "2030-01-01T13:00:01.000+01:00"; // the same instant as T1

const summary = (readings: SensorReading[]) => readings.map((r) => `${r.sensorId}=${r.rawValue}`);

describe("mergeReadings", () => {
  it.each<[string, SensorReading[], SensorReading[], string[]]>([
    ["a later reading replaces", [reading("ph", T0, 1)], [reading("ph", T1, 2)], ["ph=2"]],
    ["an older reading does not", [reading("ph", T1, 1)], [reading("ph", T0, 2)], ["ph=1"]],
    ["an equal timestamp does not", [reading("ph", T1, 1)], [reading("ph", T1, 2)], ["ph=1"]],
    ["the same instant in another zone does not", [reading("ph", T1, 1)], [reading("ph", T1_OFFSET, 2)], ["ph=1"]],
    ["an unreadable incoming timestamp does not", [reading("ph", T0, 1)], [reading("ph", "soon", 2)], ["ph=1"]],
    ["an unreadable cached timestamp is not beaten either", [reading("ph", "garbled", 1)], [reading("ph", T1, 2)], ["ph=1"]],
    ["an unreadable reading of a new sensor is appended", [reading("ph", T0, 1)], [reading("tds", "soon", 2)], ["ph=1", "tds=2"]],
    [
      "new sensors are appended in incoming order, base order kept",
      [reading("ph", T0, 1), reading("do", T0, 1)],
      [reading("tds", T0, 3), reading("do", T1, 2), reading("nh3", T0, 4)],
      ["ph=1", "do=2", "tds=3", "nh3=4"],
    ],
    [
      "a sensor twice in the base keeps the later reading at the first position",
      [reading("ph", T0, 1), reading("do", T0, 5), reading("ph", T0, 2)],
      [],
      ["ph=2", "do=5"],
    ],
    [
      "incoming readings apply in order",
      [reading("ph", T0, 1)],
      [reading("ph", T1, 2), reading("ph", "2030-01-01T12:00:02Z", 3), reading("ph", T1, 4)],
      ["ph=3"],
    ],
    ["an empty base takes everything", [], [reading("ph", T0, 1)], ["ph=1"]],
  ])("%s", (_label, base, incoming, expected) => {
    expect(summary(mergeReadings(base, incoming))).toEqual(expected);
  });
});

describe("mergeReadingsIntoDashboards", () => {
  function cacheWith(entries: Array<[unknown[], unknown]>) {
    const client = new QueryClient();
    for (const [key, data] of entries) client.setQueryData(key, data);
    return client;
  }

  it("writes into every dashboard entry that holds data, and nowhere else", () => {
    const client = cacheWith([
      [["dashboard", "LOCAL:https://10.42.0.1:8443"], { activePresetId: "p", readings: [reading("ph", T0, 1)] }],
      [["dashboard", "REMOTE:https://hub.example"], { activePresetId: null, readings: [] }],
      [["dashboard-history", "LOCAL:x"], { readings: [reading("ph", T0, 1)] }],
      [["history-sensors", "LOCAL:x"], [reading("ph", T0, 1)]],
    ]);
    client.getQueryCache().build(client, { queryKey: ["dashboard", "LOCAL:empty"] });
    expect(mergeReadingsIntoDashboards(client, [reading("ph", T1, 9)])).toBe(2);
    expect(client.getQueryData(["dashboard", "LOCAL:https://10.42.0.1:8443"])).toEqual({
      activePresetId: "p",
      readings: [reading("ph", T1, 9)],
    });
    expect(summary((client.getQueryData(["dashboard", "REMOTE:https://hub.example"]) as { readings: SensorReading[] }).readings)).toEqual(["ph=9"]);
    expect(summary((client.getQueryData(["dashboard-history", "LOCAL:x"]) as { readings: SensorReading[] }).readings)).toEqual(["ph=1"]);
    expect(client.getQueryData(["history-sensors", "LOCAL:x"])).toEqual([reading("ph", T0, 1)]);
    expect(client.getQueryData(["dashboard", "LOCAL:empty"])).toBeUndefined();
  });

  it("leaves an entry untouched when no reading is newer", () => {
    const data = { readings: [reading("ph", T1, 1)] };
    const client = cacheWith([[["dashboard", "LOCAL:a"], data]]);
    const updatedAt = client.getQueryState(["dashboard", "LOCAL:a"])!.dataUpdatedAt;
    expect(mergeReadingsIntoDashboards(client, [reading("ph", T0, 2), reading("ph", T1, 3)])).toBe(0);
    expect(client.getQueryData(["dashboard", "LOCAL:a"])).toBe(data);
    expect(client.getQueryState(["dashboard", "LOCAL:a"])!.dataUpdatedAt).toBe(updatedAt);
  });

  it("drops readings when no dashboard is cached", () => {
    const client = new QueryClient();
    expect(mergeReadingsIntoDashboards(client, [reading("ph", T0, 1)])).toBe(0);
    expect(client.getQueryCache().getAll()).toHaveLength(0);
  });
});

describe("bounds of what the cache keeps", () => {
  const KEY = ["dashboard", "LOCAL:a"];
  const held = (client: QueryClient) => client.getQueryData<{ readings: SensorReading[] }>(KEY)!;

  it("lets go of sensors only the cache knows at the next answer, unless the channel brought them since the last", () => {
    const client = new QueryClient();
    // A misbehaving answer listed many sensors; the sane one lists two.
    client.setQueryData(KEY, { readings: [reading("ph", T0, 1), reading("junk1", T0, 1), reading("junk2", T0, 1)] });
    mergeReadingsIntoDashboards(client, [reading("ph", T1, 2), reading("live", T1, 3)]);
    const merged = mergeAnswerReadings([reading("ph", T0, 5), reading("do", T0, 6)], held(client));
    expect(summary(merged)).toEqual(["ph=2", "do=6", "live=3"]);
    // Once an answer stands in the entry, only what the channel brings after it counts as live.
    client.setQueryData(KEY, { readings: merged });
    expect(summary(mergeAnswerReadings([reading("ph", T0, 5), reading("do", T0, 6)], held(client)))).toEqual(["ph=2", "do=6"]);
  });

  it("reads an answer's readings that are no list as none", () => {
    expect(mergeAnswerReadings({ items: [] } as unknown as SensorReading[], { readings: [reading("ph", T0, 1)] })).toEqual([]);
    expect(summary(mergeAnswerReadings([reading("ph", T0, 1)], { readings: "x" } as unknown as { readings: SensorReading[] }))).toEqual(["ph=1"]);
  });

  it("leaves out an answer's entries that are no reading instead of failing the whole answer", () => {
    const answer = [null, reading("ph", T0, 1), 7, "x", reading("do", T0, 2)] as unknown as SensorReading[];
    expect(summary(mergeAnswerReadings(answer, { readings: [reading("ph", T1, 3)] }))).toEqual(["ph=3", "do=2"]);
  });

  it("adds sensors from the channel only while the entry holds fewer than the live limit", () => {
    const client = new QueryClient();
    client.setQueryData(KEY, { readings: [reading("ph", T0, 1)] });
    const flood = Array.from({ length: MAX_LIVE_SENSORS + 500 }, (_, i) => reading(`s${i}`, T0, i));
    mergeReadingsIntoDashboards(client, [...flood, reading("ph", T1, 2)]);
    expect(held(client).readings).toHaveLength(MAX_LIVE_SENSORS);
    expect(summary(held(client).readings)[0]).toBe("ph=2");
    // Sensors already held still take newer readings.
    mergeReadingsIntoDashboards(client, [reading("s3", T1, 99)]);
    expect(summary(held(client).readings)).toContain("s3=99");
  });

  const others = (count: number) => Array.from({ length: count }, (_, i) => reading(`s${i}`, T0, i));
  // The full merge serves a list that holds a sensor twice; the live one every other list.
  it.each<[string, SensorReading[]]>([
    ["full of other sensors", others(MAX_LIVE_SENSORS)],
    ["full of other sensors, one of them twice", [...others(MAX_LIVE_SENSORS), reading("s7", T0, 7)]],
  ])("always takes a fixed sensor's live reading into an entry %s", (_label, base) => {
    const client = new QueryClient();
    client.setQueryData(KEY, { readings: base });
    mergeReadingsIntoDashboards(client, [reading("ds18b20_1", T0, 26), reading("extra", T0, 1)]);
    expect(summary(held(client).readings).slice(-1)).toEqual(["ds18b20_1=26"]);
    mergeReadingsIntoDashboards(client, [reading("ds18b20_1", T1, 27), reading("ph_4502c", T1, 7)]);
    const shown = summary(held(client).readings);
    expect(shown.slice(-2)).toEqual(["ds18b20_1=27", "ph_4502c=7"]);
    // The limit still holds for the others.
    expect(shown).not.toContain("extra=1");
  });

  it("counts only other sensors against the live limit", () => {
    const client = new QueryClient();
    const fixed = [reading("ds18b20_1", T0, 26), reading("ph_4502c", T0, 7)];
    client.setQueryData(KEY, { readings: [...fixed, ...others(MAX_LIVE_SENSORS - 1)] });
    mergeReadingsIntoDashboards(client, [reading("last", T0, 1), reading("past", T0, 2)]);
    const shown = summary(held(client).readings);
    expect(shown).toContain("last=1");
    expect(shown).not.toContain("past=2");
  });
});

describe("live merges into a held dashboard", () => {
  const T2 = "2030-01-01T12:00:02.000Z";
  it.each<[string, SensorReading[], SensorReading[][]]>([
    ["newer, older and new sensors, one message after another", [reading("ph", T0, 1), reading("do", T0, 2)], [[reading("ph", T1, 3)], [reading("tds", T0, 4), reading("do", T1, 5)], [reading("ph", T0, 6), reading("tds", T2, 7)]]],
    ["a base that holds a sensor twice", [reading("ph", T0, 1), reading("do", T0, 2), reading("ph", T1, 3)], [[reading("do", T1, 4)], [reading("nh3", T0, 5)]]],
    ["unreadable timestamps", [reading("ph", "garbled", 1)], [[reading("ph", T1, 2)], [reading("do", "soon", 3)], [reading("do", T1, 4)]]],
  ])("gives what mergeReadings gives: %s", (_label, base, messages) => {
    const client = new QueryClient();
    client.setQueryData(["dashboard", "LOCAL:a"], { readings: base });
    let expected: SensorReading[] = base;
    for (const message of messages) {
      mergeReadingsIntoDashboards(client, message);
      expected = mergeReadings(expected, message);
      expect(summary(client.getQueryData<{ readings: SensorReading[] }>(["dashboard", "LOCAL:a"])!.readings)).toEqual(summary(expected));
    }
  });
});
