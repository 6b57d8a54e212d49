import { describe, expect, it, vi } from "vitest";
import { defaultNetworkState, type LocalNetworkState } from "../connection/localNetwork";
import {
  AUTO_DETECT_TIMEOUT_MS,
  autoDetectionAllowed,
  autoDetectLocalEndpoint,
  initialPairingAddress,
  isCompletePin,
  networkSuggestsController,
  phaseText,
  sanitizePinInput,
  PAIRING_MESSAGES,
} from "./pairingLogic";
import { errorMessage } from "../../client/errors";

const network = (fields: Partial<LocalNetworkState>): LocalNetworkState => ({ ...defaultNetworkState(), available: true, ...fields });

describe("PIN input", () => {
  it.each([
    ["123456", "123456"],
    ["12a3 4b56", "123456"],
    ["1234567890", "123456"],
    [" 12-34 ", "1234"],
    ["abc", ""],
    ["\uff11\uff12\uff13", ""],
    ["\u0661\u0662\u0663", ""],
  ])("%j keeps %j", (typed, kept) => {
    expect(sanitizePinInput(typed)).toBe(kept);
  });

  it.each([
    ["123456", true],
    ["12345", false],
    ["1234567", false],
    ["12345a", false],
    ["", false],
  ])("%j is a complete PIN: %s", (pin, expected) => {
    expect(isCompletePin(pin)).toBe(expected);
  });
});

describe("texts", () => {
  it.each([
    ["SESSION_EXPIRED", "SESSION EXPIRED"],
    ["AUTHENTICATION_FAILED", "AUTHENTICATION FAILED"],
    ["OFFLINE", "OFFLINE"],
  ] as const)("phase %s reads %s", (phase, text) => {
    expect(phaseText(phase)).toBe(text);
  });

  it.each([
    ["https://10.42.0.1:8443", "https://controller.example", "https://10.42.0.1:8443"],
    [null, "https://controller.example", "https://controller.example"],
    [null, null, ""],
  ])("address from endpoint %s and Internet origin %s is %s", (endpoint, internet, expected) => {
    expect(initialPairingAddress(endpoint, internet)).toBe(expected);
  });

  it.each([
    [new Error("Refused."), "Refused."],
    [new Error(""), "fallback"],
    [{ message: "plain object" }, "plain object"],
    ["text", "fallback"],
    [undefined, "fallback"],
  ])("message of %j is %s", (error, expected) => {
    expect(errorMessage(error, "fallback", PAIRING_MESSAGES)).toBe(expected);
  });
});

describe("automatic detection conditions", () => {
  it.each([
    [false, null, true],
    [false, "https://controller.example", true],
    [false, "https://10.42.0.1:8443", false],
    [false, "https://kestrelvane-hub.local:8443", false],
    [true, null, false],
    [true, "https://controller.example", false],
  ])("edited %s, endpoint %s: allowed %s", (edited, endpoint, expected) => {
    expect(autoDetectionAllowed(edited, endpoint)).toBe(expected);
  });

  it.each([
    [{ isControllerWifi: true }, true],
    [{ hasControllerSubnet: true }, true],
    [{ wifiConnected: true, ssid: "Office" }, false],
    [{ available: false, isControllerWifi: true }, false],
  ])("network %j suggests a controller: %s", (fields, expected) => {
    expect(networkSuggestsController(network(fields))).toBe(expected);
  });

  it("discovers with a short probe on the controller's Wi-Fi", async () => {
    const discover = vi.fn(async () => "https://10.42.0.1:8443");
    const found = await autoDetectLocalEndpoint({ getNetworkState: async () => network({ isControllerWifi: true }), discover }, () => true);
    expect(found).toBe("https://10.42.0.1:8443");
    expect(discover).toHaveBeenCalledWith(AUTO_DETECT_TIMEOUT_MS);
  });

  it("does not probe off the controller's network", async () => {
    const discover = vi.fn(async () => "https://10.42.0.1:8443");
    expect(await autoDetectLocalEndpoint({ getNetworkState: async () => network({}), discover }, () => true)).toBeNull();
    expect(discover).not.toHaveBeenCalled();
  });

  it("drops a result once no longer wanted, and swallows failures", async () => {
    let wanted = true;
    const discover = vi.fn(async () => {
      wanted = false;
      return "https://10.42.0.1:8443";
    });
    expect(await autoDetectLocalEndpoint({ getNetworkState: async () => network({ hasControllerSubnet: true }), discover }, () => wanted)).toBeNull();
    const failing = { getNetworkState: async () => network({ isControllerWifi: true }), discover: async () => Promise.reject(new Error("x")) };
    expect(await autoDetectLocalEndpoint(failing, () => true)).toBeNull();
  });
});
