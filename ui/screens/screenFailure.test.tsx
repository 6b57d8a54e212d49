import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AppContext, initialConnection, type AppContextValue } from "../shell/appContext";
import { AppRoutes, lazyConsoleRoutes } from "../shell/appRoutes";
import { appContextValue, STUB_SERVICE } from "../shell/testSupport/appContextValue";
import { installFakeMedia, type FakeMedia } from "../shell/testSupport/fakeEnvironment";

const consoleRoutes = lazyConsoleRoutes(() => import("./consoleRouteTable"));

// The rules screen stands in for any screen that fails while rendering.
const failure = vi.hoisted(() => ({ active: true }));
vi.mock("./rules/RulesScreen", () => ({
  RulesScreen: () => {
    if (failure.active) throw new Error("Rules could not be drawn.");
    return <h1>Rules</h1>;
  },
}));

const connected: AppContextValue = appContextValue({
  service: STUB_SERVICE,
  connection: { ...initialConnection("LOCAL"), phase: "CONNECTED" },
  booting: false,
  sessionValidated: true,
  realtimeStatus: "LIVE",
});

let path = "";
function Probe() {
  path = useLocation().pathname;
  return null;
}

function renderShellAt(entry: string) {
  // The dashboard reads the shell's data queries.
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={queries}>
      <AppContext.Provider value={connected}>
        <MemoryRouter initialEntries={[entry]}>
          <AppRoutes consoleRoutes={consoleRoutes} />
          <Probe />
        </MemoryRouter>
      </AppContext.Provider>
    </QueryClientProvider>,
  );
}

let media: FakeMedia;
beforeAll(() => consoleRoutes.load());

beforeEach(() => {
  media = installFakeMedia();
  failure.active = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  media.restore();
  vi.restoreAllMocks();
});

describe("a screen that fails to render", () => {
  it("shows the error in the page area and keeps the shell", () => {
    renderShellAt("/rules");
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Unable to load");
    expect(alert.textContent).toContain("Rules could not be drawn.");
    expect(alert.closest(".od-legacy-route")).not.toBeNull();
    expect(document.querySelector(".od-shell")).not.toBeNull();
  });

  it("lets the operator go to the dashboard, which renders normally", () => {
    renderShellAt("/rules");
    fireEvent.click(screen.getByRole("button", { name: "Go to dashboard" }));
    expect(path).toBe("/");
    // The dashboard's own status line may be an alert; the failure's is gone.
    expect(screen.queryByText(/Rules could not be drawn/)).toBeNull();
    expect(document.querySelector(".state.error")).toBeNull();
    expect(document.querySelector("#operator-dashboard")).not.toBeNull();
  });

  it("tries the screen again on request", () => {
    renderShellAt("/rules");
    failure.active = false;
    act(() => fireEvent.click(screen.getByRole("button", { name: "Try again" })));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("heading", { name: "Rules" })).toBeTruthy();
  });
});
