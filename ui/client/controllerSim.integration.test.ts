// @vitest-environment node
// The controller client against the simulated controller on loopback, over
// Node's HTTPS stack trusting a throwaway test authority: once as the web
// view's own fetch would carry it, and once through the native bridge with a
// host that carries the bridge's request records over the same stack.
import { Agent, fetch as undiciFetch } from "undici";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createTestCa, PRESET_IMAGE_REFS, startControllerSim, type ControllerSim } from "../../tests/controller-sim/src/index.mjs";
import { ControllerClient } from "./controllerClient";
import { INVALID_RESPONSE_MESSAGE, TransportError } from "./errors";
import type { FakeHost } from "./testSupport/fakeHost";
import { leaveSim, pairOver, startLoopbackSim, TRANSPORT_MODES, type LoopbackSim } from "./testSupport/loopbackSim";

let loopback: LoopbackSim;
let sim: ControllerSim;
let agent: Agent;
let caPem: string;

beforeAll(async () => {
  loopback = await startLoopbackSim({ exportStepMs: 50 });
  ({ sim, agent, caPem } = loopback);
});
afterAll(() => loopback?.close());

/** Polls the export list until the job has completed (or gives its last status). */
async function waitForExport(client: ControllerClient, jobId: string): Promise<string> {
  let status = "";
  for (let i = 0; i < 100 && status !== "COMPLETED"; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    const page = await client.listExports(1, 50);
    status = page.items.find((item) => item.jobId === jobId)?.status ?? status;
  }
  return status;
}

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

describe.each(TRANSPORT_MODES)("controller client over %s", (mode) => {
  let host: FakeHost | undefined;
  let client: ControllerClient;

  beforeEach(async () => {
    sim.setClockSkew(0);
    ({ host, client } = await pairOver(mode, loopback));
  });
  afterEach(() => {
    leaveSim(host);
    host = undefined;
  });

  it("pairs with the kiosk PIN and uses the native transport only in the shell", () => {
    const nativeCalls = host?.callsNamed("local_https_request").length ?? 0;
    expect(nativeCalls).toBe(mode === "native bridge" ? 2 : 0);
    const pin = sim.log.filter((entry) => entry.path === "/api/v1/pairing/pin").at(-1);
    expect(pin?.status).toBe(201);
    expect(pin?.headers["idempotency-key"]).toMatch(/^desktop-/);
    expect(pin?.headers.authorization).toBeUndefined();
  });

  it("loads the dashboard without the connectivity alerts, and follows the controller's clock", async () => {
    sim.setClockSkew(-2 * 3_600_000);
    const dashboard = await client.getDashboard();
    expect(dashboard.readings).toHaveLength(12);
    expect(dashboard.presets.map((p) => p.presetId)).toEqual(["tilapia-lettuce", "trout-watercress", "catfish-basil"]);
    expect(dashboard.activePresetId).toBe("tilapia-lettuce");
    expect(dashboard.alerts.map((a) => a.source)).toEqual(["sensor/jsn_sr04t_3", "feeder/1", "maintenance/schedule", "sensor/mq137"]);
    expect(dashboard.feeder).toBeNull();
    expect(Math.abs(client.getServerClockOffsetMs() + 2 * 3_600_000)).toBeLessThan(3_000);
  });

  it("treats a missing active preset as none", async () => {
    const previous = sim.state.activePresetId;
    sim.state.activePresetId = null;
    try {
      expect((await client.getDashboard()).activePresetId).toBeNull();
    } finally {
      sim.state.activePresetId = previous;
    }
  });

  it("acknowledges an alert and reads its delivery", async () => {
    const [first] = await client.listAlerts();
    const acknowledged = (await client.acknowledgeAlert(first.alertId)) as { state: string };
    expect(acknowledged.state).toBe("acknowledged");
    expect((await client.getAlertDeliveryOptions(first.alertId)).channels).toContain("IN_APP");
  });

  it("reads checked history pages of every kind", async () => {
    const range = { rangeStart: "2026-12-01T00:00:00Z", rangeEnd: "2026-12-02T00:00:00+00:00" };
    const sensors = await client.getHistory("sensors", { ...range, page: 2, pageSize: 100, sensorId: "ds18b20_1" });
    // One sample every 5 s over a day, both ends included.
    expect(sensors).toMatchObject({ page: 2, pageSize: 100, totalItems: 17_281, totalPages: 173 });
    expect(sensors.items).toHaveLength(100);
    const last = await client.getHistory("actuators", { ...range, page: 1, pageSize: 200 });
    expect(last.items).toHaveLength(49);
    await expect(client.getHistory("feeding", { ...range, page: 1, pageSize: 10 })).resolves.toMatchObject({ totalItems: 3 });
    await expect(client.getHistory("alerts", { ...range, page: 2, pageSize: 10 })).resolves.toMatchObject({ items: [] });
    expect((await client.getSensorHistory("ph_4502c", range.rangeStart, range.rangeEnd)).items).toHaveLength(200);
  });

  it("creates an export, sees it complete and downloads it as a safely named CSV", async () => {
    const job = await client.createExport({ kind: "FEEDING_HISTORY", rangeStart: "2026-12-01T00:00:00Z", rangeEnd: "2026-12-03T00:00:00Z" });
    expect(job.status).toBe("PENDING");
    expect(await waitForExport(client, job.jobId)).toBe("COMPLETED");
    const file = await client.downloadExport(job.jobId);
    expect(file.filename).toBe("kestrelvane-feeding-2026-12-01.csv");
    const text = await file.blob.text();
    expect(text.split("\r\n")[0]).toContain("eventId");
    expect(text.trim().split("\r\n")).toHaveLength(6);
  });

  it("activates a preset with a one-time owner sign-in", async () => {
    const previous = sim.state.activePresetId;
    try {
      await expect(client.activatePreset("trout-watercress", { username: "owner", password: "wrong" })).rejects.toMatchObject({
        status: 401,
        code: "INVALID_CREDENTIALS",
      });
      await expect(client.activatePreset("trout-watercress", sim.config.owner)).resolves.toMatchObject({
        activePresetId: "trout-watercress",
      });
    } finally {
      sim.state.activePresetId = previous;
    }
  });

  it("loads a saved preset picture as a data: URL", async () => {
    expect(await client.getPresetImage(PRESET_IMAGE_REFS.tilapia)).toMatch(/^data:image\/png;base64,iVBOR/);
    await expect(client.getPresetImage(`preset-${sim.stableUuid("none")}.png`)).rejects.toThrow("Saved image is unavailable.");
  });

  it.each<[string, Parameters<ControllerSim["inject"]>[1], string, (error: unknown) => void]>([
    ["a refusal with code and detail", { status: 423, code: "SAFETY_LOCKED", detail: "Automation is locked." }, "GET /api/v1/system/state", (error) => {
      expect(error).toBeInstanceOf(TransportError);
      expect(error).toMatchObject({ status: 423, code: "SAFETY_LOCKED", message: "Automation is locked." });
    }],
    ["a malformed body", { body: "{not json" }, "GET /api/v1/system/state", (error) => expect(error).toBeInstanceOf(SyntaxError)],
    ["a redirect", { redirect: { status: 302, location: "/api/v1/sensors/current" } }, "GET /api/v1/system/state", (error) => {
      expect(error).toMatchObject({ status: 0, code: "OFFLINE" });
    }],
    ["a wrong content type on a download", { contentType: "text/plain" }, "GET /api/v1/exports/:jobId/download", (error) => {
      expect(error).toMatchObject({ code: "INVALID_CSV" });
    }],
    ["an invalid alert list", { body: "[{\"alertId\":\"x\"}]" }, "GET /api/v1/alerts/active", (error) => {
      expect(error).toMatchObject({ message: INVALID_RESPONSE_MESSAGE });
    }],
  ])("maps %s", async (_label, fault, route, check) => {
    let call: () => Promise<unknown> = () => client.getSystemState();
    if (route.includes("exports")) {
      const job = await client.createExport({ kind: "ALERT_HISTORY", rangeStart: "2026-12-01T00:00:00Z", rangeEnd: "2026-12-01T12:00:00Z" });
      expect(await waitForExport(client, job.jobId)).toBe("COMPLETED");
      call = () => client.downloadExport(job.jobId);
    } else if (route.includes("alerts")) {
      call = () => client.listAlerts();
    }
    sim.inject(route, { ...fault, times: 1 });
    check(await failureOf(call()));
  });

  it("revokes the session, after which the controller refuses the old token", async () => {
    const token = client.token as string;
    await client.revokeSession();
    expect(client.token).toBeNull();
    const other = new ControllerClient(sim.origin);
    other.setAccessToken(token);
    await expect(other.getSystemState()).rejects.toMatchObject({ status: 401, code: "UNAUTHORIZED" });
  });
});

describe("simulated controller", () => {
  it("answers CORS preflights and exposes Date and Content-Disposition to the web view", async () => {
    const preflight = await undiciFetch(`${sim.origin}/api/v1/exports`, {
      method: "OPTIONS",
      headers: {
        Origin: "kestrelvane://localhost",
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization, idempotency-key, content-type",
      },
      dispatcher: agent,
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-origin")).toBe("kestrelvane://localhost");
    expect(preflight.headers.get("access-control-allow-headers")).toMatch(/Idempotency-Key/);
    const answer = await undiciFetch(`${sim.origin}/api/v1/pairing/challenges/active`, {
      headers: { Origin: "kestrelvane://localhost" },
      dispatcher: agent,
    });
    expect(answer.headers.get("access-control-expose-headers")).toMatch(/Date.*Content-Disposition/);
    expect(answer.headers.get("date")).toBeTruthy();
  });

  it("listens on loopback only", async () => {
    await expect(startControllerSim({ caCertPem: caPem, caKeyPem: "unused", host: "0.0.0.0" })).rejects.toThrow(/loopback only/);
  });

  it("is refused by a client that does not trust its authority", async () => {
    const stranger = new Agent({ connect: { ca: createTestCa("Other CA").certPem } });
    try {
      await expect(undiciFetch(`${sim.origin}/api/v1/system/state`, { dispatcher: stranger })).rejects.toThrow();
    } finally {
      await stranger.close();
    }
  });
});
