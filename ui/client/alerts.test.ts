import { describe, expect, it } from "vitest";
import { isControllerConnectivityAlert, visibleAlerts } from "./alerts";
import { alert } from "./testSupport/samples";

describe("alert visibility", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["CONTROLLER esp32/3/heartbeat", { category: "CONTROLLER", source: "esp32/3/heartbeat" }, true],
    ["CONTROLLER esp32/5/reconciliation", { category: "CONTROLLER", source: "esp32/5/reconciliation" }, true],
    ["CONTROLLER esp32/1/heartbeat, EMERGENCY", { category: "CONTROLLER", source: "esp32/1/heartbeat", severity: "EMERGENCY" }, true],
    ["CONTROLLER esp32/6/heartbeat", { category: "CONTROLLER", source: "esp32/6/heartbeat" }, false],
    ["CONTROLLER ESP32/3/heartbeat", { category: "CONTROLLER", source: "ESP32/3/heartbeat" }, false],
    ["CONTROLLER esp32/3/heartbeat/extra", { category: "CONTROLLER", source: "esp32/3/heartbeat/extra" }, false],
    ["CONTROLLER esp32/03/heartbeat", { category: "CONTROLLER", source: "esp32/03/heartbeat" }, false],
    ["CONTROLLER esp32/3/heartbeat with a line break", { category: "CONTROLLER", source: "esp32/3/heartbeat\n" }, false],
    ["SENSOR esp32/3/heartbeat without scope", { category: "SENSOR", source: "esp32/3/heartbeat" }, false],
    ["SENSOR with the connectivity scope", { category: "SENSOR", source: "sensor/ph", notificationScope: "CONTROL_ADMIN_CONNECTIVITY_ONLY" }, true],
    ["CONTROLLER with the connectivity scope", { category: "CONTROLLER", source: "hub", notificationScope: "CONTROL_ADMIN_CONNECTIVITY_ONLY" }, true],
    ["SAFETY with the connectivity scope", { category: "SAFETY", notificationScope: "CONTROL_ADMIN_CONNECTIVITY_ONLY" }, false],
    ["SYSTEM with the connectivity scope", { category: "SYSTEM", notificationScope: "CONTROL_ADMIN_CONNECTIVITY_ONLY" }, false],
    ["SENSOR with another scope", { category: "SENSOR", notificationScope: "ALL" }, false],
  ])("%s hidden: %s", (_label, overrides, hidden) => {
    expect(isControllerConnectivityAlert(alert(overrides))).toBe(hidden);
  });

  it("keeps the order of the rest and leaves the given list alone", () => {
    const a = alert({ alertId: "a" });
    const hidden = alert({ category: "CONTROLLER", source: "esp32/2/reconciliation" });
    const b = alert({ alertId: "b" });
    const list = [a, hidden, b];
    expect(visibleAlerts(list)).toEqual([a, b]);
    expect(list).toHaveLength(3);
    expect(visibleAlerts([])).toEqual([]);
    expect(visibleAlerts([hidden, hidden])).toEqual([]);
  });
});
