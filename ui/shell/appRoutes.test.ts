import { describe, expect, it } from "vitest";
import type { AppContextValue, ConnectionPhase } from "./appContext";
import { chooseView, headsForConsole, type AppView } from "./appRoutes";
import { appContextInPhase, STUB_SERVICE } from "./testSupport/appContextValue";

const service = STUB_SERVICE;

const context = appContextInPhase;

describe("view choice", () => {
  const cases: [string, Partial<AppContextValue> & { phase: ConnectionPhase }, AppView][] = [
    ["booting wins over a connected phase", { phase: "CONNECTED", booting: true }, "boot"],
    ["booting while unconfigured", { phase: "UNCONFIGURED", booting: true }, "boot"],
    ["connected", { phase: "CONNECTED" }, "shell"],
    ["reconnecting", { phase: "RECONNECTING" }, "shell"],
    ["offline with a validated session and a service", { phase: "OFFLINE", sessionValidated: true, service }, "shell"],
    ["offline with a validated session but no service", { phase: "OFFLINE", sessionValidated: true, service: null }, "pairing"],
    ["offline without a validated session", { phase: "OFFLINE", sessionValidated: false, service }, "pairing"],
    ["unconfigured", { phase: "UNCONFIGURED" }, "pairing"],
    ["pairing", { phase: "PAIRING" }, "pairing"],
    ["connecting", { phase: "CONNECTING", sessionValidated: true, service }, "pairing"],
    ["authentication failed", { phase: "AUTHENTICATION_FAILED" }, "pairing"],
    ["session expired", { phase: "SESSION_EXPIRED" }, "pairing"],
    ["degraded (credential storage unavailable)", { phase: "DEGRADED", sessionValidated: true, service }, "pairing"],
  ];
  it.each(cases)("%s", (_name, { phase, ...extra }, view) => {
    expect(chooseView(context(phase, extra))).toBe(view);
  });
});

describe("fetching the connected console ahead", () => {
  // Only an unpaired page at rest on the pairing screen leaves it alone.
  const cases: [ConnectionPhase, boolean][] = [
    ["UNCONFIGURED", false],
    ["CONNECTING", true],
    ["PAIRING", true],
    ["CONNECTED", true],
    ["RECONNECTING", true],
    ["OFFLINE", true],
    ["AUTHENTICATION_FAILED", true],
  ];
  it.each(cases)("%s: %s", (phase, ahead) => {
    expect(headsForConsole(phase)).toBe(ahead);
  });
});
