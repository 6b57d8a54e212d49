import { describe, expect, it } from "vitest";
import { isValidTicketLifetime, localExpiryFromServer, parseDate, serverClockOffset, serverNow } from "./serverClock";
import { isStrictTimestamp, isStrictUuid } from "./strictChecks";

const T = 1_700_000_000_000;

describe("parseDate", () => {
  it.each([
    ["2024-01-01T00:00:00Z", Date.UTC(2024, 0, 1)],
    ["2024-01-01t00:00:00z", Date.UTC(2024, 0, 1)],
    ["2024-01-01T02:00:00+02:00", Date.UTC(2024, 0, 1)],
    ["2024-01-01T00:00:00.123456Z", Date.UTC(2024, 0, 1) + 123],
    ["Sun, 13 Dec 2026 18:48:19 GMT", Date.UTC(2026, 11, 13, 18, 48, 19)],
  ])("reads %s", (text, value) => {
    expect(parseDate(text)).toBe(value);
  });

  it.each(["2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00+23:60", "", "yesterday", 12])("refuses %s", (text) => {
    expect(parseDate(text)).toBeNaN();
  });
});

describe("server clock", () => {
  it.each<[unknown, number | null]>([
    ["Tue, 14 Nov 2023 22:13:25 GMT", Date.UTC(2023, 10, 14, 22, 13, 25) - T],
    ["   ", null],
    ["", null],
    ["not a date", null],
    [undefined, null],
  ])("offset of %s", (text, expected) => {
    expect(serverClockOffset(text, T)).toBe(expected);
  });

  it("gives no offset for a local time that is not finite", () => {
    expect(serverClockOffset("Tue, 14 Nov 2023 22:13:25 GMT", Number.NaN)).toBeNull();
  });

  it("adds a finite offset only", () => {
    expect(serverNow(500, T)).toBe(T + 500);
    expect(serverNow(Number.NaN, T)).toBe(T);
    expect(serverNow(undefined, T)).toBe(T);
  });

  it.each<[string, unknown, unknown, number]>([
    ["starts the stated lifetime on the local clock", "2020-01-01T00:00:00Z", "2020-01-01T00:10:00Z", T + 600_000],
    ["refuses an expiry equal to the issue", "2020-01-01T00:00:00Z", "2020-01-01T00:00:00Z", Number.NaN],
    ["refuses an expiry before the issue", "2020-01-01T00:10:00Z", "2020-01-01T00:00:00Z", Number.NaN],
    ["uses the expiry itself without an issue time", undefined, "2020-01-01T00:10:00Z", Date.UTC(2020, 0, 1, 0, 10)],
    ["uses the expiry itself with an unreadable issue time", "soon", "2020-01-01T00:10:00Z", Date.UTC(2020, 0, 1, 0, 10)],
    ["refuses an unreadable expiry", "2020-01-01T00:00:00Z", 42, Number.NaN],
  ])("localExpiryFromServer %s", (_label, issuedAt, expiresAt, expected) => {
    expect(localExpiryFromServer(issuedAt, expiresAt, T)).toBe(expected);
  });

  it.each<[number, unknown, boolean]>([
    [25_000, 30, true],
    [35_000, 30, true],
    [30_000, 30, true],
    [24_999, 30, false],
    [35_001, 30, false],
    [30_000, 30.5, false],
    [30_000, "30", false],
  ])("ticket lifetime of %s ms with ttl %s: %s", (lifetime, ttl, expected) => {
    const issued = Date.UTC(2024, 0, 1);
    expect(isValidTicketLifetime(new Date(issued).toISOString(), new Date(issued + lifetime).toISOString(), ttl)).toBe(expected);
  });
});

describe("strict values", () => {
  it.each<[unknown, boolean]>([
    ["6f1c2a9e-3b4d-4c8e-9f00-1234567890ab", true],
    ["6F1C2A9E-3B4D-4C8E-BF00-1234567890AB", true],
    ["6f1c2a9e-3b4d-1c8e-8f00-1234567890ab", true],
    ["6f1c2a9e-3b4d-5c8e-af00-1234567890ab", true],
    ["6f1c2a9e-3b4d-4c8e-cf00-1234567890ab", false],
    ["6f1c2a9e-3b4d-0c8e-9f00-1234567890ab", false],
    ["6f1c2a9e-3b4d-6c8e-9f00-1234567890ab", false],
    ["6f1c2a9e-3b4d-7c8e-9f00-1234567890ab", false],
    ["6f1c2a9e3b4d4c8e9f001234567890ab", false],
    [" 6f1c2a9e-3b4d-4c8e-9f00-1234567890ab", false],
    [null, false],
  ])("isStrictUuid(%s) is %s", (value, expected) => {
    expect(isStrictUuid(value)).toBe(expected);
  });

  it.each<[unknown, boolean]>([
    ["2024-02-29T12:00:00Z", true],
    ["2000-02-29T12:00:00Z", true],
    ["1900-02-29T12:00:00Z", false],
    ["2023-02-29T12:00:00Z", false],
    ["2024-04-31T12:00:00Z", false],
    ["2024-13-01T12:00:00Z", false],
    ["2024-12-31T23:59:60Z", false],
    ["2024-12-31T24:00:00Z", false],
    ["2024-12-31T23:60:00Z", false],
    ["2024-12-31T23:59:59.123456+05:30", true],
    ["2024-12-31t23:59:59z", true],
    ["2024-12-31T23:59:59", false],
    ["2024-12-31T23:59:59+24:00", false],
    ["2024-12-31T23:59:59+05:60", false],
    ["2024-12-31T23:59:59.Z", false],
    ["2024-12-31 23:59:59Z", false],
    [1_704_067_200_000, false],
  ])("isStrictTimestamp(%s) is %s", (value, expected) => {
    expect(isStrictTimestamp(value)).toBe(expected);
  });
});
