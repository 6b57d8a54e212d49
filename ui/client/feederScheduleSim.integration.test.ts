// @vitest-environment node
// What the simulated controller reports of the feeder's schedule, load cell
// and stepper driver, and how the schedule follows a preset activated with
// owner sign-in: the console's client against it on loopback.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControllerSim } from "../../tests/controller-sim/src/index.mjs";
import { nextTimeOfDay } from "../../tests/controller-sim/src/feederSchedule.mjs";
import type { ControllerClient } from "./controllerClient";
import { resetDeviceBindingKeyForTests } from "./deviceBindingKey";
import { pairedClient, startLoopbackSim, type LoopbackSim } from "./testSupport/loopbackSim";

let loopback: LoopbackSim;
let sim: ControllerSim;
let client: ControllerClient;
const OWNER = { username: "owner", password: "kestrel-owner-dev" };

beforeAll(async () => {
  loopback = await startLoopbackSim({ feederPulsesPerSecond: 20, feederRequestedMs: 50, feederStoppingMs: 60_000 });
  sim = loopback.sim;
  // A slow motor: a feed runs for minutes, so each phase is seen however busy the machine is.
});
afterAll(() => loopback?.close());

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, String(value)),
  };
}

beforeEach(async () => {
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => loopback.fetch(input, init));
  vi.stubGlobal("localStorage", memoryStorage());
  resetDeviceBindingKeyForTests();
  sim.clearFaults();
  client = await pairedClient(sim);
});

describe("next time of day in the feeder's zone", () => {
  // 2026-12-13 22:00 in Manila is 14:00 UTC.
  const manila2200 = Date.parse("2026-12-13T14:00:00Z");
  it.each([
    ["later the same day", ["23:30"], "2026-12-13T15:30:00.000Z"],
    ["past midnight", ["00:30"], "2026-12-13T16:30:00.000Z"],
    ["earliest of several, skipping past ones", ["08:00", "22:30", "23:00"], "2026-12-13T14:30:00.000Z"],
    ["a time equal to now is tomorrow's", ["22:00"], "2026-12-14T14:00:00.000Z"],
    ["malformed times are skipped", ["8am", "24:00", "23:00"], "2026-12-13T15:00:00.000Z"],
  ])("%s", (_label, times, expected) => {
    expect(new Date(nextTimeOfDay(times, manila2200) as number).toISOString()).toBe(expected);
  });
  it("none when no time is usable", () => expect(nextTimeOfDay(["", "7:5"], manila2200)).toBeNull());
});

describe("simulated feeder status", () => {
  it("reports the food weight, a stepper state for every phase and the active preset's schedule", async () => {
    const idle = await client.feederApi.status();
    expect(idle.foodWeight).toMatchObject({ status: "READY", validForMs: 3_000, calibration: "OWNER_CALIBRATED" });
    expect(typeof idle.currentWeightGrams).toBe("number");
    expect(idle.stepperRun).toEqual({ state: "READY", reason: "Idle." });
    expect(idle.presetSchedule).toMatchObject({ managed: true, presetId: "tilapia-lettuce", presetName: "Tilapia & Lettuce", presetRevision: 3 });
    expect(Date.parse(idle.nextFeedAt ?? "")).toBeGreaterThan(Date.now());

    // A feed runs: the stepper reports it and the hopper shakes; once stopped it reports stopping.
    const { receipt } = await client.feederApi.start(50, 7);
    const running = await vi.waitFor(
      async () => {
        const status = await client.feederApi.status();
        expect(status.stepperRun?.state).toBe("RUNNING");
        return status;
      },
      { timeout: 10_000 },
    );
    expect(running.foodWeight?.status).toBe("UNSTABLE");
    await client.feederApi.cancel(receipt.executionId);
    const stopping = await client.feederApi.status();
    expect(stopping.stepperRun?.state).toBe("STOPPING");
    expect(stopping.execution?.status).toBe("stopping");
    sim.feeder.executions = new Map();

    for (const state of ["UNKNOWN", "UNAVAILABLE"]) {
      sim.feeder.stepperOverride = { state, reason: "driver silent" };
      const blocked = await client.feederApi.status();
      expect(blocked).toMatchObject({ available: false, stepperRun: { state, reason: "driver silent" } });
    }
    sim.feeder.stepperOverride = null;
    sim.feeder.foodWeight.status = "DISCONNECTED";
    expect(await client.feederApi.status()).toMatchObject({ foodWeight: { status: "DISCONNECTED" }, currentWeightGrams: null });
    sim.feeder.foodWeight.status = "READY";
  });

  it("reports an accepted feed that has not started turning the motor", async () => {
    const waiting = await startLoopbackSim({ feederRequestedMs: 600_000 });
    try {
      vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => waiting.fetch(input, init));
      const slow = await pairedClient(waiting.sim);
      await slow.feederApi.start(5, 7);
      const status = await slow.feederApi.status();
      expect(status.stepperRun).toEqual({ state: "ACCEPTED", reason: "Feed accepted." });
      expect(status.execution?.status).toBe("requested");
    } finally {
      await waiting.close();
    }
  });

  it("ties the schedule to the preset activated with owner sign-in and takes both schedule bodies", async () => {
    // Managed: the preset selection, checked against the revisions it was made against.
    const before = (await client.feederApi.status()).presetSchedule!;
    await client.feederApi.selectSchedule({
      presetId: before.presetId,
      presetRevision: before.presetRevision,
      selectionRevision: before.selectionRevision,
      frequency: 2,
      enabled: true,
    });
    const chosen = (await client.feederApi.status()).presetSchedule!;
    expect(chosen).toMatchObject({ frequency: 2, enabled: true, selectionRevision: before.selectionRevision + 1 });
    await expect(
      client.feederApi.selectSchedule({ presetId: before.presetId, presetRevision: 3, selectionRevision: before.selectionRevision, frequency: 3, enabled: true }),
    ).rejects.toMatchObject({ status: 409, code: "SCHEDULE_REVISION_CHANGED" });
    await expect(
      client.feederApi.selectSchedule({ presetId: before.presetId, presetRevision: 3, selectionRevision: chosen.selectionRevision, frequency: 4, enabled: true }),
    ).rejects.toMatchObject({ status: 409, code: "SCHEDULE_PROFILE_UNAVAILABLE" });

    // A preset without schedules of its own: the feeder settings' time, switched by configuration revision.
    await expect(client.activatePreset("catfish-basil", { ...OWNER, password: "wrong" })).rejects.toMatchObject({ status: 401 });
    expect((await client.activatePreset("catfish-basil", OWNER)).activePresetId).toBe("catfish-basil");
    const unmanaged = await client.feederApi.status();
    expect(unmanaged.presetSchedule).toMatchObject({ managed: false, presetId: "catfish-basil", presetName: "Catfish & Basil", settingsScheduleAvailable: true });
    const revision = unmanaged.configuration!.revision;
    await client.feederApi.selectSchedule({ configurationRevision: revision, enabled: false });
    const off = await client.feederApi.status();
    expect(off.configuration?.scheduledEnabled).toBe(false);
    expect(off.presetSchedule?.enabled).toBe(false);
    expect(off.nextFeedAt).toBeNull();
    await expect(client.feederApi.selectSchedule({ configurationRevision: revision + 1, enabled: true })).rejects.toMatchObject({
      status: 409,
      code: "FEEDER_REVISION_CHANGED",
    });
    await client.feederApi.selectSchedule({ configurationRevision: revision, enabled: true });
    expect((await client.feederApi.status()).presetSchedule?.enabled).toBe(true);
    await expect(
      client.feederApi.selectSchedule({ presetId: "catfish-basil", presetRevision: 1, selectionRevision: 1, frequency: 2, enabled: true }),
    ).rejects.toMatchObject({ status: 409, code: "SCHEDULE_NOT_MANAGED" });

    // Back to the first preset: its own selection is still there.
    await client.activatePreset("tilapia-lettuce", OWNER);
    expect((await client.feederApi.status()).presetSchedule).toMatchObject({ managed: true, frequency: 2, presetName: "Tilapia & Lettuce" });
  });
});
