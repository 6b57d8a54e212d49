// The Feeder screen against the simulated controller on loopback, over the
// web view's own fetch and through the native bridge: a feed the controller
// never received (answered 503, or with a broken answer, before its feed logic
// ran) stays stored with its outcome unknown, and Stop Motor gives it up once
// it can no longer be on its way (at once after an answer, else once stored
// for as long as its way of sending holds it), telling the operator to check
// the feeder; then a fresh preview and feed go through.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControllerSim, Fault } from "../../../tests/controller-sim/src/index.mjs";
import type { ControllerClient } from "../../client/controllerClient";
import {
  FEED_REQUEST_CLEARED_MESSAGE,
  NATIVE_UNKNOWN_FEED_GIVE_UP_MS,
  UNKNOWN_FEED_GIVE_UP_MS,
  feedRequestHeldMessage,
} from "../../client/feeder";
import { PENDING_FEED_STORAGE_KEY, type PendingFeedRecord } from "../../client/pendingFeed";
import type { FakeHost } from "../../client/testSupport/fakeHost";
import { leaveSim, pairOver, startLoopbackSim, TRANSPORT_MODES, type LoopbackSim } from "../../client/testSupport/loopbackSim";
import { FEED_OUTCOME_UNKNOWN_LINE } from "../shared/feeding/feedTexts";
import { localTimeOfDayOrDate } from "../../shell/localTime";
import { FeederPanel } from "./FeederScreen";
import { STOP_MOTOR_CLEARS_LINE } from "./feederScreenLogic";

let loopback: LoopbackSim;
let sim: ControllerSim;

beforeAll(async () => {
  loopback = await startLoopbackSim({ feederPulsesPerSecond: 4_000, feederRequestedMs: 50 });
  sim = loopback.sim;
});
afterAll(() => loopback?.close());

// Waits for what the screen shows; the limit only ends a hang (polls, TLS and
// the simulator share one busy machine here).
const SHOWN = { timeout: 30_000, interval: 20 };
const FEED_ROUTE = "POST /api/v1/feeder/feed-now";

const feedButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Feed Now" });
const stopButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Stop Motor" });
const amountField = () => screen.getByLabelText<HTMLInputElement>("Food Amount (g)");
const statusTexts = () => screen.queryAllByRole("status").map((node) => node.textContent);
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const storedRecord = () => JSON.parse(localStorage.getItem(PENDING_FEED_STORAGE_KEY) ?? "null") as PendingFeedRecord | null;
const feedPosts = () => sim.log.filter((entry) => entry.method === "POST" && entry.path === "/api/v1/feeder/feed-now");

/**
 * Stops the page's clocks (its clock and its monotonic one) until the test
 * moves them on: on a slow machine a hold must not pass by itself meanwhile.
 * Timers and the simulator's sockets run on as before.
 */
function pageClocksStandStill() {
  vi.useFakeTimers({ toFake: ["Date", "performance"] });
}

/**
 * Moves the page's stopped clocks on past the time after which a request the
 * controller has no record of may be given up, `holdMs`, as that time passing
 * would; the controller's own clock stays where it was (its skew takes the
 * step back), so its sessions and feeds run on as before.
 */
function pageClocksMoveOn(holdMs: number) {
  const stepMs = holdMs + 1_000;
  vi.advanceTimersByTime(stepMs);
  sim.setClockSkew(-stepMs);
}

/** Lets the page's clocks run with real time again, from where they stand: the simulator's feeds run by its clock. */
function pageClocksRunAgain() {
  const at = Date.now();
  vi.useFakeTimers({ toFake: ["Date", "performance"], shouldAdvanceTime: true });
  vi.setSystemTime(at);
}

describe.each(TRANSPORT_MODES)("Feeder screen over %s", (mode) => {
  let host: FakeHost | undefined;
  let client: ControllerClient;
  // How long a request sent this way is held before a stop may clear it.
  const holdMs = mode === "native bridge" ? NATIVE_UNKNOWN_FEED_GIVE_UP_MS : UNKNOWN_FEED_GIVE_UP_MS;

  beforeEach(async () => {
    localStorage.clear();
    ({ host, client } = await pairOver(mode, loopback));
    vi.spyOn(window, "confirm").mockReturnValue(true);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    sim.setClockSkew(0);
    vi.restoreAllMocks();
    leaveSim(host);
    host = undefined;
    localStorage.clear();
  });

  /** Feeds the default amount with the controller answering `fault` in place of running it. */
  async function feedThatNeverArrived(fault: Fault): Promise<PendingFeedRecord> {
    render(<FeederPanel api={client.feederApi} />);
    await waitFor(() => expect(feedButton().disabled).toBe(false), SHOWN);
    const ranBefore = sim.feederTest.feedRequests.length;
    await sim.inject(FEED_ROUTE, { ...fault, times: 1 });
    fireEvent.click(feedButton());
    // Nothing proves the motor did not run: the request stays stored and the
    // controller, asked for it by its key, knows nothing of it.
    await waitFor(() => expect(statusTexts().some((text) => text?.startsWith(FEED_OUTCOME_UNKNOWN_LINE))).toBe(true), SHOWN);
    expect(feedButton().disabled).toBe(true);
    expect(stopButton().disabled).toBe(false);
    expect(sim.feederTest.feedRequests).toHaveLength(ranBefore);
    const record = storedRecord();
    expect(record).toMatchObject({ grams: 12.5, revision: 7, transport: mode === "native bridge" ? "native" : "fetch" });
    return record!;
  }

  /** A fresh preview of a new amount, and a feed with a key of its own. */
  async function freshFeedGoesThrough(unsent: PendingFeedRecord) {
    const postsBefore = feedPosts().length;
    fireEvent.change(amountField(), { target: { value: "2" } });
    await waitFor(() => expect(screen.queryByText("Estimated 2 g")).not.toBeNull(), SHOWN);
    await waitFor(() => expect(feedButton().disabled).toBe(false), SHOWN);
    const ranBefore = sim.feederTest.feedRequests.length;
    fireEvent.click(feedButton());
    await waitFor(() => expect(sim.feederTest.feedRequests).toHaveLength(ranBefore + 1), SHOWN);
    const fed = sim.feederTest.feedRequests.at(-1)!;
    expect(fed.body).toEqual({ grams: 2, expectedRevision: 7 });
    expect(fed.key).not.toBe(unsent.key);
    await waitFor(() => expect(storedRecord()).toBeNull(), SHOWN);
    await waitFor(() => expect(statusTexts()).toContain("Last feed completed · 2 g estimated"), SHOWN);
    expect(alertText()).toBeNull();
    expect(feedPosts()).toHaveLength(postsBefore + 1);
    // Through the bridge, every call of the screen went by the native transport.
    if (host) expect(host.callsNamed("local_https_request").some((call) => JSON.stringify(call.args).includes("/feed-now"))).toBe(true);
  }

  /** Stop Motor clears the stored request with the notice, and the feeder opens again. */
  async function stopClears() {
    fireEvent.click(stopButton());
    await waitFor(() => expect(alertText()).toBe(FEED_REQUEST_CLEARED_MESSAGE), SHOWN);
    expect(storedRecord()).toBeNull();
    await waitFor(() => expect(amountField().disabled).toBe(false), SHOWN);
    expect(statusTexts().some((text) => text?.startsWith(FEED_OUTCOME_UNKNOWN_LINE))).toBe(false);
  }

  it("a feed answered 503 came whole and was answered: the first stop clears it with a notice; a fresh one goes through", async () => {
    const unsent = await feedThatNeverArrived({ status: 503, code: "SERVICE_UNAVAILABLE", detail: "Feeder service starting." });
    expect(unsent.answered).toBe(true);
    await waitFor(() => expect(statusTexts()).toContain(`${FEED_OUTCOME_UNKNOWN_LINE} ${STOP_MOTOR_CLEARS_LINE}`), SHOWN);
    await stopClears();
    await freshFeedGoesThrough(unsent);
  });

  it("a feed given a broken answer, stopped at once, is kept with the time from which a stop clears it; past that time the stop clears it", async () => {
    pageClocksStandStill();
    const unsent = await feedThatNeverArrived({ wire: "invalid-chunking" });
    expect(unsent.answered).toBe(false);
    fireEvent.click(stopButton());
    const clearableAt = Math.floor((Date.parse(unsent.requestedAt) + holdMs) / 1000) * 1000 + 1000;
    await waitFor(() => expect(alertText()).toBe(feedRequestHeldMessage(localTimeOfDayOrDate(clearableAt))), SHOWN);
    expect(storedRecord()).toEqual(unsent);
    // A later poll still finds it stored and of unknown outcome, not yet for Stop Motor to clear.
    const polls = sim.log.filter((entry) => entry.path === "/api/v1/feeder/status").length;
    await waitFor(() => expect(sim.log.filter((entry) => entry.path === "/api/v1/feeder/status").length).toBeGreaterThan(polls + 1), SHOWN);
    expect(statusTexts()).toContain(FEED_OUTCOME_UNKNOWN_LINE);
    expect(feedButton().disabled).toBe(true);
    expect(storedRecord()).toEqual(unsent);

    pageClocksMoveOn(holdMs);
    await waitFor(() => expect(statusTexts()).toContain(`${FEED_OUTCOME_UNKNOWN_LINE} ${STOP_MOTOR_CLEARS_LINE}`), SHOWN);
    await stopClears();
    pageClocksRunAgain();
    await freshFeedGoesThrough(unsent);
  });
});
