import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppContext, initialConnection, type ConnectionPhase } from "../appContext";
import { ShellRoute } from "../ShellRoute";
import { appContextValue, STUB_SERVICE } from "../testSupport/appContextValue";
import { OperatorIcon } from "./icons";

let currentPath = "";
function PathProbe() {
  currentPath = useLocation().pathname;
  return <p>page at {currentPath}</p>;
}

function OperationsPage() {
  return <p>operations page</p>;
}

function renderShell(path: string, phase: ConnectionPhase = "CONNECTED", mode: "LOCAL" | "REMOTE" = "LOCAL") {
  const value = appContextValue({
    service: STUB_SERVICE,
    connection: { ...initialConnection(mode), phase },
    sessionValidated: true,
    realtimeStatus: phase === "CONNECTED" ? "LIVE" : "RECONNECTING",
  });
  return render(
    <AppContext.Provider value={value}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route element={<ShellRoute />}>
            <Route path="operations" element={<OperationsPage />} />
            <Route path="*" element={<PathProbe />} />
          </Route>
        </Routes>
      </MemoryRouter>
    </AppContext.Provider>,
  );
}

const sidebar = () => within(screen.getByRole("navigation", { name: "Operator navigation" }));
const activeSidebarLinks = () => sidebar().queryAllByRole("link", { current: "page" }).map((link) => link.textContent);

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("operator shell", () => {
  it("marks the sidebar entry and draws the operations sub-navigation on /history", () => {
    renderShell("/history");
    expect(activeSidebarLinks()).toEqual(["Operations04"]);
    const subNav = screen.getByRole("navigation", { name: "Operations" });
    expect(within(subNav).getByRole("link", { current: "page" }).textContent).toBe("Data & Logs");
    expect(subNav.closest(".od-legacy-route")).not.toBeNull();
  });

  it("leaves the sub-navigation to the operations screen on /operations", () => {
    renderShell("/operations");
    expect(activeSidebarLinks()).toEqual(["Operations04"]);
    expect(screen.queryByRole("navigation", { name: "Operations" })).toBeNull();
  });

  it("wraps the dashboard in its own page area and marks only Dashboard", () => {
    const { container } = renderShell("/");
    expect(activeSidebarLinks()).toEqual(["Dashboard01"]);
    expect(container.querySelector(".od-dashboard-route")).not.toBeNull();
    expect(container.querySelector(".od-legacy-route")).toBeNull();
    const root = container.querySelector(".od-shell");
    expect(root?.getAttribute("data-dashboard-variant")).toBe("DESKTOP");
    expect(root?.getAttribute("data-theme")).toBe("dark");
    expect(screen.getByRole("link", { name: "Skip to dashboard" }).getAttribute("href")).toBe("#operator-dashboard");
  });

  it("shows the online status and its detail", () => {
    const { container } = renderShell("/sensors");
    const status = container.querySelector(".od-online");
    expect(status?.classList.contains("online")).toBe(true);
    expect(status?.textContent).toContain("SYSTEM ONLINE");
    expect(status?.textContent).toContain("LOCAL \u00b7 LIVE");
  });

  it("shows a reconnecting console as degraded in the offline style", () => {
    const { container } = renderShell("/sensors", "RECONNECTING", "REMOTE");
    const status = container.querySelector(".od-online");
    expect(status?.classList.contains("offline")).toBe(true);
    expect(status?.textContent).toContain("SYSTEM DEGRADED");
    expect(status?.textContent).toContain("REMOTE \u00b7 RECONNECTING");
  });

  it("moves in the page on sidebar and brand clicks, keeping the links' addresses", () => {
    renderShell("/sensors");
    const feeder = sidebar().getByRole("link", { name: /Feeder/ });
    expect(feeder.getAttribute("href")).toBe("/feeder");
    fireEvent.click(feeder);
    expect(currentPath).toBe("/feeder");
    expect(activeSidebarLinks()).toEqual(["Feeder07"]);
    fireEvent.click(screen.getByRole("link", { name: "KestrelVane dashboard" }));
    expect(currentPath).toBe("/");
  });

  it("advances the clock every second", () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date("2026-03-04T05:06:07Z"));
    const { container } = renderShell("/");
    const clock = () => container.querySelector("time.od-clock")?.getAttribute("datetime");
    expect(clock()).toBe("2026-03-04T05:06:07.000Z");
    act(() => vi.advanceTimersByTime(1_000));
    expect(clock()).toBe("2026-03-04T05:06:08.000Z");
  });
});

describe("operator icons", () => {
  it("draws an empty icon for an unknown name", () => {
    const { container } = render(<OperatorIcon name="nonesuch" />);
    const svg = container.querySelector("svg.od-icon");
    expect(svg?.getAttribute("width")).toBe("20");
    expect(svg?.getAttribute("height")).toBe("20");
    expect(svg?.getAttribute("aria-hidden")).toBe("true");
    expect(svg?.childElementCount).toBe(0);
  });

  it("draws a known icon at the asked size", () => {
    const { container } = render(<OperatorIcon name="lock" size={32} />);
    const svg = container.querySelector("svg.od-icon");
    expect(svg?.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg?.getAttribute("width")).toBe("32");
    expect(svg?.childElementCount).toBeGreaterThan(0);
  });
});
