// The Sensors screen through the real client and the host's bridge script on
// a busy machine: the controller's answers reach the host in time, but the
// page takes in a large one's parked bytes slowly. What the operator reads
// must blame the controller only when the controller was late.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient } from "../../client/controllerClient";
import { TIMEOUT_MESSAGE } from "../../client/errors";
import { sensorReading, systemState } from "../../client/testSupport/contractSamples";
import { installPageBridge, stubSlowScheme } from "../../client/testSupport/pageBridge";
import { AppContext, initialConnection } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { SensorsScreen } from "./SensorsScreen";

const ENDPOINT = "https://10.42.0.1:8443";
// Enough readings that their answer is parked in the host and taken in over several parts.
const READINGS = Array.from({ length: 400 }, (_, i) => sensorReading({ sensorId: `probe_${i}` }));
const READINGS_BYTES = new TextEncoder().encode(JSON.stringify(READINGS));
const SMALL_ANSWERS: Record<string, unknown> = {
  "/api/v1/system/state": systemState(),
  "/api/v1/presets": [],
  "/api/v1/alerts/active": [],
  "/api/v1/presets/active": { activePresetId: null },
};

const parked = new Map<string, Uint8Array>();
const asked: string[] = [];
let partMs = 0;
let hostReplyMs = 0;
// The controller answers the readings request; when false, never.
let readingsAnswered = true;
let tickets = 0;

function hostAnswer(path: string, body: { __kvParked: string } | string) {
  return JSON.stringify({
    ok: true,
    value: { status: 200, statusText: "OK", headers: [["content-type", "application/json"]], bodyBase64: body, url: `${ENDPOINT}${path}` },
  });
}

/** The host's answer to one posted call, after `hostReplyMs`: the readings' body parked, the others inline. */
function reply(call: string): Promise<string> {
  const { args } = JSON.parse(call) as { args: { req: { url: string } } };
  const path = new URL(args.req.url).pathname;
  let text: string;
  if (path === "/api/v1/sensors/current") {
    if (!readingsAnswered) return new Promise(() => {});
    const ticket = `readings-${++tickets}`;
    parked.set(ticket, READINGS_BYTES);
    text = hostAnswer(path, { __kvParked: ticket });
  } else {
    text = hostAnswer(path, Buffer.from(JSON.stringify(SMALL_ANSWERS[path])).toString("base64"));
  }
  return new Promise((resolve) => setTimeout(() => resolve(text), hostReplyMs));
}

beforeAll(() => {
  installPageBridge(reply);
});

beforeEach(() => {
  stubSlowScheme(parked, asked, () => partMs);
  vi.useFakeTimers();
  readingsAnswered = true;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  parked.clear();
  asked.length = 0;
});

function showSensors() {
  const client = new ControllerClient(ENDPOINT);
  client.setAccessToken("session-token");
  const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={cache}>
      <AppContext.Provider
        value={appContextValue({
          service: client,
          connection: { ...initialConnection("LOCAL"), phase: "CONNECTED", endpoint: ENDPOINT },
          sessionValidated: true,
          realtimeStatus: "LIVE",
        })}
      >
        <SensorsScreen />
      </AppContext.Provider>
    </QueryClientProvider>,
  );
}

const after = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const alertText = () => document.querySelector("[role=alert]")?.textContent ?? null;
const probeCard = () => document.querySelector('article[data-sensor-id="probe_7"]');

describe("Sensors screen with a large answer taken in slowly", () => {
  it("shows the readings the host held within the limit, though the page's copy of them ran far past it", async () => {
    const parts = Math.ceil(READINGS_BYTES.length / 32_768);
    expect(parts).toBeGreaterThanOrEqual(3);
    hostReplyMs = 2_000;
    partMs = 18_000 / parts;
    showSensors();
    await after(11_000);
    // The copy is still under way at the old limit: nothing is blamed yet.
    expect(alertText()).toBeNull();
    expect(probeCard()).toBeNull();
    await after(10_000);
    expect(probeCard()).not.toBeNull();
    expect(alertText()).toBeNull();
  });

  it("still says the controller did not respond when it never answers", async () => {
    hostReplyMs = 2_000;
    partMs = 10;
    readingsAnswered = false;
    showSensors();
    await after(10_500);
    expect(alertText()).toBe(TIMEOUT_MESSAGE);
    expect(probeCard()).toBeNull();
  });
});
