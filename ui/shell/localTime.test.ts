import { describe, expect, it } from "vitest";
import { localDateTime } from "./localTime";

describe("local date and time", () => {
  it.each([
    ["2030-01-01T12:00:00.000Z", "UTC", "01/01/2030, 12:00:00"],
    ["2030-01-01T12:00:00.000Z", "Asia/Tokyo", "01/01/2030, 21:00:00"],
    ["not a time", "UTC", "not a time"],
  ])("raisedAt %s in %s", (raisedAt, timeZone, text) => {
    expect(localDateTime(raisedAt, { locale: "en-GB", timeZone })).toBe(text);
  });
});
