// The realtime subscription of the held connection and what its callbacks
// do. Kept apart from the provider so the lifecycle runs without a page.
import type { QueryClient } from "@tanstack/react-query";
import { TransportError } from "../../client/errors";
import { classifyOrigin } from "../../client/origins";
import type { RealtimeHandlers, RealtimeStatus, Subscription } from "../../client/realtime";
import type { Alert, AlertDeliveryOptions } from "../../client/records";
import { deliverAlert as deliverAlertToDevice } from "../alerts/alertDelivery";
import type { ConnectionMode, ConnectionState } from "../connection/connectionState";
import type { LocalNetworkState } from "../connection/localNetwork";
import { RefetchScheduler, applyRealtimeMessage } from "./realtimeEffects";

/** What the wiring needs of the controller client. */
export interface RealtimeService {
  subscribeRealtime(handlers: RealtimeHandlers): Subscription;
  probe(): Promise<void>;
  getAlertDeliveryOptions(alertId: string): Promise<AlertDeliveryOptions>;
  getServerClockOffsetMs(): number;
}

export type ConnectionRecordView = Pick<ConnectionState, "mode" | "phase" | "endpoint">;

export interface RecoverOptions {
  allowSameEndpoint: boolean;
  /** The endpoint recovery must not move to (the one that just failed). */
  excludeEndpoint: string | null;
}

/** The provider's steps the wiring calls; each is the provider's own. */
export interface RealtimeProviderSteps {
  setRealtimeStatus(status: RealtimeStatus): void;
  /** The provider's session generation as it is now. */
  sessionGeneration(): number;
  /** The provider's `stopRealtime` slot. */
  stopRealtime: { current: (() => void) | null };
  refreshTrustedSession(): unknown;
  /** Answers whether a working endpoint was adopted. */
  recoverConnection(options: RecoverOptions): Promise<boolean>;
  refreshNetworkState(): Promise<LocalNetworkState>;
  /** The connection record of this moment. */
  currentConnection(): ConnectionRecordView;
  /** The guarded move to OFFLINE with the sentence for this error, network state and mode. */
  moveOffline(error: unknown, networkState: LocalNetworkState, mode: ConnectionMode): void;
  /** Desktop and sound delivery; the page's own unless a test gives another. */
  deliverAlert?(alert: Alert, fetchOptions: () => Promise<AlertDeliveryOptions>, serverClockOffsetMs: number): Promise<void>;
}

export type DegradedOutcome = "REACHABLE" | "SESSION_REFRESH" | "RECOVERED" | "OFFLINE" | "LEFT_ALONE" | "STALE";

export interface DegradedSteps {
  probe(): Promise<void>;
  counts(): boolean;
  refreshTrustedSession(): unknown;
  recoverConnection(options: RecoverOptions): Promise<boolean>;
  refreshNetworkState(): Promise<LocalNetworkState>;
  currentConnection(): ConnectionRecordView;
  moveOffline(error: unknown, networkState: LocalNetworkState, mode: ConnectionMode): void;
}

/**
 * The channel failed twice in a row. A controller that still answers is left
 * to the channel's own reconnection; a refused session is refreshed; anything
 * else tries another endpoint and, failing that, shows the connection offline.
 * Every wait is followed by a check that this subscription still counts.
 */
export async function handleTransportDegraded(steps: DegradedSteps): Promise<DegradedOutcome> {
  let failure: unknown;
  try {
    await steps.probe();
    return "REACHABLE";
  } catch (error) {
    failure = error;
  }
  if (!steps.counts()) return "STALE";
  if (failure instanceof TransportError && failure.status === 401) {
    void steps.refreshTrustedSession();
    return "SESSION_REFRESH";
  }
  const endpoint = steps.currentConnection().endpoint;
  let local = false;
  if (endpoint) {
    try {
      local = classifyOrigin(endpoint) === "LOCAL";
    } catch {
      local = false;
    }
  }
  const recovered = await steps.recoverConnection({ allowSameEndpoint: local, excludeEndpoint: endpoint });
  if (recovered) return "RECOVERED";
  if (!steps.counts()) return "STALE";
  const networkState = await steps.refreshNetworkState();
  if (!steps.counts()) return "STALE";
  const record = steps.currentConnection();
  if (record.phase !== "CONNECTED" && record.phase !== "RECONNECTING") return "LEFT_ALONE";
  steps.moveOffline(failure, networkState, record.mode);
  return "OFFLINE";
}

/**
 * Opens the realtime channel on the service and answers its closer. Callbacks
 * count only while the subscription is open and the provider's session
 * generation is the one it was opened in, so a late callback of an old
 * session does nothing.
 */
export function openRealtimeSubscription(
  service: RealtimeService,
  queryClient: QueryClient,
  steps: RealtimeProviderSteps,
): () => void {
  const generation = steps.sessionGeneration();
  let active = true;
  const counts = () => active && steps.sessionGeneration() === generation;
  const scheduler = new RefetchScheduler(queryClient, counts);
  const deliver = steps.deliverAlert ?? deliverAlertToDevice;

  const subscription = service.subscribeRealtime({
    onStatus(status) {
      if (counts()) steps.setRealtimeStatus(status);
    },
    onMessage(message) {
      if (!counts()) return;
      applyRealtimeMessage(queryClient, message, {
        deliverAlert: (alert) => {
          void deliver(alert, () => service.getAlertDeliveryOptions(alert.alertId), service.getServerClockOffsetMs());
        },
        scheduleRefetch: () => scheduler.schedule(),
      });
    },
    onSessionExpired() {
      if (counts()) void steps.refreshTrustedSession();
    },
    onTransportDegraded() {
      if (!counts()) return;
      void handleTransportDegraded({
        probe: () => service.probe(),
        counts,
        refreshTrustedSession: () => steps.refreshTrustedSession(),
        recoverConnection: (options) => steps.recoverConnection(options),
        refreshNetworkState: () => steps.refreshNetworkState(),
        currentConnection: () => steps.currentConnection(),
        moveOffline: (error, state, mode) => steps.moveOffline(error, state, mode),
      }).catch(() => undefined);
    },
  });

  const close = () => {
    if (!active) return;
    active = false;
    scheduler.cancel();
    subscription.close();
    if (steps.stopRealtime.current === close) steps.stopRealtime.current = null;
  };
  steps.stopRealtime.current = close;
  return close;
}
