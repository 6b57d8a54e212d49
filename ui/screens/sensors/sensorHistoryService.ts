// What the sensor screens need of the connection: the controller client's
// clock and sensor history, and the key scope of the connection in use.
// The application context carries the client untyped; these helpers give the
// sensor screens the two operations they call.
import { serverNow } from "../../client/serverClock";
import type { HistoryPage, SensorHistoryItem } from "../../client/records";
import type { ConnectionState } from "../../shell/appContext";

export interface SensorHistoryService {
  getSensorHistory(sensorId: string, rangeStart: string, rangeEnd: string): Promise<HistoryPage<SensorHistoryItem>>;
  getServerClockOffsetMs(): number;
}

export const SERVICE_REQUIRED_MESSAGE = "A validated KestrelVane controller connection is required.";

function offsetOf(service: unknown): number {
  const read = (service as Partial<SensorHistoryService> | null)?.getServerClockOffsetMs;
  if (typeof read !== "function") return 0;
  const offset = read.call(service);
  return typeof offset === "number" && Number.isFinite(offset) ? offset : 0;
}

/** The controller's present time by the client's clock offset; the local clock without a client. */
export function serverNowOf(service: unknown, localNow: number = Date.now()): number {
  return serverNow(offsetOf(service), localNow);
}

export function requireHistoryService(service: unknown): SensorHistoryService {
  if (!service) throw new Error(SERVICE_REQUIRED_MESSAGE);
  return service as SensorHistoryService;
}

/** The key scope of a connection: its mode and endpoint. */
export function connectionScopeKey(connection: Pick<ConnectionState, "mode" | "endpoint">): string {
  return `${connection.mode}:${connection.endpoint ?? "simulation"}`;
}
