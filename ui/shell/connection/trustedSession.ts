// The paired device's session as this PC keeps it: its checks, its stores
// and how long it has left. Every value read from a store or received from
// the controller passes `normalizeStoredSession` before it is used.
import { readCredential, deleteCredential, serializeCredentialOp, writeCredential } from "../../client/credentialStore";
import { isNativeShell } from "../../client/hostBridge";
import { classifyOrigin, validateControllerOrigin, type OriginClass } from "../../client/origins";
import { localExpiryFromServer, parseDate } from "../../client/serverClock";
import { isRecord } from "../../client/strictChecks";

export interface TrustedSession {
  endpoint: string;
  sessionId: string;
  accessToken: string;
  deviceId: string;
  role: "normal_user";
  issuedAt: string;
  expiresAt: string;
  localExpiresAt?: string;
  remoteEndpoint?: string;
  localEndpoint?: string;
}

/** The stored session. Operations take effect strictly in the order they were asked for. */
export interface SessionStore {
  read(): Promise<unknown>;
  write(session: TrustedSession): Promise<void>;
  clear(): Promise<void>;
  /** Reads and, when the test holds, deletes, with no other store operation in between. */
  clearWhen(test: (stored: unknown) => boolean): Promise<void>;
}

export const SESSION_ACCOUNT = "trusted-device-session";
export const REFRESH_LEAD_MS = 300_000;
export const MAX_TIMER_DELAY_MS = 2_147_483_647;
export const REFRESH_RETRY_MS = 30_000;

export const SESSION_EXPIRED_MESSAGE = "SESSION_EXPIRED";
export const NORMAL_USER_REQUIRED_MESSAGE = "Desktop pairing requires a normal-user session.";

// Version 1 to 5, variant 8, 9, a or b; either letter case.
const SESSION_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

async function readStoredText(): Promise<unknown> {
  const text = await readCredential(SESSION_ACCOUNT);
  if (text === null || text === "") return null;
  return JSON.parse(text) as unknown;
}

/**
 * The credential store of the native shell, ordered by the page-wide chain of
 * credential accesses; a stored text that is not JSON makes `read` fail.
 */
export class NativeSessionStore implements SessionStore {
  read(): Promise<unknown> {
    return serializeCredentialOp(readStoredText);
  }

  write(session: TrustedSession): Promise<void> {
    return serializeCredentialOp(() => writeCredential(SESSION_ACCOUNT, JSON.stringify(session)));
  }

  clear(): Promise<void> {
    return serializeCredentialOp(() => deleteCredential(SESSION_ACCOUNT));
  }

  clearWhen(test: (stored: unknown) => boolean): Promise<void> {
    return serializeCredentialOp(async () => {
      if (test(await readStoredText())) await deleteCredential(SESSION_ACCOUNT);
    });
  }
}

/** Outside the native shell: one record for the life of the page. Each operation takes effect when asked for. */
export class MemorySessionStore implements SessionStore {
  #value: string | null = null;

  async read(): Promise<unknown> {
    return this.#value === null ? null : (JSON.parse(this.#value) as unknown);
  }

  async clearWhen(test: (stored: unknown) => boolean): Promise<void> {
    if (test(this.#value === null ? null : (JSON.parse(this.#value) as unknown))) this.#value = null;
  }

  async write(session: TrustedSession): Promise<void> {
    this.#value = JSON.stringify(session);
  }

  async clear(): Promise<void> {
    this.#value = null;
  }
}

export function createSessionStore(): SessionStore {
  return isNativeShell() ? new NativeSessionStore() : new MemorySessionStore();
}

export function requireNormalUser(role: unknown): void {
  if (role !== "normal_user") throw new Error(NORMAL_USER_REQUIRED_MESSAGE);
}

/** The origin of a text when it is a valid controller address of the wanted class. */
export function originOfClass(text: unknown, wanted: OriginClass): string | undefined {
  if (typeof text !== "string" || text.trim() === "") return undefined;
  try {
    const origin = validateControllerOrigin(text.trim());
    return classifyOrigin(origin) === wanted ? origin : undefined;
  } catch {
    return undefined;
  }
}

/** Which endpoint of the other class to remember when a session moves to `endpoint`. */
export function otherEndpointOf(previous: unknown, endpoint: string): Pick<TrustedSession, "remoteEndpoint" | "localEndpoint"> {
  const record = isRecord(previous) ? previous : {};
  if (classifyOrigin(endpoint) === "LOCAL") {
    const remote = originOfClass(record.remoteEndpoint, "REMOTE") ?? originOfClass(record.endpoint, "REMOTE");
    return remote ? { remoteEndpoint: remote } : {};
  }
  const local = originOfClass(record.localEndpoint, "LOCAL") ?? originOfClass(record.endpoint, "LOCAL");
  return local ? { localEndpoint: local } : {};
}

/** The session moved to another endpoint: same token, the other class remembered. */
export function sessionOnEndpoint(session: TrustedSession, endpoint: string): TrustedSession {
  return { ...session, endpoint, ...otherEndpointOf(session, endpoint) };
}

function utc(ms: number): string {
  return new Date(ms).toISOString();
}

/** Checks a stored or received session and returns a clean copy; raises with the reason. */
export function normalizeStoredSession(value: unknown, now: number = Date.now(), skipExpiryTest = false): TrustedSession {
  if (!isRecord(value)) throw new Error("Stored session is missing or unreadable.");
  const endpoint = validateControllerOrigin(typeof value.endpoint === "string" ? value.endpoint : "");
  const { sessionId, deviceId, accessToken } = value;
  if (typeof sessionId !== "string" || !SESSION_UUID.test(sessionId) || typeof deviceId !== "string" || !SESSION_UUID.test(deviceId)) {
    throw new Error("Stored session identifiers are invalid.");
  }
  if (value.role !== "normal_user") throw new Error("Stored session is not a normal-user desktop session.");
  if (typeof accessToken !== "string" || accessToken.length < 32 || accessToken.length > 2048) {
    throw new Error("Stored session token is invalid.");
  }
  const issued = parseDate(value.issuedAt);
  const expires = parseDate(value.expiresAt);
  if (!Number.isFinite(issued) || !Number.isFinite(expires) || !(expires > issued)) {
    throw new Error("Stored session timestamps are invalid.");
  }
  const remoteEndpoint = originOfClass(value.remoteEndpoint, "REMOTE");
  const localEndpoint = originOfClass(value.localEndpoint, "LOCAL");
  const localExpires = parseDate(value.localExpiresAt);
  const effectiveExpiry = Number.isFinite(localExpires) ? localExpires : expires;
  if (!skipExpiryTest && !(effectiveExpiry > now)) throw new Error(SESSION_EXPIRED_MESSAGE);

  const session: TrustedSession = {
    endpoint,
    sessionId,
    accessToken,
    deviceId,
    role: "normal_user",
    issuedAt: utc(issued),
    expiresAt: utc(expires),
  };
  if (Number.isFinite(localExpires)) session.localExpiresAt = utc(localExpires);
  if (remoteEndpoint) session.remoteEndpoint = remoteEndpoint;
  if (localEndpoint) session.localEndpoint = localEndpoint;
  return session;
}

/** The session record for a pairing or refresh answer, its expiry moved to this PC's clock. */
export function sessionFromServer(endpoint: string, answer: unknown, previous?: unknown, now: number = Date.now()): TrustedSession {
  const record = isRecord(answer) ? answer : {};
  requireNormalUser(record.role);
  const localExpiry = localExpiryFromServer(record.issuedAt, record.expiresAt, now);
  const built: Record<string, unknown> = {
    endpoint,
    sessionId: record.sessionId,
    accessToken: record.accessToken,
    deviceId: record.deviceId,
    role: "normal_user",
    issuedAt: record.issuedAt,
    expiresAt: record.expiresAt,
  };
  if (Number.isFinite(localExpiry)) built.localExpiresAt = utc(localExpiry);
  if (previous !== undefined) Object.assign(built, otherEndpointOf(previous, endpoint));
  return normalizeStoredSession(built, now);
}

/** The session's end on this PC's clock, in epoch milliseconds. */
export function sessionExpiryMs(session: Pick<TrustedSession, "expiresAt" | "localExpiresAt">): number {
  const local = parseDate(session.localExpiresAt);
  return Number.isFinite(local) ? local : parseDate(session.expiresAt);
}

export function sessionExpiry(session: Pick<TrustedSession, "expiresAt" | "localExpiresAt">): string {
  return utc(sessionExpiryMs(session));
}

/** When to refresh: the lead before the end, but never in the past. */
export function refreshDueAt(session: Pick<TrustedSession, "expiresAt" | "localExpiresAt">, lead: number = REFRESH_LEAD_MS, now: number = Date.now()): number {
  return Math.max(now, sessionExpiryMs(session) - lead);
}

/** True when the session has the refresh lead or less left. */
export function needsRefresh(session: TrustedSession, now: number): boolean {
  return sessionExpiryMs(session) - now <= REFRESH_LEAD_MS;
}

/** The delay of a timer towards an instant, within what a timer can hold. */
export function timerDelay(at: number, now: number): number {
  return Math.min(MAX_TIMER_DELAY_MS, Math.max(0, at - now));
}
