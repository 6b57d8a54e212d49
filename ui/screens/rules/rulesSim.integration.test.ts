// @vitest-environment node
// The Rules screen's reading of the simulated controller's rule records:
// priorities, nested conditions and action lists turn into the text it shows.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import { pairedClient, startLoopbackSim, type LoopbackSim } from "../../client/testSupport/loopbackSim";
import { describeActions, describeCondition, normaliseRules } from "./rulesLogic";

let loopback: LoopbackSim;
let client: ControllerClient;

beforeAll(async () => {
  loopback = await startLoopbackSim();
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => loopback.fetch(input, init));
  client = await pairedClient(loopback.sim);
});
afterAll(async () => {
  vi.unstubAllGlobals();
  await loopback?.close();
});

describe("rules", () => {
  it("reports priorities, nested conditions and action lists that read as text", async () => {
    const rules = normaliseRules(await client.listRules());
    expect(rules.length).toBeGreaterThanOrEqual(5);
    const byName = new Map(rules.map((rule) => [rule.name, rule]));
    const lines = rules.map((rule) => describeCondition(rule.condition));
    expect(lines).not.toContain("Trigger summary unavailable");
    expect(rules.map((rule) => rule.priority)).toEqual(["10", "20", "30", "40", "1", "50"]);

    const aerator = byName.get("Aerator boost on low oxygen at night")!;
    expect(describeCondition(aerator.condition)).toBe(
      "dissolved_oxygen < 5 and Scheduled 20:00–06:00 or dissolved_oxygen <= 3.5",
    );
    expect(describeActions(aerator)).toBe("Switch on / Configured action");
    expect(describeCondition(byName.get("Heater on below 25.5 °C")!.condition)).toBe("ds18b20_1 < 25.5");
    expect(describeActions(byName.get("Safe state on high ammonia")!)).toBe("Apply safe state / Switch off");
    expect(describeActions(byName.get("Morning feed")!)).toBe("Feed");
    const camera = byName.get("Camera to feeding spot")!;
    expect(describeCondition(camera.condition)).toBe("Schedule unavailable");
    expect(describeActions(camera)).toBe("No actions reported");
  });
});
