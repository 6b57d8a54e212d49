import { useEffect, useRef, useState, type FormEvent } from "react";
import { errorMessage } from "../../client/errors";
import { BUILT_IN_ORIGINS, MDNS_ORIGIN_8443 } from "../../client/origins";
import { useApp } from "../appContext";
import { discoverLocalEndpoint } from "../connection/discovery";
import { localNetwork } from "../connection/localNetwork";
import { Tag } from "../Tag";
import { useWifiAssist } from "../wifiAssist/useWifiAssist";
import {
  autoDetectionAllowed,
  autoDetectLocalEndpoint,
  DEFAULT_DEVICE_NAME,
  DETECTION_FAILED_MESSAGE,
  detectedText,
  initialPairingAddress,
  isCompletePin,
  PAIRING_FAILED_MESSAGE,
  phaseText,
  PIN_REQUIRED_MESSAGE,
  sanitizePinInput,
  PAIRING_MESSAGES,
  type AutoDetectEnvironment,
} from "./pairingLogic";
import "./pairing.css";

const NATIVE_DETECTION: AutoDetectEnvironment = {
  getNetworkState: () => localNetwork.getNetworkState(),
  discover: async (timeoutMs) => (await discoverLocalEndpoint({ timeoutMs })).endpoint,
};

export interface PairingScreenProps {
  /** Where automatic detection looks; the PC's own network unless replaced. */
  detection?: AutoDetectEnvironment;
}

// The unpaired console: the PIN form, local detection and the Wi-Fi help.
// The PIN lives only for one attempt.
export function PairingScreen({ detection = NATIVE_DETECTION }: PairingScreenProps = {}) {
  const app = useApp();
  const { connection, pair, reconnect, findLocalEndpoint, openWifiSettings } = app;
  const [address, setAddress] = useState(() => initialPairingAddress(connection.endpoint, BUILT_IN_ORIGINS.internetOrigin));
  const [pin, setPin] = useState("");
  const [deviceName, setDeviceName] = useState(DEFAULT_DEVICE_NAME);
  const [pinShown, setPinShown] = useState(false);
  const [pairing, setPairing] = useState(false);
  const [detecting, setDetecting] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const wifiAssist = useWifiAssist({ retrying: detecting, onRetry: () => void detect(true), openWifiSettings });
  const addressEdited = useRef(false);
  const busy = useRef({ pairing: false, detecting: false });
  const latestDetection = useRef(detection);
  latestDetection.current = detection;

  // Every change of the context (a connection change, the network read on
  // window focus) starts a fresh detection that supersedes the previous one.
  useEffect(() => {
    if (!autoDetectionAllowed(addressEdited.current, app.connection.endpoint)) return undefined;
    let current = true;
    void autoDetectLocalEndpoint(latestDetection.current, () => current && !addressEdited.current).then((endpoint) => {
      if (!endpoint || !current) return;
      setAddress(endpoint);
      setStatus(detectedText(endpoint));
    });
    return () => {
      current = false;
    };
  }, [app]);

  const detect = async (fromAssist: boolean) => {
    if (busy.current.pairing || busy.current.detecting) return;
    setError("");
    setStatus("");
    if (!fromAssist) wifiAssist.close();
    busy.current.detecting = true;
    setDetecting(true);
    try {
      const endpoint = await findLocalEndpoint(address);
      setAddress(endpoint);
      wifiAssist.close();
      setStatus(detectedText(endpoint));
    } catch (failure) {
      wifiAssist.offer(failure, DETECTION_FAILED_MESSAGE);
      setError(errorMessage(failure, DETECTION_FAILED_MESSAGE, PAIRING_MESSAGES));
    } finally {
      busy.current.detecting = false;
      setDetecting(false);
    }
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy.current.pairing) return;
    setError("");
    if (!isCompletePin(pin)) {
      setError(PIN_REQUIRED_MESSAGE);
      return;
    }
    busy.current.pairing = true;
    setPairing(true);
    try {
      await pair({ endpoint: address, pin, displayName: deviceName });
    } catch (failure) {
      setError(errorMessage(failure, PAIRING_FAILED_MESSAGE, PAIRING_MESSAGES));
    } finally {
      busy.current.pairing = false;
      setPin("");
      setPinShown(false);
      setPairing(false);
    }
  };

  return (
    <main className="desktop-pairing" aria-labelledby="desktop-pairing-title">
      <header className="dp-header">
        <div className="dp-brand">
          <img src="/kestrelvane-icon.svg" width={32} height={32} alt="" />
          <span className="dp-lockup">
            KESTREL<span>VANE</span>
          </span>
        </div>
        <span className="dp-platform">Windows Desktop</span>
      </header>
      <div className="dp-layout">
        <section className="dp-introduction">
          <h1 id="desktop-pairing-title">
            CONNECT
            <br /> THIS DESKTOP
            <span className="dp-title-stop" aria-hidden="true">
              .
            </span>
          </h1>
          <p>Pair this Windows device with your KestrelVane controller to open its operator dashboard.</p>
          <div className="dp-instructions">
            <h2>Start on your Raspberry Pi</h2>
            <ol>
              <li>Read the current PIN displayed automatically on the Raspberry Pi kiosk.</li>
              <li>Enter the controller address and current six-digit PIN here.</li>
              <li>Keep a device name you can recognize, then pair this desktop.</li>
            </ol>
          </div>
          <p className="dp-proof-note">
            Temporary pairing proofs are never stored. Your controller validates the connection before operational controls become
            available.
          </p>
        </section>
        <form
          className="dp-form"
          aria-labelledby="desktop-pairing-form-title"
          aria-busy={pairing}
          noValidate
          onSubmit={(event) => void submit(event)}
        >
          <div className="dp-form-heading">
            <h2 id="desktop-pairing-form-title">Pair device</h2>
            <Tag>PIN pairing</Tag>
          </div>
          <div className="dp-form-body">
            {connection.phase !== "UNCONFIGURED" && (
              <div className="dp-connection" role="status" aria-atomic="true">
                <strong>{phaseText(connection.phase)}</strong>
                {connection.detail && <span>{connection.detail}</span>}
              </div>
            )}
            <div className="dp-field">
              <label htmlFor="dp-controller">Controller address</label>
              <input
                id="dp-controller"
                className="dp-controller"
                type="url"
                required
                placeholder={MDNS_ORIGIN_8443}
                autoCapitalize="none"
                spellCheck={false}
                autoComplete="url"
                value={address}
                disabled={pairing}
                aria-describedby="dp-controller-help"
                onChange={(event) => {
                  addressEdited.current = true;
                  setAddress(event.target.value);
                }}
              />
              <small id="dp-controller-help">Use the address supplied with your controller&rsquo;s pairing session.</small>
            </div>
            <div className="dp-field">
              <label htmlFor="dp-pin">6-digit PIN</label>
              <div className="dp-pin-row">
                <input
                  id="dp-pin"
                  className="dp-pin"
                  type={pinShown ? "text" : "password"}
                  required
                  inputMode="numeric"
                  pattern="[0-9]{6}"
                  autoComplete="one-time-code"
                  value={pin}
                  disabled={pairing}
                  aria-describedby="dp-pin-help"
                  // No length limit on the field: the engine would cut a pasted
                  // "123 456" to "123 45" before the digits are picked out.
                  onChange={(event) => setPin(sanitizePinInput(event.target.value))}
                />
                <button
                  type="button"
                  className="dp-pin-toggle"
                  aria-pressed={pinShown}
                  disabled={pairing}
                  onClick={() => setPinShown((shown) => !shown)}
                >
                  {pinShown ? "Hide PIN" : "Show PIN"}
                </button>
              </div>
              <small id="dp-pin-help">Use the current PIN on the Raspberry Pi kiosk. If it expires, use the replacement PIN.</small>
            </div>
            <div className="dp-field">
              <label htmlFor="dp-name">Device name</label>
              <input
                id="dp-name"
                className="dp-name"
                type="text"
                required
                autoComplete="off"
                value={deviceName}
                disabled={pairing}
                aria-describedby="dp-name-help"
                onChange={(event) => setDeviceName(event.target.value)}
              />
              <small id="dp-name-help">This name identifies your desktop to the controller.</small>
            </div>
            {status && (
              <p className="dp-connection dp-status" role="status">
                {status}
              </p>
            )}
            {error && (
              <p className="dp-error" role="alert">
                {error}
              </p>
            )}
            <div className="dp-actions">
              <button type="submit" className="dp-submit primary" disabled={pairing}>
                {pairing ? "Pairing\u2026" : "Pair device"}
              </button>
              <button type="button" disabled={pairing || detecting} onClick={() => void detect(false)}>
                {detecting ? "Detecting local Pi\u2026" : "Auto-detect local Pi"}
              </button>
              <button type="button" disabled={pairing} onClick={() => void openWifiSettings().catch(() => false)}>
                Open Windows Wi-Fi
              </button>
              {connection.phase === "OFFLINE" && (
                <button type="button" disabled={pairing} onClick={() => void reconnect().catch(() => undefined)}>
                  Retry secure connection
                </button>
              )}
            </div>
            <p className="dp-account-note">This desktop uses normal-user access. Owner administration remains separate.</p>
          </div>
        </form>
      </div>
      <footer className="dp-footer">
        <span>KestrelVane · Operator application</span>
        <span>Pair with your controller to begin.</span>
      </footer>
      {wifiAssist.dialog}
    </main>
  );
}
