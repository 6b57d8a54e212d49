// The owner record kept for this device in the secret store. The console never
// writes it: it only finds a record of its own device and controller to log it
// out when the device session is revoked, and removes it when the session is
// taken away or the record has expired.
import { deleteCredential, readCredential, serializeCredentialOp } from "./credentialStore";
import { isNativeShell } from "./hostBridge";
import { BUILT_IN_ORIGINS, MDNS_ORIGIN_8443 } from "./origins";
import { isFiniteNumber, isRecord } from "./strictChecks";

export const OWNER_SESSION_ACCOUNT = "owner-session-v1";

export interface OwnerSessionRecord {
  token: string;
  deviceId: string;
  expiresAt: number;
  scope: string;
}

export interface OwnerStore {
  read(): Promise<string | null>;
  clear(): Promise<void>;
}

export interface OwnerSession {
  bind(deviceId: string | null): void;
  forget(): Promise<void>;
  restore(): Promise<OwnerSessionRecord | null>;
}

const DEVICE_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/**
 * The scope an owner record belongs to. The Internet endpoint, the
 * maintenance host and the controller's mDNS name reach the same controller
 * and share one scope; any other origin is its own.
 */
export function ownerScope(origin: string): string {
  const { internetOrigin, maintenanceOrigin } = BUILT_IN_ORIGINS;
  if ((internetOrigin !== null && origin === internetOrigin) || origin === maintenanceOrigin || origin === MDNS_ORIGIN_8443) {
    return maintenanceOrigin;
  }
  return origin;
}

/** A usable owner record from its stored text, else null. */
export function parseOwnerSessionRecord(text: string | null): OwnerSessionRecord | null {
  if (typeof text !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value)) return null;
  const { token, deviceId, expiresAt, scope } = value;
  if (typeof token !== "string" || token.length < 32 || token.length > 2048) return null;
  if (typeof deviceId !== "string" || !DEVICE_ID.test(deviceId)) return null;
  if (!isFiniteNumber(expiresAt) || typeof scope !== "string") return null;
  return { token, deviceId, expiresAt, scope };
}

/** The owner record's store: the secret store in the native shell, page memory elsewhere. */
export function createOwnerStore(): OwnerStore {
  if (isNativeShell()) {
    return {
      read: () => readCredential(OWNER_SESSION_ACCOUNT),
      clear: () => deleteCredential(OWNER_SESSION_ACCOUNT),
    };
  }
  let memory: string | null = null;
  return {
    read: async () => memory,
    clear: async () => {
      memory = null;
    },
  };
}

/** The owner-session manager of one controller client. */
export function createOwnerSession(controllerUrl: string, store: OwnerStore = createOwnerStore()): OwnerSession {
  const scope = ownerScope(controllerUrl);
  let boundDeviceId: string | null = null;
  let current: OwnerSessionRecord | null = null;
  let generation = 0;
  let load: Promise<void> | null = null;

  const readRecord = async () => parseOwnerSessionRecord(await store.read());

  function bind(deviceId: string | null): void {
    if (deviceId === boundDeviceId) return;
    generation += 1;
    boundDeviceId = deviceId;
    current = null;
    load = null;
  }

  function forget(): Promise<void> {
    if (boundDeviceId === null) return Promise.resolve();
    const deviceId = boundDeviceId;
    generation += 1;
    current = null;
    load = Promise.resolve();
    return serializeCredentialOp(async () => {
      const record = await readRecord();
      if (record && record.deviceId === deviceId && record.scope === scope) await store.clear();
    });
  }

  async function restore(): Promise<OwnerSessionRecord | null> {
    if (boundDeviceId === null || !controllerUrl.startsWith("https://")) return null;
    const startedIn = generation;
    if (!load) {
      const deviceId = boundDeviceId;
      load = serializeCredentialOp(async () => {
        const record = await readRecord();
        if (generation !== startedIn || !record || record.deviceId !== deviceId || record.scope !== scope) return;
        if (record.expiresAt > Date.now()) current = record;
        else await store.clear();
      });
    }
    const pendingLoad = load;
    try {
      await pendingLoad;
    } catch (error) {
      if (generation !== startedIn) return null;
      if (load === pendingLoad) load = null;
      throw error;
    }
    if (generation !== startedIn) return null;
    return current !== null && current.expiresAt > Date.now() ? current : null;
  }

  return { bind, forget, restore };
}
