import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import { TransportError } from "../../client/errors";
import type { ExportJob } from "../../client/history";
import { AppContext, initialConnection } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { ExportJobRow, ExportsScreen } from "./ExportsScreen";
import * as exportsLogic from "./exportsLogic";

configure({ asyncUtilTimeout: 10_000 });
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const JOB_ID = "5f0c2a8e-8a4b-4c1e-9a53-0b6f3f4e1a01";
function job(fields: Partial<ExportJob> = {}): ExportJob {
  return {
    jobId: JOB_ID,
    kind: "SENSOR_HISTORY",
    format: "CSV",
    rangeStart: "2030-01-01T00:00:00.000Z",
    rangeEnd: "2030-01-02T00:00:00.000Z",
    status: "COMPLETED",
    createdAt: "2030-01-02T00:00:00.000Z",
    completedAt: "2030-01-02T00:00:01.000Z",
    downloadExpiresAt: null,
    ...fields,
  };
}

function wrap(service: unknown, phase: string, children: ReactNode, client = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
  const value = appContextValue({
    service: service as ControllerClient,
    connection: { ...initialConnection("LOCAL"), phase: phase as never, endpoint: "https://10.42.0.1:8443" },
  });
  return (
    <QueryClientProvider client={client}>
      <AppContext.Provider value={value}>{children}</AppContext.Provider>
    </QueryClientProvider>
  );
}

const status = () => document.querySelector(".export-job-actions [role=status]")?.textContent;
const downloadButton = () => screen.getByRole("button", { name: `Download CSV ${JOB_ID}` }) as HTMLButtonElement;

describe("ExportJobRow", () => {
  it.each([
    ["404", new TransportError(404, "NOT_FOUND", "Not Found"), "NOT FOUND", "Export not found or no longer accessible. Create a new export.", true],
    ["410", new TransportError(410, "GONE", "Gone"), "EXPIRED", "Export expired. Create a new export.", true],
    ["not a CSV", new Error("The controller did not return a CSV file."), "COMPLETED", "The controller did not return a CSV file.", false],
  ])("a download refused with %s", async (_label, failure, shown, message, disabled) => {
    const service = { downloadExport: vi.fn(async () => Promise.reject(failure)) };
    render(wrap(service, "CONNECTED", <ExportJobRow job={job()} />));
    fireEvent.click(downloadButton());
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(`Unable to load${message}`));
    expect(status()).toBe(shown);
    expect(downloadButton().disabled).toBe(disabled);
    if (shown === "EXPIRED") expect(screen.getByText("The CSV download has expired. Create a new export.")).toBeTruthy();
  });

  it("hands a downloaded file over and says so", async () => {
    const save = vi.spyOn(exportsLogic, "saveDownloadedFile").mockImplementation(() => undefined);
    const file = { blob: new Blob(["a\n"]), filename: "sensor_history.csv" };
    render(wrap({ downloadExport: vi.fn(async () => file) }, "CONNECTED", <ExportJobRow job={job()} />));
    fireEvent.click(downloadButton());
    await waitFor(() => expect(screen.getByText(/Download handed to browser\./)).toBeTruthy());
    expect(save).toHaveBeenCalledWith(file, expect.any(Function));
  });

  it.each([
    [{ status: "saved", path: "/home/op/Downloads/sensor_history (1).csv" }, "status", "Saved to /home/op/Downloads/sensor_history (1).csv"],
    [{ status: "failed", error: "The download folder cannot be created." }, "alert", "The CSV file was not saved: The download folder cannot be created."],
  ] as const)("shows what the shell reports of the saved file (%o)", async (report, role, text) => {
    let tell: (report: exportsLogic.SavedFileReport) => void = () => undefined;
    vi.spyOn(exportsLogic, "saveDownloadedFile").mockImplementation((_file, onReport) => {
      tell = onReport ?? tell;
    });
    const file = { blob: new Blob(["a\n"]), filename: "sensor_history.csv" };
    render(wrap({ downloadExport: vi.fn(async () => file) }, "CONNECTED", <ExportJobRow job={job()} />));
    fireEvent.click(downloadButton());
    await waitFor(() => expect(screen.getByText(/Download handed to browser\./)).toBeTruthy());
    act(() => tell(report));
    expect(screen.getAllByRole(role).some((node) => node.textContent === text)).toBe(true);
  });

  it("turns EXPIRED when its window closes while shown", () => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.parse("2030-01-02T00:00:00.000Z"));
    render(wrap({}, "CONNECTED", <ExportJobRow job={job({ downloadExpiresAt: "2030-01-02T00:01:00.000Z" })} />));
    expect(status()).toBe("COMPLETED");
    act(() => vi.advanceTimersByTime(59_999));
    expect(status()).toBe("COMPLETED");
    act(() => vi.advanceTimersByTime(1));
    expect(status()).toBe("EXPIRED");
    expect(downloadButton().disabled).toBe(true);
  });

  it.each([
    ["FAILED", "Export generation failed. Create a new export to retry."],
    ["QUEUED", null],
  ] as const)("a %s job cannot be downloaded", (jobStatus, notice) => {
    render(wrap({}, "CONNECTED", <ExportJobRow job={job({ status: jobStatus })} />));
    expect(status()).toBe(jobStatus);
    expect(downloadButton().disabled).toBe(true);
    if (notice) expect(screen.getByText(notice)).toBeTruthy();
  });

  it("drops a download's outcome when the connection changes meanwhile", async () => {
    let fail: (error: unknown) => void = () => undefined;
    const service = { downloadExport: vi.fn(() => new Promise((_resolve, reject) => (fail = reject))) };
    const view = render(wrap(service, "CONNECTED", <ExportJobRow job={job()} />));
    fireEvent.click(downloadButton());
    await waitFor(() => expect(downloadButton().textContent).toBe("Downloading..."));
    view.rerender(wrap(service, "RECONNECTING", <ExportJobRow job={job()} />));
    expect(downloadButton().textContent).toBe("Download CSV");
    expect(downloadButton().disabled).toBe(true);
    await act(async () => fail(new TransportError(404, "NOT_FOUND", "Not Found")));
    expect(status()).toBe("COMPLETED");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("ExportsScreen", () => {
  it("creates a sensor export over the 7 days up to the click and shows the empty queue", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2025-01-31T08:00:00.000Z"));
    const service = {
      listExports: vi.fn(async () => ({ items: [], page: 1, pageSize: 50, totalItems: 0, totalPages: 0 })),
      createExport: vi.fn(async () => job({ status: "QUEUED" })),
    };
    render(wrap(service, "CONNECTED", <ExportsScreen />));
    await waitFor(() => expect(screen.getByText("NO EXPORT JOBS")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Create CSV export" }));
    await waitFor(() => expect(service.createExport).toHaveBeenCalled());
    expect(service.createExport).toHaveBeenCalledWith({
      kind: "SENSOR_HISTORY",
      rangeStart: "2025-01-24T08:00:00.000Z",
      rangeEnd: "2025-01-31T08:00:00.000Z",
    });
    await waitFor(() => expect(service.listExports).toHaveBeenCalledTimes(2));
  });
  it("creates one job for two activations in one task", async () => {
    const service = {
      listExports: vi.fn(async () => ({ items: [], page: 1, pageSize: 50, totalItems: 0, totalPages: 0 })),
      createExport: vi.fn(() => new Promise<ExportJob>(() => undefined)),
    };
    render(wrap(service, "CONNECTED", <ExportsScreen />));
    await waitFor(() => expect(screen.getByText("NO EXPORT JOBS")).toBeTruthy());
    const create = screen.getByRole("button", { name: "Create CSV export" });
    // Both clicks land before the screen renders again, as a double click or
    // Enter held down can deliver them.
    act(() => {
      create.click();
      create.click();
    });
    await waitFor(() => expect(screen.getByRole("button", { name: "Creating..." })).toBeTruthy());
    expect(service.createExport).toHaveBeenCalledTimes(1);
  });

  it("releases the button and shows page 1 as soon as the creation is answered", async () => {
    const list = (page: number, totalItems: number) => ({ items: [], page, pageSize: 50, totalItems, totalPages: Math.ceil(totalItems / 50) });
    let slowList = false;
    let answer: (created: ExportJob) => void = () => undefined;
    const service = {
      // Once the job is made, the list answers only much later.
      listExports: vi.fn((page: number) => (slowList ? new Promise(() => undefined) : Promise.resolve(list(page, 120)))),
      createExport: vi.fn(() => new Promise<ExportJob>((resolve) => (answer = resolve))),
    };
    render(wrap(service, "CONNECTED", <ExportsScreen />));
    await waitFor(() => expect(screen.getByText("Page 1 of 3 · 120 results")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    await waitFor(() => expect(screen.getByText("Page 2 of 3 · 120 results")).toBeTruthy());

    fireEvent.click(screen.getByRole("button", { name: "Create CSV export" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Creating..." })).toBeTruthy());
    slowList = true;
    await act(async () => answer(job({ status: "QUEUED" })));
    await waitFor(() => expect((screen.getByRole("button", { name: "Create CSV export" }) as HTMLButtonElement).disabled).toBe(false));
    await waitFor(() => expect(service.listExports).toHaveBeenLastCalledWith(1, 50));
    expect(screen.getByText("Page 1 of 3 · 120 results")).toBeTruthy();
  });
});
