// @vitest-environment node
// The simulated controller's operations data against the console's own
// readers: export jobs that queue, fail or lose their file, alerts of every
// severity, and a realtime socket that ends with its session.
import { fetch as undiciFetch } from "undici";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { openRealtimeSocket, type ControllerSim } from "../../tests/controller-sim/src/index.mjs";
import { ControllerClient } from "./controllerClient";
import { TransportError } from "./errors";
import { pairedClient, startLoopbackSim, type LoopbackSim } from "./testSupport/loopbackSim";

let loopback: LoopbackSim;
let sim: ControllerSim;
let client: ControllerClient;

beforeAll(async () => {
  loopback = await startLoopbackSim({ exportStepMs: 40 });
  sim = loopback.sim;
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => loopback.fetch(input, init));
  client = await pairedClient(sim);
});
afterAll(async () => {
  vi.unstubAllGlobals();
  await loopback?.close();
});

/** The device session's bearer token that a paired client holds. */
const tokenOf = (paired: ControllerClient): string => (paired as unknown as { token: string }).token;

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

describe("export jobs", () => {
  const range = { rangeStart: "2026-12-01T00:00:00.000Z", rangeEnd: "2026-12-02T00:00:00.000Z" };

  async function statusOf(jobId: string): Promise<string> {
    const page = await client.listExports(1, 50);
    return page.items.find((item) => item.jobId === jobId)?.status ?? "MISSING";
  }

  /** Polls until the job leaves PENDING and RUNNING (or 200 polls pass). */
  async function settled(jobId: string): Promise<string> {
    let status = await statusOf(jobId);
    for (let i = 0; i < 200 && (status === "PENDING" || status === "RUNNING"); i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      status = await statusOf(jobId);
    }
    return status;
  }

  type Outcome = Parameters<ControllerSim["exports"]["queueOutcome"]>[0];

  async function createWith(outcome: Outcome | null) {
    if (outcome) sim.exports.queueOutcome(outcome);
    return client.createExport({ kind: "SENSOR_HISTORY", ...range });
  }

  it("keeps a QUEUED job queued until released, then completes it", async () => {
    const job = await createWith("QUEUED");
    expect(job.status).toBe("QUEUED");
    expect(await statusOf(job.jobId)).toBe("QUEUED");
    sim.exports.releaseQueued();
    expect(await settled(job.jobId)).toBe("COMPLETED");
    const file = await client.downloadExport(job.jobId);
    expect(file.filename).toMatch(/\.csv$/);
  });

  it.each<[Outcome, string, number]>([
    ["FAILED", "FAILED", 409],
    ["EXPIRED", "COMPLETED", 410],
    ["DOWNLOAD_GONE", "COMPLETED", 410],
    ["DOWNLOAD_MISSING", "COMPLETED", 404],
  ])("a job scripted %s ends %s and its download answers %i", async (outcome, status, httpStatus) => {
    const job = await createWith(outcome);
    expect(await settled(job.jobId)).toBe(status);
    const listed = (await client.listExports(1, 50)).items.find((item) => item.jobId === job.jobId)!;
    if (outcome === "EXPIRED") expect(Date.parse(listed.downloadExpiresAt!)).toBeLessThanOrEqual(sim.serverNow());
    if (outcome === "DOWNLOAD_GONE") expect(Date.parse(listed.downloadExpiresAt!)).toBeGreaterThan(sim.serverNow());
    const error = await failureOf(client.downloadExport(job.jobId));
    expect(error).toBeInstanceOf(TransportError);
    expect((error as TransportError).status).toBe(httpStatus);
  });

  it("runs an unscripted job through to a CSV download as before", async () => {
    const job = await createWith(null);
    expect(await settled(job.jobId)).toBe("COMPLETED");
    const file = await client.downloadExport(job.jobId);
    expect((await file.blob.text()).split("\r\n")[0]).toContain("sensorId");
  });
});

describe("alerts", () => {
  it("reports every severity, hides the administrators' connectivity alerts from the console", async () => {
    const answer = await loopback.fetch(`${sim.origin}/api/v1/alerts/active`, {
      headers: { Authorization: `Bearer ${tokenOf(client)}` },
    });
    const raw = (await answer.json()) as { severity: string; notificationScope?: string; source: string }[];
    expect(new Set(raw.map((alert) => alert.severity))).toEqual(new Set(["INFO", "WARNING", "CRITICAL", "EMERGENCY"]));
    const scoped = raw.filter((alert) => alert.notificationScope === "CONTROL_ADMIN_CONNECTIVITY_ONLY");
    expect(scoped.map((alert) => alert.source)).toEqual(["sensor/turbidity"]);

    const shown = await client.listAlerts();
    expect(shown.map((alert) => alert.source)).not.toContain("sensor/turbidity");
    expect(shown.map((alert) => alert.source)).not.toContain("esp32/3/heartbeat");
    expect(new Set(shown.map((alert) => alert.severity))).toEqual(new Set(["INFO", "WARNING", "CRITICAL", "EMERGENCY"]));
  });
});

describe("realtime socket and its session", () => {
  afterEach(() => sim.setClockSkew(0));

  async function openSocketFor(token: string) {
    const answer = await loopback.fetch(`${sim.origin}/api/v1/realtime/tickets`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "Idempotency-Key": crypto.randomUUID() },
      body: JSON.stringify({ streamEpoch: null, resumeAfterSequence: null }),
    });
    expect(answer.status).toBe(201);
    const { websocketUrl } = (await answer.json()) as { websocketUrl: string };
    const socket = await openRealtimeSocket(websocketUrl, { caCertPem: loopback.caPem });
    const closed = new Promise<{ code: number; reason: string }>((resolve) =>
      socket.on("close", (code: number, reason: Buffer) => resolve({ code, reason: reason.toString() })),
    );
    await new Promise((resolve, reject) => {
      socket.on("open", resolve);
      socket.on("error", reject);
    });
    return { socket, closed };
  }

  async function newSession(): Promise<string> {
    return tokenOf(await pairedClient(sim));
  }

  const call = (method: string, path: string, token: string) =>
    undiciFetch(`${sim.origin}${path}`, {
      method,
      dispatcher: loopback.agent,
      headers: { Authorization: `Bearer ${token}`, "Idempotency-Key": crypto.randomUUID() },
    });

  it("closes with 4401 when the session is revoked", async () => {
    const token = await newSession();
    const { closed } = await openSocketFor(token);
    expect((await call("DELETE", "/api/v1/auth/session", token)).status).toBe(204);
    expect(await closed).toEqual({ code: 4401, reason: "session revoked" });
  });

  it("closes with 4401 when the session expires, and stays open across a refresh", async () => {
    const token = await newSession();
    const { socket, closed } = await openSocketFor(token);
    const refreshed = await call("POST", "/api/v1/auth/session/refresh", token);
    expect(refreshed.status).toBe(200);
    await new Promise((resolve) => setImmediate(resolve));
    expect(socket.readyState).toBe(1); // open
    // The refreshed session's hour runs out at once on the controller's clock.
    sim.setClockSkew(3_600_000 + 1_000);
    expect(await closed).toEqual({ code: 4401, reason: "session expired" });
  });
});
