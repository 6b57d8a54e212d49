// What the host knows of a request by its idempotency key, across reloads of
// the page: the host outlives every page, so a new page learns from it
// whether the native transport still works on a request an earlier page
// sent, and counts time on the host's clock since boot, which setting the
// PC's clock never moves and which goes on while the PC sleeps.
import { invokeNative, isNativeShell } from "../hostBridge";
import { isNativeRequestRunning } from "./httpsRequest";

const REQUEST_CLOCK_CALL = "__kestrelvane_request_clock";

/** One reading of the clock a request is timed by, with what it knows of the request. */
export interface RequestClockReading {
  /** Which boot of the PC the clock counts from; "" where that cannot be told. */
  boot: string;
  /** The clock now, in milliseconds. */
  now: number;
  /** The clock as it stood when this run of the program first asked about the key. */
  noted: number;
  /** Whether the native transport still works on a request under the key. */
  running: boolean;
}

function isReading(value: unknown): value is Omit<RequestClockReading, "running"> & { running: boolean } {
  if (typeof value !== "object" || value === null) return false;
  const reading = value as Record<string, unknown>;
  return (
    typeof reading.boot === "string" &&
    Number.isSafeInteger(reading.now) &&
    Number.isSafeInteger(reading.noted) &&
    (reading.noted as number) <= (reading.now as number) &&
    typeof reading.running === "boolean"
  );
}

// Outside the native shell there is no host and nothing outlives the page:
// the page's own monotonic clock, and when this page first asked. A few keys
// are enough: there is one stored request at a time.
const NOTED_IN_PAGE_LIMIT = 64;
const notedInPage = new Map<string, number>();

function pageReading(key: string): RequestClockReading {
  const now = Math.floor(performance.now());
  let noted = notedInPage.get(key);
  if (noted === undefined) {
    noted = now;
    notedInPage.set(key, noted);
    if (notedInPage.size > NOTED_IN_PAGE_LIMIT) notedInPage.delete(notedInPage.keys().next().value!);
  }
  return { boot: "", now, noted, running: false };
}

/**
 * Reads the request clock for `key`, noting the key on the first ask. In the
 * native shell a host that cannot answer fails the reading: without it
 * nothing tells whether an earlier page's request is still on its way.
 */
export async function readRequestClock(key: string): Promise<RequestClockReading> {
  if (!isNativeShell()) return pageReading(key);
  const answer: unknown = await invokeNative(REQUEST_CLOCK_CALL, { key });
  if (!isReading(answer)) throw new TypeError("The native host sent a malformed request clock.");
  // This page's own call may still wait for the host to take it.
  return { ...answer, running: answer.running || isNativeRequestRunning(key) };
}
