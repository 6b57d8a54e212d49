import { useEffect, useState } from "react";
import { Link, useOutletContext } from "react-router";
import { errorMessage } from "../../client/errors";
import { BUILT_IN_ORIGINS } from "../../client/origins";
import { testDesktopNotification } from "../alerts/alertDelivery";
import { alertSoundPlayer } from "../alerts/alertSound";
import { alertDeliveryPreferences } from "../alerts/preferences";
import { useApp } from "../appContext";
import { PACKAGE_INFO } from "../packageInfo";
import { PanelHeading } from "../PanelHeading";
import { Tag } from "../Tag";
import { writeStoredValue } from "../storage";
import { useCameraStatus } from "../queries";
import type { ShellOutletContext } from "../ShellRoute";
import { MOTION_STORAGE_KEY, readMotionPreference, type MotionPreference } from "../startup/motion";
import { useWifiAssist } from "../wifiAssist/useWifiAssist";
import {
  cameraFootnote,
  cameraRows,
  CHECKING_CONNECTION,
  CONNECTION_CHANGE_FAILED,
  connectionButtons,
  DELIVERY_DESKTOP_REQUESTED,
  DELIVERY_DESKTOP_UNAVAILABLE,
  DELIVERY_DISABLED,
  DELIVERY_SOUND_REQUESTED,
  DELIVERY_SOUND_UNAVAILABLE,
  DELIVERY_STATUS_INITIAL,
  lastConnectedText,
  LOCAL_NETWORK_FAILED,
  networkText,
  RECONNECT_FAILED,
  settingsAddress,
  SETTINGS_MESSAGES,
} from "./settingsLogic";
import "./settings.css";

const MOTION_CHOICES: readonly { value: MotionPreference; label: string }[] = [
  { value: "full", label: "Play animation" },
  { value: "system", label: "Follow Windows motion setting" },
  { value: "reduced", label: "Still logo" },
];

function StatusList({ rows }: { rows: readonly [string, string][] }) {
  return (
    <dl className="operator-status-list">
      {rows.map(([term, value]) => (
        <div key={term}>
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function ToggleButton({ pressed, onClick, children }: { pressed: boolean; onClick: () => void; children: string }) {
  return (
    <button type="button" aria-pressed={pressed} onClick={onClick}>
      {children}
    </button>
  );
}

// This device's connection, trust and capabilities, and the few things set here.
export function SettingsScreen() {
  const app = useApp();
  const { connection, networkState, realtimeStatus, sessionValidated } = app;
  const { theme, toggleTheme } = useOutletContext<ShellOutletContext>();
  const camera = useCameraStatus();
  const [address, setAddress] = useState(() => settingsAddress(connection));
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const wifiAssist = useWifiAssist({ retrying: busy, onRetry: () => void connectLocal(true), openWifiSettings: () => app.openWifiSettings() });
  const [deliveryStatus, setDeliveryStatus] = useState(DELIVERY_STATUS_INITIAL);
  const [motion, setMotion] = useState<MotionPreference>(() => readMotionPreference("full"));

  // A new local endpoint replaces what was typed.
  useEffect(() => {
    if (connection.mode === "LOCAL" && connection.endpoint) setAddress(connection.endpoint);
  }, [connection.mode, connection.endpoint]);

  const { internetOrigin, maintenanceOrigin } = BUILT_IN_ORIGINS;
  const enabled = connectionButtons({ busy, sessionValidated, endpoint: connection.endpoint, address, internetOrigin });

  const begin = (keepAssist: boolean) => {
    setBusy(true);
    setError("");
    setNotice("");
    if (!keepAssist) wifiAssist.close();
  };

  const connectLocal = async (retrying: boolean) => {
    begin(retrying);
    try {
      const endpoint = await app.connectLocalNetwork(address);
      setAddress(endpoint);
      wifiAssist.close();
      setNotice(`Connected on Local Network (${endpoint}).`);
    } catch (failure) {
      wifiAssist.offer(failure, LOCAL_NETWORK_FAILED, networkState);
      setError(errorMessage(failure, LOCAL_NETWORK_FAILED, SETTINGS_MESSAGES));
    } finally {
      setBusy(false);
    }
  };

  const switchTo = async (target: string) => {
    begin(true);
    try {
      await app.switchEndpoint(target);
      setNotice(`Connected to ${target}.`);
    } catch (failure) {
      setError(errorMessage(failure, CONNECTION_CHANGE_FAILED, SETTINGS_MESSAGES));
    } finally {
      setBusy(false);
    }
  };

  const reconnect = async () => {
    begin(true);
    try {
      await app.reconnect();
    } catch (failure) {
      setError(errorMessage(failure, RECONNECT_FAILED, SETTINGS_MESSAGES));
    } finally {
      setBusy(false);
    }
  };

  const testNotifications = async () => {
    try {
      await testDesktopNotification();
      setDeliveryStatus(DELIVERY_DESKTOP_REQUESTED);
    } catch (failure) {
      setDeliveryStatus(errorMessage(failure, DELIVERY_DESKTOP_UNAVAILABLE, SETTINGS_MESSAGES));
    }
  };

  const testSound = async () => {
    try {
      await alertSoundPlayer.arm();
      alertDeliveryPreferences.set("sound", true);
      alertSoundPlayer.play(false);
      setDeliveryStatus(DELIVERY_SOUND_REQUESTED);
    } catch (failure) {
      setDeliveryStatus(errorMessage(failure, DELIVERY_SOUND_UNAVAILABLE, SETTINGS_MESSAGES));
    }
  };

  const disableDelivery = () => {
    try {
      alertDeliveryPreferences.set("desktop", false);
      alertDeliveryPreferences.set("sound", false);
      setDeliveryStatus(DELIVERY_DISABLED);
    } catch (failure) {
      setDeliveryStatus(errorMessage(failure, DELIVERY_STATUS_INITIAL, SETTINGS_MESSAGES));
    }
  };

  const chooseMotion = (value: MotionPreference) => {
    // Storage that refuses the write leaves the choice as it was.
    if (writeStoredValue(MOTION_STORAGE_KEY, value)) setMotion(value);
  };

  const cameraText = cameraRows(camera.data, camera.isLoading);

  return (
    <section className="operator-screen settings-operator" aria-labelledby="settings-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="settings-title">Settings</h1>
          <p>Connection, trust, monitoring, and commissioned capability state for this device.</p>
        </div>
        <Tag className="operator-state">DESKTOP DEVICE</Tag>
      </header>

      <div className="settings-operator-grid">
        <section className="operator-panel" aria-label="Alert delivery">
          <PanelHeading title="Alert delivery" />
          <div className="operator-settings-actions">
            <button type="button" onClick={() => void testNotifications()}>
              Enable / test Windows notifications
            </button>
            <button type="button" onClick={() => void testSound()}>
              Enable / test alert sound
            </button>
            <button type="button" onClick={disableDelivery}>
              Disable local delivery
            </button>
          </div>
          <p className="settings-delivery-status" role="status">
            {deliveryStatus}
          </p>
        </section>

        <section className="operator-panel settings-appearance" aria-labelledby="appearance-settings-title">
          <PanelHeading title="Appearance" id="appearance-settings-title" note={theme.toUpperCase()} />
          <div className="operator-settings-actions">
            <ToggleButton pressed={theme === "light"} onClick={() => theme !== "light" && toggleTheme()}>
              Light theme
            </ToggleButton>
            <ToggleButton pressed={theme === "dark"} onClick={() => theme !== "dark" && toggleTheme()}>
              Dark theme
            </ToggleButton>
          </div>
          <p>Startup animation · takes effect the next time you open the app.</p>
          <div className="operator-settings-actions">
            {MOTION_CHOICES.map((choice) => (
              <ToggleButton key={choice.value} pressed={motion === choice.value} onClick={() => chooseMotion(choice.value)}>
                {choice.label}
              </ToggleButton>
            ))}
          </div>
        </section>

        <section className="operator-panel" aria-labelledby="controller-settings-title">
          <PanelHeading title="Controller" id="controller-settings-title" note={connection.mode} />
          <StatusList
            rows={[
              ["Status", connection.phase],
              ["Endpoint", connection.endpoint ?? ""],
              ["Wi-Fi / LAN", networkText(networkState)],
              ["Last connected", lastConnectedText(connection.lastConnectedAt)],
              ["Realtime", realtimeStatus],
            ]}
          />
          {connection.detail && <p className="settings-connection-detail">{connection.detail}</p>}
          <div className="operator-settings-actions">
            <button type="button" disabled={!enabled.reconnect} onClick={() => void reconnect()}>
              Reconnect
            </button>
            <button type="button" onClick={() => void app.disconnect().catch(() => undefined)}>
              Disconnect
            </button>
            <button type="button" onClick={() => void app.openWifiSettings().catch(() => false)}>
              Open Windows Wi-Fi
            </button>
          </div>
          <label className="settings-address" htmlFor="local-controller-address">
            Local controller address (fallback)
            <input
              id="local-controller-address"
              type="url"
              autoCapitalize="none"
              spellCheck={false}
              value={address}
              onChange={(event) => setAddress(event.target.value)}
            />
          </label>
          <div className="operator-settings-actions">
            <button type="button" disabled={!enabled.localNetwork} onClick={() => void connectLocal(false)}>
              Use local network
            </button>
            <button type="button" disabled={!enabled.manualAddress} onClick={() => void switchTo(address)}>
              Connect manual address
            </button>
            <button type="button" disabled={!enabled.internet} onClick={() => internetOrigin && void switchTo(internetOrigin)}>
              Use Internet
            </button>
            <button type="button" disabled={!enabled.maintenance} onClick={() => void switchTo(maintenanceOrigin)}>
              Use Tailscale maintenance
            </button>
          </div>
          <p>
            Local automatically checks the KestrelVane TP-Link LAN (prioritizing 10.42.0.1:8443) without Internet or Tailscale.
            Internet and Tailscale remain optional remote connections.
          </p>
          {!internetOrigin && <p>Internet address not configured.</p>}
          {busy && <p role="status">{CHECKING_CONNECTION}</p>}
          {!busy && notice && <p role="status">{notice}</p>}
          {error && (
            <p className="settings-error" role="alert">
              {error}
            </p>
          )}
        </section>

        <section className="operator-panel" aria-labelledby="security-settings-title">
          <PanelHeading title="Security" id="security-settings-title" note="TRUSTED DEVICE" />
          <p>Native builds store the normal-user session in Windows Credential Manager. Temporary pairing PINs are never persisted.</p>
          <StatusList
            rows={[
              ["Session", sessionValidated ? "VALIDATED" : "NOT VALIDATED"],
              ["Credential store", "WINDOWS NATIVE"],
              ["Role boundary", "NORMAL USER"],
            ]}
          />
        </section>

        <section className="operator-panel" aria-labelledby="camera-settings-title">
          <PanelHeading title="Camera" id="camera-settings-title" note="RUNTIME STATE" />
          <StatusList
            rows={[
              ["Camera", cameraText.camera],
              ["Unlock state", cameraText.unlockState],
              ["Video monitoring", cameraText.videoMonitoring],
              ["Resolution", cameraText.resolution],
              ["Pan / tilt", "NOT COMMISSIONED"],
            ]}
          />
          <Link className="settings-link" to="/camera">
            Open Camera
          </Link>
          <p className="operator-footnote">{cameraFootnote(camera.data, camera.error)}</p>
        </section>

        <section className="operator-panel" aria-labelledby="device-capabilities-title">
          <PanelHeading title="Device / App" id="device-capabilities-title" note="SAFE BOUNDARY" />
          <StatusList
            rows={[
              ["App version", `${PACKAGE_INFO.version} BETA`],
              ["Platform", "WINDOWS DESKTOP"],
              ["Monitoring", cameraText.monitoring],
              ["Camera movement", "UNAVAILABLE"],
              ["Feeder command", "UNAVAILABLE"],
              ["Simulation", "DISABLED"],
            ]}
          />
          <button type="button" disabled title="Lights are not commissioned or synchronized.">
            Lights unavailable
          </button>
        </section>
      </div>

      {wifiAssist.dialog}
    </section>
  );
}
