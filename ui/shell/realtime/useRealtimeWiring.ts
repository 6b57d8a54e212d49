// The provider's realtime step: the channel is open exactly while a service
// is held, the connection is CONNECTED with a validated session and no
// refresh or endpoint move is running; any change of those reopens it.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { openRealtimeSubscription, type ConnectionRecordView, type RealtimeProviderSteps, type RealtimeService } from "./realtimeWiring";

export interface RealtimeWiringInputs extends RealtimeProviderSteps {
  service: RealtimeService | null;
  connection: ConnectionRecordView;
  sessionValidated: boolean;
  /** The held session's expiry (`currentExpiry`). */
  sessionExpiry: string | null;
  /** Incremented by every step that must reopen the channel. */
  realtimeKey: number;
  /** A refresh, local-network connect or endpoint switch of the current generation runs. */
  refreshing: boolean;
}

/** `cache` names the query cache when the page's is not provided above (the provider's own fallback). */
export function useRealtimeWiring(inputs: RealtimeWiringInputs, cache?: QueryClient): void {
  const queryClient = useQueryClient(cache);
  const latest = useRef(inputs);
  latest.current = inputs;

  const { service, connection, sessionValidated, sessionExpiry, realtimeKey, refreshing } = inputs;
  const { phase, mode, endpoint } = connection;
  const open = service !== null && phase === "CONNECTED" && sessionValidated && !refreshing;

  useEffect(() => {
    if (!open || !service) {
      latest.current.setRealtimeStatus("IDLE");
      return undefined;
    }
    // The steps are read at call time, so the callbacks always reach the
    // provider's current functions without reopening the channel.
    const steps: RealtimeProviderSteps = {
      setRealtimeStatus: (status) => latest.current.setRealtimeStatus(status),
      sessionGeneration: () => latest.current.sessionGeneration(),
      stopRealtime: latest.current.stopRealtime,
      refreshTrustedSession: () => latest.current.refreshTrustedSession(),
      recoverConnection: (options) => latest.current.recoverConnection(options),
      refreshNetworkState: () => latest.current.refreshNetworkState(),
      currentConnection: () => latest.current.currentConnection(),
      moveOffline: (error, state, recordMode) => latest.current.moveOffline(error, state, recordMode),
      deliverAlert: latest.current.deliverAlert
        ? (alert, fetchOptions, offset) => latest.current.deliverAlert!(alert, fetchOptions, offset)
        : undefined,
    };
    return openRealtimeSubscription(service, queryClient, steps);
  }, [open, service, phase, mode, endpoint, sessionValidated, sessionExpiry, realtimeKey, queryClient]);
}
