// What each realtime message does to the page's data: readings go into the
// cached dashboard, other changes refresh the visible screens a little later
// (one refresh for a burst of events), alerts go to desktop delivery.
import type { QueryClient } from "@tanstack/react-query";
import type { Alert, EventMessage, SensorReading, SnapshotMessage } from "../../client/records";
import { mergeReadingsIntoDashboards } from "./readingsMerge";

export const INVALIDATE_DEBOUNCE_MS = 5_000;

export type RealtimeMessage = SnapshotMessage | EventMessage;

/** The readings a message carries, or null when it carries none. */
export function readingsOf(message: RealtimeMessage): SensorReading[] | null {
  if (message.type === "SNAPSHOT") return message.readings;
  if (message.category === "SENSOR_READING") return [message.payload];
  return null;
}

/** Whether an event (other than a reading) should refresh the screens' data. */
export function schedulesRefetch(message: RealtimeMessage): boolean {
  if (message.type !== "EVENT" || message.category === "SENSOR_READING") return false;
  if (message.category === "SYSTEM") return message.payload.kind === "CONFIGURATION_REVISION_CHANGED";
  return true;
}

/**
 * One pending refresh at a time: the first qualifying event starts the
 * timer, later ones join it. When it fires, every active query is marked
 * stale and fetched again, unless the subscription stopped counting.
 */
export class RefetchScheduler {
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly queryClient: QueryClient,
    private readonly counts: () => boolean = () => true,
    private readonly delayMs: number = INVALIDATE_DEBOUNCE_MS,
  ) {}

  get pending(): boolean {
    return this.#timer !== null;
  }

  schedule(): void {
    if (this.#timer !== null) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      if (this.counts()) void this.queryClient.invalidateQueries({ type: "active" });
    }, this.delayMs);
  }

  cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

export interface RealtimeEffects {
  /** Starts desktop and sound delivery of a new alert; not awaited. */
  deliverAlert(alert: Alert): void;
  scheduleRefetch(): void;
}

export type RealtimeOutcome = "MERGED" | "REFETCH" | "IGNORED";

/** Applies one snapshot or event from the realtime channel to the page. */
export function applyRealtimeMessage(
  queryClient: QueryClient,
  message: RealtimeMessage,
  effects: RealtimeEffects,
): RealtimeOutcome {
  if (message.type === "EVENT" && message.category === "ALERT") effects.deliverAlert(message.payload);
  const readings = readingsOf(message);
  if (readings) {
    mergeReadingsIntoDashboards(queryClient, readings);
    return "MERGED";
  }
  if (schedulesRefetch(message)) {
    effects.scheduleRefetch();
    return "REFETCH";
  }
  return "IGNORED";
}
