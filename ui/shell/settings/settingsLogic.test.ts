import { describe, expect, it } from "vitest";
import type { CameraStatus } from "../../client/camera";
import { defaultNetworkState, type LocalNetworkState } from "../connection/localNetwork";
import { CAMERA_AWAITING, cameraFootnote, cameraRows, connectionButtons, SETTINGS_MESSAGES, lastConnectedText, networkText, settingsAddress } from "./settingsLogic";
import { errorMessage } from "../../client/errors";

const network = (fields: Partial<LocalNetworkState>): LocalNetworkState => ({ ...defaultNetworkState(), available: true, ...fields });

const AVAILABLE = {
  state: "AVAILABLE",
  previewUrl: null,
  detail: "Camera ready.",
  streamPath: "/api/v1/camera/stream",
  snapshotPath: "/api/v1/camera/snapshot",
  targetFps: 10,
  resolution: "1280x720",
  lastFrameAt: null,
} as unknown as CameraStatus;
const LOCKED: CameraStatus = { state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." };
const UNAVAILABLE = {
  state: "UNAVAILABLE",
  previewUrl: null,
  detail: "",
  streamPath: null,
  snapshotPath: null,
  targetFps: null,
  resolution: null,
  lastFrameAt: null,
} as unknown as CameraStatus;

describe("settings texts", () => {
  it.each([
    [{ mode: "LOCAL", endpoint: "https://192.168.100.155:8443" }, "https://192.168.100.155:8443"],
    [{ mode: "LOCAL", endpoint: null }, "https://10.42.0.1:8443"],
    [{ mode: "REMOTE", endpoint: "https://controller.example" }, "https://10.42.0.1:8443"],
  ] as const)("address for %j is %s", (connection, expected) => {
    expect(settingsAddress(connection)).toBe(expected);
  });

  it.each([
    [undefined, "Windows adapter status on native runtime"],
    [{ ...defaultNetworkState() }, "Windows adapter status on native runtime"],
    [network({ wifiConnected: true, ssid: "KestrelVane-Controllers", hasControllerSubnet: true }), "KestrelVane-Controllers \u00b7 10.42.0.x LAN"],
    [network({ wifiConnected: true, ssid: "Office" }), "Office"],
    [network({ wifiConnected: true }), "Connected"],
    [network({ hasControllerSubnet: true }), "10.42.0.x Ethernet LAN"],
    [network({}), "Not on KestrelVane-Controllers"],
  ])("network %j reads %s", (state, expected) => {
    expect(networkText(state)).toBe(expected);
  });

  it("shows a missing or unreadable last connection as not reported", () => {
    expect(lastConnectedText(null)).toBe("NOT REPORTED");
    expect(lastConnectedText("not a date")).toBe("NOT REPORTED");
    expect(lastConnectedText("2026-12-01T12:00:00.000Z")).toBe(new Date("2026-12-01T12:00:00.000Z").toLocaleString());
  });

  it.each([
    [new Error("Refused."), "Refused."],
    ["text", "fallback"],
    [{ message: "not an error object" }, "fallback"],
  ])("failure %j reads %s", (error, expected) => {
    expect(errorMessage(error, "fallback", SETTINGS_MESSAGES)).toBe(expected);
  });
});

describe("connection buttons", () => {
  const base = { busy: false, sessionValidated: true, endpoint: "https://10.42.0.1:8443", address: "https://10.42.0.1:8443", internetOrigin: "https://controller.example" };
  it.each([
    [{}, { reconnect: true, localNetwork: true, manualAddress: true, internet: true, maintenance: true }],
    [{ busy: true }, { reconnect: false, localNetwork: false, manualAddress: false, internet: false, maintenance: false }],
    [{ sessionValidated: false }, { reconnect: false, localNetwork: false, manualAddress: false, internet: false, maintenance: false }],
    [{ endpoint: null }, { reconnect: false, localNetwork: true, manualAddress: true, internet: true, maintenance: true }],
    [{ address: "   " }, { reconnect: true, localNetwork: true, manualAddress: false, internet: true, maintenance: true }],
    [{ internetOrigin: null }, { reconnect: true, localNetwork: true, manualAddress: true, internet: false, maintenance: true }],
  ])("%j enables %j", (change, expected) => {
    expect(connectionButtons({ ...base, ...change })).toEqual(expected);
  });
});

describe("camera rows", () => {
  it.each([
    [undefined, true, { camera: "CHECKING", unlockState: "UNAVAILABLE", videoMonitoring: "UNAVAILABLE", resolution: "NOT REPORTED", monitoring: "PARTIAL" }],
    [AVAILABLE, false, { camera: "CONNECTED", unlockState: "AUTHORIZED", videoMonitoring: "AVAILABLE", resolution: "1280x720", monitoring: "AVAILABLE" }],
    [LOCKED, false, { camera: "LOCKED", unlockState: "LOCKED", videoMonitoring: "UNAVAILABLE", resolution: "NOT REPORTED", monitoring: "PARTIAL" }],
    [UNAVAILABLE, false, { camera: "UNAVAILABLE", unlockState: "UNAVAILABLE", videoMonitoring: "UNAVAILABLE", resolution: "NOT REPORTED", monitoring: "PARTIAL" }],
    [undefined, false, { camera: "UNAVAILABLE", unlockState: "UNAVAILABLE", videoMonitoring: "UNAVAILABLE", resolution: "NOT REPORTED", monitoring: "PARTIAL" }],
  ])("%j (loading %s)", (status, loading, expected) => {
    expect(cameraRows(status, loading)).toEqual(expected);
  });

  it.each([
    [LOCKED, null, "Camera access PIN required."],
    [UNAVAILABLE, new Error("Camera query failed."), "Camera query failed."],
    [undefined, "odd", CAMERA_AWAITING],
    [undefined, null, CAMERA_AWAITING],
  ])("footnote of %j with error %j", (status, error, expected) => {
    expect(cameraFootnote(status, error)).toBe(expected);
  });
});
