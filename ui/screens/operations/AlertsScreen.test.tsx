import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import type { Alert } from "../../client/records";
import { AppContext, initialConnection } from "../../shell/appContext";
import { sampleAlert } from "../../shell/testSupport/fakeNotificationsAndAudio";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { AlertsScreen } from "./AlertsScreen";
import { deferred } from "../../client/testSupport/deferred";

configure({ asyncUtilTimeout: 10_000 });
afterEach(cleanup);

const badge = () => document.querySelector(".operator-page-heading .operator-state");
const rows = () => [...document.querySelectorAll<HTMLElement>("article.operator-list-row")];
const buttons = () => screen.queryAllByRole<HTMLButtonElement>("button", { name: "Acknowledge" });

function show(service: Partial<ControllerClient> | null, phase = "CONNECTED") {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const value = appContextValue({
    service: service as ControllerClient | null,
    connection: { ...initialConnection("LOCAL"), phase: phase as never, endpoint: "https://10.42.0.1:8443" },
  });
  return render(
    <QueryClientProvider client={client}>
      <AppContext.Provider value={value}>
        <AlertsScreen />
      </AppContext.Provider>
    </QueryClientProvider>,
  );
}

const critical = sampleAlert({ alertId: "c1", severity: "CRITICAL", message: "<i>Tank overflow</i>" });
const info = sampleAlert({ alertId: "i1", severity: "INFO", message: "Filter cleaned" });
const heartbeat = sampleAlert({ alertId: "h1", category: "CONTROLLER", source: "esp32/2/heartbeat" });
const scoped = sampleAlert({ alertId: "s1", notificationScope: "CONTROL_ADMIN_CONNECTIVITY_ONLY" });

describe("AlertsScreen", () => {
  it("draws the first 200 of 40,000 alerts, counts all of them and says how many it left out", async () => {
    const many = Array.from({ length: 40_000 }, (_, i) => sampleAlert({ alertId: `a${i}`, message: `Alert ${i}` }));
    show({ listAlerts: vi.fn(async () => many) });
    await waitFor(() => expect(screen.getByRole("note").textContent).toBe("Showing the first 200 of 40,000 alerts."));
    expect(rows()).toHaveLength(200);
    expect(rows()[199].querySelector("h3")?.textContent).toBe("Alert 199");
    expect(badge()?.textContent).toBe("40000 ACTIVE");
  });

  it("cuts ten-million-character texts to a readable length", async () => {
    const long = "kestrel\u2014".repeat(1_250_000);
    show({ listAlerts: vi.fn(async () => [sampleAlert({ alertId: "long", message: long, source: long })]) });
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(rows()[0].querySelector("h3")?.textContent).toHaveLength(301);
    expect(rows()[0].querySelector("p")?.textContent?.length).toBeLessThan(400);
    expect(screen.queryByRole("note")).toBeNull();
  });

  it("lists visible alerts with their severity classes and counts them", async () => {
    show({ listAlerts: vi.fn(async () => [critical, heartbeat, info, scoped]) });
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows().map((row) => row.className)).toEqual([
      "operator-list-row severity-critical",
      "operator-list-row severity-info",
    ]);
    expect(rows().map((row) => row.querySelector(".tag")?.className)).toEqual(["tag is-alarm", "tag is-warning"]);
    expect(rows()[0].querySelector("h3")?.textContent).toBe("<i>Tank overflow</i>");
    expect(document.querySelector("article i")).toBeNull();
    expect(badge()?.textContent).toBe("2 ACTIVE");
    expect(badge()?.className).toBe("tag operator-state is-warning");
    expect(document.querySelector(".alert-summary strong")?.textContent).toBe("2");
  });

  it("shows an acknowledged alert's state instead of a button, and still counts it", async () => {
    show({ listAlerts: vi.fn(async () => [sampleAlert({ state: "acknowledged" })]) });
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(buttons()).toHaveLength(0);
    expect(rows()[0].querySelector(".muted")?.textContent).toBe("acknowledged");
    expect(badge()?.textContent).toBe("1 ACTIVE");
  });

  it("disables every button while one acknowledgement runs, then shows the state the controller reports", async () => {
    const answer = deferred<unknown>();
    let current: Alert[] = [critical, info];
    const listAlerts = vi.fn(async () => current);
    const acknowledgeAlert = vi.fn(() => answer.promise);
    show({ listAlerts, acknowledgeAlert });
    await waitFor(() => expect(buttons()).toHaveLength(2));

    fireEvent.click(buttons()[1]);
    await waitFor(() => expect(buttons().every((button) => button.disabled)).toBe(true));
    expect(acknowledgeAlert).toHaveBeenCalledWith("i1");

    current = [critical, { ...info, state: "acknowledged" }];
    answer.resolve({});
    await waitFor(() => expect(rows()[1].querySelector(".muted")?.textContent).toBe("acknowledged"));
    expect(buttons()).toHaveLength(1);
    expect(buttons()[0].disabled).toBe(false);
  });

  it("a failed acknowledgement leaves the rows as they were, buttons enabled, no text", async () => {
    const answer = deferred<unknown>();
    const listAlerts = vi.fn(async () => [critical]);
    show({ listAlerts, acknowledgeAlert: vi.fn(() => answer.promise) });
    await waitFor(() => expect(buttons()).toHaveLength(1));
    const before = document.querySelector(".recent-alerts-panel")?.textContent;

    fireEvent.click(buttons()[0]);
    await waitFor(() => expect(buttons()[0].disabled).toBe(true));
    answer.reject(new Error("Controller refused."));
    await waitFor(() => expect(buttons()[0].disabled).toBe(false));
    expect(document.querySelector(".recent-alerts-panel")?.textContent).toBe(before);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(listAlerts).toHaveBeenCalledTimes(1);
  });

  it("shows the loading line, then an error in place of the list", async () => {
    const answer = deferred<Alert[]>();
    show({ listAlerts: vi.fn(() => answer.promise) });
    expect(screen.getByRole("status").textContent).toBe("Loading alerts...");
    answer.reject(new Error("Invalid controller response or request."));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Unable to loadInvalid controller response or request."));
    expect(badge()?.textContent).toBe("0 ACTIVE");
  });

  it("not connected with nothing held shows 0 ACTIVE and the empty box, not the loading line", () => {
    const listAlerts = vi.fn(async () => [critical]);
    show({ listAlerts }, "RECONNECTING");
    expect(badge()?.textContent).toBe("0 ACTIVE");
    expect(badge()?.className).toBe("tag operator-state is-live");
    expect(screen.getByText("NO ACTIVE ALERTS")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect(listAlerts).not.toHaveBeenCalled();
  });
});
