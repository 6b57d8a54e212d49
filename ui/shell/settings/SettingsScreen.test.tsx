import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Outlet, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CameraStatus } from "../../client/camera";
import type { ControllerClient } from "../../client/controllerClient";
import { alertSoundPlayer } from "../alerts/alertSound";
import { alertDeliveryKey } from "../alerts/preferences";
import { FakeAudioContext } from "../testSupport/fakeNotificationsAndAudio";
import { AppContext, initialConnection, type AppContextValue } from "../appContext";
import { LocalWifiAssistError } from "../connection/localNetwork";
import { PACKAGE_INFO } from "../packageInfo";
import type { ShellOutletContext } from "../ShellRoute";
import { MOTION_STORAGE_KEY } from "../startup/motion";
import { appContextValue } from "../testSupport/appContextValue";
import { deferred } from "../testSupport/connectionWorld";
import { SettingsScreen } from "./SettingsScreen";
import packageJson from "../../package.json";

const LOCKED: CameraStatus = { state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." };

function renderSettings(
  fields: Partial<AppContextValue> = {},
  options: { camera?: Promise<CameraStatus>; theme?: ShellOutletContext["theme"]; toggleTheme?: () => void } = {},
) {
  const service = { getCameraStatus: () => options.camera ?? Promise.resolve(LOCKED) } as unknown as ControllerClient;
  const value = appContextValue({
    service,
    connection: { ...initialConnection("LOCAL"), phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" },
    sessionValidated: true,
    realtimeStatus: "LIVE",
    ...fields,
  });
  const outlet: ShellOutletContext = { theme: options.theme ?? "dark", toggleTheme: options.toggleTheme ?? vi.fn() };
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const tree = (current: AppContextValue) => (
    <QueryClientProvider client={client}>
      <AppContext.Provider value={current}>
        <MemoryRouter initialEntries={["/settings"]}>
          <Routes>
            <Route element={<Outlet context={outlet} />}>
              <Route path="settings" element={<SettingsScreen />} />
            </Route>
          </Routes>
        </MemoryRouter>
      </AppContext.Provider>
    </QueryClientProvider>
  );
  const view = render(tree(value));
  return { ...view, value, outlet, update: (more: Partial<AppContextValue>) => view.rerender(tree({ ...value, ...more })) };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const panel = (name: string) => within(screen.getByRole("region", { name }));
const row = (name: string, term: string) => {
  const terms = panel(name).getAllByRole("term");
  const found = terms.find((entry) => entry.textContent === term);
  return found?.nextElementSibling?.textContent ?? null;
};
const addressField = () => screen.getByLabelText("Local controller address (fallback)") as HTMLInputElement;
const CONNECTION_BUTTONS = ["Reconnect", "Use local network", "Connect manual address", "Use Internet", "Use Tailscale maintenance"];

beforeEach(() => {
  window.localStorage.clear();
  alertSoundPlayer.context = null;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete (window as { AudioContext?: unknown }).AudioContext;
});

describe("controller panel", () => {
  it("offers the access point as the fallback address over a remote connection", () => {
    renderSettings({ connection: { ...initialConnection("REMOTE"), phase: "CONNECTED", endpoint: "https://controller.example" } });
    expect(addressField().value).toBe("https://10.42.0.1:8443");
  });

  it("follows a new local endpoint, replacing what was typed", () => {
    const { update, value } = renderSettings();
    fireEvent.change(addressField(), { target: { value: "https://192.168.100.20:8443" } });
    update({ connection: { ...value.connection, endpoint: "https://192.168.100.155:8443" } });
    expect(addressField().value).toBe("https://192.168.100.155:8443");
  });

  it("keeps Connect manual address disabled while the field holds only blanks", () => {
    renderSettings();
    fireEvent.change(addressField(), { target: { value: "   " } });
    expect(button("Connect manual address").disabled).toBe(true);
  });

  it("disables every connection button but Disconnect and Wi-Fi while a switch runs, and shows the notice after", async () => {
    const answer = deferred<void>();
    const switchEndpoint = vi.fn(() => answer.promise);
    renderSettings({ switchEndpoint });
    fireEvent.change(addressField(), { target: { value: "https://192.168.100.155:8443" } });
    fireEvent.click(button("Connect manual address"));
    expect(switchEndpoint).toHaveBeenCalledWith("https://192.168.100.155:8443");
    for (const name of CONNECTION_BUTTONS) expect(button(name).disabled, name).toBe(true);
    expect(button("Disconnect").disabled).toBe(false);
    expect(button("Open Windows Wi-Fi").disabled).toBe(false);
    expect(panel("Controller").getByRole("status").textContent).toBe("Checking the selected connection\u2026");
    expect(screen.queryByText(/Connected to/)).toBeNull();
    await act(async () => answer.resolve());
    expect(panel("Controller").getByRole("status").textContent).toBe("Connected to https://192.168.100.155:8443.");
    expect(button("Reconnect").disabled).toBe(false);
  });

  it.each([
    ["Reconnect", "reconnect", "Reconnect failed."],
    ["Use Tailscale maintenance", "switchEndpoint", "Connection change failed."],
    ["Use local network", "connectLocalNetwork", "Local Network connection failed."],
  ] as const)("%s shows its own sentence for a failure that is no error object", async (name, action, sentence) => {
    renderSettings({ [action]: vi.fn().mockRejectedValue("nope") });
    await act(async () => fireEvent.click(button(name)));
    expect(screen.getByRole("alert").textContent).toBe(sentence);
  });

  it("needs a validated session for every connection button", () => {
    renderSettings({ sessionValidated: false });
    for (const name of CONNECTION_BUTTONS) expect(button(name).disabled, name).toBe(true);
    expect(row("Security", "Session")).toBe("NOT VALIDATED");
  });

  it("opens the Wi-Fi assist dialog after a local attempt that needs it, keeps it during its retry and closes it on success", async () => {
    const retry = deferred<string>();
    const connectLocalNetwork = vi
      .fn()
      .mockRejectedValueOnce(new LocalWifiAssistError("Join the controller's Wi-Fi.", "", true))
      .mockReturnValueOnce(retry.promise);
    renderSettings({ connectLocalNetwork });
    await act(async () => fireEvent.click(button("Use local network")));
    expect(screen.getByRole("alert").textContent).toBe("Join the controller's Wi-Fi.");
    const dialog = screen.getByRole("dialog", { name: "Connect to Local Wi-Fi" });
    expect(dialog.textContent).toContain("KestrelVane-Controllers");
    expect((within(dialog).getByRole("button", { name: "Copy Password" }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(within(dialog).getByRole("button", { name: "Retry Connection" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Retrying\u2026" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => retry.resolve("https://10.42.0.1:8443"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Connected on Local Network (https://10.42.0.1:8443).")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("lists the connection", () => {
    renderSettings({
      networkState: { ...initialNetwork(), available: true, wifiConnected: true, ssid: "KestrelVane-Controllers", hasControllerSubnet: true },
    });
    expect(row("Controller", "Status")).toBe("CONNECTED");
    expect(row("Controller", "Endpoint")).toBe("https://10.42.0.1:8443");
    expect(row("Controller", "Wi-Fi / LAN")).toBe("KestrelVane-Controllers \u00b7 10.42.0.x LAN");
    expect(row("Controller", "Last connected")).toBe("NOT REPORTED");
    expect(row("Controller", "Realtime")).toBe("LIVE");
  });
});

function initialNetwork() {
  return {
    available: false,
    wifiConnected: false,
    ssid: null,
    savedControllerProfile: null,
    configuredSsid: "KestrelVane-Controllers",
    hasProvisionedPassword: false,
    ipv4Addresses: [],
    hasControllerSubnet: false,
    isControllerWifi: false,
  };
}

describe("camera and device panels", () => {
  it("reads CHECKING and PARTIAL while the camera status loads", () => {
    renderSettings({}, { camera: new Promise(() => undefined) });
    expect(row("Camera", "Camera")).toBe("CHECKING");
    expect(row("Device / App", "Monitoring")).toBe("PARTIAL");
  });

  it("shows a locked camera and its detail", async () => {
    renderSettings({}, { camera: Promise.resolve(LOCKED) });
    await screen.findByText("Camera access PIN required.");
    expect(row("Camera", "Camera")).toBe("LOCKED");
    expect(row("Camera", "Unlock state")).toBe("LOCKED");
    expect(panel("Camera").getByRole("link", { name: "Open Camera" }).getAttribute("href")).toBe("/camera");
  });

  it("shows the console's version from the package", () => {
    renderSettings();
    expect(PACKAGE_INFO.version).toBe(packageJson.version);
    expect(row("Device / App", "App version")).toBe(`${packageJson.version} BETA`);
    const lights = button("Lights unavailable");
    expect(lights.disabled).toBe(true);
    expect(lights.title).toBe("Lights are not commissioned or synchronized.");
  });
});

describe("appearance panel", () => {
  it("marks the current theme and only switches to the other one", () => {
    const toggleTheme = vi.fn();
    renderSettings({}, { theme: "dark", toggleTheme });
    expect(button("Dark theme").getAttribute("aria-pressed")).toBe("true");
    expect(button("Light theme").getAttribute("aria-pressed")).toBe("false");
    expect(panel("Appearance").getByText("DARK")).toBeTruthy();
    fireEvent.click(button("Dark theme"));
    expect(toggleTheme).not.toHaveBeenCalled();
    fireEvent.click(button("Light theme"));
    expect(toggleTheme).toHaveBeenCalledTimes(1);
  });

  it("marks Play animation with nothing stored and stores a new choice", () => {
    renderSettings();
    expect(button("Play animation").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("Still logo"));
    expect(window.localStorage.getItem(MOTION_STORAGE_KEY)).toBe("reduced");
    expect(button("Still logo").getAttribute("aria-pressed")).toBe("true");
    expect(button("Play animation").getAttribute("aria-pressed")).toBe("false");
  });

  it("changes nothing when the storage refuses the choice", () => {
    renderSettings();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    fireEvent.click(button("Follow Windows motion setting"));
    expect(button("Play animation").getAttribute("aria-pressed")).toBe("true");
    expect(button("Follow Windows motion setting").getAttribute("aria-pressed")).toBe("false");
  });
});

describe("alert delivery panel", () => {
  const status = () => panel("Alert delivery").getByRole("status").textContent;

  it("starts by asking for a test", () => {
    renderSettings();
    expect(status()).toBe("Notifications and sound require a test on this device.");
  });

  it("reports a device without audio output and stores nothing", async () => {
    (window as { AudioContext?: unknown }).AudioContext = function SilentAudio() {
      return new FakeAudioContext(false);
    };
    renderSettings();
    await act(async () => fireEvent.click(button("Enable / test alert sound")));
    expect(status()).toBe("Audio permission or output is unavailable");
    expect(window.localStorage.getItem(alertDeliveryKey("sound"))).toBeNull();
  });

  it("stores sound delivery and plays a tone when audio runs", async () => {
    const audio = new FakeAudioContext(true);
    (window as { AudioContext?: unknown }).AudioContext = function RunningAudio() {
      return audio;
    };
    renderSettings();
    await act(async () => fireEvent.click(button("Enable / test alert sound")));
    expect(status()).toBe("Sound test requested; confirm it was heard. Delivery is not yet verified.");
    expect(window.localStorage.getItem(alertDeliveryKey("sound"))).toBe("enabled");
    expect(audio.beeps).toHaveLength(1);
  });

  it("reports the notification test's failure outside the installed app", async () => {
    renderSettings();
    await act(async () => fireEvent.click(button("Enable / test Windows notifications")));
    expect(status()).toBe("Windows notifications require the installed Desktop app");
  });

  it("disables both local channels", () => {
    window.localStorage.setItem(alertDeliveryKey("desktop"), "enabled");
    window.localStorage.setItem(alertDeliveryKey("sound"), "enabled");
    renderSettings();
    fireEvent.click(button("Disable local delivery"));
    expect(status()).toBe("Local notifications and sound disabled; in-app alerts remain available.");
    expect(window.localStorage.getItem(alertDeliveryKey("desktop"))).toBe("disabled");
    expect(window.localStorage.getItem(alertDeliveryKey("sound"))).toBe("disabled");
  });
});
