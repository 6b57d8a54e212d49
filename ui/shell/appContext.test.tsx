import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { StrictMode, useContext } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { ControllerClient } from "../client/controllerClient";
import { PresetImageContext, type PresetImageLoader } from "../client/PresetImageContext";
import { AppProvider, presetImageLoader, useApp, type AppContextValue } from "./appContext";
import { FakeWorld, storedSession } from "./testSupport/connectionWorld";

afterEach(cleanup);

function Outside() {
  useApp();
  return null;
}

let app: AppContextValue;
let loader: PresetImageLoader | undefined;
function Probe() {
  app = useApp();
  loader = useContext(PresetImageContext);
  return <p>{app.connection.detail}</p>;
}

describe("AppProvider", () => {
  it("refuses a reader outside the provider", () => {
    expect(() => render(<Outside />)).toThrow("useApp must be inside AppProvider");
  });

  it("starts once under strict mode and waits unpaired when nothing is stored", async () => {
    const world = new FakeWorld();
    render(
      <StrictMode>
        <AppProvider dependencies={world.dependencies()}>
          <Probe />
        </AppProvider>
      </StrictMode>,
    );
    expect(app.booting).toBe(true);
    await waitFor(() => expect(app.booting).toBe(false));
    expect(screen.getByText("Pair this Windows device with KestrelVane.")).toBeTruthy();
    expect(app.connection.mode).toBe("LOCAL");
    expect(app.realtimeStatus).toBe("IDLE");
    expect(app.networkState?.ssid).toBe("Office");
    expect(world.clients).toHaveLength(0);
  });

  it("publishes a restored connection and lets preset pictures load only while connected", async () => {
    const world = new FakeWorld();
    world.serve("https://192.168.100.155:8443");
    await world.store.write(storedSession("https://192.168.100.155:8443", 3_600_000));
    render(
      <AppProvider dependencies={world.dependencies()}>
        <Probe />
      </AppProvider>,
    );
    await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"));
    expect(app.sessionValidated).toBe(true);
    await expect(loader!("preset-1.png", new AbortController().signal)).resolves.toBe("data:image/png;base64,preset-1.png");

    await act(() => app.disconnect());
    expect(app.connection.phase).toBe("UNCONFIGURED");
    await expect(loader!("preset-1.png", new AbortController().signal)).rejects.toThrow("Image connection unavailable.");
  });
});

describe("presetImageLoader", () => {
  const service = { getPresetImage: async (ref: string) => `image ${ref}` } as unknown as ControllerClient;
  const signal = new AbortController().signal;

  it.each([
    ["connected with a service", service, "CONNECTED", "image a.png"],
    ["reconnecting", service, "RECONNECTING", null],
    ["offline", service, "OFFLINE", null],
    ["connected without a service", null, "CONNECTED", null],
    ["a service without picture loading", {} as ControllerClient, "CONNECTED", null],
  ] as const)("%s", async (_name, client, phase, expected) => {
    const load = presetImageLoader(client, phase);
    if (expected === null) await expect(load("a.png", signal)).rejects.toThrow("Image connection unavailable.");
    else await expect(load("a.png", signal)).resolves.toBe(expected);
  });
});
