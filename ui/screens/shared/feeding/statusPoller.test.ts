import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStatusPoller } from "./statusPoller";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A fetch whose answers the test settles one by one. */
function controlledFetch() {
  const pending: Array<{ resolve: (value: number) => void; reject: (error: unknown) => void }> = [];
  const fetch = vi.fn(() => new Promise<number>((resolve, reject) => pending.push({ resolve, reject })));
  return { fetch, pending };
}

describe("startStatusPoller", () => {
  it.each([1_000, 2_000])("asks at once, then %i ms after each answer settles, one at a time", async (intervalMs) => {
    const { fetch, pending } = controlledFetch();
    const onStatus = vi.fn();
    const onError = vi.fn();
    const poller = startStatusPoller({ fetch, intervalMs, onStatus, onError });
    expect(fetch).toHaveBeenCalledTimes(1);

    // A slow answer holds the next request back.
    await vi.advanceTimersByTimeAsync(intervalMs * 3);
    expect(fetch).toHaveBeenCalledTimes(1);
    pending[0].resolve(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(onStatus).toHaveBeenCalledWith(1);
    await vi.advanceTimersByTimeAsync(intervalMs - 1);
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(2);

    // A failure is reported and polling goes on.
    pending[1].reject(new Error("down"));
    await vi.advanceTimersByTimeAsync(intervalMs);
    expect(onError).toHaveBeenCalledTimes(1);
    expect(fetch).toHaveBeenCalledTimes(3);
    poller.stop();
  });

  it("drops a late answer and asks no more once stopped", async () => {
    const { fetch, pending } = controlledFetch();
    const onStatus = vi.fn();
    const poller = startStatusPoller({ fetch, intervalMs: 1_000, onStatus, onError: vi.fn() });
    poller.stop();
    pending[0].resolve(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(onStatus).not.toHaveBeenCalled();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("cancels a waiting timer when stopped", async () => {
    const { fetch, pending } = controlledFetch();
    const poller = startStatusPoller({ fetch, intervalMs: 1_000, onStatus: vi.fn(), onError: vi.fn() });
    pending[0].resolve(1);
    await vi.advanceTimersByTimeAsync(500);
    poller.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});
