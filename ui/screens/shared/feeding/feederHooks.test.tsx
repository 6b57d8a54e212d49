import { act, cleanup, renderHook } from "@testing-library/react";
import { useEffect, useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TransportError } from "../../../client/errors";
import type { PulseFeederStatus } from "../../../client/feederChecks";
import type { PresetSchedule } from "../../../client/records";
import { feederStatus } from "../testSupport/feederSamples";
import type { StampedFeederStatus } from "./feederHelpers";
import { createFoodWeightHook, createNextFeedHook, createScheduleSelectionHook } from "./feederHooks";

const react = { useState, useRef, useEffect };
const useNextFeed = createNextFeedHook(react);
const useFoodWeight = createFoodWeightHook(react);
const useScheduleSelection = createScheduleSelectionHook(react);

const NOW = Date.parse("2026-12-13T14:00:00Z");

// A feeder whose automatic feeding is switched on.
function status(overrides: Partial<PulseFeederStatus> = {}): PulseFeederStatus {
  return feederStatus({ configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, scheduledEnabled: true }, ...overrides });
}

function schedule(overrides: Partial<PresetSchedule> = {}): PresetSchedule {
  return {
    managed: true,
    enabled: false,
    frequency: 2,
    presetId: "tilapia",
    presetRevision: 4,
    selectionRevision: 7,
    presetName: "Tilapia",
    setupComplete: true,
    settingsScheduleAvailable: false,
    profiles: { 2: { available: true, meals: [] }, 3: { available: true, meals: [] }, 4: { available: false, meals: [] } },
    ...overrides,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("useNextFeed", () => {
  it("turns to Unavailable once the feed time has passed, without a new status", () => {
    const { result } = renderHook(() => useNextFeed(status({ nextFeedAt: new Date(NOW + 60_000).toISOString() })));
    expect(result.current.automatic).toBe("On");
    expect(result.current.at).toBe(NOW + 60_000);
    act(() => vi.advanceTimersByTime(60_000));
    expect(result.current).toEqual({ label: "Unavailable", automatic: "On", at: 0 });
  });

  it("does not fire at once for a feed beyond the timer range", () => {
    const at = NOW + 40 * 86_400_000;
    const { result } = renderHook(() => useNextFeed(status({ nextFeedAt: new Date(at).toISOString() })));
    act(() => vi.advanceTimersByTime(1_000));
    expect(result.current.at).toBe(at);
  });
});

describe("useFoodWeight", () => {
  it("drops a held weight when its hold ends, without a new status", () => {
    const base = performance.now();
    const answer = (state: string, expires: number): StampedFeederStatus => ({
      ...status(),
      foodWeight: { status: state, capturedAtMs: 42, validForMs: 2_000 },
      currentWeightGrams: 12.25,
      weightReceivedAt: base,
      weightExpiresAt: expires,
    });
    const { result, rerender } = renderHook(({ value }) => useFoodWeight(value), { initialProps: { value: answer("READY", base + 2_000) } });
    expect(result.current).toEqual({ weight: "12.3 g", label: "Ready", isLastKnown: false });
    rerender({ value: answer("STALE", 0) });
    expect(result.current.isLastKnown).toBe(true);
    act(() => vi.advanceTimersByTime(60_000));
    expect(result.current).toEqual({ weight: null, label: "Stale", isLastKnown: false });
  });
});

describe("useScheduleSelection", () => {
  function setup(initial: PresetSchedule | null, selectSchedule = vi.fn(async () => undefined), refresh = vi.fn(async () => undefined), revision = 3) {
    const hook = renderHook(({ value, rev }) => useScheduleSelection({ selectSchedule }, value, refresh, rev), {
      initialProps: { value: initial, rev: revision as number | null },
    });
    return { ...hook, selectSchedule, refresh };
  }

  it("drops an unsaved choice when the polled status brings a new selection", () => {
    const { result, rerender } = setup(schedule());
    act(() => result.current.choose(3));
    expect(result.current.frequency).toBe(3);
    rerender({ value: schedule({ selectionRevision: 8 }), rev: 3 });
    expect(result.current.frequency).toBe(2);
  });

  it("saves once for a double click, refreshes, and reports success", async () => {
    const { result, selectSchedule, refresh } = setup(schedule());
    act(() => result.current.choose(3));
    act(() => result.current.toggleEnabled());
    expect(result.current.canSave).toBe(true);
    await act(async () => {
      result.current.save();
      result.current.save();
    });
    expect(selectSchedule).toHaveBeenCalledTimes(1);
    expect(selectSchedule).toHaveBeenCalledWith({ presetId: "tilapia", presetRevision: 4, selectionRevision: 7, frequency: 3, enabled: true });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(result.current.message).toBe("Schedule saved");
    expect(result.current.busy).toBe(false);
  });

  it("shows the refresh's failure after a successful save and keeps the choice", async () => {
    const refresh = vi.fn(async () => {
      throw new TransportError(503, "UNAVAILABLE", "Controller unreachable");
    });
    const { result } = setup(schedule(), undefined, refresh);
    act(() => result.current.choose(3));
    await act(async () => result.current.save());
    expect(result.current.message).toBe("Controller unreachable");
    expect(result.current.frequency).toBe(3);
  });

  it("switches an unmanaged schedule by its configuration revision", async () => {
    const { result, selectSchedule } = setup(schedule({ managed: false, settingsScheduleAvailable: true }));
    await act(async () => result.current.setAutomatic(true));
    expect(selectSchedule).toHaveBeenCalledWith({ configurationRevision: 3, enabled: true });
  });

  it("does not switch without a configuration revision", async () => {
    const { result, selectSchedule } = setup(schedule({ managed: false, settingsScheduleAvailable: true }), undefined, undefined, 0);
    expect(result.current.canToggle).toBe(false);
    await act(async () => result.current.setAutomatic(true));
    expect(selectSchedule).not.toHaveBeenCalled();
  });
});
