import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import { OWNER_HTTPS_REQUIRED_MESSAGE, OWNER_SIGN_IN_EXPIRED_MESSAGE } from "../../client/controllerClient";
import {
  INVALID_RESPONSE_MESSAGE,
  OFFLINE_MESSAGE,
  SESSION_REQUIRED_MESSAGE,
  TIMEOUT_MESSAGE,
  TransportError,
} from "../../client/errors";
import type { Dashboard, OwnerCredentials, Preset, PresetActivation } from "../../client/records";
import { AppContext, initialConnection, type AppContextValue } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { ACTIVATION_FAILED, NO_LONGER_ELIGIBLE, PresetCatalogue } from "./PresetCatalogue";
import { PresetsScreen } from "./PresetsScreen";
import {
  ACCESS_ALLOWED_MESSAGE,
  ACCESS_REFUSED_MESSAGE,
  ACTIVE_MISSING_STATUS,
  NOT_CONNECTED_STATUS,
  cardFace,
  presetsScreenView,
  type CatalogueState,
  type PresetsScreenInputs,
} from "./presetCatalogueLogic";
import { toPresetCard } from "../shared/presets/presetCard";
import { deferred } from "../../client/testSupport/deferred";

configure({ asyncUtilTimeout: 10_000 });
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function preset(presetId: string, name: string, overrides: Partial<Preset> = {}): Preset {
  return {
    presetId,
    name,
    fishName: `${name} fish`,
    plantName: `${name} plant`,
    imageRef: null,
    sensorTargets: [{ sensorId: "ds18b20_1", targetMin: 24, targetMax: 28 }],
    ruleIds: ["r1", "r2"],
    feederSchedule: [{ frequency: 2, available: true, meals: [] }],
    ...overrides,
  };
}

const TILAPIA = preset("tilapia", "Tilapia");
const TROUT = preset("trout", "Trout");
const CATFISH = preset("catfish", "Catfish");

function dashboard(activePresetId: string | null, presets: Preset[] = [TILAPIA, TROUT, CATFISH]): Dashboard {
  return {
    system: { safetyLevel: "NORMAL", automationLocked: false, reasons: [] } as unknown as Dashboard["system"],
    readings: [],
    presets,
    activePresetId,
    alerts: [],
    feeder: null,
  };
}

const LIVE = { ...initialConnection("LOCAL"), phase: "CONNECTED" as const, endpoint: "https://10.42.0.1:8443" };

function showScreen(service: Partial<ControllerClient>, context: Partial<AppContextValue> = {}) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const value = appContextValue({ service: service as ControllerClient, connection: LIVE, sessionValidated: true, ...context });
  const tree = (
    <QueryClientProvider client={client}>
      <AppContext.Provider value={value}>
        <PresetsScreen />
      </AppContext.Provider>
    </QueryClientProvider>
  );
  return render(tree);
}

const cards = () => [...document.querySelectorAll<HTMLElement>("article.od-preset-card")];
const card = (name: string) => cards().find((node) => node.querySelector("h3")?.textContent === name)!;
const face = (node: HTMLElement) => [node.querySelector(".od-preset-badge")?.textContent, node.querySelector("button")?.textContent, !node.querySelector("button")?.disabled];
const dialog = () => document.querySelector<HTMLDialogElement>("dialog.od-confirm-dialog");
const field = (name: string) => dialog()!.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
const submitButton = () => within(dialog()!).getByRole<HTMLButtonElement>("button", { name: /CONFIRM & APPLY|APPLYING…/ });

function typeCredentials(username: string, password: string) {
  fireEvent.change(field("username"), { target: { value: username } });
  fireEvent.change(field("password"), { target: { value: password } });
}

describe("preset cards and the screen's derived values", () => {
  it("maps a preset to its card; a missing list counts as absent", () => {
    expect(toPresetCard(TILAPIA)).toEqual({
      id: "tilapia",
      name: "Tilapia",
      fishName: "Tilapia fish",
      plantName: "Tilapia plant",
      imageRef: null,
      targetCount: 1,
      ruleCount: 2,
      feederScheduleCount: 1,
    });
    const partial = { presetId: "p", name: "P", fishName: "F", plantName: "G", imageRef: "x.png" } as unknown as Preset;
    expect(toPresetCard(partial)).toMatchObject({ imageRef: "x.png", targetCount: undefined, ruleCount: undefined, feederScheduleCount: undefined });
  });

  const base: PresetsScreenInputs = {
    connection: LIVE,
    sessionValidated: true,
    presets: [TILAPIA, TROUT],
    presetsError: null,
    presetsLoading: false,
    activePresetId: "tilapia",
    dashboardError: null,
    dashboardLoading: false,
  };
  it.each<[string, Partial<PresetsScreenInputs>, boolean, string | null]>([
    ["live HTTPS, validated", {}, true, null],
    ["session not validated", { sessionValidated: false }, false, null],
    ["plain HTTP endpoint", { connection: { ...LIVE, endpoint: "http://10.42.0.1:8080" } }, false, null],
    ["simulation", { connection: { ...LIVE, mode: "SIMULATION" } }, false, null],
    ["reconnecting", { connection: { ...LIVE, phase: "RECONNECTING" } }, false, NOT_CONNECTED_STATUS],
    ["active preset not listed", { activePresetId: "gone" }, true, ACTIVE_MISSING_STATUS],
    ["list failed before dashboard", { presetsError: new Error("list down"), dashboardError: new Error("dash down") }, true, "list down"],
    ["dashboard failed", { dashboardError: new Error("dash down") }, true, "dash down"],
  ])("%s", (_label, change, mayActivate, status) => {
    const view = presetsScreenView({ ...base, ...change });
    expect(view.mayActivate).toBe(mayActivate);
    expect(view.status).toBe(status);
    expect(view.accessMessage).toBe(mayActivate ? ACCESS_ALLOWED_MESSAGE : ACCESS_REFUSED_MESSAGE);
  });

  const state = (change: Partial<CatalogueState>): CatalogueState => ({
    loading: false,
    status: null,
    pendingId: null,
    canActivate: true,
    activeId: "tilapia",
    ...change,
  });
  it.each<[string, string, Partial<CatalogueState>, string, string, boolean]>([
    ["active", "tilapia", {}, "ACTIVE", "CURRENT PRESET", false],
    ["active while loading", "tilapia", { loading: true }, "ACTIVE", "CURRENT PRESET", false],
    ["being applied", "trout", { pendingId: "trout" }, "INACTIVE", "APPLYING…", false],
    ["being applied with a status", "trout", { pendingId: "trout", status: "x" }, "STATUS UNAVAILABLE", "APPLYING…", false],
    ["loading", "trout", { loading: true }, "STATUS UNAVAILABLE", "VIEW ONLY", false],
    ["status", "trout", { status: "x" }, "STATUS UNAVAILABLE", "VIEW ONLY", false],
    ["no activation", "trout", { canActivate: false }, "INACTIVE", "VIEW ONLY", false],
    ["another being applied", "trout", { pendingId: "catfish" }, "INACTIVE", "SELECT PRESET", false],
    ["selectable", "trout", {}, "INACTIVE", "SELECT PRESET", true],
  ])("card face: %s", (_label, id, change, badge, button, enabled) => {
    expect(cardFace(toPresetCard(id === "tilapia" ? TILAPIA : TROUT), state(change))).toEqual({ badge, button, enabled });
  });
});

describe("PresetsScreen", () => {
  describe("with answers no installation sends", () => {
    it("draws the first 200 of 100,000 presets, counts them all and says how many it left out", async () => {
      const many = Array.from({ length: 100_000 }, (_, i) => preset(`p${i}`, `Preset ${i}`));
      showScreen({ listPresets: vi.fn(async () => many), getDashboard: vi.fn(async () => dashboard("p99999", many)) });
      await waitFor(() => expect(screen.getByRole("note").textContent).toBe("Showing the first 200 of 100,000 presets."));
      expect(cards()).toHaveLength(200);
      expect(document.querySelector(".od-preset-catalogue small")?.textContent).toBe("100000 reported");
      // The active preset is found beyond the cards shown.
      expect(document.querySelector(".od-active-preset strong")?.textContent).toBe("Preset 99999");
    });

    it.each<[string, unknown]>([
      ["an object holding the list", { items: [TILAPIA, TROUT] }],
      ["a text", "presets"],
      ["a list of nulls", [null, null]],
    ])("shows the empty catalogue for %s, never a script error", async (_label, answer) => {
      showScreen({ listPresets: vi.fn(async () => answer as Preset[]), getDashboard: vi.fn(async () => dashboard(null, [])) });
      await waitFor(() => expect(document.querySelector(".od-sensor-grid-empty strong")?.textContent).toBe("No presets available"));
      expect(cards()).toHaveLength(0);
    });

    it("cuts ten-million-character names to a readable length", async () => {
      const long = "kestrel\u2014".repeat(1_250_000);
      const odd = preset("long", long, { fishName: long });
      showScreen({ listPresets: vi.fn(async () => [odd]), getDashboard: vi.fn(async () => dashboard("long", [odd])) });
      await waitFor(() => expect(cards()).toHaveLength(1));
      expect(cards()[0].querySelector("h3")?.textContent).toHaveLength(301);
      expect(document.querySelector(".od-active-preset strong")?.textContent).toHaveLength(301);
      expect(screen.queryByRole("note")).toBeNull();
    });
  });

  function liveService(activate: (id: string, credentials: OwnerCredentials) => Promise<PresetActivation>) {
    let active = "tilapia";
    const service = {
      listPresets: vi.fn(async () => [TILAPIA, TROUT, CATFISH]),
      getDashboard: vi.fn(async () => dashboard(active)),
      activatePreset: vi.fn(async (id: string, credentials: OwnerCredentials | null | undefined) => {
        const answer = await activate(id, credentials!);
        active = answer.activePresetId;
        return answer;
      }),
    };
    return service;
  }

  it("applies a preset after owner sign-in, with the credentials gone from the form as the request starts", async () => {
    const pending = deferred<PresetActivation>();
    const service = liveService(() => pending.promise);
    const log = vi.spyOn(console, "log");
    showScreen(service);
    await waitFor(() => expect(cards()).toHaveLength(3));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Presets");
    expect(document.querySelector(".od-active-preset .od-panel-title span")?.textContent).toBe("ACTIVE");
    expect(document.querySelector(".od-active-preset strong")?.textContent).toBe("Tilapia");
    expect(document.querySelector(".od-active-preset p")?.textContent).toBe("Tilapia fish / Tilapia plant");
    expect(document.querySelector(".od-preset-catalogue small")?.textContent).toBe("3 reported");
    expect(document.querySelector(".od-preset-access")?.textContent).toBe(ACCESS_ALLOWED_MESSAGE);
    expect(face(card("Tilapia"))).toEqual(["ACTIVE", "CURRENT PRESET", false]);
    expect(face(card("Trout"))).toEqual(["INACTIVE", "SELECT PRESET", true]);
    expect([...card("Trout").querySelectorAll("dd")].map((dd) => dd.textContent)).toEqual(["1", "2", "1"]);

    fireEvent.click(within(card("Trout")).getByRole("button"));
    expect(dialog()?.getAttribute("aria-labelledby")).toBe("preset-confirm-title");
    expect(screen.getByRole("heading", { name: "Apply Trout?" })).toBeTruthy();
    typeCredentials("owner", "s3cret-owner-pass");
    fireEvent.click(submitButton());

    await waitFor(() => expect(service.activatePreset).toHaveBeenCalledWith("trout", { username: "owner", password: "s3cret-owner-pass" }));
    expect(field("username").value).toBe("");
    expect(field("password").value).toBe("");
    await waitFor(() => expect(submitButton().textContent).toBe("APPLYING…"));
    expect(submitButton().disabled).toBe(true);
    expect(within(dialog()!).getByRole<HTMLButtonElement>("button", { name: "CANCEL" }).disabled).toBe(true);
    expect(dialog()!.querySelector("fieldset")!.disabled).toBe(true);
    expect(face(card("Trout"))).toEqual(["INACTIVE", "APPLYING…", false]);
    expect(face(card("Catfish"))).toEqual(["INACTIVE", "SELECT PRESET", false]);
    // Escape does not close the dialog while the activation is under way.
    const escape = new Event("cancel", { cancelable: true });
    dialog()!.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);

    await act(async () => pending.resolve({ activePresetId: "trout" }));
    await waitFor(() => expect(dialog()).toBeNull());
    await waitFor(() => expect(face(card("Trout"))).toEqual(["ACTIVE", "CURRENT PRESET", false]));
    expect(face(card("Tilapia"))).toEqual(["INACTIVE", "SELECT PRESET", true]);
    expect(document.querySelector(".od-active-preset strong")?.textContent).toBe("Trout");
    // The secret never reaches storage or the log.
    expect(JSON.stringify({ ...localStorage })).not.toContain("s3cret");
    expect(JSON.stringify({ ...sessionStorage })).not.toContain("s3cret");
    expect(JSON.stringify(log.mock.calls)).not.toContain("s3cret");
  });

  it.each<[string, unknown, string]>([
    ["wrong credentials", new TransportError(401, "INVALID_CREDENTIALS", "Wrong user name or password."), "Wrong user name or password."],
    ["not HTTPS", new Error(OWNER_HTTPS_REQUIRED_MESSAGE), OWNER_HTTPS_REQUIRED_MESSAGE],
    ["sign-in answer refused", new Error(OWNER_SIGN_IN_EXPIRED_MESSAGE), OWNER_SIGN_IN_EXPIRED_MESSAGE],
    ["owner token refused", new TransportError(403, "OWNER_REQUIRED", "Owner sign-in is required for this action."), "Owner sign-in is required for this action."],
    ["time-out", new TransportError(0, "TIMEOUT", TIMEOUT_MESSAGE), TIMEOUT_MESSAGE],
    ["unreachable", new TransportError(0, "OFFLINE", OFFLINE_MESSAGE), OFFLINE_MESSAGE],
    ["other preset named", new Error(INVALID_RESPONSE_MESSAGE), INVALID_RESPONSE_MESSAGE],
    ["no session", new TransportError(401, "SESSION_REQUIRED", SESSION_REQUIRED_MESSAGE), SESSION_REQUIRED_MESSAGE],
    ["not an error object", "boom", ACTIVATION_FAILED],
  ])("a refusal (%s) keeps the dialog open with its text and empty fields", async (_label, failure, text) => {
    const service = liveService(async () => {
      throw failure;
    });
    showScreen(service);
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click(within(card("Catfish")).getByRole("button"));
    typeCredentials("owner", "wrong");
    fireEvent.click(submitButton());
    await waitFor(() => expect(within(dialog()!).getByRole("alert").textContent).toBe(text));
    expect(field("username").value).toBe("");
    expect(field("password").value).toBe("");
    expect(face(card("Tilapia"))).toEqual(["ACTIVE", "CURRENT PRESET", false]);
    // The lists are fetched again after a failure too.
    await waitFor(() => expect(service.listPresets).toHaveBeenCalledTimes(2));
    // Empty fields do not submit again.
    fireEvent.submit(dialog()!.querySelector("form")!);
    expect(service.activatePreset).toHaveBeenCalledTimes(1);
    // Choosing again clears the error; CANCEL closes the dialog.
    fireEvent.click(within(dialog()!).getByRole("button", { name: "CANCEL" }));
    expect(dialog()).toBeNull();
    fireEvent.click(within(card("Catfish")).getByRole("button"));
    expect(within(dialog()!).queryByRole("alert")).toBeNull();
  });

  it.each<[string, Partial<AppContextValue>]>([
    ["plain HTTP", { connection: { ...LIVE, endpoint: "http://10.42.0.1:8080" } }],
    ["session not validated", { sessionValidated: false }],
  ])("offers no activation over %s", async (_label, context) => {
    showScreen(liveService(async () => ({ activePresetId: "x" })), context);
    await waitFor(() => expect(cards()).toHaveLength(3));
    expect(document.querySelector(".od-preset-access")?.textContent).toBe(ACCESS_REFUSED_MESSAGE);
    expect(face(card("Trout"))).toEqual(["INACTIVE", "VIEW ONLY", false]);
    expect(face(card("Tilapia"))).toEqual(["ACTIVE", "CURRENT PRESET", false]);
  });

  it("while reconnecting shows the cached catalogue view-only and falls back for pictures", async () => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    client.setQueryData(["presets", "LOCAL:https://10.42.0.1:8443"], [TILAPIA, { ...TROUT, imageRef: "preset-x.png" }]);
    client.setQueryData(["dashboard", "LOCAL:https://10.42.0.1:8443"], dashboard("tilapia"));
    render(
      <QueryClientProvider client={client}>
        <AppContext.Provider value={appContextValue({ service: {} as ControllerClient, connection: { ...LIVE, phase: "RECONNECTING" }, sessionValidated: true })}>
          <PresetsScreen />
        </AppContext.Provider>
      </QueryClientProvider>,
    );
    expect(cards()).toHaveLength(2);
    expect(screen.getByRole("alert").textContent).toBe(NOT_CONNECTED_STATUS);
    expect(face(card("Tilapia"))).toEqual(["ACTIVE", "CURRENT PRESET", false]);
    expect(face(card("Trout"))).toEqual(["STATUS UNAVAILABLE", "VIEW ONLY", false]);
    expect(document.querySelector(".od-preset-access")).toBeNull();
    expect(document.querySelector(".od-preset-catalogue small")).toBeNull();
    expect(screen.getAllByLabelText("Preset image unavailable")).toHaveLength(3);
  });

  it("an active preset missing from the catalogue makes every card view-only", async () => {
    showScreen({ listPresets: async () => [TROUT], getDashboard: async () => dashboard("gone") });
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(document.querySelector(".od-active-preset .od-panel-title span")?.textContent).toBe("UNAVAILABLE");
    expect(document.querySelector(".od-active-preset strong")?.textContent).toBe("No active preset reported");
    expect(document.querySelector(".od-active-preset p")?.textContent).toBe(ACTIVE_MISSING_STATUS);
    expect(screen.getByRole("alert").textContent).toBe(ACTIVE_MISSING_STATUS);
    expect(face(card("Trout"))).toEqual(["STATUS UNAVAILABLE", "VIEW ONLY", false]);
  });

  it("a catalogue of only the active preset shows no access message", async () => {
    showScreen({ listPresets: async () => [TILAPIA], getDashboard: async () => dashboard("tilapia", [TILAPIA]) });
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(document.querySelector(".od-preset-access")).toBeNull();
    expect(face(card("Tilapia"))).toEqual(["ACTIVE", "CURRENT PRESET", false]);
  });

  it("no active preset reported", async () => {
    showScreen({ listPresets: async () => [TROUT], getDashboard: async () => dashboard(null) });
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(document.querySelector(".od-active-preset strong")?.textContent).toBe("No active preset reported");
    expect(document.querySelector(".od-active-preset p")?.textContent).toBe("The controller did not identify an active preset.");
  });
});

describe("PresetCatalogue", () => {
  const props = {
    variant: "DESKTOP",
    activePreset: null,
    accessMessage: ACCESS_ALLOWED_MESSAGE,
    activation: { pendingId: null },
  };

  it.each<[string, boolean, string | null, string | null]>([
    ["loading", true, null, "Loading preset catalogue…"],
    ["loaded", false, null, "No presets available"],
    ["with a status", false, "down", null],
  ])("an empty list %s", (_label, loading, status, text) => {
    render(<PresetCatalogue {...props} presets={[]} loading={loading} status={status} />);
    expect(document.querySelector(".od-sensor-grid-empty strong")?.textContent ?? null).toBe(text);
    expect(document.querySelector(".od-preset-catalogue")?.getAttribute("aria-busy")).toBe(String(loading));
    expect(document.querySelector(".od-presets-layout")?.getAttribute("data-preset-variant")).toBe("DESKTOP");
  });

  it("the dialog turns ineligible when the chosen preset becomes active, and refuses to submit", async () => {
    const onActivate = vi.fn(async () => undefined);
    const trout = toPresetCard(TROUT);
    const cardsNow = [toPresetCard(TILAPIA), trout];
    const { rerender } = render(<PresetCatalogue {...props} presets={cardsNow} status={null} onActivate={onActivate} />);
    fireEvent.click(within(card("Trout")).getByRole("button"));
    rerender(<PresetCatalogue {...props} presets={cardsNow} activePreset={trout} status={null} onActivate={onActivate} />);
    expect(within(dialog()!).getByRole("status").textContent).toBe(NO_LONGER_ELIGIBLE);
    typeCredentials("owner", "pw");
    expect(submitButton().disabled).toBe(true);
    fireEvent.submit(dialog()!.querySelector("form")!);
    expect(onActivate).not.toHaveBeenCalled();
    // Closing the dialog by the browser (Escape, when nothing is in flight) clears the choice.
    fireEvent(dialog()!, new Event("close"));
    await waitFor(() => expect(dialog()).toBeNull());
  });
});
