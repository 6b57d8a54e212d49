// The console's connection to the controller, as a plain object that the
// application context publishes. It owns the shared state (`ConnectionCore`)
// and hands it to the steps, each in its own module: the start-up restore,
// the session actions (pair, disconnect, reconnect), the session refresh and
// its timers, the endpoint moves, recovery, and the OFFLINE and prefer-local
// loops. Everything it talks to is injected, so its races run under fake
// timers without a page.
import type { RealtimeStatus } from "../../client/realtime";
import { ConnectionCore, type ConnectionSnapshot } from "./connectionCore";
import { defaultConnectionDependencies, type ConnectionDependencies } from "./connectionDependencies";
import type { ConnectionPhase } from "./connectionState";
import { connectLocalNetwork, findLocalEndpoint, openWifiSettings, switchEndpoint } from "./endpointMoves";
import type { LocalNetworkState } from "./localNetwork";
import { recoverConnection } from "./recovery";
import { RecoveryLoops } from "./recoveryLoops";
import { disconnect, pair, reconnect, type PairInput } from "./sessionActions";
import { SessionTimers, refreshTrustedSession } from "./sessionRefresh";
import { restoreStoredSession } from "./startupRestore";

export type { ConnectionSnapshot } from "./connectionCore";
export type { ConnectionDependencies, QueryCache } from "./connectionDependencies";
export type { PairInput } from "./sessionActions";

export class ConnectionController {
  private readonly core: ConnectionCore;
  private readonly timers: SessionTimers;
  private readonly loops: RecoveryLoops;
  private unlistenMount: (() => void)[] = [];

  constructor(dependencies: Partial<ConnectionDependencies> = {}) {
    this.core = new ConnectionCore(defaultConnectionDependencies(dependencies));
    this.timers = new SessionTimers(this.core);
    this.loops = new RecoveryLoops(this.core);
    this.core.onChange = () => this.follow();
  }

  // ---------------------------------------------------------------------------
  // Publishing

  readonly subscribe = (listener: () => void): (() => void) => this.core.subscribe(listener);

  readonly getSnapshot = (): ConnectionSnapshot => this.core.getSnapshot();

  /** Incremented whenever the realtime subscription must close and open anew. */
  get realtimeKey(): number {
    return this.core.realtimeKey;
  }

  /** The identity of the current session-changing step. */
  get generation(): number {
    return this.core.generation;
  }

  /** The held session's expiry, or null without one. */
  get sessionExpiry(): string | null {
    return this.core.currentExpiry;
  }

  /** A refresh, local-network connect or endpoint switch of the current generation runs. */
  get refreshing(): boolean {
    return this.core.refreshing;
  }

  /** The realtime wiring reports the channel's status here. */
  setRealtimeStatus(status: RealtimeStatus): void {
    this.core.setRealtimeStatus(status);
  }

  /** The realtime wiring hands over the closer of its running subscription (or null). */
  setRealtimeCloser(closer: (() => void) | null): void {
    this.core.setRealtimeCloser(closer);
  }

  /** The guarded move from the record of this moment; false when overlapping steps made it disallowed. */
  guardedMove(phase: ConnectionPhase, detail: string): boolean {
    return this.core.guardedMove(phase, detail);
  }

  // ---------------------------------------------------------------------------
  // Life of the provider

  /** Starts the provider's work: the network read, the focus listener and the start-up restore. */
  start(): void {
    if (this.core.running) return;
    const token = this.core.mount();
    this.unlistenMount.push(this.core.deps.listen("focus", () => void this.core.refreshNetworkState()));
    void this.core.refreshNetworkState();
    void restoreStoredSession(this.core, token);
  }

  /** Stops every timer, loop and listener; steps still running drop their results. */
  stop(): void {
    if (!this.core.running) return;
    this.core.unmount();
    for (const unlisten of this.unlistenMount.splice(0)) unlisten();
    this.core.stopRealtime();
    this.follow();
  }

  /** The timers and loops follow the state: each runs only while what it serves holds. */
  private follow(): void {
    const { service, connection, sessionValidated } = this.core.state;
    const held = this.core.running && sessionValidated && service !== null;
    const where = `${this.core.serviceSerial}|${connection.mode}|${connection.endpoint}`;
    this.timers.follow(held, where);
    this.loops.follow(held, where);
  }

  // ---------------------------------------------------------------------------
  // The steps

  refreshNetworkState(): Promise<LocalNetworkState> {
    return this.core.refreshNetworkState();
  }

  pair(input: PairInput): Promise<void> {
    return pair(this.core, input);
  }

  disconnect(): Promise<void> {
    return disconnect(this.core);
  }

  reconnect(): Promise<void> {
    return reconnect(this.core);
  }

  refreshTrustedSession(): Promise<void> {
    return refreshTrustedSession(this.core);
  }

  openWifiSettings(): Promise<boolean> {
    return openWifiSettings(this.core);
  }

  findLocalEndpoint(address?: string | null): Promise<string> {
    return findLocalEndpoint(this.core, address);
  }

  connectLocalNetwork(address?: string | null): Promise<string> {
    return connectLocalNetwork(this.core, address);
  }

  switchEndpoint(address: string): Promise<void> {
    return switchEndpoint(this.core, address);
  }

  recoverConnection(allowSameEndpoint: boolean, excluded?: string | null): Promise<boolean> {
    return recoverConnection(this.core, allowSameEndpoint, excluded);
  }
}
