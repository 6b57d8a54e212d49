// A fake world for the connection controller: controllers by origin that
// answer probes, refreshes, pairings and revocations as a test scripts them,
// a network state, a session store that can fail, window events and a probe
// of /ops/ready. Nothing leaves the process.
import type { ControllerClient } from "../../client/controllerClient";
import { TransportError } from "../../client/errors";
import type { RealtimeHandlers, Subscription } from "../../client/realtime";
import type { AlertDeliveryOptions } from "../../client/records";
import { deferred, type Deferred } from "../../client/testSupport/deferred";
import { ConnectionController, type ConnectionDependencies } from "../connection/connectionController";
import type { ProbeResult } from "../connection/discovery";
import { defaultNetworkState, type LocalNetwork, type LocalNetworkState, type WifiConnectResult } from "../connection/localNetwork";
import { MemorySessionStore, type SessionStore, type TrustedSession } from "../connection/trustedSession";

export const SESSION_ID = "3f2a6c1e-8b4d-4e5f-9a6b-7c8d9e0f1a2b";
export const DEVICE_ID = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
export const INTERNET = "https://controller.kestrelvane.example";
export const MAINTENANCE = "https://hub.mesh.kestrelvane.example";
export const LOCAL_ORIGINS = ["https://10.42.0.1:8443", "https://10.42.0.1", "https://kestrelvane-hub.local:8443", "https://kestrelvane-hub.local", "https://192.168.100.155:8443"];

let tokenCounter = 0;
export function newToken(): string {
  tokenCounter += 1;
  return `token-${String(tokenCounter).padStart(4, "0")}-${"x".repeat(32)}`;
}

/** A session answer as the controller gives it, on the controller's clock. */
export function sessionAnswer(lifetimeMs: number, serverNow: number = Date.now(), fields: Record<string, unknown> = {}) {
  return {
    sessionId: SESSION_ID,
    accessToken: newToken(),
    deviceId: DEVICE_ID,
    role: "normal_user",
    issuedAt: new Date(serverNow).toISOString(),
    expiresAt: new Date(serverNow + lifetimeMs).toISOString(),
    ...fields,
  };
}

export function storedSession(endpoint: string, lifetimeMs: number, fields: Partial<TrustedSession> = {}): TrustedSession {
  const now = Date.now();
  return {
    endpoint,
    sessionId: SESSION_ID,
    accessToken: newToken(),
    deviceId: DEVICE_ID,
    role: "normal_user",
    issuedAt: new Date(now - 3_600_000).toISOString(),
    expiresAt: new Date(now + lifetimeMs).toISOString(),
    ...fields,
  };
}

export { deferred, type Deferred };

type Answer<T> = T | Error | Deferred<T> | (() => Promise<T>);

/** How one controller origin behaves; undefined members take the healthy default. */
export interface Controller {
  ready: boolean;
  probe?: Answer<void>;
  refresh?: Answer<unknown>;
  pair?: Answer<unknown>;
  revoke?: Answer<void>;
}

function answer<T>(value: Answer<T> | undefined, fallback: () => T): Promise<T> {
  if (value === undefined) return Promise.resolve(fallback());
  if (value instanceof Error) return Promise.reject(value);
  if (typeof value === "function") return (value as () => Promise<T>)();
  if (typeof value === "object" && value !== null && "promise" in value) return (value as Deferred<T>).promise;
  return Promise.resolve(value as T);
}

export const unreachable = () => new TransportError(0, "OFFLINE", "KestrelVane is unreachable.");
export const refused = (status: number, message = "Refused.") => new TransportError(status, "HTTP_ERROR", message);

/** One realtime channel a fake client opened; a test drives it through its handlers. */
export interface FakeChannel {
  handlers: RealtimeHandlers;
  /** The token the client held when the channel opened. */
  token: string | null;
  closed: boolean;
}

export class FakeClient {
  token: string | null = null;
  deviceId: string | null = null;
  readonly calls: string[] = [];
  readonly channels: FakeChannel[] = [];
  constructor(
    readonly controllerUrl: string,
    private readonly world: FakeWorld,
  ) {}

  private behaviour(): Controller {
    return this.world.controller(this.controllerUrl);
  }

  setAccessToken(token: string | null, deviceId?: string | null): void {
    this.token = token;
    if (deviceId) this.deviceId = deviceId;
  }

  async probe(): Promise<void> {
    this.calls.push("probe");
    this.world.log.push(`probe ${this.controllerUrl}`);
    const value = this.behaviour().probe;
    if (value === undefined && !this.behaviour().ready) throw unreachable();
    return answer(value, () => undefined);
  }

  async refreshSession(): Promise<unknown> {
    this.calls.push("refresh");
    this.world.log.push(`refresh ${this.controllerUrl}`);
    return answer(this.behaviour().refresh, () => sessionAnswer(this.world.lifetimeMs, Date.now() + this.world.serverClockOffsetMs));
  }

  async pairByPin(input: unknown): Promise<unknown> {
    this.calls.push("pair");
    this.world.log.push(`pair ${this.controllerUrl}`);
    this.world.pairInputs.push(input);
    return answer(this.behaviour().pair, () => sessionAnswer(this.world.lifetimeMs, Date.now() + this.world.serverClockOffsetMs));
  }

  async revokeSession(): Promise<void> {
    this.calls.push("revoke");
    this.world.log.push(`revoke ${this.controllerUrl}`);
    const result = answer(this.behaviour().revoke, () => undefined);
    this.token = null;
    return result;
  }

  subscribeRealtime(handlers: RealtimeHandlers): Subscription {
    const channel: FakeChannel = { handlers, token: this.token, closed: false };
    this.channels.push(channel);
    this.world.log.push(`realtime open ${this.controllerUrl}`);
    return {
      close: () => {
        if (channel.closed) return;
        channel.closed = true;
        this.world.log.push(`realtime close ${this.controllerUrl}`);
      },
    };
  }

  /** The channels still open. */
  openChannels(): FakeChannel[] {
    return this.channels.filter((channel) => !channel.closed);
  }

  async getAlertDeliveryOptions(alertId: string): Promise<AlertDeliveryOptions> {
    this.calls.push(`delivery options ${alertId}`);
    return { channels: [] };
  }

  getServerClockOffsetMs(): number {
    return this.world.serverClockOffsetMs;
  }

  getPresetImage(imageRef: string): Promise<string> {
    return Promise.resolve(`data:image/png;base64,${imageRef}`);
  }
}

/** The session store, with switches to make each operation fail. */
export class FakeStore implements SessionStore {
  readonly inner = new MemorySessionStore();
  failRead: unknown = null;
  failWrite: unknown = null;
  failClear: unknown = null;
  writes = 0;
  clears = 0;

  async read(): Promise<unknown> {
    if (this.failRead !== null) throw this.failRead;
    return this.inner.read();
  }

  async write(session: TrustedSession): Promise<void> {
    this.writes += 1;
    if (this.failWrite !== null) throw this.failWrite;
    return this.inner.write(session);
  }

  async clear(): Promise<void> {
    this.clears += 1;
    if (this.failClear !== null) throw this.failClear;
    return this.inner.clear();
  }

  async clearWhen(test: (stored: unknown) => boolean): Promise<void> {
    if (this.failRead !== null) throw this.failRead;
    await this.inner.clearWhen((stored) => {
      if (!test(stored)) return false;
      this.clears += 1;
      if (this.failClear !== null) throw this.failClear;
      return true;
    });
  }

  async held(): Promise<TrustedSession | null> {
    return (await this.inner.read()) as TrustedSession | null;
  }
}

export class FakeWorld {
  readonly controllers = new Map<string, Controller>();
  readonly clients: FakeClient[] = [];
  readonly log: string[] = [];
  readonly pairInputs: unknown[] = [];
  readonly store = new FakeStore();
  readonly listeners = new Map<string, Set<() => void>>();
  readonly confirmations: string[] = [];
  network: LocalNetworkState = { ...defaultNetworkState(), available: true, wifiConnected: true, ssid: "Office", ipv4Addresses: ["192.0.2.10"] };
  networkReads = 0;
  wifiConnects: (string | null | undefined)[] = [];
  wifiResult: (() => WifiConnectResult) | null = null;
  confirmAnswer = true;
  lifetimeMs = 3_600_000;
  serverClockOffsetMs = 0;

  controller(origin: string): Controller {
    let found = this.controllers.get(origin);
    if (!found) {
      found = { ready: false };
      this.controllers.set(origin, found);
    }
    return found;
  }

  /** A controller answering at an origin (ready and healthy unless told otherwise). */
  serve(origin: string, behaviour: Partial<Controller> = {}): Controller {
    const entry = this.controller(origin);
    Object.assign(entry, { ready: true }, behaviour);
    return entry;
  }

  down(origin: string): void {
    const entry = this.controller(origin);
    entry.ready = false;
    entry.probe = undefined;
  }

  emit(event: string): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener();
  }

  /** Every realtime channel still open, across all clients. */
  openChannels(): FakeChannel[] {
    return this.clients.flatMap((client) => client.openChannels());
  }

  clientsAt(origin: string): FakeClient[] {
    return this.clients.filter((client) => client.controllerUrl === origin);
  }

  readonly network_: LocalNetwork = {
    getNetworkState: async () => {
      this.networkReads += 1;
      return { ...this.network, ipv4Addresses: [...this.network.ipv4Addresses] };
    },
    connectControllerWifi: async (profile) => {
      this.wifiConnects.push(profile);
      return this.wifiResult ? this.wifiResult() : { status: "CONNECTED", state: this.network };
    },
    copyWifiPassword: async () => false,
    openWifiSettings: async () => true,
  };

  dependencies(overrides: Partial<ConnectionDependencies> = {}): Partial<ConnectionDependencies> {
    return {
      createClient: (origin) => {
        const client = new FakeClient(origin, this);
        this.clients.push(client);
        return client as unknown as ControllerClient;
      },
      store: this.store,
      network: this.network_,
      probe: async (origin: string): Promise<ProbeResult> => {
        this.log.push(`ready? ${origin}`);
        return { ready: this.controller(origin).ready };
      },
      localOrigins: LOCAL_ORIGINS,
      remoteOrigins: [INTERNET, MAINTENANCE],
      queries: { removeAll: () => this.log.push("cache cleared"), refetchAll: () => this.log.push("refetch") },
      confirm: (message) => {
        this.confirmations.push(message);
        return this.confirmAnswer;
      },
      listen: (event, handler) => {
        if (!this.listeners.has(event)) this.listeners.set(event, new Set());
        this.listeners.get(event)!.add(handler);
        return () => this.listeners.get(event)?.delete(handler);
      },
      ...overrides,
    };
  }

  controllerFor(overrides: Partial<ConnectionDependencies> = {}): ConnectionController {
    return new ConnectionController(this.dependencies(overrides));
  }
}
