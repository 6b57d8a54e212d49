import { describe, expect, it } from "vitest";
import { isNavItemActive, isOperationsLinkActive, NAV_ITEMS, navigationEntries, navNumber, routerStartAddress, shellStatus, showsOperationsNav } from "./navigation";

const activeLabels = (pathname: string) => navigationEntries(pathname).filter((entry) => entry.active).map((entry) => entry.label);

describe("sidebar active rules", () => {
  it.each([
    ["/", ["Dashboard"]],
    ["/sensors", ["Sensors"]],
    ["/sensors/ph", ["Sensors"]],
    ["/rules", ["Rules"]],
    ["/operations", ["Operations"]],
    ["/history", ["Operations"]],
    ["/alerts", ["Operations"]],
    ["/exports", ["Operations"]],
    ["/emergency", ["Operations"]],
    ["/camera", ["Fish Tank"]],
    ["/presets", ["Presets"]],
    ["/feeder", ["Feeder"]],
    ["/settings", ["Settings"]],
    // Letter case counts in the sidebar, although the router matches either.
    ["/Sensors", []],
    ["/HISTORY", []],
    ["/unknown", []],
  ])("%s marks %j", (pathname, expected) => {
    expect(activeLabels(pathname)).toEqual(expected);
  });

  it("keeps the sidebar order, labels and icons", () => {
    expect(NAV_ITEMS.map((item) => [item.path, item.label, item.icon])).toEqual([
      ["/", "Dashboard", "dashboard"],
      ["/sensors", "Sensors", "sensor"],
      ["/rules", "Rules", "automation"],
      ["/operations", "Operations", "logs"],
      ["/camera", "Fish Tank", "camera"],
      ["/presets", "Presets", "preset"],
      ["/feeder", "Feeder", "feeder"],
      ["/settings", "Settings", "settings"],
    ]);
    expect(navigationEntries("/")[0]).toEqual({ href: "/", label: "Dashboard", icon: "dashboard", active: true });
  });

  it("matches prefixes as the address reads them", () => {
    expect(isNavItemActive("/sensors", "/sensorsX")).toBe(true);
    expect(isNavItemActive("/", "")).toBe(false);
  });
});

describe("operations sub-navigation", () => {
  it.each([
    ["/history", "/history", true],
    ["/history", "/History", true],
    ["/history", "/HISTORY/", true],
    ["/history", "/history/2026", true],
    ["/history", "/historyx", false],
    ["/alerts", "/history", false],
    ["/history", "/operations", false],
  ])("link %s at %s: %s", (link, pathname, expected) => {
    expect(isOperationsLinkActive(link, pathname)).toBe(expected);
  });

  it.each([
    ["/history", true],
    ["/alerts", true],
    ["/exports", true],
    ["/emergency", true],
    // Every spelling the router takes to the same page.
    ["/history/", true],
    ["/History", true],
    ["/EXPORTS/", true],
    ["/Emergency/", true],
    // The operations screen draws its own, in any spelling.
    ["/operations", false],
    ["/Operations/", false],
    ["/historyx", false],
    ["/history/2026", false],
    ["/", false],
  ])("shell draws it above %s: %s", (pathname, expected) => {
    expect(showsOperationsNav(pathname)).toBe(expected);
  });
});

describe("the address the router starts from", () => {
  it.each([
    // The page's own file, where the host opens it, names no screen.
    ["/index.html", "", "", "/"],
    ["/Index.HTML", "", "", "/"],
    ["/index.html/", "", "", "/"],
    ["/index.html", "?view=1", "#top", "/?view=1#top"],
    // Every route stays where it is, so a reload lands on it again.
    ["/", "", "", null],
    ["/settings", "", "", null],
    ["/History/", "?page=2", "", null],
    ["/index.htm", "", "", null],
    ["/index.html/settings", "", "", null],
    ["/no-such-screen", "", "", null],
  ])("%s%s%s starts at %s", (pathname, search, hash, expected) => {
    expect(routerStartAddress({ pathname, search, hash })).toBe(expected);
  });
});

describe("shell status", () => {
  it.each([
    ["LOCAL", "CONNECTED", "LIVE", "SYSTEM ONLINE", true, "LOCAL \u00b7 LIVE"],
    ["REMOTE", "RECONNECTING", "RECONNECTING", "SYSTEM DEGRADED", false, "REMOTE \u00b7 RECONNECTING"],
    ["LOCAL", "OFFLINE", "UNAVAILABLE", "SYSTEM DEGRADED", false, "LOCAL \u00b7 UNAVAILABLE"],
  ] as const)("%s %s %s", (mode, phase, realtime, label, online, detail) => {
    expect(shellStatus(mode, phase, realtime)).toEqual({ systemLabel: label, systemOnline: online, headerDetail: detail });
  });

  it("numbers entries with two digits", () => {
    expect([0, 7].map(navNumber)).toEqual(["01", "08"]);
  });
});
