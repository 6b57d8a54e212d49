// The console's connection to the controller, as a plain object: the start-up
// restore of the stored session, pairing, disconnect and reconnect, the
// session refresh and its timers, discovery and the endpoint moves, recovery,
// the OFFLINE loop and the prefer-local check. Everything it talks to is
// injected, so its races run under fake timers without a page.
//
// The steps interleave at every wait. `sessionGeneration` names the current
// session-changing step; a step that finds it moved on drops what it still
// had to do. Recoveries, the restore and reconnect are bound to the
// generation they started in as well, so that nothing finishing late can
// write back or adopt a session that was ended meanwhile.
import { ControllerClient } from "../../client/controllerClient";
import { TransportError } from "../../client/errors";
import { AP_ORIGIN_8443, CONTROLLER_WIFI_NAME, classifyOrigin, validateControllerOrigin } from "../../client/origins";
import type { RealtimeStatus } from "../../client/realtime";
import { parseDate } from "../../client/serverClock";
import { isRecord } from "../../client/strictChecks";
import {
  describeConnectionError,
  describeLocalUnreachable,
  initialConnection,
  transitionConnection,
  type ConnectionPhase,
  type ConnectionState,
} from "./connectionState";
import {
  DEFAULT_DISCOVERY_ENVIRONMENT,
  PROBE_TIMEOUT_MS,
  builtInRemoteOrigins,
  discoverLocalEndpoint,
  remoteCandidates,
  type DiscoveryEnvironment,
  type DiscoveryResult,
  type ProbeFunction,
} from "./discovery";
import {
  LocalWifiAssistError,
  confirmWifiSwitch,
  defaultNetworkState,
  isLocalWifiAssistError,
  isOnControllerLan,
  localNetwork,
  type LocalNetwork,
  type LocalNetworkState,
} from "./localNetwork";
import {
  REFRESH_LEAD_MS,
  REFRESH_RETRY_MS,
  createSessionStore,
  needsRefresh,
  normalizeStoredSession,
  refreshDueAt,
  sessionExpiry,
  sessionFromServer,
  sessionOnEndpoint,
  timerDelay,
  type SessionStore,
  type TrustedSession,
} from "./trustedSession";

export const OFFLINE_RETRY_BASE_MS = 10_000;
export const OFFLINE_RETRY_MAX_MS = 30_000;
export const PREFER_LOCAL_INTERVAL_MS = 20_000;
export const WIFI_SWITCH_SETTLE_MS = 750;

export const DETAIL = Object.freeze({
  storeUnreadable: "Secure credential storage is unavailable. Operational controls remain locked.",
  storedInvalid: "The saved controller session is invalid and was removed.",
  checkingLocal: "Checking local Raspberry Pi on TP-Link LAN\u2026",
  savedNoLongerValid: "The saved session is no longer valid. Pair this device again.",
  validatingStored: "Validating the securely stored controller session\u2026",
  refreshedUnusable:
    "The refreshed session was invalid or could not be stored securely. Operational controls remain locked.",
  restored: "Connected with a validated normal-user session.",
  exchangingPin: "Exchanging the temporary PIN\u2026",
  verifyingSession: "Verifying the normal-user session\u2026",
  paired: "Paired and connected.",
  pairingFailed: "Pairing failed",
  revocationUnconfirmed:
    "Local credentials were cleared, but backend revocation could not be confirmed. The prior session may remain valid until it expires.",
  credentialsNotRemoved:
    "The saved controller session could not be removed from secure storage. Operational controls remain locked.",
  credentialsNotRemovedNorRevoked:
    "The saved controller session could not be removed from secure storage, and backend revocation could not be confirmed. Operational controls remain locked.",
  reconnecting: "Reconnecting\u2026",
  connectionRestored: "Connection restored.",
  controllerNoLongerValid: "The controller session is no longer valid.",
  refreshed: "Session refreshed securely.",
  refreshUnavailable: "Session refresh is unavailable. Trusted pairing is retained; reconnect to retry.",
  sessionExpired: "The controller session expired. Pair this device again.",
  refreshingAtExpiry: "Refreshing the trusted controller session.",
  recoveredProbe: "Recovered controller connection.",
  discoveringLocal: "Discovering Raspberry Pi on local TP-Link LAN without Internet or Tailscale\u2026",
  checkingSelected: "Checking the selected controller connection.",
  switched: "Connected using the existing trusted session.",
  localExpired: "The saved session expired or is no longer valid. Pair this device again.",
});

export const PAIR_FIRST_MESSAGE = "Pair this device before changing its connection.";
export const REFRESHING_MESSAGE = "The session is refreshing. Retry shortly.";
export const SESSION_UNAVAILABLE_MESSAGE = "The trusted session is unavailable.";
export const SESSION_CHANGED_LOCAL_MESSAGE = "The trusted session changed. Retry Local Network.";
export const SESSION_CHANGED_SELECTION_MESSAGE = "The trusted session changed. Retry the connection selection.";

const hostOf = (origin: string): string => new URL(origin).hostname;
export const localConnectedDetail = (origin: string) => `Connected locally (${hostOf(origin)}) without Internet or Tailscale.`;
export const remoteConnectedDetail = (origin: string) => `Connected remotely (${hostOf(origin)}).`;
export const recoveredLocalDetail = (origin: string) => `Recovered on Local Network (${hostOf(origin)}).`;
export const switchedRemoteDetail = (origin: string) => `Switched to remote controller (${hostOf(origin)}).`;
export const preferredLocalDetail = (origin: string) => `Switched to preferred Local Network (${hostOf(origin)}).`;

/** No answer at all, or a gateway that could not reach the controller. */
export function isNetworkFailure(error: unknown): boolean {
  if (error instanceof TransportError) {
    const status = error.status;
    return status === 0 || (status >= 502 && status <= 504) || (status >= 520 && status <= 530);
  }
  return error instanceof TypeError;
}

function isRefusal(error: unknown, ...statuses: number[]): boolean {
  return error instanceof TransportError && statuses.includes(error.status);
}

/** A session found answering again: the endpoint, a client holding the session, the session as stored. */
export interface RecoveryResult {
  endpoint: string;
  transport: ControllerClient;
  session: TrustedSession;
}

export interface PairInput {
  endpoint: string;
  pin: string;
  displayName: string;
  challengeId?: string;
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

export interface QueryCache {
  /** Drops every cached entry. */
  removeAll(): void;
  /** Marks every query out of date, so the shown ones fetch again. */
  refetchAll(): void;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export type WindowEventName = "focus" | "online";

export interface ConnectionDependencies {
  createClient(origin: string): ControllerClient;
  store: SessionStore;
  network: LocalNetwork;
  probe: ProbeFunction;
  /** The fixed local addresses discovery tries after the preferred one. */
  localOrigins: readonly string[];
  /** The remote fallbacks after the session's own remembered one. */
  remoteOrigins: readonly (string | null)[];
  queries: QueryCache;
  confirm(message: string): boolean;
  now(): number;
  timers: Timers;
  listen(event: WindowEventName, handler: () => void): () => void;
}

/** A client for an origin, as every step makes one. */
export function createControllerClient(origin: string): ControllerClient {
  return new ControllerClient(origin);
}

function windowListen(event: WindowEventName, handler: () => void): () => void {
  if (typeof window === "undefined") return () => undefined;
  window.addEventListener(event, handler);
  return () => window.removeEventListener(event, handler);
}

export function defaultConnectionDependencies(overrides: Partial<ConnectionDependencies> = {}): ConnectionDependencies {
  return {
    createClient: createControllerClient,
    store: overrides.store ?? createSessionStore(),
    network: localNetwork,
    probe: DEFAULT_DISCOVERY_ENVIRONMENT.probe,
    localOrigins: DEFAULT_DISCOVERY_ENVIRONMENT.localOrigins,
    remoteOrigins: builtInRemoteOrigins(),
    queries: { removeAll: () => undefined, refetchAll: () => undefined },
    confirm: (message) => (typeof window !== "undefined" && typeof window.confirm === "function" ? window.confirm(message) : false),
    now: () => Date.now(),
    timers: {
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    listen: windowListen,
    ...overrides,
  };
}

interface OrderedStore extends SessionStore {
  /** Reads and, when the test holds, deletes, with no other store operation in between. */
  clearWhen(test: (stored: unknown) => boolean): Promise<void>;
}

/** A store whose operations take effect strictly in the order they were asked for. */
function orderedStore(store: SessionStore): OrderedStore {
  let chain: Promise<unknown> = Promise.resolve();
  const queue = <T>(operation: () => Promise<T>): Promise<T> => {
    const result = chain.then(operation, operation);
    chain = result.catch(() => undefined);
    return result;
  };
  return {
    read: () => queue(() => store.read()),
    write: (session) => queue(() => store.write(session)),
    clear: () => queue(() => store.clear()),
    clearWhen: (test) =>
      queue(async () => {
        if (test(await store.read())) await store.clear();
      }),
  };
}

interface Loop {
  active: boolean;
  timer: unknown;
  running: boolean;
  unlisten: (() => void)[];
}

function initialSnapshot(): ConnectionSnapshot {
  return { service: null, connection: initialConnection("LOCAL"), booting: true, sessionValidated: false, realtimeStatus: "IDLE" };
}

export class ConnectionController {
  private readonly deps: ConnectionDependencies;
  private readonly store: OrderedStore;
  private readonly discovery: DiscoveryEnvironment;
  private state: ConnectionSnapshot = initialSnapshot();
  private readonly listeners = new Set<() => void>();

  private currentExpiry: string | null = null;
  private refreshAt: number | null = null;
  private realtimeKeyValue = 0;
  private sessionGeneration = 0;
  private refreshGeneration: number | null = null;
  private recoveryInFlight = false;
  private remotePinned = false;
  private stopRealtimeHandler: (() => void) | null = null;
  private serviceSerial = 0;

  private running = false;
  private mountToken = 0;
  private unlistenMount: (() => void)[] = [];

  private refreshTimer: { key: string; handle: unknown } | null = null;
  private expiryTimer: { key: string; handle: unknown } | null = null;
  private offlineLoop: (Loop & { key: string }) | null = null;
  private preferLocal: (Loop & { key: string }) | null = null;

  constructor(dependencies: Partial<ConnectionDependencies> = {}) {
    this.deps = defaultConnectionDependencies(dependencies);
    this.store = orderedStore(this.deps.store);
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

  readonly getSnapshot = (): ConnectionSnapshot => this.state;

  /** Incremented whenever the realtime subscription must close and open anew. */
  get realtimeKey(): number {
    return this.realtimeKeyValue;
  }

  /** The identity of the current session-changing step. */
  get generation(): number {
    return this.sessionGeneration;
  }

  /** The held session's expiry, or null without one. */
  get sessionExpiry(): string | null {
    return this.currentExpiry;
  }

  /** A refresh, local-network connect or endpoint switch of the current generation runs. */
  get refreshing(): boolean {
    return this.refreshGeneration === this.sessionGeneration;
  }

  /** True while the realtime subscription may be open. */
  realtimeAllowed(): boolean {
    const { service, connection, sessionValidated } = this.state;
    return service !== null && connection.phase === "CONNECTED" && sessionValidated && this.refreshGeneration !== this.sessionGeneration;
  }

  /** The realtime wiring reports the channel's status here. */
  setRealtimeStatus(status: RealtimeStatus): void {
    if (this.state.realtimeStatus !== status) this.publish({ realtimeStatus: status });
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

  private bumpRealtime(): void {
    this.realtimeKeyValue += 1;
  }

  private now(): number {
    return this.deps.now();
  }

  private publish(patch: Partial<ConnectionSnapshot> = {}): void {
    if ("service" in patch && patch.service !== this.state.service) this.serviceSerial += 1;
    this.state = { ...this.state, ...patch };
    this.reconcile();
    for (const listener of [...this.listeners]) listener();
  }

  private setRecord(connection: ConnectionState, patch: Partial<ConnectionSnapshot> = {}): void {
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
      next = transitionConnection(this.state.connection, phase, detail, this.now());
    } catch {
      return false;
    }
    apply?.();
    this.setRecord(next, patch);
    return true;
  }

  private isCurrent(generation: number): boolean {
    return this.sessionGeneration === generation;
  }

  private holdSession(session: TrustedSession): void {
    this.currentExpiry = sessionExpiry(session);
    this.refreshAt = refreshDueAt(session, REFRESH_LEAD_MS, this.now());
  }

  private dropSessionTimes(): void {
    this.currentExpiry = null;
    this.refreshAt = null;
  }

  private async clearStoreQuietly(): Promise<void> {
    try {
      await this.store.clear();
    } catch {
      // The caller's outcome does not depend on the delete.
    }
  }

  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  // ---------------------------------------------------------------------------
  // Life of the provider

  /** Starts the provider's work: the network read, the focus listener and the start-up restore. */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.mountToken += 1;
    const token = this.mountToken;
    this.state = initialSnapshot();
    this.dropSessionTimes();
    this.remotePinned = false;
    this.unlistenMount.push(this.deps.listen("focus", () => void this.refreshNetworkState()));
    void this.refreshNetworkState();
    void this.restore(token);
  }

  /** Stops every timer, loop and listener; steps still running drop their results. */
  stop(): void {
    if (!this.running) return;
    this.running = false;
    this.mountToken += 1;
    this.sessionGeneration += 1;
    for (const unlisten of this.unlistenMount.splice(0)) unlisten();
    this.stopRealtime();
    this.reconcile();
  }

  private alive(token: number): boolean {
    return this.running && token === this.mountToken;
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
    if (this.running) this.publish({ networkState: state });
    return state;
  }

  private async discover(options: { preferredEndpoint?: string | null; manualEndpoint?: string | null; timeoutMs?: number }): Promise<DiscoveryResult> {
    const result = await discoverLocalEndpoint(options, this.discovery);
    if (this.running) this.publish({ networkState: result.networkState });
    return result;
  }

  // ---------------------------------------------------------------------------
  // Start-up restore

  private adoptAtStartup(result: RecoveryResult, detail: string): void {
    this.remotePinned = false;
    this.holdSession(result.session);
    this.setRecord(
      { mode: classifyOrigin(result.endpoint), phase: "CONNECTED", endpoint: result.endpoint, lastConnectedAt: new Date(this.now()).toISOString(), detail },
      { service: result.transport, sessionValidated: true },
    );
  }

  /**
   * At start-up, tries the stored session on the controller's local
   * addresses. True when that settled the start-up: connected there, the
   * session refused (and ended), or the attempt was overtaken.
   */
  private async restoreOnLocal(
    session: TrustedSession,
    generation: number,
    live: () => boolean,
    guardedEnd: boolean,
  ): Promise<boolean> {
    try {
      const found = await this.recoverLocal(session, { allowSameEndpoint: true }, generation);
      if (!live()) return true;
      if (!found) return false;
      this.adoptAtStartup(found, localConnectedDetail(found.endpoint));
      return true;
    } catch (error) {
      if (!live()) return true;
      if (!isRefusal(error, 401)) return false;
      await this.endRestoredSession(guardedEnd);
      return true;
    }
  }

  private endRestoredSession(guarded: boolean): Promise<void> {
    const patch = { service: null, sessionValidated: false };
    this.dropSessionTimes();
    const cleared = this.clearStoreQuietly();
    if (guarded) this.guardedMove("SESSION_EXPIRED", DETAIL.savedNoLongerValid, patch);
    else this.setRecord({ ...initialConnection("LOCAL"), phase: "SESSION_EXPIRED", detail: DETAIL.savedNoLongerValid }, patch);
    return cleared;
  }

  private async restore(token: number): Promise<void> {
    const generation = this.sessionGeneration;
    const live = () => this.alive(token) && this.isCurrent(generation);
    try {
      let stored: unknown;
      try {
        stored = await this.store.read();
      } catch {
        if (!live()) return;
        this.setRecord(
          { ...initialConnection("LOCAL"), phase: "DEGRADED", detail: DETAIL.storeUnreadable },
          { service: null, sessionValidated: false },
        );
        return;
      }
      if (!live() || stored === null || stored === undefined) return;

      let session: TrustedSession;
      try {
        session = normalizeStoredSession(stored, this.now(), true);
      } catch {
        const cleared = this.clearStoreQuietly();
        this.setRecord(
          { ...initialConnection("LOCAL"), phase: "AUTHENTICATION_FAILED", detail: DETAIL.storedInvalid },
          { service: null, sessionValidated: false },
        );
        await cleared;
        return;
      }
      const originClass = classifyOrigin(session.endpoint);
      const state = await this.refreshNetworkState();
      if (!live()) return;

      if (isOnControllerLan(state) && (originClass === "REMOTE" || session.endpoint !== AP_ORIGIN_8443)) {
        this.setRecord({
          mode: "LOCAL",
          phase: "CONNECTING",
          endpoint: session.localEndpoint ?? session.endpoint,
          lastConnectedAt: null,
          detail: DETAIL.checkingLocal,
        });
        if (await this.restoreOnLocal(session, generation, live, false)) return;
      }

      const client = this.deps.createClient(session.endpoint);
      client.setAccessToken(session.accessToken, session.deviceId);
      this.setRecord({
        mode: originClass,
        phase: "CONNECTING",
        endpoint: session.endpoint,
        lastConnectedAt: null,
        detail: DETAIL.validatingStored,
      });

      try {
        if (needsRefresh(session, this.now())) {
          const answer = await client.refreshSession();
          if (!live()) return;
          let renewed: TrustedSession;
          try {
            renewed = sessionFromServer(session.endpoint, answer, session, this.now());
            await this.store.write(renewed);
          } catch {
            if (!live()) return;
            client.setAccessToken(null);
            const cleared = this.clearStoreQuietly();
            this.setRecord(
              { ...initialConnection("LOCAL"), phase: "DEGRADED", detail: DETAIL.refreshedUnusable },
              { service: null, sessionValidated: false },
            );
            await cleared;
            return;
          }
          if (!live()) return;
          client.setAccessToken(renewed.accessToken, renewed.deviceId);
          session = renewed;
        }
        await client.probe();
        if (!live()) return;
        const held = session;
        this.guardedMove("CONNECTED", DETAIL.restored, { service: client, sessionValidated: true }, () => this.holdSession(held));
      } catch (error) {
        if (!live()) return;
        if (isRefusal(error, 401)) {
          await this.endRestoredSession(true);
          return;
        }
        const networkState = await this.refreshNetworkState();
        if (!live()) return;
        if (isNetworkFailure(error)) {
          if (await this.restoreOnLocal(session, generation, live, true)) return;
          const remote = await this.recoverRemote(session, session.endpoint, generation);
          if (!live()) return;
          if (remote) {
            this.adoptAtStartup(remote, remoteConnectedDetail(remote.endpoint));
            return;
          }
        }
        const held = session;
        this.guardedMove(
          "OFFLINE",
          describeConnectionError(error, networkState, originClass),
          { service: client, sessionValidated: true },
          () => this.holdSession(held),
        );
      }
    } finally {
      if (this.alive(token) && this.state.booting) this.publish({ booting: false });
    }
  }

  // ---------------------------------------------------------------------------
  // Pairing, disconnect, reconnect

  async pair(input: PairInput): Promise<void> {
    this.sessionGeneration += 1;
    const generation = this.sessionGeneration;
    const current = () => this.isCurrent(generation);
    this.stopRealtime();
    this.deps.queries.removeAll();

    const origin = validateControllerOrigin(input.endpoint);
    const originClass = classifyOrigin(origin);
    const client = this.deps.createClient(origin);
    this.dropSessionTimes();
    this.setRecord(
      { mode: originClass, phase: "PAIRING", endpoint: origin, lastConnectedAt: null, detail: DETAIL.exchangingPin },
      { service: null, sessionValidated: false },
    );

    try {
      const pairing: { pin: string; displayName: string; challengeId?: string } = { pin: input.pin, displayName: input.displayName };
      if (input.challengeId !== undefined) pairing.challengeId = input.challengeId;
      const answer = await client.pairByPin(pairing);
      if (!current()) {
        client.setAccessToken(null);
        return;
      }
      const session = sessionFromServer(origin, answer, undefined, this.now());
      this.remotePinned = false;
      client.setAccessToken(session.accessToken, session.deviceId);
      this.guardedMove("CONNECTING", DETAIL.verifyingSession);

      await client.probe();
      if (!current()) {
        client.setAccessToken(null);
        return;
      }
      await this.store.write(session);
      if (!current()) {
        client.setAccessToken(null);
        await this.withdrawStaleWrite(session);
        return;
      }
      this.sessionGeneration += 1;
      this.guardedMove("CONNECTED", DETAIL.paired, { service: client, sessionValidated: true }, () => this.holdSession(session));
    } catch (error) {
      client.setAccessToken(null);
      if (!current()) return;
      const networkFailure = isNetworkFailure(error);
      if (!networkFailure) {
        await this.clearStoreQuietly();
        if (!current()) return;
      }
      this.dropSessionTimes();
      this.publish({ service: null, sessionValidated: false });
      const state = await this.refreshNetworkState();
      if (!current()) return;
      const detail = error instanceof Error ? describeConnectionError(error, state, originClass) : DETAIL.pairingFailed;
      this.guardedMove(networkFailure ? "OFFLINE" : "AUTHENTICATION_FAILED", detail);
      throw error;
    }
  }

  /** A pairing superseded after its write takes the written session back, unless something newer is stored. */
  private async withdrawStaleWrite(session: TrustedSession): Promise<void> {
    const generation = this.sessionGeneration;
    try {
      // One queued operation, so that a newer pairing's write cannot land
      // between the check and the delete.
      await this.store.clearWhen(
        (stored) =>
          this.isCurrent(generation) &&
          isRecord(stored) &&
          stored.sessionId === session.sessionId &&
          stored.accessToken === session.accessToken,
      );
    } catch {
      // Nothing more can be done; the next restore checks what is stored.
    }
  }

  async disconnect(): Promise<void> {
    this.sessionGeneration += 1;
    const generation = this.sessionGeneration;
    this.stopRealtime();
    this.bumpRealtime();
    this.dropSessionTimes();
    this.publish({ sessionValidated: false, realtimeStatus: "IDLE" });
    // The delete is queued at once, ahead of anything a later step stores.
    const deleted = this.store.clear().then(
      () => null,
      (error: unknown) => ({ error }),
    );

    const service = this.state.service;
    let revocationFailed = false;
    if (service) {
      try {
        await service.revokeSession();
      } catch {
        revocationFailed = true;
        service.setAccessToken(null);
      }
    }
    const deleteFailure = await deleted;
    if (this.isCurrent(generation)) {
      this.deps.queries.removeAll();
      let record = initialConnection("LOCAL");
      if (deleteFailure) {
        record = {
          ...record,
          phase: "DEGRADED",
          detail: revocationFailed ? DETAIL.credentialsNotRemovedNorRevoked : DETAIL.credentialsNotRemoved,
        };
      } else if (revocationFailed) {
        record = { ...record, phase: "DEGRADED", detail: DETAIL.revocationUnconfirmed };
      }
      this.setRecord(record, { service: null });
    }
    if (deleteFailure) throw deleteFailure.error;
  }

  async reconnect(): Promise<void> {
    const { service, connection, sessionValidated } = this.state;
    if (!service || !connection.endpoint || !sessionValidated) return;
    // A refresh or endpoint move of this generation settles the record by
    // itself; a reconnect beside it would only race it for the record.
    if (this.refreshing) return;
    const mode = connection.mode;
    const generation = this.sessionGeneration;
    const live = () => this.isCurrent(generation);

    if (this.currentExpiry !== null && !(parseDate(this.currentExpiry) > this.now())) {
      await this.refreshTrustedSession();
      return;
    }
    this.stopRealtime();
    if (!this.guardedMove("RECONNECTING", DETAIL.reconnecting)) return;
    try {
      const state = await this.refreshNetworkState();
      if (!live()) return;
      if (mode === "REMOTE" && !this.remotePinned && isOnControllerLan(state) && (await this.recoverConnection(true))) return;
      if (!live()) return;
      await service.probe();
      if (!live()) return;
      this.guardedMove("CONNECTED", DETAIL.connectionRestored);
    } catch (error) {
      if (!live()) return;
      if (isRefusal(error, 401)) {
        await this.expireSession(DETAIL.controllerNoLongerValid);
        return;
      }
      const state = await this.refreshNetworkState();
      if (!live()) return;
      if (isNetworkFailure(error) && (await this.recoverConnection(false, this.state.connection.endpoint))) return;
      if (!live()) return;
      this.guardedMove("OFFLINE", describeConnectionError(error, state, mode));
    }
  }

  /** The common end of a session. Resolves once the stored session is deleted (or the delete failed). */
  expireSession(detail: string): Promise<void> {
    this.sessionGeneration += 1;
    this.stopRealtime();
    this.bumpRealtime();
    this.dropSessionTimes();
    this.state.service?.setAccessToken(null);
    this.deps.queries.removeAll();
    const cleared = this.clearStoreQuietly();
    this.setRecord(
      { ...this.state.connection, phase: "SESSION_EXPIRED", endpoint: null, detail },
      { sessionValidated: false, realtimeStatus: "IDLE", service: null },
    );
    return cleared;
  }

  // ---------------------------------------------------------------------------
  // Session refresh

  async refreshTrustedSession(): Promise<void> {
    const { service, sessionValidated, connection } = this.state;
    if (!service || !sessionValidated || !connection.endpoint || this.refreshGeneration === this.sessionGeneration) return;
    const endpoint = connection.endpoint;
    this.sessionGeneration += 1;
    const generation = this.sessionGeneration;
    const current = () => this.isCurrent(generation);
    this.refreshGeneration = generation;
    this.stopRealtime();
    this.publish({ realtimeStatus: "IDLE" });

    try {
      const previous = await this.store.read();
      const answer = await service.refreshSession();
      if (!current()) return;
      let renewed: TrustedSession;
      try {
        renewed = sessionFromServer(endpoint, answer, previous, this.now());
        await this.store.write(renewed);
      } catch {
        if (!current()) return;
        service.setAccessToken(null);
        await this.expireSession(DETAIL.refreshedUnusable);
        return;
      }
      if (!current()) return;
      service.setAccessToken(renewed.accessToken, renewed.deviceId);
      this.holdSession(renewed);
      this.publish({ sessionValidated: true });
      await service.probe();
      if (!current()) return;
      this.setRecord({ ...this.state.connection, phase: "CONNECTED", detail: DETAIL.refreshed });
    } catch (error) {
      if (!current()) return;
      if (isRefusal(error, 401, 403)) {
        await this.expireSession(DETAIL.sessionExpired);
        return;
      }
      if (this.currentExpiry !== null) this.refreshAt = this.now() + REFRESH_RETRY_MS;
      this.setRecord({ ...this.state.connection, phase: "OFFLINE", detail: DETAIL.refreshUnavailable });
    } finally {
      if (this.refreshGeneration === generation) this.refreshGeneration = null;
      if (current()) this.bumpRealtime();
      if (this.running) this.publish();
    }
  }

  // ---------------------------------------------------------------------------
  // Discovery and the endpoint moves

  openWifiSettings(): Promise<boolean> {
    return this.deps.network.openWifiSettings().catch(() => false);
  }

  async findLocalEndpoint(address?: string | null): Promise<string> {
    const { connection } = this.state;
    const preferred = connection.mode === "LOCAL" ? connection.endpoint : null;
    const discover = () => this.discover({ manualEndpoint: address, preferredEndpoint: preferred, timeoutMs: PROBE_TIMEOUT_MS });

    const found = await discover();
    if (found.endpoint) return found.endpoint;
    if (found.tlsError) throw new Error(found.tlsError.message);

    const state = found.networkState;
    const name = state.savedControllerProfile ?? state.configuredSsid ?? CONTROLLER_WIFI_NAME;
    const ssidOf = (from: LocalNetworkState) => from.configuredSsid || name;
    if (state.available && !state.isControllerWifi) {
      if (state.savedControllerProfile !== null || state.hasProvisionedPassword) {
        if (!confirmWifiSwitch(name, (message) => this.deps.confirm(message))) {
          throw new LocalWifiAssistError(
            `Automatic Wi-Fi switch to "${name}" was cancelled. Connect manually using Open Wi-Fi Settings, then retry.`,
            ssidOf(state),
            state.hasProvisionedPassword,
          );
        }
        const switched = await this.deps.network.connectControllerWifi(name);
        if (this.running) this.publish({ networkState: switched.state });
        if (switched.status === "CONNECTED" || switched.status === "ALREADY_CONNECTED") {
          for (let attempt = 0; attempt < 2; attempt += 1) {
            if (attempt > 0) await this.pause(WIFI_SWITCH_SETTLE_MS);
            const again = await discover();
            if (again.endpoint) return again.endpoint;
          }
        }
        throw new LocalWifiAssistError(
          `Could not finish connecting to "${name}". Open Wi-Fi Settings or copy the password to connect, then retry.`,
          ssidOf(switched.state),
          switched.state.hasProvisionedPassword,
        );
      }
      throw new LocalWifiAssistError(
        `Windows has no saved "${name}" Wi-Fi profile. Open Wi-Fi Settings to connect, then retry.`,
        ssidOf(state),
        state.hasProvisionedPassword,
      );
    }
    throw new LocalWifiAssistError(describeLocalUnreachable(state), ssidOf(state), state.hasProvisionedPassword);
  }

  async connectLocalNetwork(address?: string | null): Promise<string> {
    if (!this.state.sessionValidated) throw new Error(PAIR_FIRST_MESSAGE);
    if (this.refreshGeneration === this.sessionGeneration) throw new Error(REFRESHING_MESSAGE);
    const stored = await this.store.read();
    if (stored === null || stored === undefined) throw new Error(SESSION_UNAVAILABLE_MESSAGE);

    const before = this.state.connection;
    this.sessionGeneration += 1;
    const generation = this.sessionGeneration;
    const current = () => this.isCurrent(generation);
    this.refreshGeneration = generation;
    this.stopRealtime();
    this.setRecord({ ...this.state.connection, phase: "RECONNECTING", detail: DETAIL.discoveringLocal });

    try {
      const origin = await this.findLocalEndpoint(address);
      if (!current()) throw new Error(SESSION_CHANGED_LOCAL_MESSAGE);
      const session = normalizeStoredSession(stored, this.now(), true);
      const client = this.deps.createClient(origin);
      client.setAccessToken(session.accessToken, session.deviceId);
      let moved = sessionOnEndpoint(session, origin);
      if (needsRefresh(session, this.now())) {
        const answer = await client.refreshSession();
        moved = sessionFromServer(origin, answer, session, this.now());
        client.setAccessToken(moved.accessToken, moved.deviceId);
      }
      await client.probe();
      if (!current()) throw new Error(SESSION_CHANGED_LOCAL_MESSAGE);
      await this.store.write(moved);
      if (current()) {
        if (this.refreshGeneration === generation) this.refreshGeneration = null;
        this.remotePinned = false;
        this.deps.queries.removeAll();
        this.holdSession(moved);
        this.bumpRealtime();
        this.setRecord(
          { mode: "LOCAL", phase: "CONNECTED", endpoint: origin, lastConnectedAt: new Date(this.now()).toISOString(), detail: localConnectedDetail(origin) },
          { service: client },
        );
        this.deps.queries.refetchAll();
      }
      return origin;
    } catch (error) {
      if (isRefusal(error, 401)) {
        if (current()) await this.expireSession(DETAIL.localExpired);
        throw error;
      }
      if (current()) this.restoreBeforeMove(before, generation);
      if (isLocalWifiAssistError(error)) throw error;
      const state = await this.refreshNetworkState();
      throw new LocalWifiAssistError(
        describeConnectionError(error, state, "LOCAL"),
        state.configuredSsid || state.savedControllerProfile || CONTROLLER_WIFI_NAME,
        state.hasProvisionedPassword,
      );
    } finally {
      if (this.refreshGeneration === generation) this.refreshGeneration = null;
      if (this.running) this.publish();
    }
  }

  /**
   * Puts back the record a failed move found. A move overtakes a running
   * reconnect, whose result is then dropped; a record it left RECONNECTING
   * would stay so, with nothing running to move it, so that reconnect is
   * done again now that the move is over.
   */
  private restoreBeforeMove(before: ConnectionState, generation: number): void {
    if (this.refreshGeneration === generation) this.refreshGeneration = null;
    this.setRecord(before);
    if (before.phase === "RECONNECTING") void this.reconnect();
  }

  async switchEndpoint(address: string): Promise<void> {
    if (!this.state.sessionValidated) throw new Error(PAIR_FIRST_MESSAGE);
    if (this.refreshGeneration === this.sessionGeneration) throw new Error(REFRESHING_MESSAGE);
    const origin = validateControllerOrigin(address);
    const originClass = classifyOrigin(origin);
    const stored = await this.store.read();
    if (stored === null || stored === undefined) throw new Error(SESSION_UNAVAILABLE_MESSAGE);

    const before = this.state.connection;
    this.sessionGeneration += 1;
    const generation = this.sessionGeneration;
    const current = () => this.isCurrent(generation);
    this.refreshGeneration = generation;
    this.stopRealtime();
    this.bumpRealtime();
    this.setRecord({ ...this.state.connection, phase: "RECONNECTING", detail: DETAIL.checkingSelected });

    try {
      const session = normalizeStoredSession(stored, this.now(), true);
      const client = this.deps.createClient(origin);
      client.setAccessToken(session.accessToken, session.deviceId);
      await client.probe();
      if (!current()) throw new Error(SESSION_CHANGED_SELECTION_MESSAGE);
      await this.store.write(sessionOnEndpoint(session, origin));
      if (!current()) return;
      this.remotePinned = originClass === "REMOTE";
      this.deps.queries.removeAll();
      this.setRecord(
        { mode: originClass, phase: "CONNECTED", endpoint: origin, lastConnectedAt: new Date(this.now()).toISOString(), detail: DETAIL.switched },
        { service: client },
      );
    } catch (error) {
      if (current()) this.restoreBeforeMove(before, generation);
      const state = await this.refreshNetworkState();
      throw new Error(describeConnectionError(error, state, originClass));
    } finally {
      if (this.refreshGeneration === generation) this.refreshGeneration = null;
      if (this.running) this.publish();
    }
  }

  // ---------------------------------------------------------------------------
  // Recovery

  /**
   * Puts a session to use on an endpoint: refreshed first when it is near its
   * end, probed, stored. Null when the generation moved on before the write.
   */
  private async useSessionAt(session: TrustedSession, endpoint: string, generation: number): Promise<RecoveryResult | null> {
    const client = this.deps.createClient(endpoint);
    client.setAccessToken(session.accessToken, session.deviceId);
    try {
      let moved = sessionOnEndpoint(session, endpoint);
      if (needsRefresh(session, this.now())) {
        const answer = await client.refreshSession();
        moved = sessionFromServer(endpoint, answer, session, this.now());
        client.setAccessToken(moved.accessToken, moved.deviceId);
      }
      await client.probe();
      if (!this.isCurrent(generation)) {
        client.setAccessToken(null);
        return null;
      }
      await this.store.write(moved);
      if (!this.isCurrent(generation)) {
        client.setAccessToken(null);
        return null;
      }
      return { endpoint, transport: client, session: moved };
    } catch (error) {
      client.setAccessToken(null);
      throw error;
    }
  }

  /** Looks for the session's controller on the local network. Raises only a 401 from the session's own endpoint. */
  async recoverLocal(
    session: TrustedSession,
    options: { allowSameEndpoint?: boolean; timeoutMs?: number } = {},
    generation: number = this.sessionGeneration,
  ): Promise<RecoveryResult | null> {
    const preferred = session.localEndpoint ?? (classifyOrigin(session.endpoint) === "LOCAL" ? session.endpoint : null);
    const found = await this.discover({ preferredEndpoint: preferred, timeoutMs: options.timeoutMs ?? PROBE_TIMEOUT_MS });
    const endpoint = found.endpoint;
    if (!endpoint || (endpoint === session.endpoint && !options.allowSameEndpoint)) return null;
    if (!this.isCurrent(generation)) return null;
    try {
      return await this.useSessionAt(session, endpoint, generation);
    } catch (error) {
      if (isRefusal(error, 401) && endpoint === session.endpoint) throw error;
      return null;
    }
  }

  /** Tries the remote fallbacks in order; never raises. */
  async recoverRemote(session: TrustedSession, excluded?: string | null, generation: number = this.sessionGeneration): Promise<RecoveryResult | null> {
    for (const origin of remoteCandidates(session, excluded, this.deps.remoteOrigins)) {
      if (!this.isCurrent(generation)) return null;
      try {
        const result = await this.useSessionAt(session, origin, generation);
        if (result) return result;
      } catch {
        // This candidate did not take the session; the next one may.
      }
    }
    return null;
  }

  /** One recovery at a time: local first, then remote. True when another endpoint was adopted. */
  async recoverConnection(allowSameEndpoint: boolean, excluded?: string | null): Promise<boolean> {
    if (this.recoveryInFlight) return false;
    this.recoveryInFlight = true;
    const generation = this.sessionGeneration;
    try {
      const stored = await this.store.read();
      if (stored === null || stored === undefined) return false;
      const session = normalizeStoredSession(stored, this.now(), true);
      if (!this.isCurrent(generation)) return false;
      const local = await this.recoverLocal(session, { allowSameEndpoint }, generation);
      if (local && this.isCurrent(generation)) {
        this.adoptConnection(local, recoveredLocalDetail(local.endpoint));
        return true;
      }
      const remote = await this.recoverRemote(session, excluded ?? session.endpoint, generation);
      if (remote && this.isCurrent(generation)) {
        this.adoptConnection(remote, switchedRemoteDetail(remote.endpoint));
        return true;
      }
      return false;
    } catch (error) {
      if (isRefusal(error, 401) && this.isCurrent(generation)) await this.expireSession(DETAIL.savedNoLongerValid);
      return false;
    } finally {
      this.recoveryInFlight = false;
    }
  }

  adoptConnection(result: RecoveryResult, detail: string): void {
    this.remotePinned = false;
    this.deps.queries.removeAll();
    this.holdSession(result.session);
    this.bumpRealtime();
    this.setRecord(
      {
        mode: classifyOrigin(result.endpoint),
        phase: "CONNECTED",
        endpoint: result.endpoint,
        lastConnectedAt: new Date(this.now()).toISOString(),
        detail,
      },
      { service: result.transport },
    );
    this.deps.queries.refetchAll();
  }

  // ---------------------------------------------------------------------------
  // Timers and loops that follow the state

  private reconcile(): void {
    const { service, connection, sessionValidated } = this.state;
    const held = this.running && sessionValidated && service !== null;
    const where = `${this.serviceSerial}|${connection.mode}|${connection.endpoint}`;

    const refreshActive = held && this.refreshAt !== null && this.currentExpiry !== null;
    const refreshKey = refreshActive ? `${where}|${this.refreshAt}|${this.currentExpiry}` : "";
    if (this.refreshTimer?.key !== refreshKey) {
      if (this.refreshTimer) this.deps.timers.clearTimeout(this.refreshTimer.handle);
      this.refreshTimer = null;
      if (refreshActive) {
        const delay = timerDelay(this.refreshAt as number, this.now());
        this.refreshTimer = { key: refreshKey, handle: this.deps.timers.setTimeout(() => void this.refreshTrustedSession(), delay) };
      }
    }

    const expiryActive = held && this.currentExpiry !== null;
    const expiryKey = expiryActive ? `${where}|${this.currentExpiry}` : "";
    if (this.expiryTimer?.key !== expiryKey) {
      if (this.expiryTimer) this.deps.timers.clearTimeout(this.expiryTimer.handle);
      this.expiryTimer = null;
      if (expiryActive) {
        const delay = timerDelay(parseDate(this.currentExpiry), this.now());
        this.expiryTimer = { key: expiryKey, handle: this.deps.timers.setTimeout(() => this.onExpiry(), delay) };
      }
    }

    const offlineActive = held && connection.phase === "OFFLINE";
    const offlineKey = offlineActive ? `${where}|${connection.phase}|${this.currentExpiry}` : "";
    if ((this.offlineLoop?.key ?? "") !== offlineKey) {
      this.endLoop(this.offlineLoop);
      this.offlineLoop = offlineActive ? this.startOfflineLoop(offlineKey) : null;
    }

    const preferActive = held && connection.phase === "CONNECTED" && connection.mode === "REMOTE";
    const preferKey = preferActive ? `${where}|${connection.phase}` : "";
    if ((this.preferLocal?.key ?? "") !== preferKey) {
      this.endLoop(this.preferLocal);
      this.preferLocal = preferActive ? this.startPreferLocal(preferKey) : null;
    }
  }

  // The fired timer keeps its place (and key), so it is armed again only when
  // the expiry, the session or the endpoint changes.
  private onExpiry(): void {
    this.setRecord({ ...this.state.connection, phase: "OFFLINE", detail: DETAIL.refreshingAtExpiry });
    void this.refreshTrustedSession();
  }

  private endLoop(loop: Loop | null): void {
    if (!loop) return;
    loop.active = false;
    if (loop.timer !== null) this.deps.timers.clearTimeout(loop.timer);
    loop.timer = null;
    for (const unlisten of loop.unlisten.splice(0)) unlisten();
  }

  private startOfflineLoop(key: string): Loop & { key: string } {
    const loop: Loop & { key: string } = { key, active: true, timer: null, running: false, unlisten: [] };
    const service = this.state.service as ControllerClient;
    let failures = 0;
    const schedule = (ms: number) => {
      if (!loop.active) return;
      if (loop.timer !== null) this.deps.timers.clearTimeout(loop.timer);
      loop.timer = this.deps.timers.setTimeout(() => void run(), ms);
    };
    const failed = () => {
      failures = Math.min(failures + 1, 3);
      schedule(Math.min(OFFLINE_RETRY_MAX_MS, OFFLINE_RETRY_BASE_MS * failures));
    };
    const run = async () => {
      if (!loop.active || loop.running) return;
      if (loop.timer !== null) this.deps.timers.clearTimeout(loop.timer);
      loop.timer = null;
      loop.running = true;
      try {
        const state = await this.refreshNetworkState();
        if (!loop.active) return;
        const { connection } = this.state;
        const onAccessPoint = connection.mode === "LOCAL" && connection.endpoint === AP_ORIGIN_8443;
        if (isOnControllerLan(state) && !onAccessPoint) {
          if (await this.recoverConnection(true)) return;
          if (!loop.active) return;
        }
        try {
          await service.probe();
          if (!loop.active) return;
          this.bumpRealtime();
          this.guardedMove("CONNECTED", DETAIL.recoveredProbe);
          this.deps.queries.refetchAll();
        } catch (error) {
          if (!loop.active) return;
          if (isRefusal(error, 401)) {
            await this.refreshTrustedSession();
            if (loop.active) failed();
            return;
          }
          await this.refreshNetworkState();
          if (!loop.active) return;
          if (isNetworkFailure(error) && (await this.recoverConnection(false, this.state.connection.endpoint))) return;
          if (loop.active) failed();
        }
      } finally {
        loop.running = false;
      }
    };
    const runNow = () => void run();
    loop.unlisten.push(this.deps.listen("focus", runNow), this.deps.listen("online", runNow));
    schedule(OFFLINE_RETRY_BASE_MS);
    return loop;
  }

  private startPreferLocal(key: string): Loop & { key: string } {
    const loop: Loop & { key: string } = { key, active: true, timer: null, running: false, unlisten: [] };
    const arm = () => {
      if (!loop.active) return;
      loop.timer = this.deps.timers.setTimeout(() => {
        loop.timer = null;
        arm();
        void check();
      }, PREFER_LOCAL_INTERVAL_MS);
    };
    const check = async () => {
      if (!loop.active || this.remotePinned || this.recoveryInFlight) return;
      let state: LocalNetworkState;
      try {
        state = await this.deps.network.getNetworkState();
      } catch {
        return;
      }
      if (!loop.active) return;
      this.publish({ networkState: state });
      if (!isOnControllerLan(state) || this.remotePinned || this.recoveryInFlight) return;
      this.recoveryInFlight = true;
      const generation = this.sessionGeneration;
      try {
        const stored = await this.store.read();
        if (stored === null || stored === undefined || !loop.active) return;
        const session = normalizeStoredSession(stored, this.now(), true);
        const found = await this.recoverLocal(session, { allowSameEndpoint: true }, generation);
        if (found && loop.active && this.isCurrent(generation)) this.adoptConnection(found, preferredLocalDetail(found.endpoint));
      } catch {
        // The check tries again at its next turn.
      } finally {
        this.recoveryInFlight = false;
      }
    };
    const checkNow = () => void check();
    loop.unlisten.push(this.deps.listen("focus", checkNow), this.deps.listen("online", checkNow));
    arm();
    return loop;
  }
}
