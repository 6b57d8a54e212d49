import { useState, type ReactNode } from "react";
import type { LocalNetworkState } from "../connection/localNetwork";
import { WifiAssistDialog } from "./WifiAssistDialog";
import { wifiAssistFromError, type WifiAssistData } from "./wifiAssistLogic";

export interface WifiAssistOptions {
  /** The screen's retry is running. */
  retrying: boolean;
  /** The screen's retry, from the dialog's button or its watch. */
  onRetry: () => void;
  /** Opens the Windows Wi-Fi settings; resolves to false (or rejects) when it could not. */
  openWifiSettings: () => Promise<unknown>;
}

export interface WifiAssist {
  /** Opens the dialog for a failure that asks for it; any other failure leaves it as it is. */
  offer(failure: unknown, fallbackMessage: string, networkState?: LocalNetworkState | null): void;
  close(): void;
  /** The dialog while open, else nothing; the screen places it. */
  dialog: ReactNode;
}

// The Wi-Fi assist dialog as a screen uses it: opened by a failed local
// connection, retrying through the screen's own action, closed by the screen
// once that succeeds.
export function useWifiAssist({ retrying, onRetry, openWifiSettings }: WifiAssistOptions): WifiAssist {
  const [assist, setAssist] = useState<WifiAssistData | null>(null);
  const close = () => setAssist(null);
  return {
    offer: (failure, fallbackMessage, networkState) => {
      const data = wifiAssistFromError(failure, fallbackMessage, networkState);
      if (data) setAssist(data);
    },
    close,
    dialog: assist && (
      <WifiAssistDialog
        visible
        ssid={assist.ssid}
        hasProvisionedPassword={assist.hasProvisionedPassword}
        message={assist.message}
        retrying={retrying}
        onRetry={onRetry}
        onOpenSettings={async () => (await openWifiSettings().catch(() => false)) === true}
        onClose={close}
      />
    ),
  };
}
