// The blank documents camera frames are decoded in.
//
// A frame is decoded from an object address of its bytes: a short address,
// where a data address is longer than the frame, and the engine reports
// every load's whole address to the console's own process: decoded from
// data addresses, the dashboard cost that process about 30 % more. But a
// document keeps about 200 bytes of every distinct address it has loaded
// for as long as it lives, so the page's own document, decoding ten to
// fifteen frames a second, would grow by some 10 MiB an hour. The frames are
// decoded in a hidden blank frame's document instead, and a fresh one takes
// over every DECODES_PER_DOCUMENT decodes; the old one is taken away once
// its last decode has ended (taken away with a load under way, it would
// strand that decode), and what it kept goes with it.

/** How many frames one document decodes before a fresh one takes over (about six minutes of the camera). */
export const DECODES_PER_DOCUMENT = 5_000;

/** A document frames are decoded in: it makes their picture elements. */
export interface DecodingDocument {
  makeImage(): HTMLImageElement;
  /** Takes the document away, and what it kept of the addresses it loaded with it. */
  remove(): void;
}

interface Held {
  document: DecodingDocument;
  begun: number;
  underWay: number;
  retired: boolean;
}

/** A decode's hold on its document; `release` once the decode has ended, whichever way. */
export interface DecodingLease {
  makeImage(): HTMLImageElement;
  release(): void;
}

export class DecodingDocuments {
  #open: () => DecodingDocument;
  #current: Held | null = null;

  constructor(open: () => DecodingDocument) {
    this.#open = open;
  }

  /** A document for one more decode, a fresh one when the current one has decoded its share. */
  lease(): DecodingLease {
    if (this.#current && this.#current.begun >= DECODES_PER_DOCUMENT) {
      const retired = this.#current;
      retired.retired = true;
      this.#current = null;
      if (retired.underWay === 0) retired.document.remove();
    }
    this.#current ??= { document: this.#open(), begun: 0, underWay: 0, retired: false };
    const held = this.#current;
    held.begun += 1;
    held.underWay += 1;
    let released = false;
    return {
      makeImage: () => held.document.makeImage(),
      release: () => {
        if (released) return;
        released = true;
        held.underWay -= 1;
        if (held.retired && held.underWay === 0) held.document.remove();
      },
    };
  }
}

/**
 * A hidden blank frame of the page, whose document makes the picture
 * elements. Blank, it shares the page's origin, so the page's object
 * addresses load in it; it is out of the page's reading and tab order.
 */
export function hiddenFrameDocument(): DecodingDocument {
  const frame = document.createElement("iframe");
  frame.hidden = true;
  frame.tabIndex = -1;
  frame.setAttribute("aria-hidden", "true");
  frame.dataset.kvDecoding = "";
  document.body.append(frame);
  const view = frame.contentWindow as (Window & typeof globalThis) | null;
  return {
    makeImage: () => (view ? new view.Image() : new Image()),
    remove: () => frame.remove(),
  };
}

let pageDocuments: DecodingDocuments | null = null;

/** The page's decoding documents, shared by every view that decodes frames. */
export function decodingDocuments(): DecodingDocuments {
  pageDocuments ??= new DecodingDocuments(hiddenFrameDocument);
  return pageDocuments;
}
