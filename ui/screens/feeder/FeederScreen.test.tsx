import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import type { FeedExecution, FeedPreview, PulseFeederStatus } from "../../client/feederChecks";
import { FEED_REQUEST_CLEARED_MESSAGE, FeedRequestClearedError, FeedRequestHeldError, type FeedStartResult, type FeederClient } from "../../client/feeder";
import { localTimeOfDay } from "../../shell/localTime";
import type { PresetSchedule } from "../../client/records";
import { FeederPanel } from "./FeederScreen";
import { feedExecution, feedPreview, feederStatus, RUNNING_EXECUTION_ID } from "../shared/testSupport/feederSamples";
import { feedingHistoryEntries, mealLines, mealTotalText } from "./feederScreenView";
import { deferred } from "../../client/testSupport/deferred";

let confirmSpy: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  // The screen polls every second and previews after a pause; the tests move its clock themselves.
  vi.useFakeTimers();
  confirmSpy = vi.spyOn(window, "confirm").mockReturnValue(true);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/**
 * Moves the screen's clock on in small steps until the check passes, the way
 * the screen's own polls and pauses would; fails once ten seconds of screen
 * time found it still failing.
 */
async function eventually(check: () => void, limitMs = 10_000) {
  const stepMs = 50;
  for (let waited = 0; ; waited += stepMs) {
    try {
      check();
      return;
    } catch (error) {
      if (waited >= limitMs) throw error;
    }
    await act(async () => {
      await vi.advanceTimersByTimeAsync(stepMs);
    });
  }
}

const READY = feederStatus({ configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 5 } });

/** A feeder client whose status is whatever the test last set. */
function fakeApi(initial: PulseFeederStatus) {
  let current: PulseFeederStatus | Error = initial;
  const api = {
    set(next: PulseFeederStatus | Error) {
      current = next;
    },
    status: vi.fn(async (): Promise<PulseFeederStatus> => {
      if (current instanceof Error) throw current;
      return current;
    }),
    preview: vi.fn(
      async (grams: number): Promise<FeedPreview> =>
        feedPreview({ requestedGrams: grams, estimatedGrams: grams, requiredPulses: grams * 20, revision: (current as PulseFeederStatus).configuration?.revision ?? 1 }),
    ),
    start: vi.fn(async (): Promise<FeedStartResult> => ({ receipt: feedExecution({ status: "requested" }), fromEarlierRequest: false })),
    cancel: vi.fn(async (): Promise<FeedExecution> => feedExecution({ status: "cancelled" })),
    selectSchedule: vi.fn(async (): Promise<void> => undefined),
  };
  return api;
}
type FakeApi = ReturnType<typeof fakeApi>;

function show(api: FakeApi) {
  return render(<FeederPanel api={api as unknown as FeederClient} />);
}

const feedButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Feed Now" });
const stopButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Stop Motor" });
const amountField = () => screen.getByLabelText<HTMLInputElement>("Food Amount (g)");
const cell = (caption: string) => screen.getByRole("heading", { level: 3, name: caption }).parentElement!;
const statusValue = () => cell("Feeder status").querySelector("strong")?.textContent;
const statusTexts = () => screen.queryAllByRole("status").map((node) => node.textContent);

/** Waits until the screen drew a status and any preview it asked for has settled. */
async function settled(api: FakeApi) {
  await eventually(() => expect(statusValue()).not.toBe("Unavailable"));
  if (api.preview.mock.calls.length > 0 || (await previewExpected(api))) {
    await eventually(() => expect(api.preview).toHaveBeenCalled());
    await act(async () => {
      await api.preview.mock.results.at(-1)?.value?.catch(() => undefined);
    });
  }
}
async function previewExpected(api: FakeApi) {
  const status = await api.status.mock.results.at(-1)?.value?.catch(() => null);
  return Boolean(status?.configuration) && amountField().value !== "";
}

describe("Feeder screen: feeding", () => {
  it("feeds once after confirming the preview, and reads the status after", async () => {
    const api = fakeApi(READY);
    show(api);
    await eventually(() => expect(amountField().value).toBe("5"));
    await eventually(() => expect(screen.getByText("Estimated 5 g")).toBeTruthy());
    expect(statusValue()).toBe("Ready");
    expect(feedButton().disabled).toBe(false);
    expect(stopButton().disabled).toBe(true);
    const statusReads = api.status.mock.calls.length;

    fireEvent.click(feedButton());
    fireEvent.click(feedButton());
    expect(confirmSpy).toHaveBeenCalledTimes(1);
    expect(confirmSpy).toHaveBeenCalledWith("Feed an estimated 5 g using 100 STEP pulses?");
    await eventually(() => expect(api.status.mock.calls.length).toBeGreaterThan(statusReads));
    expect(api.start).toHaveBeenCalledTimes(1);
    expect(api.start).toHaveBeenCalledWith(5, 3);
  });

  it("sends nothing when the confirmation is declined", async () => {
    confirmSpy.mockReturnValue(false);
    const api = fakeApi(READY);
    show(api);
    await eventually(() => expect(feedButton().disabled).toBe(false));
    fireEvent.click(feedButton());
    expect(confirmSpy).toHaveBeenCalledTimes(1);
    expect(api.start).not.toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("re-checks at confirmation: a Stop Motor started meanwhile stops the feed from going out", async () => {
    // A stored request whose receipt is not yet active: both buttons are offered.
    const api = fakeApi({ ...READY, pendingRequest: { grams: 5, revision: 3 } });
    const stop = deferred<FeedExecution>();
    api.cancel.mockReturnValue(stop.promise);
    show(api);
    await eventually(() => expect(feedButton().disabled).toBe(false));
    confirmSpy.mockImplementation(() => {
      fireEvent.click(stopButton());
      return true;
    });
    fireEvent.click(feedButton());
    expect(api.cancel).toHaveBeenCalledWith(undefined);
    await act(async () => stop.resolve(feedExecution({ status: "cancelled" })));
    expect(api.start).not.toHaveBeenCalled();
  });

  it("asks for one preview of the settled amount and shows the estimate only for the amount in the field", async () => {
    const api = fakeApi(READY);
    show(api);
    await eventually(() => expect(api.preview).toHaveBeenCalledWith(5));
    api.preview.mockClear();
    fireEvent.change(amountField(), { target: { value: "1" } });
    fireEvent.change(amountField(), { target: { value: "12" } });
    fireEvent.change(amountField(), { target: { value: "12.5" } });
    expect(screen.queryByText(/^Estimated/)).toBeNull();
    expect(feedButton().disabled).toBe(true);
    await eventually(() => expect(screen.getByText("Estimated 12.5 g")).toBeTruthy());
    expect(api.preview.mock.calls).toEqual([[12.5]]);
  });

  it.each(["", "0", "-2", "abc"])("asks for no preview of %j and keeps Feed Now disabled", async (text) => {
    const api = fakeApi(READY);
    show(api);
    await eventually(() => expect(api.preview).toHaveBeenCalledTimes(1));
    fireEvent.change(amountField(), { target: { value: text } });
    expect(feedButton().disabled).toBe(true);
    // The second poll after the change is due later than any preview the change could have asked for.
    const reads = api.status.mock.calls.length;
    await eventually(() => expect(api.status.mock.calls.length).toBeGreaterThanOrEqual(reads + 2));
    expect(api.preview.mock.calls.flat().every((grams) => Number.isFinite(grams) && grams > 0)).toBe(true);
  });

  it("follows the controller's default amount until the operator types one", async () => {
    const api = fakeApi(feederStatus({ configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 10 } }));
    show(api);
    await eventually(() => expect(amountField().value).toBe("10"));
    api.set(feederStatus({ configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 12 } }));
    await eventually(() => expect(amountField().value).toBe("12"));
    fireEvent.change(amountField(), { target: { value: "8" } });
    const reads = api.status.mock.calls.length;
    await eventually(() => expect(api.status.mock.calls.length).toBeGreaterThan(reads + 1));
    expect(amountField().value).toBe("8");
  });

  it("a feed whose answer was lost: no second feed until a read tells what became of it, then the last feed shows", async () => {
    const api = fakeApi(READY);
    api.start.mockRejectedValue(new TransportError(0, "TIMEOUT", "KestrelVane did not respond within 10 seconds."));
    show(api);
    await eventually(() => expect(feedButton().disabled).toBe(false));
    const answer = deferred<PulseFeederStatus>();
    api.status.mockImplementation(() => answer.promise);
    fireEvent.click(feedButton());
    await eventually(() =>
      expect(screen.getByRole("alert").textContent).toBe("KestrelVane did not respond within 10 seconds. Feed outcome unknown. Checking the original request."),
    );
    expect(feedButton().disabled).toBe(true);
    // An edit does not put the open outcome away.
    fireEvent.change(amountField(), { target: { value: "6" } });
    fireEvent.change(amountField(), { target: { value: "5" } });
    await eventually(() => expect(screen.getByText("Estimated 5 g")).toBeTruthy());
    expect(feedButton().disabled).toBe(true);
    expect(screen.getByRole("alert")).toBeTruthy();

    const completed = feedExecution({ status: "completed", emittedPulses: 100, stopConfirmed: true, completedAt: "2026-12-13T14:00:05Z", estimatedGrams: 5 });
    await act(async () => answer.resolve({ ...READY, execution: completed, settledReceipt: completed }));
    await eventually(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(statusTexts()).toContain("Last feed completed · 5 g estimated");
    expect(feedButton().disabled).toBe(false);
    expect(api.start).toHaveBeenCalledTimes(1);
  });

  it("shows a refused feed's operator text and clears it when the amount changes", async () => {
    const api = fakeApi(READY);
    api.start.mockRejectedValue(new TransportError(422, "VALIDATION_FAILED", "Exceeds the food budget over the rolling 24 hours."));
    show(api);
    await eventually(() => expect(feedButton().disabled).toBe(false));
    fireEvent.click(feedButton());
    await eventually(() =>
      expect(screen.getByRole("alert").textContent).toBe("Feed amount exceeds the configured food limit. Reduce the amount or review feeder settings."),
    );
    fireEvent.change(amountField(), { target: { value: "6" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("Feeder screen: enablement and messages", () => {
  const active = feedExecution({ status: "running", progressPercent: 40 });
  it.each<[string, PulseFeederStatus, { feed: boolean; stop: boolean; value: string; line: string | null; amountDisabled?: boolean }]>([
    ["ready", READY, { feed: true, stop: false, value: "Ready", line: null }],
    [
      "feeder unavailable",
      { ...READY, available: false, reason: "Tank level low." },
      { feed: false, stop: false, value: "Waiting for motor", line: "Tank level low." },
    ],
    [
      "stepper stopping",
      { ...READY, available: false, reason: "Motor settling.", stepperRun: { state: "STOPPING", reason: "" } },
      { feed: false, stop: false, value: "Preparing", line: "Controller not ready: STOPPING." },
    ],
    ["active execution", { ...READY, available: false, execution: active }, { feed: false, stop: true, value: "Feeding", line: "Feed in progress." }],
    [
      "stored request of unknown outcome",
      { ...READY, available: false, reason: "Feed outcome unknown.", pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } },
      { feed: false, stop: true, value: "Waiting for motor", line: "Feed outcome unknown. Checking the original request.", amountDisabled: true },
    ],
    [
      "stored request of unknown outcome that Stop Motor can clear",
      { ...READY, available: false, reason: "Feed outcome unknown.", pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true, clearable: true } },
      {
        feed: false,
        stop: true,
        value: "Waiting for motor",
        line: "Feed outcome unknown. Checking the original request. Press Stop Motor to clear the request.",
        amountDisabled: true,
      },
    ],
    [
      "preview for another conversion",
      { ...READY, configuration: { revision: 4, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 5 }, pendingRequest: { grams: 5, revision: 3 } },
      { feed: false, stop: true, value: "Ready", line: null, amountDisabled: true },
    ],
    [
      "no configuration",
      { ...READY, configuration: null, available: false, reason: "Feeder not set up." },
      { feed: false, stop: false, value: "Setup required", line: "Feeder not set up." },
    ],
    [
      "last feed failed",
      { ...READY, execution: feedExecution({ status: "failed", reason: "Motor stalled." }) },
      { feed: true, stop: false, value: "Ready", line: "Last feed needs review. Motor stalled." },
    ],
  ])("%s", async (_label, status, expected) => {
    const api = fakeApi(status);
    if (_label === "preview for another conversion") {
      // The controller previews with its new revision while the stored request holds the old one.
      api.preview.mockImplementation(async (grams: number) => feedPreview({ requestedGrams: grams, revision: 4 }));
    }
    show(api);
    await settled(api);
    expect(statusValue()).toBe(expected.value);
    expect(feedButton().disabled).toBe(!expected.feed);
    expect(stopButton().disabled).toBe(!expected.stop);
    const line = document.querySelector(".feeder-actions + p[role=status]")?.textContent ?? null;
    expect(line).toBe(expected.line);
    expect(amountField().disabled).toBe(expected.amountDisabled ?? false);
    if (!status.configuration) expect(api.preview).not.toHaveBeenCalled();
    if (status.execution === active) expect(screen.getByRole("progressbar", { name: "Reported pulse progress" }).getAttribute("value")).toBe("40");
  });

  it.each<[string, Error, string]>([
    ["with its message", new TransportError(0, "OFFLINE", "KestrelVane is unreachable."), "KestrelVane is unreachable."],
    ["without a message (503, empty detail)", new TransportError(503, "HTTP_ERROR", ""), "Feeder request failed."],
  ])("a failed status poll %s disables feeding and shows a text; the next good answer clears it", async (_name, failure, text) => {
    const api = fakeApi(READY);
    show(api);
    await eventually(() => expect(feedButton().disabled).toBe(false));
    api.set(failure);
    await eventually(() => expect(statusValue()).toBe("Unavailable"));
    expect(feedButton().disabled).toBe(true);
    expect(statusTexts()).toContain(text);
    expect(cell("Next Feeding").querySelector("strong")?.textContent).toBe("Unavailable");
    expect(screen.getByText("Schedule status unavailable.")).toBeTruthy();
    expect(screen.getByRole<HTMLInputElement>("switch").disabled).toBe(true);
    api.set(READY);
    await eventually(() => expect(statusValue()).toBe("Ready"));
  });

  it("stops a running execution by its id, showing the stop while it is sent", async () => {
    const api = fakeApi({ ...READY, available: false, execution: feedExecution() });
    const stop = deferred<FeedExecution>();
    api.cancel.mockReturnValue(stop.promise);
    show(api);
    await eventually(() => expect(stopButton().disabled).toBe(false));
    fireEvent.click(stopButton());
    fireEvent.click(stopButton());
    expect(api.cancel).toHaveBeenCalledTimes(1);
    expect(api.cancel).toHaveBeenCalledWith(RUNNING_EXECUTION_ID);
    await eventually(() => expect(statusTexts()).toContain("Stopping motor…"));
    api.set(READY);
    await act(async () => stop.resolve(feedExecution({ status: "cancelled" })));
    await eventually(() => expect(stopButton().disabled).toBe(true));
  });

  it("Stop Motor on a request the controller has no record of yet says from when it can clear it; the line then says so, and the stop clears it", async () => {
    const unknown = { ...READY, available: false, pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true as const } };
    const api = fakeApi(unknown);
    // A time of today, whenever the test runs: the message then names no date.
    const clearableAt = new Date().setHours(8, 31, 5, 0);
    api.cancel.mockRejectedValueOnce(new FeedRequestHeldError(null)).mockRejectedValueOnce(new FeedRequestHeldError(clearableAt));
    show(api);
    await settled(api);
    const alert = () => screen.queryByRole("alert")?.textContent ?? null;

    // Pressed while the request is still being sent from this page.
    fireEvent.click(stopButton());
    await eventually(() => expect(alert()).toBe("The controller has no record of this feeding request yet; it is still being sent."));
    expect(api.cancel).toHaveBeenLastCalledWith(undefined);

    // Pressed inside the hold: the clock time, the operator's own, from which a stop clears it.
    fireEvent.click(stopButton());
    // The time stays on one line: a space in it does not break.
    const time = localTimeOfDay(clearableAt).replace(/ /g, "\u00a0");
    await eventually(() => expect(alert()).toBe(`The controller has no record of this feeding request yet. Stop Motor can clear it from ${time}.`));
    expect(time).toMatch(/^\d{2}.\d{2}.\d{2}([\u00a0\u202f][AP]M)?$/);
    expect(statusTexts()).toContain("Feed outcome unknown. Checking the original request.");
    expect(feedButton().disabled).toBe(true);

    // The hold passes: the next poll's status says so, and so does the line, without a reload.
    api.set({ ...unknown, pendingRequest: { ...unknown.pendingRequest, clearable: true } });
    await eventually(() =>
      expect(statusTexts()).toContain("Feed outcome unknown. Checking the original request. Press Stop Motor to clear the request."),
    );
    api.cancel.mockRejectedValueOnce(new FeedRequestClearedError());
    fireEvent.click(stopButton());
    api.set(READY);
    await eventually(() => expect(alert()).toBe(FEED_REQUEST_CLEARED_MESSAGE));
    await eventually(() => expect(feedButton().disabled).toBe(false));
    expect(statusTexts().some((text) => text?.startsWith("Feed outcome unknown."))).toBe(false);
  });

  it("after a reload, a stored feed still running or of unknown outcome blocks a second feed", async () => {
    for (const status of [
      { ...READY, available: true, execution: feedExecution(), pendingRequest: { grams: 5, revision: 3 } },
      { ...READY, available: false, pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true as const } },
    ]) {
      const api = fakeApi(status);
      const view = show(api);
      await settled(api);
      expect(amountField().value).toBe("5");
      expect(feedButton().disabled).toBe(true);
      expect(stopButton().disabled).toBe(false);
      fireEvent.click(feedButton());
      expect(api.start).not.toHaveBeenCalled();
      view.unmount();
    }
  });

  it.each([
    ["a feed", () => fireEvent.click(feedButton())],
    ["a schedule save", () => fireEvent.click(screen.getByRole("switch"))],
  ] as const)("after %s, a late read from the previous controller does not replace the new one's status", async (_label, press) => {
    const schedule: PresetSchedule = {
      managed: false,
      enabled: false,
      frequency: null,
      presetId: "tilapia",
      presetRevision: 4,
      selectionRevision: 7,
      presetName: "Tilapia & Lettuce",
      setupComplete: true,
      settingsScheduleAvailable: true,
      profiles: {},
    };
    const old = fakeApi({ ...READY, presetSchedule: schedule });
    const view = show(old);
    await eventually(() => expect(feedButton().disabled).toBe(false));
    await eventually(() => expect(screen.getByRole<HTMLInputElement>("switch").disabled).toBe(false));
    // The read after the action hangs on the old controller.
    const lateRead = deferred<PulseFeederStatus>();
    old.status.mockImplementation(() => lateRead.promise);
    const reads = old.status.mock.calls.length;
    press();
    await eventually(() => expect(old.status.mock.calls.length).toBeGreaterThan(reads));

    // The application context switched to another controller, which is busy.
    const next = fakeApi({ ...READY, available: false, execution: feedExecution() });
    view.rerender(<FeederPanel api={next as unknown as FeederClient} />);
    await eventually(() => expect(statusValue()).toBe("Feeding"));
    await act(async () => lateRead.resolve({ ...READY, todayCompletedCount: 9 }));
    expect(statusValue()).toBe("Feeding");
    expect(cell("Today’s activity").querySelector("strong")?.textContent).toBe("—");
  });

  it("before the first answer: loading texts", () => {
    const api = fakeApi(READY);
    api.status.mockReturnValue(new Promise(() => undefined));
    show(api);
    expect(statusTexts()).toContain("Loading feeder status…");
    expect(statusValue()).toBe("Unavailable");
    expect(cell("Today’s activity").querySelector("strong")?.textContent).toBe("—");
    expect(screen.getByText("History unavailable.")).toBeTruthy();
    expect(screen.getByText("Weight unavailable")).toBeTruthy();
  });
});

describe("Feeder screen: schedule, weight and history", () => {
  function managed(overrides: Partial<PresetSchedule> = {}): PresetSchedule {
    return {
      managed: true,
      enabled: true,
      frequency: 3,
      presetId: "tilapia",
      presetRevision: 4,
      selectionRevision: 7,
      presetName: "Tilapia & Lettuce",
      setupComplete: true,
      settingsScheduleAvailable: false,
      profiles: {
        2: { available: true, meals: [{ timeOfDay: "08:00", grams: 15 }, { timeOfDay: "17:00", grams: 15 }] },
        3: {
          available: true,
          meals: [
            { timeOfDay: "17:30", grams: 10 },
            { timeOfDay: "00:05", grams: 2.5 },
            { timeOfDay: "7am", grams: Number.NaN },
          ],
        },
        4: { available: false, meals: [] },
      },
      ...overrides,
    };
  }

  it("lists a profile's meals in the controller's order, never printing NaN, and saves a new choice", async () => {
    const api = fakeApi({ ...READY, presetSchedule: managed(), nextFeedAt: null });
    show(api);
    await eventually(() => expect(screen.getByRole("button", { name: "Manage Schedule" })).toBeTruthy());
    const manage = screen.getByRole("button", { name: "Manage Schedule" });
    expect(manage.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(manage);
    expect(manage.getAttribute("aria-expanded")).toBe("true");
    const region = screen.getByRole("region", { name: "Feeding schedule selection" });
    expect(within(region).getByText("Active Preset · Tilapia & Lettuce")).toBeTruthy();
    const group = within(region).getByRole("group", { name: "Feeding frequency" });
    const buttons = within(group).getAllByRole<HTMLButtonElement>("button");
    expect(buttons.map((b) => [b.textContent, b.getAttribute("aria-pressed"), b.disabled])).toEqual([
      ["2× Daily", "false", false],
      ["3× Daily", "true", false],
      ["4× Daily", "false", true],
    ]);
    expect([...region.querySelectorAll("ol li")].map((li) => li.textContent)).toEqual(["5:30 PM · 10 g", "12:05 AM · 2.5 g", "7am · — g"]);
    expect(within(region).getByText("12.5 g/day · Asia/Manila")).toBeTruthy();
    expect(region.textContent).not.toContain("NaN");

    const save = within(region).getByRole<HTMLButtonElement>("button", { name: "Save Selection" });
    expect(save.disabled).toBe(true);
    fireEvent.click(buttons[0]);
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await eventually(() => expect(within(region).getByText("Schedule saved")).toBeTruthy());
    expect(api.selectSchedule).toHaveBeenCalledWith({ presetId: "tilapia", presetRevision: 4, selectionRevision: 7, frequency: 2, enabled: true });
  });

  it("switches an unmanaged schedule by configuration revision", async () => {
    const unmanaged = managed({ managed: false, frequency: null, enabled: false, settingsScheduleAvailable: true, profiles: {} });
    const api = fakeApi({ ...READY, configuration: { ...READY.configuration!, scheduledEnabled: false }, presetSchedule: unmanaged });
    show(api);
    await eventually(() => expect(screen.getByRole("switch")).toBeTruthy());
    const toggle = screen.getByRole<HTMLInputElement>("switch");
    await eventually(() => expect(toggle.disabled).toBe(false));
    expect(toggle.checked).toBe(false);
    expect(screen.queryByRole("button", { name: "Manage Schedule" })).toBeNull();
    expect(cell("Next Feeding").querySelector("strong")?.textContent).toBe("Automatic Feeding Off");
    fireEvent.click(toggle);
    await eventually(() => expect(api.selectSchedule).toHaveBeenCalledWith({ configurationRevision: 3, enabled: true }));
  });

  it("shows the next feed in Manila time, with the date once it falls on the next Manila day", async () => {
    // 23:45 in Manila; the next feed at 00:30 Manila time is tomorrow there.
    vi.setSystemTime(new Date("2026-12-13T15:45:00Z"));
    const api = fakeApi({ ...READY, presetSchedule: managed(), nextFeedAt: "2026-12-13T16:30:00Z" });
    show(api);
    await eventually(() => expect(cell("Next Feeding").querySelector("small")?.textContent).toBe("Asia/Manila"));
    const label = cell("Next Feeding").querySelector("strong")?.textContent ?? "";
    expect(label).toMatch(/Dec 14/);
    expect(label).toMatch(/12:30/);
    expect(screen.getByRole<HTMLInputElement>("switch").checked).toBe(true);
  });

  it("shows the food left with its calibration, and the recent feeds", async () => {
    const api = fakeApi({
      ...READY,
      foodWeight: { status: "READY", capturedAtMs: Date.now(), validForMs: 3_000, calibration: "OWNER_CALIBRATED" },
      currentWeightGrams: 812.26,
      todayCompletedCount: 2,
      recentExecutions: [
        feedExecution({ executionId: "a".repeat(36), status: "completed", estimatedGrams: 4.9 }),
        feedExecution({ executionId: "b".repeat(36), status: "cancelled", estimatedGrams: null, requestedGrams: 3 }),
        feedExecution({ executionId: "c".repeat(36), status: "completed", estimatedGrams: null, requestedGrams: null, startedAt: "not a time" }),
      ],
    });
    show(api);
    await eventually(() => expect(screen.getByText("812.3 g")).toBeTruthy());
    expect(screen.getByText("Owner-calibrated display")).toBeTruthy();
    expect(cell("Today’s activity").querySelector("strong")?.textContent).toBe("2");
    const items = [...document.querySelectorAll(".feeder-history li")];
    expect(items.map((li) => [...li.querySelectorAll("span")].map((s) => s.textContent))).toEqual([
      ["Completed", "4.9 g estimated"],
      ["Cancelled", "3 g requested"],
      ["Completed"],
    ]);
    expect(items[0].querySelector("time")?.getAttribute("datetime")).toBe("2026-12-13T14:00:00Z");
    expect(items[2].querySelector("time")?.textContent).toBe("not a time");
  });
});

describe("feeder screen texts", () => {
  it("meal lines and totals leave out amounts that are not numbers", () => {
    expect(mealLines([{ timeOfDay: "08:00", grams: 15 }, { timeOfDay: "25:00", grams: Infinity }])).toEqual(["8:00 AM · 15 g", "25:00 · — g"]);
    expect(mealTotalText([{ timeOfDay: "08:00", grams: 1500 }, { timeOfDay: "09:00", grams: Number.NaN }])).toBe(`${(1500).toLocaleString()} g/day · Asia/Manila`);
    expect(mealLines(undefined)).toEqual([]);
  });

  it("history entries keep repeated ids apart", () => {
    const entries = feedingHistoryEntries([feedExecution(), feedExecution()]);
    expect(entries.map((entry) => entry.key)).toEqual([RUNNING_EXECUTION_ID, `${RUNNING_EXECUTION_ID}#2`]);
  });
});
