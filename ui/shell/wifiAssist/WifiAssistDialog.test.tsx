import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AP_ORIGIN_8443 } from "../../client/origins";
import { defaultNetworkState, type LocalNetworkState } from "../connection/localNetwork";
import { WifiAssistDialog, type WifiAssistDialogProps } from "./WifiAssistDialog";
import {
  controllerReachable,
  OPEN_SETTINGS_FAILED_NOTE,
  PASSWORD_COPIED_NOTE,
  PASSWORD_UNAVAILABLE_NOTE,
  watchMayCheck,
  WIFI_ASSIST_POLL_MS,
  WIFI_ASSIST_PROBE_TIMEOUT_MS,
  type AssistNetwork,
} from "./wifiAssistLogic";

function fakeNetwork(state: Partial<LocalNetworkState>, ready = true) {
  return {
    getNetworkState: vi.fn(async () => ({ ...defaultNetworkState(), available: true, ...state })),
    isReady: vi.fn(async () => ready),
    copyWifiPassword: vi.fn(async () => false),
  } satisfies AssistNetwork;
}

const onControllerWifi = { isControllerWifi: true, wifiConnected: true, ssid: "KestrelVane-Controllers" };

function renderDialog(props: Partial<WifiAssistDialogProps> = {}) {
  const all: WifiAssistDialogProps = {
    visible: true,
    ssid: "KestrelVane-Controllers",
    hasProvisionedPassword: false,
    message: "Connect this PC to the controller's Wi-Fi.",
    onRetry: vi.fn(),
    onOpenSettings: vi.fn(async () => true),
    onClose: vi.fn(),
    network: fakeNetwork({}),
    ...props,
  };
  const view = render(<WifiAssistDialog {...all} />);
  return { ...view, props: all, rerenderWith: (more: Partial<WifiAssistDialogProps>) => view.rerender(<WifiAssistDialog {...all} {...more} />) };
}

// Lets the awaited network reads of one check finish.
async function settle() {
  await act(async () => {
    for (let n = 0; n < 5; n += 1) await Promise.resolve();
  });
}

async function tick(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("watch rules", () => {
  it.each([
    [{ visible: true, retrying: false, autoRetried: false }, true],
    [{ visible: false, retrying: false, autoRetried: false }, false],
    [{ visible: true, retrying: true, autoRetried: false }, false],
    [{ visible: true, retrying: false, autoRetried: true }, false],
  ])("%j may check: %s", (state, expected) => {
    expect(watchMayCheck(state)).toBe(expected);
  });

  it.each([
    [{ isControllerWifi: true }, true, true],
    [{ hasControllerSubnet: true }, true, true],
    [{ isControllerWifi: true }, false, false],
    [{}, true, false],
  ])("network %j, ready %s: reachable %s", async (state, ready, expected) => {
    const network = fakeNetwork(state, ready);
    expect(await controllerReachable(network)).toBe(expected);
    if (expected || Object.keys(state).length > 0) {
      expect(network.isReady).toHaveBeenCalledWith(AP_ORIGIN_8443, WIFI_ASSIST_PROBE_TIMEOUT_MS);
    } else {
      expect(network.isReady).not.toHaveBeenCalled();
    }
  });

  it("treats a failing network read as unreachable", async () => {
    const network = fakeNetwork({});
    network.getNetworkState.mockRejectedValue(new Error("boom"));
    expect(await controllerReachable(network)).toBe(false);
  });
});

describe("Wi-Fi assist dialog", () => {
  it("shows the Wi-Fi name, message and note in a modal dialog", () => {
    renderDialog({ ssid: "Pond-AP" });
    const dialog = screen.getByRole("dialog", { name: "Connect to Local Wi-Fi" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.getAttribute("data-theme")).toBe("dark");
    expect(dialog.parentElement).toBe(document.body);
    expect(dialog.textContent).toContain("Connect this PC to the controller's Wi-Fi.");
    expect(screen.getByText("Pond-AP", { selector: "code" })).toBeTruthy();
    expect(dialog.querySelector(".local-wifi-assist-note")?.textContent).toBe(
      "After connecting to Pond-AP, KestrelVane will reconnect automatically (or click Retry Connection) without restarting the app.",
    );
  });

  it("takes the light theme from the shell", () => {
    const shell = document.createElement("div");
    shell.className = "od-shell";
    shell.setAttribute("data-theme", "light");
    document.body.append(shell);
    renderDialog();
    expect(screen.getByRole("dialog").getAttribute("data-theme")).toBe("light");
    shell.remove();
  });

  it("draws nothing when hidden", () => {
    renderDialog({ visible: false });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("retries by itself once the controller answers on its Wi-Fi, and once only", async () => {
    const network = fakeNetwork(onControllerWifi);
    const { props } = renderDialog({ network });
    await settle();
    expect(network.getNetworkState).not.toHaveBeenCalled();
    await tick(WIFI_ASSIST_POLL_MS);
    expect(props.onRetry).toHaveBeenCalledTimes(1);
    await tick(WIFI_ASSIST_POLL_MS * 3);
    expect(props.onRetry).toHaveBeenCalledTimes(1);
  });

  it("allows another automatic retry after a retry ended", async () => {
    const network = fakeNetwork(onControllerWifi);
    const { props, rerenderWith } = renderDialog({ network });
    await tick(WIFI_ASSIST_POLL_MS);
    expect(props.onRetry).toHaveBeenCalledTimes(1);
    rerenderWith({ retrying: true });
    await tick(WIFI_ASSIST_POLL_MS * 2);
    expect(props.onRetry).toHaveBeenCalledTimes(1);
    rerenderWith({ retrying: false });
    await tick(WIFI_ASSIST_POLL_MS);
    expect(props.onRetry).toHaveBeenCalledTimes(2);
  });

  it("checks at once on window focus", async () => {
    const network = fakeNetwork(onControllerWifi);
    const { props } = renderDialog({ network });
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await settle();
    expect(props.onRetry).toHaveBeenCalledTimes(1);
  });

  it("sends no probe while the PC is not on the controller's network", async () => {
    const network = fakeNetwork({ wifiConnected: true, ssid: "Office" });
    const { props } = renderDialog({ network });
    await tick(WIFI_ASSIST_POLL_MS * 2);
    expect(network.getNetworkState).toHaveBeenCalled();
    expect(network.isReady).not.toHaveBeenCalled();
    expect(props.onRetry).not.toHaveBeenCalled();
  });

  it("stops watching when hidden", async () => {
    const network = fakeNetwork(onControllerWifi);
    const { props, rerenderWith } = renderDialog({ network });
    rerenderWith({ visible: false });
    await tick(WIFI_ASSIST_POLL_MS * 3);
    expect(network.getNetworkState).not.toHaveBeenCalled();
    expect(props.onRetry).not.toHaveBeenCalled();
  });

  it("drops the result of a check that was running when a retry started", async () => {
    let answer!: (state: LocalNetworkState) => void;
    const network = fakeNetwork(onControllerWifi);
    network.getNetworkState.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const { props, rerenderWith } = renderDialog({ network });
    await tick(WIFI_ASSIST_POLL_MS);
    rerenderWith({ retrying: true });
    answer({ ...defaultNetworkState(), available: true, isControllerWifi: true });
    await settle();
    expect(props.onRetry).not.toHaveBeenCalled();
  });

  it("disables Retry Connection while retrying and Copy Password without a pass phrase", () => {
    renderDialog({ retrying: true, hasProvisionedPassword: false });
    const retry = screen.getByRole("button", { name: "Retrying\u2026" }) as HTMLButtonElement;
    expect(retry.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Copy Password" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("reports copy and settings outcomes in its note, and clears it on retry", async () => {
    const network = fakeNetwork({});
    network.copyWifiPassword.mockResolvedValueOnce(true).mockResolvedValueOnce(false);
    const { props } = renderDialog({ network, hasProvisionedPassword: true, onOpenSettings: vi.fn(async () => false) });
    const note = () => screen.queryByRole("status")?.textContent ?? "";
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy Password" })));
    expect(note()).toBe(PASSWORD_COPIED_NOTE);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy Password" })));
    expect(note()).toBe(PASSWORD_UNAVAILABLE_NOTE);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open Wi-Fi Settings" })));
    expect(note()).toBe(OPEN_SETTINGS_FAILED_NOTE);
    fireEvent.click(screen.getByRole("button", { name: "Retry Connection" }));
    expect(note()).toBe("");
    expect(props.onRetry).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});
