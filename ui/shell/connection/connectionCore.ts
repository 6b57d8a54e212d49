// The state every connection step shares: the published snapshot, the held
// session's times, the realtime key and closer, the store, and the rules
// that order overlapping steps. The store keeps its operations in the order
// they were asked for, so a delete asked for first lands first.
//
// The steps interleave at every wait. `sessionGeneration` names the current
// session-changing step; a step that finds it moved on drops what it still
// had to do. Recoveries, the restore and reconnect are bound to the
// generation they started in as well, so that nothing finishing late can
// write back or adopt a session that was ended meanwhile. A refresh, a
// local-network connect and an endpoint switch also claim their generation
// as the running exclusive step: while it is current, no second one starts
// and the realtime subscription stays closed.
import type { ControllerClient } from "../../client/controllerClient";
import { ANSWER_COPY_TIMEOUT, TransportError } from "../../client/errors";
import type { RealtimeStatus } from "../../client/realtime";
import { transitionConnection, initialConnection, type ConnectionPhase, type ConnectionState } from "./connectionState";
import type { ConnectionDependencies } from "./connectionDependencies";
import { discoverLocalEndpoint, type DiscoveryEnvironment, type DiscoveryResult } from "./discovery";
import { defaultNetworkState, type LocalNetworkState } from "./localNetwork";
import { REFRESH_LEAD_MS, refreshDueAt, sessionExpiry, type SessionStore, type TrustedSession } from "./trustedSession";

/**
 * No answer at all, or a gateway that could not reach the controller. An
 * answer the page could not take in within its own limit is none: the
 * controller answered, and looking for it elsewhere would not help.
 */
export function isNetworkFailure(error: unknown): boolean {
  if (error instanceof TransportError) {
    if (error.code === ANSWER_COPY_TIMEOUT) return false;
    const status = error.status;
    return status === 0 || (status >= 502 && status <= 504) || (status >= 520 && status <= 530);
  }
  return error instanceof TypeError;
}

export function isRefusal(error: unknown, ...statuses: number[]): boolean {
  return error instanceof TransportError && statuses.includes(error.status);
}

/** A session found answering again: the endpoint, a client holding the session, the session as stored. */
export interface RecoveryResult {
  endpoint: string;
  transport: ControllerClient;
  session: TrustedSession;
}

/** What the screens read of the connection. */
export interface ConnectionSnapshot {
  service: ControllerClient | null;
  connection: ConnectionState;
  booting: boolean;
  sessionValidated: boolean;
  realtimeStatus: RealtimeStatus;
  networkState?: LocalNetworkState;
}

function initialSnapshot(): ConnectionSnapshot {
  return { service: null, connection: initialConnection("LOCAL"), booting: true, sessionValidated: false, realtimeStatus: "IDLE" };
}

export class ConnectionCore {
  readonly deps: ConnectionDependencies;
  readonly store: SessionStore;
  private readonly discovery: DiscoveryEnvironment;
  private current: ConnectionSnapshot = initialSnapshot();
  private readonly listeners = new Set<() => void>();

  /** `sessionExpiry` of the held session; drives the expiry timer. */
  currentExpiry: string | null = null;
  /** When the refresh timer refreshes the held session. */
  refreshAt: number | null = null;
  /** Incremented whenever the realtime subscription must close and open anew. */
  realtimeKey = 0;
  /** One recovery or prefer-local move at a time. */
  recoveryInFlight = false;
  /** The operator chose a remote endpoint; the prefer-local check and reconnect leave it there. */
  remotePinned = false;

  private sessionGeneration = 0;
  private refreshGeneration: number | null = null;
  private stopRealtimeHandler: (() => void) | null = null;
  private serviceCount = 0;

  private mounted = false;
  private mountToken = 0;

  /** Runs after every change of the state, before the listeners hear of it. */
  onChange: () => void = () => undefined;

  constructor(dependencies: ConnectionDependencies) {
    this.deps = dependencies;
    this.store = this.deps.store;
    this.discovery = {
      getNetworkState: () => this.deps.network.getNetworkState(),
      probe: this.deps.probe,
      localOrigins: this.deps.localOrigins,
    };
  }

  // ---------------------------------------------------------------------------
  // Publishing

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): ConnectionSnapshot => this.current;

  get state(): ConnectionSnapshot {
    return this.current;
  }

  /** Changes each time a different service is published, so that what follows the service starts anew. */
  get serviceSerial(): number {
    return this.serviceCount;
  }

  publish(patch: Partial<ConnectionSnapshot> = {}): void {
    if ("service" in patch && patch.service !== this.current.service) this.serviceCount += 1;
    this.current = { ...this.current, ...patch };
    this.onChange();
    for (const listener of [...this.listeners]) listener();
  }

  setRecord(connection: ConnectionState, patch: Partial<ConnectionSnapshot> = {}): void {
    this.publish({ ...patch, connection });
  }

  /**
   * The guarded move from the record of this moment. A move the table forbids
   * can only come from two overlapping steps; the record then stays as the
   * other step left it and this step's change is dropped whole.
   */
  guardedMove(phase: ConnectionPhase, detail: string, patch: Partial<ConnectionSnapshot> = {}, apply?: () => void): boolean {
    let next: ConnectionState;
    try {
      next = transitionConnection(this.current.connection, phase, detail, this.now());
    } catch {
      return false;
    }
    apply?.();
    this.setRecord(next, patch);
    return true;
  }

  // ---------------------------------------------------------------------------
  // Generations

  /** The identity of the current session-changing step. */
  get generation(): number {
    return this.sessionGeneration;
  }

  isCurrent(generation: number): boolean {
    return this.sessionGeneration === generation;
  }

  /** Starts a session-changing step: every step bound to an earlier generation drops its late results. */
  nextGeneration(): number {
    this.sessionGeneration += 1;
    return this.sessionGeneration;
  }

  /** A refresh, local-network connect or endpoint switch of the current generation runs. */
  get refreshing(): boolean {
    return this.refreshGeneration === this.sessionGeneration;
  }

  /** Starts a refresh, local-network connect or endpoint switch: a new generation, held as the running one. */
  beginExclusiveStep(): number {
    const generation = this.nextGeneration();
    this.refreshGeneration = generation;
    return generation;
  }

  /** Ends the exclusive step of this generation, unless a newer one holds the place. */
  endExclusiveStep(generation: number): void {
    if (this.refreshGeneration === generation) this.refreshGeneration = null;
  }

  // ---------------------------------------------------------------------------
  // Mounting

  get running(): boolean {
    return this.mounted;
  }

  /** Starts a life of the provider; answers its token. */
  mount(): number {
    this.mounted = true;
    this.mountToken += 1;
    this.current = initialSnapshot();
    this.dropSessionTimes();
    this.remotePinned = false;
    return this.mountToken;
  }

  /** Ends the life of the provider; every step still running drops its results. */
  unmount(): void {
    this.mounted = false;
    this.mountToken += 1;
    this.nextGeneration();
  }

  alive(token: number): boolean {
    return this.mounted && token === this.mountToken;
  }

  // ---------------------------------------------------------------------------
  // Realtime

  /** The realtime wiring reports the channel's status here. */
  setRealtimeStatus(status: RealtimeStatus): void {
    if (this.current.realtimeStatus !== status) this.publish({ realtimeStatus: status });
  }

  /** The realtime wiring hands over the closer of its running subscription (or null). */
  setRealtimeCloser(closer: (() => void) | null): void {
    this.stopRealtimeHandler = closer;
  }

  stopRealtime(): void {
    const closer = this.stopRealtimeHandler;
    this.stopRealtimeHandler = null;
    closer?.();
  }

  bumpRealtime(): void {
    this.realtimeKey += 1;
  }

  // ---------------------------------------------------------------------------
  // The held session

  now(): number {
    return this.deps.now();
  }

  holdSession(session: TrustedSession): void {
    this.currentExpiry = sessionExpiry(session);
    this.refreshAt = refreshDueAt(session, REFRESH_LEAD_MS, this.now());
  }

  dropSessionTimes(): void {
    this.currentExpiry = null;
    this.refreshAt = null;
  }

  async clearStoreQuietly(): Promise<void> {
    try {
      await this.store.clear();
    } catch {
      // The caller's outcome does not depend on the delete.
    }
  }

  /** The common end of a session. Resolves once the stored session is deleted (or the delete failed). */
  expireSession(detail: string): Promise<void> {
    this.nextGeneration();
    this.stopRealtime();
    this.bumpRealtime();
    this.dropSessionTimes();
    this.current.service?.setAccessToken(null);
    this.deps.queries.removeAll();
    const cleared = this.clearStoreQuietly();
    this.setRecord(
      { ...this.current.connection, phase: "SESSION_EXPIRED", endpoint: null, detail },
      { sessionValidated: false, realtimeStatus: "IDLE", service: null },
    );
    return cleared;
  }

  pause(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  // ---------------------------------------------------------------------------
  // Network state

  async refreshNetworkState(): Promise<LocalNetworkState> {
    let state: LocalNetworkState;
    try {
      state = await this.deps.network.getNetworkState();
    } catch {
      state = defaultNetworkState();
    }
    if (this.mounted) this.publish({ networkState: state });
    return state;
  }

  async discover(options: { preferredEndpoint?: string | null; manualEndpoint?: string | null; timeoutMs?: number }): Promise<DiscoveryResult> {
    const result = await discoverLocalEndpoint(options, this.discovery);
    if (this.mounted) this.publish({ networkState: result.networkState });
    return result;
  }
}
