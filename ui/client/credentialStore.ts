// The operating system's secret store, reached through the native shell's
// credential commands, and the page-wide chain that keeps accesses to one
// account strictly one after another.
import { invokeNative } from "./hostBridge";

/** Reads a secret; null when the account holds nothing. */
export async function readCredential(account: string): Promise<string | null> {
  const value = await invokeNative<unknown>("credential_store_read", { account });
  return typeof value === "string" ? value : null;
}

export async function writeCredential(account: string, secret: string): Promise<void> {
  await invokeNative("credential_store_write", { account, secret });
}

export async function deleteCredential(account: string): Promise<void> {
  await invokeNative("credential_store_delete", { account });
}

let chain: Promise<unknown> = Promise.resolve();

/**
 * Runs a store access after every access queued before it has finished,
 * whether that succeeded or failed; the caller gets its own outcome.
 */
export function serializeCredentialOp<T>(operation: () => Promise<T>): Promise<T> {
  const result = chain.then(operation, operation);
  chain = result.catch(() => undefined);
  return result;
}
