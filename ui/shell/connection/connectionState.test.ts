import { describe, expect, it } from "vitest";
import { OFFLINE_MESSAGE, TIMEOUT_MESSAGE, TransportError } from "../../client/errors";
import { LocalTlsTransportError } from "../../client/nativeBridge";
import {
  CONNECTION_TRANSITIONS,
  canTransition,
  describeConnectionError,
  describeLocalUnreachable,
  initialConnection,
  transitionConnection,
  type ConnectionPhase,
} from "./connectionState";
import { defaultNetworkState, type LocalNetworkState } from "./localNetwork";

const PHASES = Object.keys(CONNECTION_TRANSITIONS) as ConnectionPhase[];

const ALLOWED: Record<ConnectionPhase, string> = {
  UNCONFIGURED: "PAIRING CONNECTING AUTHENTICATION_FAILED SESSION_EXPIRED DEGRADED",
  PAIRING: "CONNECTING UNCONFIGURED AUTHENTICATION_FAILED OFFLINE",
  CONNECTING: "CONNECTED OFFLINE AUTHENTICATION_FAILED SESSION_EXPIRED DEGRADED",
  CONNECTED: "RECONNECTING OFFLINE DEGRADED AUTHENTICATION_FAILED SESSION_EXPIRED UNCONFIGURED",
  RECONNECTING: "CONNECTED OFFLINE AUTHENTICATION_FAILED SESSION_EXPIRED DEGRADED UNCONFIGURED",
  OFFLINE: "CONNECTED RECONNECTING CONNECTING PAIRING SESSION_EXPIRED UNCONFIGURED",
  AUTHENTICATION_FAILED: "PAIRING CONNECTING UNCONFIGURED",
  SESSION_EXPIRED: "PAIRING CONNECTING UNCONFIGURED",
  DEGRADED: "CONNECTED RECONNECTING OFFLINE UNCONFIGURED",
};

function state(fields: Partial<LocalNetworkState>): LocalNetworkState {
  return { ...defaultNetworkState(), ...fields };
}

describe("transition table", () => {
  it("lists the nine phases with their moves in table order", () => {
    expect(PHASES).toHaveLength(9);
    for (const phase of PHASES) expect(CONNECTION_TRANSITIONS[phase].join(" ")).toBe(ALLOWED[phase]);
  });

  // Every pair of phases: staying is always allowed, anything else only as listed.
  const pairs = PHASES.flatMap((from) => PHASES.map((to) => [from, to] as const));
  it.each(pairs)("%s -> %s", (from, to) => {
    const allowed = from === to || ALLOWED[from].split(" ").includes(to);
    expect(canTransition(from, to)).toBe(allowed);
    const record = { ...initialConnection("REMOTE"), phase: from, endpoint: "https://10.42.0.1:8443" };
    if (allowed) {
      const next = transitionConnection(record, to, "next", Date.UTC(2026, 0, 2));
      expect(next).toMatchObject({ mode: "REMOTE", phase: to, endpoint: record.endpoint, detail: "next" });
      expect(next.lastConnectedAt).toBe(to === "CONNECTED" ? "2026-01-02T00:00:00.000Z" : null);
    } else {
      expect(() => transitionConnection(record, to, "next")).toThrow(`Invalid connection transition: ${from} -> ${to}`);
    }
  });

  it("stamps a stay in CONNECTED anew and leaves the record passed in alone", () => {
    const record = { ...initialConnection("LOCAL"), phase: "CONNECTED" as const, lastConnectedAt: "2020-01-01T00:00:00.000Z" };
    const next = transitionConnection(record, "CONNECTED", "again", Date.UTC(2026, 5, 1));
    expect(next.lastConnectedAt).toBe("2026-06-01T00:00:00.000Z");
    expect(record.lastConnectedAt).toBe("2020-01-01T00:00:00.000Z");
    expect(next).not.toBe(record);
  });

  it("starts unconfigured with the pairing invitation", () => {
    expect(initialConnection("LOCAL")).toEqual({
      mode: "LOCAL",
      phase: "UNCONFIGURED",
      endpoint: null,
      lastConnectedAt: null,
      detail: "Pair this Windows device with KestrelVane.",
    });
  });
});

describe("describeConnectionError", () => {
  const unavailable = state({ available: false });
  const office = state({ available: true, wifiConnected: true, ssid: "Office" });
  const remoteUnreachable =
    "Remote address is unreachable. Check your Internet or Tailscale connection, or click Use local network when near the controller.";

  const cases: [string, unknown, LocalNetworkState, "LOCAL" | "REMOTE", string][] = [
    ["a TLS failure of the client, local", new TransportError(0, "TLS_UNTRUSTED", "Certificate not trusted."), office, "LOCAL", "Certificate not trusted."],
    ["a TLS failure of the client, remote", new TransportError(0, "TLS_UNTRUSTED", "Certificate not trusted."), office, "REMOTE", "Certificate not trusted."],
    ["a TLS failure of the bridge", new LocalTlsTransportError("TLS_EXPIRED", "Certificate expired."), office, "REMOTE", "Certificate expired."],
    ["a time-out, remote", new TransportError(0, "TIMEOUT", TIMEOUT_MESSAGE), office, "REMOTE", remoteUnreachable],
    ["an empty message, remote", new Error(""), office, "REMOTE", "Connection failed. Check your network and try again."],
    ["a refusal, remote", new TransportError(403, "FORBIDDEN", "Device disabled."), office, "REMOTE", "Device disabled."],
    ["a session sentence that also says unreachable", new Error("unreachable and no longer valid"), office, "LOCAL", "unreachable and no longer valid"],
    ["a failed fetch with no network state", new TypeError("Failed to fetch"), unavailable, "LOCAL", describeLocalUnreachable(unavailable)],
    ["the client's offline error", new TransportError(0, "OFFLINE", OFFLINE_MESSAGE), office, "LOCAL", describeLocalUnreachable(office)],
    ["a plain refusal, local", new TransportError(500, "HTTP_ERROR", "Internal Server Error"), office, "LOCAL", "Internal Server Error"],
    ["a value that is no error, local", "boom", office, "LOCAL", describeLocalUnreachable(office)],
  ];
  it.each(cases)("%s", (_name, error, network, originClass, expected) => {
    expect(describeConnectionError(error, network, originClass)).toBe(expected);
  });
});

describe("describeLocalUnreachable", () => {
  const cases: [string, Partial<LocalNetworkState>, string][] = [
    [
      "no network state",
      { available: false },
      "No local Raspberry Pi controller was found at 10.42.0.1:8443, kestrelvane-hub.local:8443, or 192.168.100.155:8443.",
    ],
    [
      "no Wi-Fi and no controller subnet",
      { available: true },
      "Windows is not connected to KestrelVane-Controllers Wi-Fi. Connect to KestrelVane-Controllers or plug into the TP-Link LAN to reach 10.42.0.1:8443.",
    ],
    [
      "another named Wi-Fi",
      { available: true, wifiConnected: true, ssid: "Office" },
      'Windows is connected to "Office" without a 10.42.0.x TP-Link route. Switch Wi-Fi to KestrelVane-Controllers.',
    ],
    [
      "another Wi-Fi without a name",
      { available: true, wifiConnected: true, ssid: null },
      "Windows is connected to another network without a 10.42.0.x TP-Link route. Switch Wi-Fi to KestrelVane-Controllers.",
    ],
    [
      "on the controller Wi-Fi",
      { available: true, wifiConnected: true, ssid: "KestrelVane-Controllers", isControllerWifi: true },
      "Connected to KestrelVane-Controllers, but the Raspberry Pi did not respond at 10.42.0.1:8443 or kestrelvane-hub.local:8443. Check Pi power and Ethernet connection to the TP-Link router.",
    ],
    [
      "wired on the controller subnet",
      { available: true, hasControllerSubnet: true },
      "Connected to controller LAN, but the Raspberry Pi did not respond at 10.42.0.1:8443 or kestrelvane-hub.local:8443. Check Pi power and Ethernet connection to the TP-Link router.",
    ],
  ];
  it.each(cases)("%s", (_name, fields, expected) => {
    expect(describeLocalUnreachable(state(fields))).toBe(expected);
  });
});
