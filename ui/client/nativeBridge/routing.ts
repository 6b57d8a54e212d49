// Which calls travel over the native transport: TLS to a controller on the
// local network, and only inside the native shell.
import { isNativeShell } from "../hostBridge";
import { classifyOrigin } from "../origins";

/** True when a URL must travel over the native transport. */
export function shouldUseNativeBridge(url: string): boolean {
  if (!isNativeShell()) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "https:" && parsed.protocol !== "wss:") return false;
  return classifyOrigin(`${parsed.protocol}//${parsed.host}`) === "LOCAL";
}
