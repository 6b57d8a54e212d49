import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { StartupLogo } from "./StartupLogo";

afterEach(cleanup);

describe("startup logo", () => {
  it("is an image labelled with the product's name, made of the five parts", () => {
    render(<StartupLogo />);
    const svg = screen.getByRole("img");
    expect(svg.getAttribute("viewBox")).toBe("0 0 800 480");
    expect(svg.classList.contains("kv-startup-logo")).toBe(true);
    const [titleId, descId] = svg.getAttribute("aria-labelledby")!.split(" ");
    expect(document.getElementById(titleId)?.textContent).toBe("KestrelVane");
    expect(document.getElementById(descId)?.tagName.toLowerCase()).toBe("desc");
    const parts = [...svg.querySelectorAll("[data-logo-part]")].map((part) => part.getAttribute("data-logo-part"));
    expect(parts.sort()).toEqual(["cyan-dot", "geometric-k", "green-leaf", "water-wave", "wordmark"]);
    expect(svg.querySelector("[data-logo-part=wordmark]")?.textContent).toBe("KESTRELVANE");
  });

  it.each([
    [false, "#f6f9fc", "#00d1ed"],
    [true, "#101b24", "#0098ce"],
  ])("light %o colours the wordmark %s with the accent %s", (light, ink, accent) => {
    render(<StartupLogo light={light} />);
    const text = document.querySelector("[data-logo-part=wordmark] text")!;
    expect(text.getAttribute("fill")).toBe(ink);
    expect(text.querySelector("tspan")?.getAttribute("fill")).toBe(accent);
  });

  it("keeps gradient references unique to each drawing", () => {
    render(
      <>
        <StartupLogo />
        <StartupLogo light />
      </>,
    );
    const ids = [...document.querySelectorAll("linearGradient")].map((gradient) => gradient.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const use of document.querySelectorAll("[fill^='url(']")) {
      const id = use.getAttribute("fill")!.slice(5, -1);
      expect(ids).toContain(id);
    }
  });
});
