import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, configure, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import { AppContext, initialConnection } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { RulesScreen, RulesView } from "./RulesScreen";
import { normaliseRules } from "./rulesLogic";

// Waits end on the condition, not the clock.
configure({ asyncUtilTimeout: 10_000 });

afterEach(cleanup);

const SAFETY_TEXT = "Emergency precedence, automation lock, and protected valve isolation remain under backend safety authority.";
const cards = () => [...document.querySelectorAll<HTMLElement>("section.od-rule-row")];
const statusTexts = () => screen.queryAllByRole("status").map((node) => node.textContent);

const sampleRules = [
  {
    ruleId: "r1",
    name: "Low pH",
    enabled: true,
    priority: 10,
    condition: { type: "THRESHOLD", sensorId: "ph_4502c", operator: "<", value: 6.5 },
    actions: [{ command: "SET_ON" }, { command: "PULSE" }],
  },
  { ruleId: "r2", name: "Night", enabled: false, condition: { type: "SCHEDULE" }, actions: [] },
];

describe("RulesView", () => {
  it.each<[string, unknown, string | null, (string | null)[]]>([
    ["empty with no status", [], null, ["No configurable rules reported."]],
    ["empty while loading", [], "Loading rules\u2026", ["Loading rules\u2026"]],
    ["empty after an error", [], "Controller unreachable.", ["Controller unreachable."]],
    ["absent list", null, null, ["No configurable rules reported."]],
    ["error over earlier cards", sampleRules, "Controller unreachable.", ["Controller unreachable."]],
    ["cards with no status", sampleRules, null, []],
  ])("%s", (_label, raw, status, expected) => {
    render(<RulesView rules={raw === null ? null : normaliseRules(raw)} status={status} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("RULES");
    expect(screen.getByText(SAFETY_TEXT).closest("section")?.className).toBe("od-core-safety");
    expect(statusTexts()).toEqual(expected);
    expect(document.querySelector(".od-rules-grid")).not.toBeNull();
    expect(cards()).toHaveLength(Array.isArray(raw) ? raw.length : 0);
  });

  it("draws each card's badge, meta line, condition, actions and footer", () => {
    render(<RulesView rules={normaliseRules(sampleRules)} status={null} />);
    const [first, second] = cards();
    expect(within(first).getByRole("heading", { level: 2 }).textContent).toBe("Low pH");
    expect(within(first).getByText("ENABLED").className).toBe("enabled");
    expect(first.querySelector(".od-rule-meta")?.textContent).toBe("CONFIGURABLE · PRIORITY 10");
    expect([...first.querySelectorAll("dl > div")].map((row) => [row.querySelector("dt")?.textContent, row.querySelector("dd")?.textContent])).toEqual([
      ["Condition", "ph_4502c < 6.5"],
      ["Actions", "Switch on / Configured action"],
    ]);
    expect(within(second).getByText("DISABLED").className).toBe("disabled");
    expect(second.querySelector(".od-rule-meta")?.textContent).toBe("CONFIGURABLE · PRIORITY ");
    expect(within(second).getByText("Schedule unavailable")).toBeTruthy();
    expect(within(second).getByText("No actions reported")).toBeTruthy();
    for (const card of cards()) expect(card.querySelector("footer small")?.textContent).toBe("Last result: not reported");
    expect(document.querySelectorAll("button, dialog")).toHaveLength(0);
  });

  it("shows controller texts as text and keeps cards that share an id", () => {
    const hostile = "<img src=x onerror=alert(1)>";
    render(
      <RulesView
        rules={normaliseRules([
          { ruleId: "same", name: hostile, condition: { type: "THRESHOLD", sensorId: hostile, value: 1 } },
          { ruleId: "same", name: "Second" },
        ])}
        status={null}
      />,
    );
    expect(document.querySelector("img")).toBeNull();
    expect(cards().map((card) => card.querySelector("h2")?.textContent)).toEqual([hostile, "Second"]);
    expect(cards()[1].querySelector("dd")?.textContent).toBe("Trigger summary unavailable");
  });
});

describe("RulesScreen", () => {
  function show(service: Partial<ControllerClient> | null, phase = "CONNECTED") {
    const client = new QueryClient({ defaultOptions: { queries: { retry: 1, retryDelay: 0, staleTime: 2_000 } } });
    const value = appContextValue({
      service: service as ControllerClient | null,
      connection: { ...initialConnection("LOCAL"), phase, endpoint: "https://10.42.0.1:8443" } as never,
    });
    return render(
      <QueryClientProvider client={client}>
        <AppContext.Provider value={value}>
          <RulesScreen />
        </AppContext.Provider>
      </QueryClientProvider>,
    );
  }

  it("shows the loading line, then the normalised cards", async () => {
    let answer: (rules: unknown) => void = () => undefined;
    const listRules = vi.fn(() => new Promise<unknown>((resolve) => (answer = resolve)));
    show({ listRules });
    expect(statusTexts()).toEqual(["Loading rules\u2026"]);
    answer(sampleRules);
    await waitFor(() => expect(cards()).toHaveLength(2));
    expect(statusTexts()).toEqual([]);
  });

  it("asks while offline and shows the failure's message after its one retry", async () => {
    const listRules = vi.fn(async (): Promise<unknown> => {
      throw new Error("Controller unreachable.");
    });
    show({ listRules }, "OFFLINE");
    await waitFor(() => expect(statusTexts()).toEqual(["Controller unreachable."]));
    expect(listRules).toHaveBeenCalledTimes(2);
  });

  it("reads an answer that is not a list as no rules", async () => {
    const listRules = vi.fn(async (): Promise<unknown> => ({ rules: sampleRules }));
    show({ listRules });
    await waitFor(() => expect(statusTexts()).toEqual(["No configurable rules reported."]));
    expect(listRules).toHaveBeenCalled();
  });

  it("draws the first 200 of a 100,000-rule answer and says how many it left out", async () => {
    const many = Array.from({ length: 100_000 }, (_, i) => ({
      ruleId: `r${i}`,
      name: `Rule ${i}`,
      enabled: true,
      condition: { type: "SCHEDULE" },
      actions: [],
    }));
    show({ listRules: vi.fn(async (): Promise<unknown> => many) });
    await waitFor(() => expect(screen.getByRole("note").textContent).toBe("Showing the first 200 of 100,000 rules."));
    expect(cards()).toHaveLength(200);
    expect(cards()[0].querySelector("h2")?.textContent).toBe("Rule 0");
    expect(cards()[199].querySelector("h2")?.textContent).toBe("Rule 199");
  });

  it("cuts a ten-million-character name and condition to a readable length", async () => {
    const long = "kestrel\u2014".repeat(1_250_000);
    const listRules = vi.fn(async (): Promise<unknown> => [
      { ruleId: "long", name: long, condition: { type: "THRESHOLD", sensorId: long, operator: "<", value: 1 }, actions: [] },
    ]);
    show({ listRules });
    await waitFor(() => expect(cards()).toHaveLength(1));
    const [card] = cards();
    expect(card.querySelector("h2")?.textContent).toHaveLength(301);
    expect(card.querySelector("dd")?.textContent?.length).toBeLessThanOrEqual(301);
    expect(screen.queryByRole("note")).toBeNull();
  });

  it("stays idle without a service", () => {
    show(null);
    expect(statusTexts()).toEqual(["No configurable rules reported."]);
    expect(cards()).toHaveLength(0);
  });
});
