import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PresetImageProvider, type PresetImageLoader } from "../../../client/PresetImageContext";
import { PresetArtwork } from "./PresetArtwork";
import type { PresetCard } from "./presetCard";
import { deferred } from "../../../client/testSupport/deferred";

afterEach(cleanup);

const card = (imageRef: string | null, name = "Trout"): PresetCard => ({ id: "t", name, fishName: "", plantName: "", imageRef });
const fallback = () => screen.queryByLabelText("Preset image unavailable");
const main = () => document.querySelector<HTMLImageElement>("img.od-preset-image-main");

function show(preset: PresetCard | null, load?: PresetImageLoader) {
  const tree = (p: PresetCard | null) => (load ? <PresetImageProvider load={load}><PresetArtwork preset={p} /></PresetImageProvider> : <PresetArtwork preset={p} />);
  const view = render(tree(preset));
  return { ...view, change: (p: PresetCard | null) => view.rerender(tree(p)) };
}

describe("PresetArtwork", () => {
  it("shows the loaded picture over its blurred fill, named after the preset", async () => {
    const load = vi.fn<PresetImageLoader>(async () => "data:image/png;base64,AA==");
    show(card("preset-a.png"), load);
    expect(fallback()?.textContent).toBe("PRESET IMAGEUNAVAILABLE");
    await screen.findByAltText("Trout preset");
    expect(main()?.src).toBe("data:image/png;base64,AA==");
    const fill = document.querySelector("img.od-preset-image-fill");
    expect([fill?.getAttribute("alt"), fill?.getAttribute("aria-hidden")]).toEqual(["", "true"]);
    expect(load).toHaveBeenCalledWith("preset-a.png", expect.any(AbortSignal));
    // A picture that fails to display gives way to the fallback.
    fireEvent.error(main()!);
    expect(main()).toBeNull();
    expect(fallback()).not.toBeNull();
  });

  it.each<[string, PresetCard | null, PresetImageLoader | undefined]>([
    ["no preset", null, async () => "data:image/png;base64,AA=="],
    ["no reference", card(null), async () => "data:image/png;base64,AA=="],
    ["no loader (not connected)", card("preset-a.png"), undefined],
    ["a refused reference", card("../etc"), async () => Promise.reject(new Error("Saved image reference is invalid."))],
  ])("falls back with %s", async (_label, preset, load) => {
    show(preset, load);
    await act(async () => undefined);
    expect(main()).toBeNull();
    expect(fallback()).not.toBeNull();
  });

  it("aborts an overtaken load and never shows its late picture", async () => {
    const first = deferred<string>();
    const signals: AbortSignal[] = [];
    const load = vi.fn<PresetImageLoader>((reference, signal) => {
      signals.push(signal);
      return reference === "preset-a.png" ? first.promise : new Promise(() => undefined);
    });
    const view = show(card("preset-a.png"), load);
    view.change(card("preset-b.png", "Other"));
    expect(signals[0].aborted).toBe(true);
    await act(async () => first.resolve("data:image/png;base64,AA=="));
    expect(main()).toBeNull();
    view.unmount();
    expect(signals[1].aborted).toBe(true);
  });
});
