import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EmptyState, ErrorState, LoadingState } from "./stateViews";

afterEach(cleanup);

describe("state views", () => {
  it("shows a loading status with a hidden spinner and the default label", () => {
    render(<LoadingState />);
    const status = screen.getByRole("status");
    expect(status.className).toBe("state");
    expect(status.textContent).toBe("Loading…");
    expect(status.querySelector(".spinner")?.getAttribute("aria-hidden")).toBe("true");
  });

  it.each([
    [new Error("Controller timed out."), "Controller timed out."],
    ["plain text", "Unknown error"],
    [undefined, "Unknown error"],
    [{ message: "looks like an error" }, "Unknown error"],
  ])("shows the failure %o as %s", (error, line) => {
    render(
      <ErrorState error={error}>
        <button type="button">Retry</button>
      </ErrorState>,
    );
    const alert = screen.getByRole("alert");
    expect(alert.className).toBe("state error");
    expect(alert.querySelector("strong")?.textContent).toBe("Unable to load");
    expect(alert.querySelector("span")?.textContent).toBe(line);
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
  });

  it("offers Try again first when it can load again, the caller's own actions after it, each in the action row", () => {
    const retry = vi.fn();
    const other = vi.fn();
    render(
      <ErrorState error={new Error("Controller timed out.")} onRetry={retry}>
        <button type="button" onClick={other}>
          Go to dashboard
        </button>
      </ErrorState>,
    );
    const row = screen.getByRole("alert").querySelector(".state-actions");
    expect([...(row?.querySelectorAll("button") ?? [])].map((button) => button.textContent)).toEqual(["Try again", "Go to dashboard"]);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(retry).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
  });

  it("has no action row when it has nothing to offer", () => {
    render(<ErrorState error={new Error("Refused.")} />);
    expect(screen.getByRole("alert").querySelector(".state-actions")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("shows emptiness muted", () => {
    render(<EmptyState>No alerts</EmptyState>);
    const box = screen.getByText("No alerts");
    expect(box.className).toBe("state muted");
  });
});
