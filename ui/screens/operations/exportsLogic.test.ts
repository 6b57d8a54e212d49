import { afterEach, describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import {
  MAX_TIMER_MS,
  downloadExpiry,
  downloadFailure,
  exportFileTitle,
  saveDownloadedFile,
  shownExportStatus,
} from "./exportsLogic";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const NOW = Date.parse("2030-01-01T12:00:00.000Z");

describe("shownExportStatus", () => {
  it.each([
    ["COMPLETED", false, null, "COMPLETED"],
    ["COMPLETED", true, null, "EXPIRED"],
    ["FAILED", true, null, "FAILED"],
    ["QUEUED", false, null, "QUEUED"],
    ["COMPLETED", false, "NOT FOUND", "NOT FOUND"],
    ["COMPLETED", false, "EXPIRED", "EXPIRED"],
  ] as const)("%s, expired %s, override %s", (status, expired, override, shown) => {
    expect(shownExportStatus(status, expired, override)).toBe(shown);
  });

  it.each([
    ["SENSOR_HISTORY", "sensor_history.csv"],
    ["ALERT_HISTORY", "alert_history.csv"],
  ])("title of %s", (kind, title) => {
    expect(exportFileTitle(kind)).toBe(title);
  });
});

describe("downloadExpiry", () => {
  it.each([
    ["no expiry", null, { expired: false, timerMs: null }],
    ["in the past", "2030-01-01T11:59:59.000Z", { expired: true, timerMs: null }],
    ["exactly now", "2030-01-01T12:00:00.000Z", { expired: true, timerMs: null }],
    ["in a minute", "2030-01-01T12:01:00.000Z", { expired: false, timerMs: 60_000 }],
    ["with another zone designator", "2030-01-01T13:00:01.000+01:00", { expired: false, timerMs: 1_000 }],
    ["beyond the longest timer", new Date(NOW + MAX_TIMER_MS + 1).toISOString(), { expired: false, timerMs: null }],
    ["at the longest timer", new Date(NOW + MAX_TIMER_MS).toISOString(), { expired: false, timerMs: MAX_TIMER_MS }],
    ["unreadable", "soon", { expired: false, timerMs: null }],
  ])("%s", (_label, expiresAt, expiry) => {
    expect(downloadExpiry(expiresAt, NOW)).toEqual(expiry);
  });
});

describe("downloadFailure", () => {
  it.each([
    ["404", new TransportError(404, "NOT_FOUND", "Not Found"), { override: "NOT FOUND", message: "Export not found or no longer accessible. Create a new export." }],
    ["410", new TransportError(410, "GONE", "Gone"), { override: "EXPIRED", message: "Export expired. Create a new export." }],
    ["other status", new TransportError(500, "INTERNAL", "Internal Server Error"), { override: null, message: "Internal Server Error" }],
    ["not a CSV", new Error("The controller did not return a CSV file."), { override: null, message: "The controller did not return a CSV file." }],
  ])("%s", (_label, error, failure) => {
    expect(downloadFailure(error)).toEqual(failure);
  });
});

describe("saveDownloadedFile", () => {
  it("activates a hidden link with the safe name, removes it at once and releases the URL a second later", () => {
    vi.useFakeTimers();
    const create = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:test/1");
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const clicked: { name: string; href: string; attached: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ name: this.download, href: this.href, attached: document.body.contains(this) });
    });

    const blob = new Blob(["a,b\n"], { type: "text/csv" });
    saveDownloadedFile({ blob, filename: "../../etc/passwd" });

    expect(create).toHaveBeenCalledWith(blob);
    expect(clicked).toHaveLength(1);
    expect(clicked[0].href).toBe("blob:test/1");
    expect(clicked[0].attached).toBe(true);
    expect(clicked[0].name).not.toMatch(/\.\.|\//);
    expect(clicked[0].name.endsWith(".csv")).toBe(true);
    expect(document.querySelectorAll("a")).toHaveLength(0);
    vi.advanceTimersByTime(999);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoke).toHaveBeenCalledWith("blob:test/1");
  });

  it("passes on the shell's report for its own file only, once", () => {
    const listeners = new Set<(report: unknown) => void>();
    const host = {
      invoke: vi.fn(),
      Channel: class {},
      onDownload: (listener: (report: unknown) => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    };
    Object.defineProperty(window, "kestrelvaneHost", { value: host, configurable: true });
    try {
      vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:kestrelvane://localhost/mine");
      vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
      vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => undefined);
      const reports: unknown[] = [];
      saveDownloadedFile({ blob: new Blob(["a\n"]), filename: "x.csv" }, (report) => reports.push(report));
      const emit = (report: unknown) => [...listeners].forEach((listener) => listener(report));
      emit({ uri: "blob:kestrelvane://localhost/other", status: "saved", path: "/dl/other.csv" });
      emit({ uri: "blob:kestrelvane://localhost/mine", status: "saved" });
      expect(reports).toEqual([]);
      emit({ uri: "blob:kestrelvane://localhost/mine", status: "saved", path: "/dl/x (1).csv" });
      emit({ uri: "blob:kestrelvane://localhost/mine", status: "failed", error: "late" });
      expect(reports).toEqual([{ status: "saved", path: "/dl/x (1).csv", error: undefined }]);
      expect(listeners.size).toBe(0);
    } finally {
      Reflect.deleteProperty(window, "kestrelvaneHost");
    }
  });
});
