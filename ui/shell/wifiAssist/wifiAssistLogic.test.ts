import { describe, expect, it } from "vitest";
import { defaultNetworkState, LocalWifiAssistError, type LocalNetworkState } from "../connection/localNetwork";
import { wifiAssistFromError } from "./wifiAssistLogic";

const network = (fields: Partial<LocalNetworkState>): LocalNetworkState => ({ ...defaultNetworkState(), available: true, ...fields });

describe("Wi-Fi assist data", () => {
  it("builds assist data from errors that ask for it", () => {
    expect(wifiAssistFromError(new LocalWifiAssistError("Join it.", "Pond-AP", true), "x")).toEqual({
      ssid: "Pond-AP",
      hasProvisionedPassword: true,
      message: "Join it.",
    });
    expect(wifiAssistFromError({ showWifiAssist: true, message: "Plain." }, "x")).toEqual({
      ssid: "KestrelVane-Controllers",
      hasProvisionedPassword: false,
      message: "Plain.",
    });
    expect(wifiAssistFromError({ showWifiAssist: true, message: "Plain." }, "x", network({ configuredSsid: "Site-AP", hasProvisionedPassword: true }))).toEqual({
      ssid: "Site-AP",
      hasProvisionedPassword: true,
      message: "Plain.",
    });
    expect(wifiAssistFromError(new Error("No."), "x")).toBeNull();
  });
});
