// Counts of the camera frame path, for telling where frames are held when the
// page's memory grows: pictures made and still alive, decodes begun, ended
// and given up, bitmaps made and closed, the newest frame
// published to the screens, committed by a screen and painted, and the
// camera subscriptions open. Counting is a few additions a frame and always
// on; which pictures are still alive is followed (a finalization registry)
// only where the counts are read: under automation (WebDriver), where they
// are offered to the test's scripts as `window.__kestrelvaneFrames()`.

export interface FrameCounts {
  /** Camera pictures made by the client; each picture's serial is the count when it was made. */
  picturesMade: number;
  /** Of those, the ones the page's collector has not finalized yet (null where lives are not followed). */
  picturesAlive: number | null;
  /** Frame decodes begun, ended (in a bitmap or a failure), and given up for taking too long. */
  decodesBegun: number;
  decodesEnded: number;
  decodesGivenUp: number;
  /** Bitmaps made and closed. */
  bitmapsMade: number;
  bitmapsClosed: number;
  /** Frames handed to the screens (each a state update), and the newest one's serial. */
  framesPublished: number;
  newestPublished: number;
  /** The serial of the newest frame a screen has committed (its state update rendered). */
  newestCommitted: number;
  /** Frames drawn onto a canvas, and the newest one's serial. */
  framesPainted: number;
  newestPainted: number;
  /** Camera subscriptions opened and closed. */
  subscriptionsOpened: number;
  subscriptionsClosed: number;
}

type Counted = Exclude<keyof FrameCounts, "picturesAlive" | "newestPublished" | "newestCommitted" | "newestPainted">;

const counts: Omit<FrameCounts, "picturesAlive"> = {
  picturesMade: 0,
  decodesBegun: 0,
  decodesEnded: 0,
  decodesGivenUp: 0,
  bitmapsMade: 0,
  bitmapsClosed: 0,
  framesPublished: 0,
  newestPublished: 0,
  newestCommitted: 0,
  framesPainted: 0,
  newestPainted: 0,
  subscriptionsOpened: 0,
  subscriptionsClosed: 0,
};

let finalized = 0;
let registry: FinalizationRegistry<null> | null = null;

export function countFrameEvent(name: Counted): void {
  counts[name] += 1;
}

/** Counts a picture made and follows its life where lives are followed; answers its serial. */
export function countPicture(picture: object): number {
  counts.picturesMade += 1;
  registry?.register(picture, null);
  return counts.picturesMade;
}

/** Notes the frame `serial` handed to the screens, committed by one, or painted. */
export function noteFrame(stage: "published" | "committed" | "painted", serial: number): void {
  if (stage === "published") {
    counts.framesPublished += 1;
    counts.newestPublished = Math.max(counts.newestPublished, serial);
  } else if (stage === "committed") {
    counts.newestCommitted = Math.max(counts.newestCommitted, serial);
  } else {
    counts.framesPainted += 1;
    counts.newestPainted = Math.max(counts.newestPainted, serial);
  }
}

export function frameCounts(): FrameCounts {
  return { ...counts, picturesAlive: registry ? counts.picturesMade - finalized : null };
}

/**
 * Follows the pictures' lives from now on and offers the counts to the
 * test's scripts. Pictures made before this count as gone.
 */
export function offerFrameCounts(target: { __kestrelvaneFrames?: () => FrameCounts }): void {
  if (registry === null && typeof FinalizationRegistry === "function") {
    registry = new FinalizationRegistry<null>(() => {
      finalized += 1;
    });
    finalized = counts.picturesMade;
  }
  target.__kestrelvaneFrames = frameCounts;
}

/** Offers the counts where the page runs under automation. */
export function offerFrameCountsUnderAutomation(): void {
  if (typeof window !== "undefined" && typeof navigator !== "undefined" && navigator.webdriver === true) {
    offerFrameCounts(window as unknown as { __kestrelvaneFrames?: () => FrameCounts });
  }
}
