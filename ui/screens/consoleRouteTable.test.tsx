import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { BrowserRouter, MemoryRouter, useLocation, useNavigate, type NavigateFunction } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AppContext, type AppContextValue } from "../shell/appContext";
import { AppRoutes, lazyConsoleRoutes } from "../shell/appRoutes";
import { appContextInPhase } from "../shell/testSupport/appContextValue";
import { installFakeMedia, type FakeMedia } from "../shell/testSupport/fakeEnvironment";

const consoleRoutes = lazyConsoleRoutes(() => import("./consoleRouteTable"));

const context = appContextInPhase;

let location = "";
let navigate: NavigateFunction;
function Probe() {
  location = useLocation().pathname;
  navigate = useNavigate();
  return null;
}

function Harness({ value, children }: { value: AppContextValue; children: ReactNode }) {
  // Screens read their data through the query cache; the stub client answers nothing.
  const [cache] = useState(() => new QueryClient({ defaultOptions: { queries: { retry: false } } }));
  return (
    <QueryClientProvider client={cache}>
      <AppContext.Provider value={value}>{children}</AppContext.Provider>
    </QueryClientProvider>
  );
}

function renderAt(value: AppContextValue, entries: string[]) {
  return render(
    <Harness value={value}>
      <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
        <AppRoutes consoleRoutes={consoleRoutes} />
        <Probe />
      </MemoryRouter>
    </Harness>,
  );
}

const heading = () => screen.queryByRole("heading", { level: 1 })?.textContent ?? null;

let media: FakeMedia;
// In the page the connected console's module is fetched once the first view
// is up; here it is there before any test draws it.
beforeAll(() => consoleRoutes.load());

beforeEach(() => {
  media = installFakeMedia();
});
afterEach(() => {
  cleanup();
  media.restore();
  window.localStorage.clear();
});

describe("view choice", () => {
  it("the boot state shows only the loading view", () => {
    renderAt(context("CONNECTED", { booting: true }), ["/camera"]);
    expect(screen.getByRole("status").textContent).toBe("Starting KestrelVane\u2026");
    expect(heading()).toBeNull();
  });
});

describe("route table", () => {
  it.each([
    ["/", "Dashboard"],
    ["/rules", "RULES"],
    ["/sensors", "Sensors"],
    ["/operations", "Data & logs"],
    ["/history", "Data & logs"],
    ["/alerts", "Alerts"],
    ["/camera", "Camera monitoring"],
    ["/presets", "Presets"],
    ["/feeder", "Feeder"],
    ["/exports", "Exports"],
    ["/settings", "Settings"],
    ["/emergency", "Emergency status"],
    ["/SETTINGS", "Settings"],
    ["/Camera/", "Camera monitoring"],
    ["/settings/", "Settings"],
  ])("connected at %s shows %s", (path, title) => {
    renderAt(context("CONNECTED"), [path]);
    expect(heading()).toBe(title);
    expect(location).toBe(path);
  });

  it("draws the dashboard bare and other screens in the page frame", () => {
    renderAt(context("CONNECTED"), ["/"]);
    expect(document.querySelector(".od-dashboard-route #operator-dashboard")).not.toBeNull();
    cleanup();
    renderAt(context("CONNECTED"), ["/rules"]);
    expect(document.querySelector(".content.od-legacy-route")).not.toBeNull();
  });

  it.each([
    ["/history", 1],
    ["/alerts", 1],
    ["/emergency", 1],
    ["/exports", 1],
    ["/operations", 1],
    ["/camera", 0],
  ])("shows the operations navigation once at %s", (path, count) => {
    renderAt(context("CONNECTED"), [path]);
    expect(screen.queryAllByRole("navigation", { name: "Operations" })).toHaveLength(count);
  });

  it("replaces an unknown path inside the shell with the dashboard, leaving no history entry", () => {
    renderAt(context("CONNECTED"), ["/camera", "/no-such-page"]);
    expect(location).toBe("/");
    expect(heading()).toBe("Dashboard");
    act(() => navigate(-1));
    expect(location).toBe("/camera");
  });

  it("keeps an unknown path while unpaired and shows pairing", () => {
    renderAt(context("UNCONFIGURED"), ["/no-such-page"]);
    expect(location).toBe("/no-such-page");
    expect(document.querySelector("main.desktop-pairing")).not.toBeNull();
  });

  it("pairing at any path, then the shell at that path once connected", () => {
    const view = renderAt(context("UNCONFIGURED"), ["/feeder"]);
    expect(document.querySelector(".desktop-pairing")).not.toBeNull();
    view.rerender(
      <Harness value={context("CONNECTED")}>
        <MemoryRouter initialEntries={["/feeder"]}>
          <AppRoutes consoleRoutes={consoleRoutes} />
          <Probe />
        </MemoryRouter>
      </Harness>,
    );
    expect(heading()).toBe("Feeder");
  });

  it("a reload at /camera while connected shows the boot state, then the camera screen", () => {
    window.history.replaceState(null, "", "/camera");
    const tree = (value: AppContextValue) => (
      <Harness value={value}>
        <BrowserRouter>
          <AppRoutes consoleRoutes={consoleRoutes} />
        </BrowserRouter>
      </Harness>
    );
    const view = render(tree(context("UNCONFIGURED", { booting: true })));
    expect(screen.getByRole("status").textContent).toBe("Starting KestrelVane\u2026");
    view.rerender(tree(context("CONNECTED")));
    expect(heading()).toBe("Camera monitoring");
    expect(window.location.pathname).toBe("/camera");
  });

  it("a session that ends brings pairing at the current path", () => {
    const tree = (value: AppContextValue) => (
      <Harness value={value}>
        <MemoryRouter initialEntries={["/presets"]}>
          <AppRoutes consoleRoutes={consoleRoutes} />
          <Probe />
        </MemoryRouter>
      </Harness>
    );
    const view = render(tree(context("CONNECTED")));
    expect(heading()).toBe("Presets");
    view.rerender(tree(context("SESSION_EXPIRED")));
    expect(document.querySelector(".desktop-pairing")).not.toBeNull();
    expect(location).toBe("/presets");
  });

  it("the shell's navigation links move between screens", () => {
    renderAt(context("CONNECTED"), ["/alerts"]);
    fireEvent.click(screen.getByRole("link", { name: "Exports" }));
    expect(location).toBe("/exports");
    expect(heading()).toBe("Exports");
  });
});
