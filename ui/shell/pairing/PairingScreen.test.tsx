import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppContext, initialConnection, type AppContextValue, type ConnectionPhase } from "../appContext";
import { defaultNetworkState, LocalWifiAssistError, type LocalNetworkState } from "../connection/localNetwork";
import { appContextValue } from "../testSupport/appContextValue";
import { deferred } from "../testSupport/connectionWorld";
import { PairingScreen } from "./PairingScreen";
import { PAIRING_FAILED_MESSAGE, PIN_REQUIRED_MESSAGE, type AutoDetectEnvironment } from "./pairingLogic";

const offNetwork: AutoDetectEnvironment = {
  getNetworkState: async () => defaultNetworkState(),
  discover: async () => null,
};

function renderPairing(fields: Partial<AppContextValue> = {}, detection: AutoDetectEnvironment = offNetwork) {
  const value = appContextValue(fields);
  const view = render(
    <AppContext.Provider value={value}>
      <PairingScreen detection={detection} />
    </AppContext.Provider>,
  );
  return {
    ...view,
    value,
    update: (more: Partial<AppContextValue>) =>
      view.rerender(
        <AppContext.Provider value={{ ...value, ...more }}>
          <PairingScreen detection={detection} />
        </AppContext.Provider>,
      ),
  };
}

const pinField = () => screen.getByLabelText(/6-digit PIN/) as HTMLInputElement;
const addressField = () => screen.getByLabelText(/Controller address/) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;

async function flush() {
  await act(async () => {
    for (let n = 0; n < 5; n += 1) await Promise.resolve();
  });
}

afterEach(cleanup);

describe("pairing form", () => {
  it("keeps only six digits in the PIN field", () => {
    renderPairing();
    fireEvent.change(pinField(), { target: { value: "1a2 b34x5678" } });
    expect(pinField().value).toBe("123456");
  });

  it("refuses five digits without pairing and keeps them", () => {
    const pair = vi.fn(async () => undefined);
    renderPairing({ pair });
    fireEvent.change(pinField(), { target: { value: "12345" } });
    fireEvent.click(button("Pair device"));
    expect(alertText()).toBe(PIN_REQUIRED_MESSAGE);
    expect(pair).not.toHaveBeenCalled();
    expect(pinField().value).toBe("12345");
  });

  it("is busy while pairing, then empties and hides the PIN after a failure", async () => {
    const answer = deferred<void>();
    const pair = vi.fn(() => answer.promise);
    renderPairing({ pair });
    fireEvent.change(addressField(), { target: { value: "https://10.42.0.1:8443" } });
    fireEvent.change(pinField(), { target: { value: "654321" } });
    fireEvent.click(button("Show PIN"));
    expect(pinField().type).toBe("text");
    expect(button("Hide PIN").getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(button("Pair device"));
    expect(pair).toHaveBeenCalledWith({ endpoint: "https://10.42.0.1:8443", pin: "654321", displayName: "Windows Desktop" });
    expect(button("Pairing\u2026").disabled).toBe(true);
    expect(button("Auto-detect local Pi").disabled).toBe(true);
    expect(pinField().disabled).toBe(true);
    expect(screen.getByRole("form", { name: "Pair device" }).getAttribute("aria-busy")).toBe("true");

    await act(async () => answer.reject(new Error("Invalid or expired PIN.")));
    expect(alertText()).toBe("Invalid or expired PIN.");
    expect(pinField().value).toBe("");
    expect(pinField().type).toBe("password");
    expect(button("Pair device").disabled).toBe(false);
  });

  it("falls back to its own sentence for a failure without a message, and empties the PIN after success too", async () => {
    const pair = vi.fn().mockRejectedValueOnce("nope").mockResolvedValueOnce(undefined);
    renderPairing({ pair });
    fireEvent.change(pinField(), { target: { value: "111111" } });
    await act(async () => fireEvent.click(button("Pair device")));
    expect(alertText()).toBe(PAIRING_FAILED_MESSAGE);
    fireEvent.change(pinField(), { target: { value: "222222" } });
    await act(async () => fireEvent.click(button("Pair device")));
    expect(alertText()).toBeNull();
    expect(pinField().value).toBe("");
  });

  it.each([
    ["UNCONFIGURED", null, false],
    ["SESSION_EXPIRED", "SESSION EXPIRED", false],
    ["OFFLINE", "OFFLINE", true],
  ] as [ConnectionPhase, string | null, boolean][])("phase %s: status %s, retry shown %s", (phase, shown, retry) => {
    const reconnect = vi.fn(async () => undefined);
    renderPairing({ connection: { ...initialConnection("LOCAL"), phase, detail: "Some detail." }, reconnect });
    const box = document.querySelector("div.dp-connection");
    expect(box?.querySelector("strong")?.textContent ?? null).toBe(shown);
    const retryButton = screen.queryByRole("button", { name: "Retry secure connection" });
    expect(retryButton !== null).toBe(retry);
    if (retryButton) {
      fireEvent.click(retryButton);
      expect(reconnect).toHaveBeenCalledTimes(1);
    }
  });
});

describe("local detection", () => {
  const controllerWifi = (): LocalNetworkState => ({ ...defaultNetworkState(), available: true, isControllerWifi: true });

  it("fills the address when the PC is on the controller's Wi-Fi", async () => {
    renderPairing({}, { getNetworkState: async () => controllerWifi(), discover: async () => "https://10.42.0.1:8443" });
    await flush();
    expect(addressField().value).toBe("https://10.42.0.1:8443");
    expect(screen.getByText("Local Raspberry Pi detected at https://10.42.0.1:8443.")).toBeTruthy();
  });

  it("leaves a typed address alone", async () => {
    const found = deferred<string | null>();
    renderPairing({}, { getNetworkState: async () => controllerWifi(), discover: () => found.promise });
    await flush();
    fireEvent.change(addressField(), { target: { value: "https://192.168.100.155:8443" } });
    await act(async () => found.resolve("https://10.42.0.1:8443"));
    expect(addressField().value).toBe("https://192.168.100.155:8443");
    expect(screen.queryByText(/Local Raspberry Pi detected/)).toBeNull();
  });

  it("lets a newer detection supersede an older one", async () => {
    const first = deferred<string | null>();
    const second = deferred<string | null>();
    const discover = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { update } = renderPairing({}, { getNetworkState: async () => controllerWifi(), discover });
    await flush();
    const initial = addressField().value;
    update({ realtimeStatus: "CONNECTING" });
    await flush();
    expect(discover).toHaveBeenCalledTimes(2);
    await act(async () => first.resolve("https://10.42.0.1"));
    expect(addressField().value).toBe(initial);
    await act(async () => second.resolve("https://10.42.0.1:8443"));
    expect(addressField().value).toBe("https://10.42.0.1:8443");
  });

  it("opens the Wi-Fi assist dialog after a declined switch and shows the message in the error box", async () => {
    const declined = new LocalWifiAssistError("Wi-Fi switch was cancelled.", "", false);
    const findLocalEndpoint = vi.fn().mockRejectedValueOnce(declined);
    renderPairing({ findLocalEndpoint });
    await act(async () => fireEvent.click(button("Auto-detect local Pi")));
    expect(alertText()).toBe("Wi-Fi switch was cancelled.");
    const dialog = screen.getByRole("dialog", { name: "Connect to Local Wi-Fi" });
    expect(dialog.textContent).toContain("Wi-Fi switch was cancelled.");
    expect(dialog.textContent).toContain("KestrelVane-Controllers");
  });

  it("keeps the dialog open during its retry and closes it on success", async () => {
    const retry = deferred<string>();
    const findLocalEndpoint = vi
      .fn()
      .mockRejectedValueOnce(new LocalWifiAssistError("Join the Wi-Fi.", "Pond-AP", false))
      .mockReturnValueOnce(retry.promise);
    renderPairing({ findLocalEndpoint });
    await act(async () => fireEvent.click(button("Auto-detect local Pi")));
    fireEvent.click(button("Retry Connection"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(button("Retrying\u2026").disabled).toBe(true);
    expect(button("Detecting local Pi\u2026").disabled).toBe(true);
    await act(async () => retry.resolve("https://10.42.0.1:8443"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(addressField().value).toBe("https://10.42.0.1:8443");
    expect(screen.getByText("Local Raspberry Pi detected at https://10.42.0.1:8443.")).toBeTruthy();
  });

  it("uses its own sentence when detection fails without a message", async () => {
    renderPairing({ findLocalEndpoint: vi.fn().mockRejectedValueOnce(null) });
    await act(async () => fireEvent.click(button("Auto-detect local Pi")));
    expect(alertText()).toBe("Could not detect a local Raspberry Pi controller.");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
