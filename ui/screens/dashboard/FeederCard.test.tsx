import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient, REQUEST_TIMEOUT_MS } from "../../client/controllerClient";
import { TransportError } from "../../client/errors";
import type { FeedPreview, PulseFeederStatus } from "../../client/feederChecks";
import type { FeedStartResult, FeederClient } from "../../client/feeder";
import { installFakeFetch, json, type RecordedRequest } from "../../client/testSupport/fakeFetch";
import { feedExecution, feedPreview, feederStatus } from "../shared/testSupport/feederSamples";
import { FeederCard } from "./FeederCard";
import { deferred } from "../../client/testSupport/deferred";

const NOW = Date.parse("2026-12-13T14:00:00Z");

/** A feeder client whose status and preview answer at once from what the test sets. */
function fakeFeeder(initial: PulseFeederStatus = feederStatus({ configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 5 } })) {
  let current = initial;
  const api = {
    status: vi.fn(async () => current),
    preview: vi.fn(async (grams: number): Promise<FeedPreview> => feedPreview({ requestedGrams: grams, estimatedGrams: grams, requiredPulses: grams * 20 })),
    start: vi.fn(async (grams: number): Promise<FeedStartResult> => ({ receipt: feedExecution({ requestedGrams: grams }), fromEarlierRequest: false })),
    cancel: vi.fn(),
    selectSchedule: vi.fn(),
  };
  return {
    api: api as unknown as FeederClient & typeof api,
    set(next: PulseFeederStatus) {
      current = next;
    },
  };
}

const button = () => document.querySelector<HTMLButtonElement>(".od-feeder-action")!;
const field = () => screen.getByLabelText<HTMLInputElement>("Feed Amount");
const errorLine = () => document.querySelector(".od-feeder-feedback.is-error")?.textContent ?? null;
const statusLine = () => document.querySelector(".od-feeder-feedback:not(.is-error)")?.textContent ?? null;
const remaining = () => screen.getByTestId("feeder-remaining").textContent;

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function type(text: string) {
  fireEvent.change(field(), { target: { value: text } });
  await advance(0);
}

/** Shows the card and lets the first poll and the default's preview settle. */
async function show(api: FeederClient | null, online = true) {
  const view = render(<FeederCard api={api} online={online} />);
  // The first answer renders at the end of one step; its preview is due 150 ms later.
  await advance(0);
  await advance(200);
  return view;
}

let confirm: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  confirm = vi.fn(() => true);
  vi.stubGlobal("confirm", confirm);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("feeder card", () => {
  it("lays out its panel with the labelled amount field and the remaining weight", async () => {
    const { api } = fakeFeeder();
    await show(api);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("FEEDER");
    expect(screen.getByRole("region", { name: "FEEDER" })).toBeTruthy();
    expect(field().placeholder).toBe("Enter");
    expect(field().getAttribute("inputmode")).toBe("decimal");
    expect(document.querySelector(".od-feeder-unit")?.getAttribute("aria-hidden")).toBe("true");
    expect(remaining()).toBe("—");
  });

  it("fills the default at the first answer, asks one preview and enables FEED NOW", async () => {
    const { api } = fakeFeeder();
    await show(api);
    expect(field().value).toBe("5");
    expect(api.preview).toHaveBeenCalledTimes(1);
    expect(api.preview).toHaveBeenCalledWith(5);
    expect(button().textContent).toBe("FEED NOW");
    expect(button().disabled).toBe(false);
  });

  it("asks one preview for quick typing, 150 ms after the last keystroke, and drops an older answer", async () => {
    const { api } = fakeFeeder();
    await show(api);
    api.preview.mockClear();
    const late = deferred<FeedPreview>();
    api.preview.mockImplementationOnce(() => late.promise);
    await type("1");
    await advance(150);
    await type("12");
    await advance(100);
    await type("12.5");
    await advance(149);
    expect(api.preview).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(api.preview.mock.calls).toEqual([[1], [12.5]]);
    // The answer for 1 arrives after the one for 12.5: it is not used.
    late.resolve(feedPreview({ requestedGrams: 1 }));
    await advance(0);
    expect(button().disabled).toBe(false);
    fireEvent.click(button());
    expect(confirm).toHaveBeenCalledWith("Feed an estimated 12.5 g using 250 STEP pulses?");
  });

  it.each([["empty", ""], ["blanks", "   "], ["zero", "0"], ["negative", "-2"]])("asks no preview for an %s amount and stays disabled", async (_label, text) => {
    const { api } = fakeFeeder(feederStatus());
    await show(api);
    await type(text);
    await advance(500);
    expect(api.preview).not.toHaveBeenCalled();
    expect(button().disabled).toBe(true);
  });

  it("stays disabled for a preview of another amount", async () => {
    const { api } = fakeFeeder();
    api.preview.mockImplementation(async () => feedPreview({ requestedGrams: 4 }));
    await show(api);
    expect(button().disabled).toBe(true);
  });

  it("sends nothing when the confirmation is cancelled", async () => {
    const { api } = fakeFeeder();
    await show(api);
    confirm.mockReturnValueOnce(false);
    fireEvent.click(button());
    await advance(0);
    expect(confirm).toHaveBeenCalledWith("Feed an estimated 5 g using 100 STEP pulses?");
    expect(api.start).not.toHaveBeenCalled();
    expect(button().disabled).toBe(false);
    expect(field().value).toBe("5");
  });

  it("sends one feed for two quick presses, with the preview's revision, then reads the status", async () => {
    const { api, set } = fakeFeeder();
    await show(api);
    const sent = deferred<never>();
    api.start.mockImplementationOnce(() => sent.promise);
    fireEvent.click(button());
    fireEvent.click(button());
    await advance(0);
    expect(api.start).toHaveBeenCalledTimes(1);
    expect(api.start).toHaveBeenCalledWith(5, 3);
    expect(button().textContent).toBe("FEEDING…");
    expect(button().disabled).toBe(true);
    expect(field().disabled).toBe(true);
    expect(statusLine()).toBe("Feed in progress.");

    set(feederStatus({ execution: feedExecution(), pendingRequest: { grams: 5, revision: 3 } }));
    const reads = api.status.mock.calls.length;
    sent.resolve({ receipt: feedExecution(), fromEarlierRequest: false } as never);
    await advance(0);
    expect(api.status.mock.calls.length).toBe(reads + 1);
    expect(button().textContent).toBe("FEEDING…");
    fireEvent.click(button());
    expect(api.start).toHaveBeenCalledTimes(1);
  });

  it("re-checks at confirmation: an amount changed while the dialog was open is not sent", async () => {
    const { api } = fakeFeeder();
    await show(api);
    confirm.mockImplementationOnce(() => {
      fireEvent.change(field(), { target: { value: "6" } });
      return true;
    });
    fireEvent.click(button());
    await advance(0);
    expect(api.start).not.toHaveBeenCalled();
    expect(button().textContent).toBe("FEED NOW");
  });

  it("shows a running feed as in progress, also after a reload", async () => {
    const { api } = fakeFeeder(feederStatus({ execution: feedExecution(), pendingRequest: { grams: 7, revision: 3 } }));
    await show(api);
    expect(button().textContent).toBe("FEEDING…");
    expect(button().disabled).toBe(true);
    expect(field().disabled).toBe(true);
    expect(field().value).toBe("7");
    expect(statusLine()).toBe("Feed in progress.");
    fireEvent.click(button());
    expect(api.start).not.toHaveBeenCalled();
  });

  it("keeps the card closed while the outcome of a stored feed is unknown, polling on, and says once the Feeder screen's Stop Motor clears it", async () => {
    const { api, set } = fakeFeeder(
      feederStatus({ available: false, reason: "Feed outcome unknown.", pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } }),
    );
    await show(api);
    expect(errorLine()).toBe("Feed outcome unknown. Checking the original request.");
    expect(statusLine()).toBeNull();
    expect(button().disabled).toBe(true);
    expect(field().disabled).toBe(true);
    const polls = api.status.mock.calls.length;
    await advance(2_000);
    expect(api.status.mock.calls.length).toBe(polls + 1);
    fireEvent.click(button());
    expect(api.start).not.toHaveBeenCalled();

    // The request's hold passes: the next poll says so, without a reload.
    set(feederStatus({ available: false, reason: "Feed outcome unknown.", pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true, clearable: true } }));
    await advance(2_000);
    expect(errorLine()).toBe("Feed outcome unknown. Checking the original request. Stop Motor on the Feeder screen clears the request.");
    expect(button().disabled).toBe(true);
  });

  it.each<[string, PulseFeederStatus, string]>([
    ["no configuration", feederStatus({ configuration: null }), "Save the feeding amounts and limits in Control Admin."],
    ["the controller's authority", feederStatus({ available: false, reason: "Waiting for controller authority" }), "Controller not ready: Waiting for controller authority"],
    [
      "a stepper run not ready",
      feederStatus({ available: false, reason: "Busy", stepperRun: { state: "HOMING", reason: "" } }),
      "Controller not ready: HOMING.",
    ],
    ["a pending calibrator test", feederStatus({ available: false, reason: "Resolve the pending Stepper Calibrator test before feeding." }), "Resolve the pending Stepper Calibrator test before feeding."],
  ])("blocked by %s", async (_label, status, line) => {
    const { api } = fakeFeeder(status);
    await show(api);
    expect(statusLine()).toBe(line);
    expect(button().disabled).toBe(true);
    expect(field().disabled).toBe(false);
  });

  it("turns a refused feed into the operator's text and keeps it until the amount is edited", async () => {
    const { api } = fakeFeeder();
    await show(api);
    api.start.mockRejectedValueOnce(new TransportError(422, "VALIDATION_FAILED", "Feed exceeds the rolling 24 hours food budget."));
    fireEvent.click(button());
    await advance(0);
    expect(errorLine()).toBe("Feed amount exceeds the configured food limit. Reduce the amount or review feeder settings.");
    // A failed feed alone does not disable the button.
    expect(button().disabled).toBe(false);
    await advance(2_000);
    expect(errorLine()).toBe("Feed amount exceeds the configured food limit. Reduce the amount or review feeder settings.");
    await type("6");
    expect(errorLine()).toBeNull();
  });

  it("a failed status read right after an accepted feed says the feed was sent, not the read's error; the feed went out once", async () => {
    const { api } = fakeFeeder();
    await show(api);
    api.status.mockRejectedValueOnce(new Error("KestrelVane did not respond within 10 seconds."));
    fireEvent.click(button());
    await advance(0);
    expect(api.start).toHaveBeenCalledTimes(1);
    expect(errorLine()).toBe("The feed was sent, but its state could not be read.");
    expect(button().textContent).toBe("FEED NOW");
    expect(button().disabled).toBe(true);
  });

  it("after a send that failed, the stored feed the controller does not know keeps the card closed", async () => {
    const { api, set } = fakeFeeder();
    await show(api);
    api.start.mockRejectedValueOnce(new Error("KestrelVane is unreachable."));
    fireEvent.click(button());
    await advance(0);
    expect(errorLine()).toBe("KestrelVane is unreachable. Feed outcome unknown. Checking the original request.");
    expect(button().disabled).toBe(true);
    set(feederStatus({ available: false, reason: "unknown", pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } }));
    await advance(2_000);
    // The stored request now speaks for the feed: still of unknown outcome, the card closed.
    expect(errorLine()).toBe("Feed outcome unknown. Checking the original request.");
    expect(button().disabled).toBe(true);
    expect(field().disabled).toBe(true);
    fireEvent.click(button());
    expect(api.start).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Error, string]>([
    ["with its message", new Error("KestrelVane is unreachable."), "KestrelVane is unreachable."],
    ["without a message (503, empty detail)", new TransportError(503, "HTTP_ERROR", ""), "Feeder request failed."],
  ])("shows a failed poll %s, disables FEED NOW and clears the text at the next good poll", async (_name, failure, text) => {
    const { api } = fakeFeeder(
      feederStatus({
        configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 5 },
        currentWeightGrams: 12.25,
        foodWeight: { status: "READY", capturedAtMs: NOW, validForMs: 3_000 } as never,
      }),
    );
    await show(api);
    expect(remaining()).toBe("12.3 g");
    api.status.mockRejectedValueOnce(failure);
    await advance(2_000);
    expect(errorLine()).toBe(text);
    expect(button().disabled).toBe(true);
    expect(remaining()).toBe("—");
    await advance(2_000);
    expect(errorLine()).toBeNull();
    expect(button().disabled).toBe(false);
  });

  it("keeps a typed amount through polls, refills a cleared one and follows a changed default", async () => {
    const { api, set } = fakeFeeder();
    await show(api);
    await type("8");
    await advance(2_000);
    expect(field().value).toBe("8");
    await type("");
    await advance(2_000);
    expect(field().value).toBe("5");
    set(feederStatus({ configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 6 } }));
    await advance(2_000);
    expect(field().value).toBe("6");
  });

  it("shows the remaining food weight while it is valid", async () => {
    const { api } = fakeFeeder(
      feederStatus({ currentWeightGrams: 12.25, foodWeight: { status: "READY", capturedAtMs: NOW, validForMs: 3_000 } as never }),
    );
    await show(api);
    expect(remaining()).toBe("12.3 g");
  });

  it("offline: everything disabled, no texts, a dash; back online it polls at once", async () => {
    const { api } = fakeFeeder(feederStatus({ configuration: null }));
    const view = await show(api);
    expect(statusLine()).not.toBeNull();
    view.rerender(<FeederCard api={api} online={false} />);
    await advance(0);
    expect(statusLine()).toBeNull();
    expect(errorLine()).toBeNull();
    expect(button().disabled).toBe(true);
    expect(field().disabled).toBe(true);
    expect(remaining()).toBe("—");
    const polls = api.status.mock.calls.length;
    view.rerender(<FeederCard api={api} online />);
    await advance(0);
    expect(api.status.mock.calls.length).toBe(polls + 1);
  });

  it("without a client the card is offline and asks nothing", async () => {
    await show(null);
    expect(button().textContent).toBe("FEED NOW");
    expect(button().disabled).toBe(true);
    expect(field().disabled).toBe(true);
  });
});

// The card over the real feeder client and a controller stand-in: the record
// the client keeps of a feed in doubt is what tells the card what became of it.
describe("feeder card: a feed whose answer was lost", () => {
  const BASE = "https://10.42.0.1:8443";
  type Outcome = "running" | "completed" | "failed" | "cancelled" | "skipped" | "lost";

  function controller() {
    const fetch = installFakeFetch();
    const feeds: string[] = [];
    let outcome: Outcome = "running";
    let statusAnswers: "answer" | "hang" | "fail once" | "hold" = "answer";
    let releaseStatus = () => undefined as void;
    let feedAnswer: "hang" | "answer" | "refuse" = "hang";
    // A request that waits for the client's own time-out, as an answer lost on the way would.
    const lost = (request: RecordedRequest) =>
      new Promise<Response>((_resolve, reject) => request.init.signal!.addEventListener("abort", () => reject(request.init.signal!.reason)));
    const receipt = (): Response => {
      if (outcome === "lost") return json({ code: "FEED_REQUEST_NOT_FOUND", detail: "No feeding request with this key." }, 404);
      if (outcome === "running") return json(feedExecution());
      if (outcome === "failed") return json(feedExecution({ status: "failed", reason: "Motor stalled.", completedAt: "2026-12-13T14:00:03Z" }));
      if (outcome === "cancelled") {
        return json(feedExecution({ status: "cancelled", reason: "Stopped by the operator.", stopConfirmed: true, completedAt: "2026-12-13T14:00:02Z" }));
      }
      if (outcome === "skipped") return json(feedExecution({ status: "skipped", reason: "Feeding paused.", emittedPulses: 0, completedAt: "2026-12-13T14:00:00Z" }));
      return json(
        feedExecution({ status: "completed", emittedPulses: 100, stopConfirmed: true, completedAt: "2026-12-13T14:00:05Z", estimatedGrams: 5 }),
      );
    };
    const statusAnswer = () =>
      json(feederStatus({ configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 5 }, pulsesPerGram: 20 }));
    fetch.on("GET", "/api/v1/feeder/status", (request) => {
      if (statusAnswers === "hang") return lost(request);
      if (statusAnswers === "hold") {
        statusAnswers = "answer";
        return new Promise<Response>((resolve) => (releaseStatus = () => resolve(statusAnswer())));
      }
      if (statusAnswers === "fail once") {
        statusAnswers = "answer";
        return Promise.reject(new TypeError("connection reset"));
      }
      return statusAnswer();
    });
    fetch.on("GET", "/api/v1/feeder/preview", feedPreview());
    fetch.on("POST", "/api/v1/feeder/feed-now", (request) => {
      const key = request.headers["idempotency-key"];
      feeds.push(key);
      // Refused, the feed never ran and its key names nothing.
      if (feedAnswer === "refuse") return json({ code: "FEEDER_REVISION_CHANGED", detail: "The feeder configuration changed; preview again." }, 409);
      // The controller runs the feed under that key whatever becomes of this answer.
      fetch.on("GET", `/api/v1/feeder/requests/${key}`, receipt);
      return feedAnswer === "hang" ? lost(request) : json(feedExecution(), 201);
    });
    return {
      feeds,
      set outcome(next: Outcome) {
        outcome = next;
      },
      /** "hold": the next status request waits for `releaseStatus`. */
      set statusAnswers(next: "answer" | "hang" | "fail once" | "hold") {
        statusAnswers = next;
      },
      releaseStatus: () => releaseStatus(),
      set feedAnswer(next: "hang" | "answer" | "refuse") {
        feedAnswer = next;
      },
    };
  }

  async function showWithClient() {
    const site = controller();
    const client = new ControllerClient(BASE);
    client.setAccessToken("session-token");
    await show(client.feederApi);
    expect(button().disabled).toBe(false);
    return site;
  }

  afterEach(() => localStorage.clear());

  it.each<[string, Outcome, string | null, string | null, boolean]>([
    ["completed", "completed", null, "Last feed completed · 5 g estimated", true],
    ["failed", "failed", "Last feed needs review. Motor stalled.", null, true],
    ["cancelled", "cancelled", null, "Last feed cancelled. Stopped by the operator.", true],
    ["skipped", "skipped", null, "Last feed skipped. Feeding paused.", true],
    ["still running", "running", null, "Feed in progress.", false],
    ["unknown to the controller", "lost", "Feed outcome unknown. Checking the original request.", null, false],
  ])("the feed %s by the time the answer is given up: one feed, and the card says what happened", async (_name, outcome, error, line, enabled) => {
    const site = await showWithClient();
    fireEvent.click(button());
    await advance(0);
    expect(site.feeds).toHaveLength(1);
    expect(button().textContent).toBe("FEEDING…");
    site.outcome = outcome;
    await advance(REQUEST_TIMEOUT_MS);
    expect(errorLine()).toBe(error);
    expect(statusLine()).toBe(line);
    expect(button().disabled).toBe(!enabled);
    // Polling on changes nothing of that, and no press sends the feed again while it is open.
    await advance(4_000);
    expect(errorLine()).toBe(error);
    expect(statusLine()).toBe(line);
    fireEvent.click(button());
    await advance(0);
    expect(site.feeds).toHaveLength(enabled ? 2 : 1);
  });

  it("a poll begun before the feed that finds it over tells the card what happened", async () => {
    const site = await showWithClient();
    site.statusAnswers = "hold";
    await advance(2_000);
    // That poll waits for the controller while the feed goes out and its answer is lost.
    fireEvent.click(button());
    await advance(0);
    expect(site.feeds).toHaveLength(1);
    site.outcome = "failed";
    site.releaseStatus();
    await advance(REQUEST_TIMEOUT_MS);
    expect(errorLine()).toBe("Last feed needs review. Motor stalled.");
    await advance(4_000);
    expect(errorLine()).toBe("Last feed needs review. Motor stalled.");
    expect(site.feeds).toHaveLength(1);
  });

  it("while no read since tells what became of the feed, the card says the outcome is unknown and offers no feed", async () => {
    const site = await showWithClient();
    site.statusAnswers = "hang";
    fireEvent.click(button());
    await advance(REQUEST_TIMEOUT_MS);
    expect(errorLine()).toBe("KestrelVane did not respond within 10 seconds. Feed outcome unknown. Checking the original request.");
    expect(button().textContent).toBe("FEED NOW");
    expect(button().disabled).toBe(true);
    // Editing the amount does not put an open outcome away.
    await type("6");
    await type("5");
    await advance(200);
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    expect(confirm).toHaveBeenCalledTimes(1);

    site.outcome = "completed";
    site.statusAnswers = "answer";
    await advance(REQUEST_TIMEOUT_MS);
    expect(errorLine()).toBeNull();
    expect(statusLine()).toBe("Last feed completed · 5 g estimated");
    expect(button().disabled).toBe(false);
    expect(site.feeds).toHaveLength(1);
    // Now the operator's edit puts the result away.
    await type("6");
    expect(statusLine()).toBeNull();
  });

  it("a feed the controller refuses: the card shows the refusal, stays open and the next press feeds", async () => {
    const site = await showWithClient();
    site.feedAnswer = "refuse";
    fireEvent.click(button());
    await advance(0);
    expect(errorLine()).toBe("The feeder configuration changed; preview again.");
    // The polls after it find nothing stored: no outcome in doubt, FEED NOW stays offered.
    await advance(4_000);
    expect(errorLine()).toBe("The feeder configuration changed; preview again.");
    expect(button().disabled).toBe(false);
    site.feedAnswer = "answer";
    fireEvent.click(button());
    await advance(0);
    expect(site.feeds).toHaveLength(2);
    expect(errorLine()).toBeNull();
  });

  it("a status read that fails right after an accepted feed: the card says the feed was sent and offers no second one", async () => {
    const site = await showWithClient();
    site.feedAnswer = "answer";
    site.statusAnswers = "fail once";
    fireEvent.click(button());
    await advance(0);
    expect(site.feeds).toHaveLength(1);
    expect(errorLine()).toBe("The feed was sent, but its state could not be read.");
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    await advance(0);
    expect(confirm).toHaveBeenCalledTimes(1);

    // The next poll finds the feed running under the stored request, then over.
    await advance(2_000);
    expect(errorLine()).toBeNull();
    expect(statusLine()).toBe("Feed in progress.");
    site.outcome = "completed";
    await advance(2_000);
    expect(statusLine()).toBe("Last feed completed · 5 g estimated");
    expect(site.feeds).toHaveLength(1);
  });
});
