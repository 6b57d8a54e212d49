import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeMedia, type FakeMedia } from "./testSupport/fakeEnvironment";

// The console's own view choice failing stands for any fault of the shell.
const shell = vi.hoisted(() => ({ broken: false }));
vi.mock("./appRoutes", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./appRoutes")>();
  return {
    ...actual,
    AppRoutes: (props: Parameters<typeof actual.AppRoutes>[0]) => {
      if (shell.broken) throw new Error("Context went missing.");
      return <actual.AppRoutes {...props} />;
    },
  };
});

const { Root } = await import("./Root");
const { lazyConsoleRoutes } = await import("./appRoutes");

// These tests never reach the connected console.
const consoleRoutes = lazyConsoleRoutes(() => new Promise(() => {}));

let media: FakeMedia;
beforeEach(() => {
  media = installFakeMedia();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  media.restore();
  vi.restoreAllMocks();
  shell.broken = false;
});

describe("the root", () => {
  it("boots, then shows pairing with nothing stored; no overlay outside the native host", async () => {
    window.history.replaceState(null, "", "/settings");
    render(<Root consoleRoutes={consoleRoutes} />);
    await act(async () => {});
    expect(document.querySelector(".desktop-pairing")).not.toBeNull();
    expect(window.location.pathname).toBe("/settings");
    // Without the host the native claim rejects, which counts as refused.
    expect(document.querySelector(".kv-startup")).toBeNull();
  });

  it("replaces the whole console with a reloadable error when the shell fails", async () => {
    shell.broken = true;
    render(<Root consoleRoutes={consoleRoutes} />);
    await act(async () => {});
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("KestrelVane stopped");
    expect(alert.textContent).toContain("Context went missing.");
    expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
  });
});
