// The device binding key: a random key that this PC sends with every pairing,
// made once and kept in the secret store.
import { readCredential, writeCredential } from "./credentialStore";
import { isNativeShell } from "./hostBridge";

export const DEVICE_BINDING_ACCOUNT = "pairing-device-binding";
const KEY_PATTERN = /^[0-9a-f]{64}$/;

let pending: Promise<string> | null = null;

function newKey(): string {
  return `${crypto.randomUUID()}${crypto.randomUUID()}`.replace(/-/g, "").toLowerCase();
}

async function loadOrCreateKey(): Promise<string> {
  const native = isNativeShell();
  if (native) {
    const stored = await readCredential(DEVICE_BINDING_ACCOUNT);
    if (stored !== null && KEY_PATTERN.test(stored)) return stored;
  }
  const key = newKey();
  // Outside the native shell there is no secret store: the key lives as long
  // as the page.
  if (native) await writeCredential(DEVICE_BINDING_ACCOUNT, key);
  return key;
}

/** The device binding key; read or made once per page, read again after a failure. */
export function getDeviceBindingKey(): Promise<string> {
  if (pending) return pending;
  const attempt = loadOrCreateKey();
  pending = attempt;
  attempt.catch(() => {
    if (pending === attempt) pending = null;
  });
  return attempt;
}

/** Forgets the page's key promise (tests only). */
export function resetDeviceBindingKeyForTests(): void {
  pending = null;
}
