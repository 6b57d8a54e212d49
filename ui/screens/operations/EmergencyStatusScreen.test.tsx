import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, configure, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import { AppContext, initialConnection } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { EmergencyStatusScreen, EmergencyStatusView } from "./EmergencyStatusScreen";

configure({ asyncUtilTimeout: 10_000 });
afterEach(cleanup);

const tiles = () =>
  [...document.querySelectorAll(".od-emergency-summary > div")].map((tile) => [
    tile.querySelector("dt")?.textContent,
    tile.querySelector("dd")?.textContent,
  ]);
const reasons = () => [...document.querySelectorAll(".od-emergency-reasons li")].map((item) => item.textContent);
const system = {
  safetyLevel: "WARNING",
  automationLocked: true,
  reasons: [
    { reasonId: "a", active: false, summary: "Old fault" },
    { reasonId: "b", active: true, summary: "<b>Water level low</b>" },
  ],
};

describe("EmergencyStatusView", () => {
  it("shows held values under the error line after a failed refresh, as text", () => {
    render(<EmergencyStatusView system={system} error={new Error("Controller unreachable.")} isLoading={false} />);
    expect(screen.getByRole("alert").textContent).toBe("Controller unreachable.");
    expect(tiles()).toEqual([
      ["Last reported safety", "WARNING"],
      ["Automation", "LOCKED"],
      ["Active reasons", "1"],
    ]);
    expect(reasons()).toEqual(["<b>Water level low</b>"]);
    expect(document.querySelector(".od-emergency-reasons b")).toBeNull();
  });

  it("with nothing held and no query running shows three UNAVAILABLE values and no error line", () => {
    render(<EmergencyStatusView system={undefined} error={null} isLoading={false} />);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(tiles().map(([, value]) => value)).toEqual(["UNAVAILABLE", "UNAVAILABLE", "UNAVAILABLE"]);
    expect(screen.getByText("Safety state is unavailable.")).toBeTruthy();
    expect(document.querySelector(".od-emergency-reasons")).toBeNull();
    expect(screen.getByText(/Software Emergency Stop is available on the local Raspberry Pi\./)).toBeTruthy();
  });
});

describe("EmergencyStatusView with a state no installation sends", () => {
  it("lists the first 200 of 50,000 active reasons, counts all of them and says how many it left out", () => {
    const many = Array.from({ length: 50_000 }, (_, i) => ({ reasonId: `r${i}`, active: true, summary: `Reason ${i}` }));
    render(<EmergencyStatusView system={{ ...system, reasons: many }} error={null} isLoading={false} />);
    expect(reasons()).toHaveLength(200);
    expect(reasons()[199]).toBe("Reason 199");
    expect(tiles()[2]).toEqual(["Active reasons", "50000"]);
    expect(screen.getByRole("note").textContent).toBe("Showing the first 200 of 50,000 active reasons.");
  });

  it("cuts a ten-million-character summary to a readable length", () => {
    const summary = "kestrel\u2014".repeat(1_250_000);
    render(<EmergencyStatusView system={{ ...system, reasons: [{ reasonId: "x", active: true, summary }] }} error={null} isLoading={false} />);
    expect(reasons()[0]).toHaveLength(301);
    expect(screen.queryByRole("note")).toBeNull();
  });
});

describe("EmergencyStatusScreen", () => {
  it("reads the dashboard query's system state", async () => {
    const getDashboard = vi.fn(async () => ({ system, readings: [], presets: [], activePresetId: null, alerts: [], feeder: null }));
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const value = appContextValue({
      service: { getDashboard } as unknown as ControllerClient,
      connection: { ...initialConnection("LOCAL"), phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" },
    });
    render(
      <QueryClientProvider client={client}>
        <AppContext.Provider value={value}>
          <EmergencyStatusScreen />
        </AppContext.Provider>
      </QueryClientProvider>,
    );
    expect(screen.getByText("Loading safety state\u2026")).toBeTruthy();
    await waitFor(() => expect(reasons()).toEqual(["<b>Water level low</b>"]));
    expect(tiles()[0]).toEqual(["Safety state", "WARNING"]);
  });
});
