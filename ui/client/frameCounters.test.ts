import { afterEach, describe, expect, it, vi } from "vitest";
import { frameCounts, noteFrame, offerFrameCountsUnderAutomation } from "./frameCounters";
import { collectGarbage } from "./testSupport/collectGarbage";
import { pictureOfText } from "./testSupport/jpegPictures";

afterEach(() => {
  vi.unstubAllGlobals();
  delete (window as { __kestrelvaneFrames?: unknown }).__kestrelvaneFrames;
});

describe("frame counters", () => {
  it.each([
    [true, "function"],
    [false, "undefined"],
    [undefined, "undefined"],
  ])("under automation %s the page offers its counts: %s", (webdriver, offered) => {
    vi.stubGlobal("navigator", { ...navigator, webdriver });
    offerFrameCountsUnderAutomation();
    expect(typeof (window as { __kestrelvaneFrames?: unknown }).__kestrelvaneFrames).toBe(offered);
  });

  it("numbers the pictures, follows their lives once offered and keeps the newest of each stage", async () => {
    vi.stubGlobal("navigator", { ...navigator, webdriver: true });
    offerFrameCountsUnderAutomation();
    const before = frameCounts();
    const kept = pictureOfText("kept");
    for (let n = 0; n < 5; n += 1) pictureOfText(`gone ${n}`);
    expect(kept.serial).toBe(before.picturesMade + 1);
    await collectGarbage();
    const after = frameCounts();
    expect(after.picturesMade - before.picturesMade).toBe(6);
    expect(after.picturesAlive! - before.picturesAlive!).toBe(1);
    noteFrame("published", kept.serial + 3);
    noteFrame("published", kept.serial);
    noteFrame("committed", kept.serial);
    expect(frameCounts()).toMatchObject({ newestPublished: kept.serial + 3, newestCommitted: kept.serial, framesPublished: before.framesPublished + 2 });
  });
});
