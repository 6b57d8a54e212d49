import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PresetImageContext, type PresetImageLoader } from "../../client/PresetImageContext";
import { PresetArtwork } from "./PresetArtwork";
import { presetCountText, toPresetCard, type PresetCard } from "./presetCard";

afterEach(cleanup);

const card = (imageRef: string | null): PresetCard => ({ id: "t", name: "Tilapia", fishName: "Tilapia", plantName: "Lettuce", imageRef });

function deferred<T>() {
  let resolve: (value: T) => void = () => undefined;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

function show(preset: PresetCard | null, load?: PresetImageLoader) {
  const tree = (next: PresetCard | null) => (
    <PresetImageContext.Provider value={load}>
      <PresetArtwork preset={next} />
    </PresetImageContext.Provider>
  );
  const view = render(tree(preset));
  return { ...view, show: (next: PresetCard | null) => view.rerender(tree(next)) };
}

const fallback = () => screen.queryByLabelText("Preset image unavailable");

describe("preset card summary", () => {
  it("counts the lists it is given and leaves missing ones absent", () => {
    expect(toPresetCard({ presetId: "p", name: "N", fishName: "F", plantName: "P", imageRef: "", sensorTargets: [1, 2], ruleIds: [], feederSchedule: [1] })).toEqual({
      id: "p",
      name: "N",
      fishName: "F",
      plantName: "P",
      imageRef: null,
      targetCount: 2,
      ruleCount: 0,
      feederScheduleCount: 1,
    });
    const sparse = toPresetCard({ presetId: "p", name: 4 });
    expect(sparse).toEqual({ id: "p", name: "", fishName: "", plantName: "", imageRef: null });
    expect(presetCountText(sparse.ruleCount)).toBe("—");
  });
});

describe("preset artwork", () => {
  it("shows the fallback without a preset, without a picture or without a loader", () => {
    for (const [preset, load] of [[null, vi.fn()], [card(null), vi.fn()], [card("img"), undefined]] as const) {
      const view = show(preset, load as PresetImageLoader | undefined);
      expect(fallback()?.textContent).toBe("PRESET IMAGEUNAVAILABLE");
      view.unmount();
    }
  });

  it("shows a loaded picture over its blurred fill, and never one loaded for an earlier reference", async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const load = vi.fn<PresetImageLoader>().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const view = show(card("a"), load);
    view.show(card("b"));
    const firstSignal = load.mock.calls[0][1];
    expect(firstSignal.aborted).toBe(true);
    await act(async () => first.resolve("data:image/png;base64,AAAA"));
    expect(fallback()).not.toBeNull();
    await act(async () => second.resolve("data:image/png;base64,BBBB"));
    const main = screen.getByAltText("Tilapia preset");
    expect(main.getAttribute("src")).toBe("data:image/png;base64,BBBB");
    expect(document.querySelector(".od-preset-image-fill")?.getAttribute("aria-hidden")).toBe("true");
    fireEvent.error(main);
    expect(fallback()).not.toBeNull();
  });
});
