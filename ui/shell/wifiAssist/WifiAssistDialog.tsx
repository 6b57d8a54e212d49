import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { isReady } from "../connection/discovery";
import { localNetwork } from "../connection/localNetwork";
import {
  controllerReachable,
  copyPasswordNote,
  OPEN_SETTINGS_FAILED_NOTE,
  WIFI_ASSIST_POLL_MS,
  watchMayCheck,
  type AssistNetwork,
} from "./wifiAssistLogic";
import "./wifiAssist.css";

export interface WifiAssistDialogProps {
  visible: boolean;
  ssid: string;
  hasProvisionedPassword: boolean;
  message: string;
  retrying?: boolean;
  onRetry: () => void;
  onOpenSettings: () => Promise<boolean>;
  onClose: () => void;
  /** The PC's network, the readiness probe and the clipboard copy; the native ones unless replaced. */
  network?: AssistNetwork;
}

const NATIVE_NETWORK: AssistNetwork = {
  getNetworkState: () => localNetwork.getNetworkState(),
  isReady: (origin, timeoutMs) => isReady(origin, timeoutMs),
  copyWifiPassword: () => localNetwork.copyWifiPassword(),
};

function shellTheme(): "light" | "dark" {
  return document.querySelector(".od-shell")?.getAttribute("data-theme") === "light" ? "light" : "dark";
}

export function WifiAssistDialog({
  visible,
  ssid,
  hasProvisionedPassword,
  message,
  retrying = false,
  onRetry,
  onOpenSettings,
  onClose,
  network = NATIVE_NETWORK,
}: WifiAssistDialogProps) {
  const [note, setNote] = useState("");
  const autoRetried = useRef(false);
  const latestRetry = useRef(onRetry);
  latestRetry.current = onRetry;
  const latestNetwork = useRef(network);
  latestNetwork.current = network;

  useEffect(() => {
    // A finished retry (or hiding the dialog) allows another automatic one.
    if (!retrying || !visible) autoRetried.current = false;
    if (!visible) return undefined;
    let armed = true;
    const check = async () => {
      if (!watchMayCheck({ visible: armed, retrying, autoRetried: autoRetried.current })) return;
      const reachable = await controllerReachable(latestNetwork.current);
      if (!reachable || !watchMayCheck({ visible: armed, retrying, autoRetried: autoRetried.current })) return;
      autoRetried.current = true;
      latestRetry.current();
    };
    const onEvent = () => void check();
    const timer = window.setInterval(onEvent, WIFI_ASSIST_POLL_MS);
    window.addEventListener("focus", onEvent);
    window.addEventListener("online", onEvent);
    return () => {
      armed = false;
      window.clearInterval(timer);
      window.removeEventListener("focus", onEvent);
      window.removeEventListener("online", onEvent);
    };
  }, [visible, retrying]);

  if (!visible) return null;

  const openSettings = async () => {
    setNote("");
    let opened = false;
    try {
      opened = (await onOpenSettings()) === true;
    } catch {
      opened = false;
    }
    if (!opened) setNote(OPEN_SETTINGS_FAILED_NOTE);
  };
  const copyPassword = async () => {
    let copied = false;
    try {
      copied = await network.copyWifiPassword();
    } catch {
      copied = false;
    }
    setNote(copyPasswordNote(copied));
  };

  const dialog = (
    <div
      className="od-dialog-backdrop local-wifi-assist-backdrop"
      role="dialog"
      aria-modal="true"
      aria-labelledby="local-wifi-assist-title"
      data-theme={shellTheme()}
    >
      <div className="od-confirm-dialog local-wifi-assist-card">
        <div className="local-wifi-assist-head">
          <small>LOCAL LAN</small>
          <h2 id="local-wifi-assist-title">Connect to Local Wi-Fi</h2>
        </div>
        <p className="local-wifi-assist-message">{message}</p>
        <dl className="local-wifi-assist-details">
          <dt>Wi-Fi Name</dt>
          <dd>
            <code>{ssid}</code>
          </dd>
        </dl>
        <p className="local-wifi-assist-note">
          After connecting to {ssid}, KestrelVane will reconnect automatically (or click Retry Connection) without restarting the
          app.
        </p>
        {note && (
          <p className="local-wifi-assist-status" role="status">
            {note}
          </p>
        )}
        <div className="local-wifi-assist-actions">
          <button type="button" className="primary" onClick={() => void openSettings()}>
            Open Wi-Fi Settings
          </button>
          <button type="button" disabled={!hasProvisionedPassword} onClick={() => void copyPassword()}>
            Copy Password
          </button>
          <button
            type="button"
            disabled={retrying}
            onClick={() => {
              setNote("");
              onRetry();
            }}
          >
            {retrying ? "Retrying\u2026" : "Retry Connection"}
          </button>
          <button
            type="button"
            className="local-wifi-assist-close"
            onClick={() => {
              setNote("");
              onClose();
            }}
          >
            Close
          </button>
        </div>
      </div>
    </div>
  );
  return typeof document !== "undefined" && document.body ? createPortal(dialog, document.body) : dialog;
}
