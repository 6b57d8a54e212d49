import { describe, expect, it } from "vitest";
import { localDateTime, localTimeOfDayOrDate } from "./localTime";

describe("local date and time", () => {
  it.each([
    ["2030-01-01T12:00:00.000Z", "UTC", "01/01/2030, 12:00:00"],
    ["2030-01-01T12:00:00.000Z", "Asia/Tokyo", "01/01/2030, 21:00:00"],
    ["not a time", "UTC", "not a time"],
  ])("raisedAt %s in %s", (raisedAt, timeZone, text) => {
    expect(localDateTime(raisedAt, { locale: "en-GB", timeZone })).toBe(text);
  });
});

describe("local time of day, with the date when it is not today's", () => {
  const NOW = Date.parse("2026-12-13T08:30:00.000Z");
  it.each([
    ["later today", "2026-12-13T08:50:01.000Z", "UTC", "08:50:01"],
    ["tomorrow", "2026-12-14T08:00:01.000Z", "UTC", "14 Dec 2026, 08:00:01"],
    ["a year on, the same day of the month", "2027-12-13T08:00:01.000Z", "UTC", "13 Dec 2027, 08:00:01"],
    ["yesterday", "2026-12-12T23:59:59.000Z", "UTC", "12 Dec 2026, 23:59:59"],
    // Today is the operator's own: in Tokyo, the day before's evening in UTC is already today's morning.
    ["today in Tokyo, yesterday in UTC", "2026-12-12T20:00:00.000Z", "Asia/Tokyo", "05:00:00"],
  ])("%s", (_name, instant, timeZone, text) => {
    expect(localTimeOfDayOrDate(Date.parse(instant), { now: NOW, locale: "en-GB", timeZone })).toBe(text);
  });
});
