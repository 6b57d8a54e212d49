import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import { AppContext, initialConnection } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { DataLogsScreen } from "./DataLogsScreen";
import { historySensorIds } from "./dataLogsLogic";

configure({ asyncUtilTimeout: 10_000 });
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

interface Query {
  rangeStart: string;
  rangeEnd: string;
  page: number;
  sensorId?: string;
}

const alert = (n: number) => ({ alertId: `a${n}`, raisedAt: "2030-01-01T12:00:00Z", severity: "INFO", message: `m${n}`, state: "new", resolvedAt: null });

/** A controller holding `total` alerts, fifty a page. */
function service(readings: unknown, total: number) {
  return {
    getCurrentReadings: vi.fn(async () => readings),
    getHistory: vi.fn(async (_kind: string, query: Query) => {
      const start = (query.page - 1) * 50;
      const items = Array.from({ length: Math.max(0, Math.min(50, total - start)) }, (_, i) => alert(start + i + 1));
      return { items, page: query.page, pageSize: 50, totalItems: total, totalPages: Math.ceil(total / 50) };
    }),
  };
}

function show(fake: ReturnType<typeof service>) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const value = appContextValue({
    service: fake as unknown as ControllerClient,
    connection: { ...initialConnection("LOCAL"), phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" },
  });
  render(
    <QueryClientProvider client={client}>
      <AppContext.Provider value={value}>
        <DataLogsScreen />
      </AppContext.Provider>
    </QueryClientProvider>,
  );
}

const select = (name: string) => screen.getByLabelText(name) as HTMLSelectElement;
const navStatus = () => screen.getByRole("group", { name: "Page navigation" }).querySelector("[role=status]")?.textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const summary = () => Object.fromEntries([...document.querySelectorAll(".operator-status-list > div")].map((row) => [row.querySelector("dt")?.textContent, row.querySelector("dd")?.textContent]));

describe("historySensorIds", () => {
  it.each([
    ["a list", [{ sensorId: "ph" }, { sensorId: 3 }, null, { sensorId: "tds_1" }], ["ph", "tds_1"]],
    ["not a list", { sensorId: "ph" }, []],
  ])("%s", (_label, readings, ids) => {
    expect(historySensorIds(readings)).toEqual(ids);
  });
});

describe("DataLogsScreen", () => {
  it("offers the first 200 of 200,000 sensors and says how many it left out", async () => {
    const readings = Array.from({ length: 200_000 }, (_, i) => ({ sensorId: `s${i}` }));
    show(service(readings, 0));
    await waitFor(() => expect(select("Sensor").options).toHaveLength(200));
    expect(select("Sensor").options[199].textContent).toBe("s199");
    expect(screen.getByRole("note").textContent).toBe("Showing the first 200 of 200,000 sensors.");
  });

  it("without current readings asks no sensor history; switching to alerts asks at once", async () => {
    const fake = service([], 0);
    show(fake);
    await waitFor(() => expect(screen.getByText("No sensors reported. Other history categories are available.")).toBeTruthy());
    expect([...select("Sensor").options].map((option) => option.textContent)).toEqual(["No sensors reported"]);
    expect(fake.getHistory).not.toHaveBeenCalled();

    fireEvent.change(select("Category"), { target: { value: "alerts" } });
    await waitFor(() => expect(screen.getByText("NO REPORTED SAMPLES")).toBeTruthy());
    expect(screen.getByText("No alerts history exists in this range on this page.")).toBeTruthy();
    expect(fake.getHistory.mock.calls[0][0]).toBe("alerts");
    expect(navStatus()).toBe("0 results");
    expect(button("Previous page").disabled && button("Next page").disabled).toBe(true);
    expect(summary()["Sample count"]).toBe("0");
    expect(screen.queryByLabelText("Sensor")).toBeNull();
  });

  it("pages through 120 alerts in one fixed window; a new time range starts at page 1 of a new window", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2025-01-31T08:00:00.000Z"));
    const fake = service([], 120);
    show(fake);
    fireEvent.change(select("Category"), { target: { value: "alerts" } });
    await waitFor(() => expect(navStatus()).toBe("Page 1 of 3 · 120 results"));

    vi.setSystemTime(Date.parse("2025-01-31T10:00:00.000Z"));
    fireEvent.click(button("Next page"));
    await waitFor(() => expect(navStatus()).toBe("Page 2 of 3 · 120 results"));
    await waitFor(() => expect(button("Next page").disabled).toBe(false));
    fireEvent.click(button("Next page"));
    await waitFor(() => expect(navStatus()).toBe("Page 3 of 3 · 120 results"));
    expect(document.querySelectorAll(".history-table tbody tr")).toHaveLength(20);
    await waitFor(() => expect(button("Next page").disabled).toBe(true));
    const windows = fake.getHistory.mock.calls.map(([, query]) => [query.rangeStart, query.rangeEnd, query.page]);
    expect(windows).toEqual([
      ["2025-01-30T08:00:00.000Z", "2025-01-31T08:00:00.000Z", 1],
      ["2025-01-30T08:00:00.000Z", "2025-01-31T08:00:00.000Z", 2],
      ["2025-01-30T08:00:00.000Z", "2025-01-31T08:00:00.000Z", 3],
    ]);

    fireEvent.change(select("Time range"), { target: { value: "7" } });
    await waitFor(() => expect(navStatus()).toBe("Page 1 of 3 · 120 results"));
    expect(fake.getHistory.mock.calls.at(-1)?.[1]).toMatchObject({
      rangeStart: "2025-01-24T10:00:00.000Z",
      rangeEnd: "2025-01-31T10:00:00.000Z",
      page: 1,
    });
    expect(summary().Range).toBe("7 DAYS");
  });

  it("shows sensor history whose unchecked members have unexpected types", async () => {
    // The client checks a sensor item's id, time, values and quality only;
    // every other member comes as the controller sent it.
    const item = {
      sensorId: "ph_4502c",
      timestamp: "2030-01-01T12:00:00Z",
      rawValue: 2.4,
      calibratedValue: 7.1,
      rollingAverage5: null,
      quality: "valid",
      interpretationStatus: "CALIBRATED",
      calibratedUnit: 7,
      rawUnit: ["V"],
      manualDisplay: { value: 7.1, unit: { text: "pH" }, slope: "1", reason: 3 },
    };
    const fake = {
      getCurrentReadings: vi.fn(async () => [{ sensorId: "ph_4502c" }]),
      getHistory: vi.fn(async (_kind: string, query: Query) => ({ items: [item, { ...item, timestamp: "2030-01-01T12:00:05Z" }], page: query.page, pageSize: 50, totalItems: 2, totalPages: 1 })),
    };
    show(fake as never);
    await waitFor(() => expect(document.querySelectorAll(".history-table tbody tr")).toHaveLength(2));
    const cells = [...document.querySelectorAll(".history-table tbody tr:first-child td")].map((cell) => cell.textContent);
    expect(cells).toEqual(["2030-01-01T12:00:00Z", "ph_4502c", "2.4", "7.1", "Not computed (raw only)", "valid"]);
    expect(summary()["Calibrated on page"]).toBe("2 / 2");
  });

  it("asks the first reported sensor's history by default", async () => {
    const fake = service([{ sensorId: "ph_4502c" }, { sensorId: "tds_1" }], 0);
    show(fake);
    await waitFor(() => expect(fake.getHistory).toHaveBeenCalled());
    expect(fake.getHistory.mock.calls[0]).toEqual(["sensors", expect.objectContaining({ sensorId: "ph_4502c", page: 1, pageSize: 50 })]);
    expect(select("Sensor").value).toBe("ph_4502c");
  });
});
