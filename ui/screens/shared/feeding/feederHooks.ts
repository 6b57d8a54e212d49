// The feeder's stateful hooks, built by factories from the component
// library's primitives so each screen holds its own instance and the logic
// can be driven without a page.
import type { useEffect, useRef, useState } from "react";
import type { PulseFeederStatus } from "../../../client/feederChecks";
import type { FeederClient } from "../../../client/feeder";
import type { FeedsPerDay, PresetSchedule } from "../../../client/records";
import { describeFeederError, type StampedFeederStatus } from "./feederHelpers";
import {
  automaticSwitchBody,
  deriveScheduleSelection,
  describeNextFeed,
  nextFeedDelayMs,
  type NextFeed,
  type ScheduleBody,
  type UnsavedScheduleSelection,
} from "./feedingSchedule";
import { evaluateFoodWeight, type FoodWeightDisplay, type FoodWeightMemory } from "./foodWeight";

export interface HookPrimitives {
  useState: typeof useState;
  useRef: typeof useRef;
  useEffect: typeof useEffect;
}

/** Re-renders the component once `delayMs` has passed; re-armed whenever `key` changes. */
function useWakeUp(react: HookPrimitives, key: number | null, delayMs: number | null): void {
  const [, setTick] = react.useState(0);
  react.useEffect(() => {
    if (key === null || delayMs === null) return undefined;
    const timer = setTimeout(() => setTick((tick) => tick + 1), delayMs);
    return () => clearTimeout(timer);
  }, [key, delayMs]);
}

export function createFoodWeightHook(react: HookPrimitives) {
  return function useFoodWeight(status: StampedFeederStatus | null | undefined): FoodWeightDisplay {
    const memory = react.useRef<FoodWeightMemory>({ record: null, seenValid: false });
    const monotonicNow = performance.now();
    const result = evaluateFoodWeight(status, memory.current, monotonicNow, Date.now());
    memory.current = result.memory;
    // Keyed by the wake time itself: a new expiry or a new capture moves it and re-arms the timer.
    useWakeUp(react, result.wakeAt, result.wakeAt === null ? null : nextFeedDelayMs(result.wakeAt, monotonicNow));
    return result.display;
  };
}

export function createNextFeedHook(react: HookPrimitives) {
  return function useNextFeed(status: PulseFeederStatus | null | undefined): NextFeed {
    const now = Date.now();
    const next = describeNextFeed(status, now);
    // The delay is clamped: a feed weeks ahead must not fire the timer at once.
    useWakeUp(react, next.at === 0 ? null : next.at, next.at === 0 ? null : nextFeedDelayMs(next.at, now));
    return next;
  };
}

export interface ScheduleSelection {
  open: boolean;
  busy: boolean;
  message: string;
  blocked: string;
  canToggle: boolean;
  setAutomatic: (on: boolean) => void;
  frequency: FeedsPerDay | null;
  enabled: boolean;
  profile: PresetSchedule["profiles"][FeedsPerDay];
  hasProfiles: boolean;
  canEnable: boolean;
  canSave: boolean;
  toggleOpen: () => void;
  choose: (frequency: FeedsPerDay) => void;
  toggleEnabled: () => void;
  save: () => void;
}

export function createScheduleSelectionHook(react: HookPrimitives) {
  return function useScheduleSelection(
    api: Pick<FeederClient, "selectSchedule">,
    schedule: PresetSchedule | null | undefined,
    refresh: () => Promise<unknown>,
    configurationRevision: number | null | undefined,
  ): ScheduleSelection {
    const [open, setOpen] = react.useState(false);
    const [stored, setStored] = react.useState<UnsavedScheduleSelection | null>(null);
    const [busy, setBusy] = react.useState(false);
    const [message, setMessage] = react.useState("");
    // Seen by a second click before the next render.
    const inFlight = react.useRef(false);

    const derived = deriveScheduleSelection(schedule, configurationRevision, stored, busy);
    const { selection } = derived;

    async function submit(body: ScheduleBody): Promise<void> {
      if (inFlight.current) return;
      inFlight.current = true;
      setBusy(true);
      setMessage("");
      try {
        await api.selectSchedule(body);
        await refresh();
        setStored(null);
        setMessage("Schedule saved");
      } catch (error) {
        setMessage(describeFeederError(error));
      } finally {
        inFlight.current = false;
        setBusy(false);
      }
    }

    return {
      open,
      busy,
      message,
      blocked: derived.blocked,
      canToggle: derived.canToggle,
      frequency: selection.frequency,
      enabled: selection.enabled,
      profile: derived.profile,
      hasProfiles: derived.hasProfiles,
      canEnable: derived.canEnable,
      canSave: derived.canSave,
      setAutomatic(on) {
        const body = automaticSwitchBody(schedule, configurationRevision, on, derived.canToggle && !inFlight.current);
        if (body) void submit(body);
      },
      save() {
        if (!derived.canSave || !schedule || !schedule.presetId || !schedule.presetRevision) return;
        void submit({
          presetId: schedule.presetId,
          presetRevision: schedule.presetRevision,
          selectionRevision: schedule.selectionRevision,
          frequency: selection.frequency,
          enabled: selection.enabled,
        });
      },
      toggleOpen() {
        setOpen((value) => !value);
        setMessage("");
        setStored(null);
      },
      choose(frequency) {
        setMessage("");
        setStored({ ...selection, frequency });
      },
      toggleEnabled() {
        setStored({ ...selection, enabled: !selection.enabled });
      },
    };
  };
}
