import { afterEach, describe, expect, it } from "vitest";
import { randomFrom } from "../../../client/testSupport/seededRandom";
import { DECODES_PER_DOCUMENT, DecodingDocuments, hiddenFrameDocument, type DecodingLease } from "./decodingDocuments";

/** Documents that say which they are and whether they were taken away. */
function fakeDocuments() {
  const opened: Array<{ id: number; removed: boolean }> = [];
  const documents = new DecodingDocuments(() => {
    const made = { id: opened.length + 1, removed: false };
    opened.push(made);
    return {
      makeImage: () => ({ alt: String(made.id) }) as HTMLImageElement,
      remove: () => {
        if (made.removed) throw new Error(`document ${made.id} taken away twice`);
        made.removed = true;
      },
    };
  });
  const documentOf = (lease: DecodingLease) => Number(lease.makeImage().alt);
  return { documents, opened, documentOf };
}

describe("DecodingDocuments", () => {
  it("decodes a document's share in it, then opens a fresh one and takes the old away once nothing decodes in it", () => {
    const { documents, opened, documentOf } = fakeDocuments();
    for (let n = 1; n < DECODES_PER_DOCUMENT; n += 1) documents.lease().release();
    // The last of the first document's share is still under way when the next decode begins.
    const last = documents.lease();
    expect(documentOf(last)).toBe(1);
    const next = documents.lease();
    expect(documentOf(next)).toBe(2);
    expect(opened.map((made) => made.removed)).toEqual([false, false]);
    last.release();
    expect(opened.map((made) => made.removed)).toEqual([true, false]);
    // Released twice, a lease changes nothing.
    last.release();
    next.release();
    expect(opened.map((made) => made.removed)).toEqual([true, false]);
  });

  it.each([
    ["no decode under way", 0],
    ["one decode left under way (a decode given up that never ended)", 1],
  ])("with %s when its share is done, the old document goes at once or with that decode", (_label, left) => {
    const { documents, opened, documentOf } = fakeDocuments();
    const open: DecodingLease[] = [];
    for (let n = 1; n <= DECODES_PER_DOCUMENT; n += 1) {
      const lease = documents.lease();
      if (n > DECODES_PER_DOCUMENT - left) open.push(lease);
      else lease.release();
    }
    const fresh = documents.lease();
    expect(documentOf(fresh)).toBe(2);
    expect(opened[0].removed).toBe(left === 0);
    open.forEach((lease) => lease.release());
    expect(opened[0].removed).toBe(true);
    fresh.release();
    // The document in use is never taken away.
    expect(opened[1].removed).toBe(false);
    expect(opened).toHaveLength(2);
  });
});

describe("DecodingDocuments against the plain rule", () => {
  // The plain rule: decode n (from 0) is made in document n / share + 1; a
  // document goes once a newer one exists and every decode of its own has
  // ended, and never before. Decodes begin and end in a seeded random order,
  // some of them left under way for a long time, as given-up ones are.
  it.each([1, 2, 3, 4, 5])("seed %i: every decode is in the document the rule names, and documents go exactly when it says", (seed) => {
    const random = randomFrom(seed);
    const { documents, opened, documentOf } = fakeDocuments();
    const underWay: Array<{ lease: DecodingLease; document: number }> = [];
    const endedPerDocument = new Map<number, number>();
    let begun = 0;
    const expectedRemoved = () =>
      opened.map(({ id }) => {
        const share = Math.min(DECODES_PER_DOCUMENT, Math.max(0, begun - (id - 1) * DECODES_PER_DOCUMENT));
        const newer = begun > id * DECODES_PER_DOCUMENT;
        return newer && (endedPerDocument.get(id) ?? 0) === share;
      });
    while (begun < 3 * DECODES_PER_DOCUMENT + 17) {
      if (underWay.length === 0 || random() < 0.55) {
        const lease = documents.lease();
        const document = documentOf(lease);
        expect(document).toBe(Math.floor(begun / DECODES_PER_DOCUMENT) + 1);
        begun += 1;
        underWay.push({ lease, document });
      } else {
        // Mostly the oldest decode ends, now and then any other.
        const at = random() < 0.9 ? 0 : Math.floor(random() * underWay.length);
        const [ended] = underWay.splice(at, 1);
        ended.lease.release();
        endedPerDocument.set(ended.document, (endedPerDocument.get(ended.document) ?? 0) + 1);
      }
      expect(opened.map((made) => made.removed)).toEqual(expectedRemoved());
    }
    while (underWay.length > 0) {
      const ended = underWay.pop()!;
      ended.lease.release();
      endedPerDocument.set(ended.document, (endedPerDocument.get(ended.document) ?? 0) + 1);
      expect(opened.map((made) => made.removed)).toEqual(expectedRemoved());
    }
    expect(opened.map((made) => made.removed)).toEqual([true, true, true, false]);
  });
});

describe("hiddenFrameDocument", () => {
  afterEach(() => document.body.replaceChildren());

  it("is a blank frame out of the page's reading and tab order, whose picture elements are its own, and goes when taken away", () => {
    const decoding = hiddenFrameDocument();
    const frame = document.querySelector("iframe")!;
    expect(frame.hidden).toBe(true);
    expect(frame.tabIndex).toBe(-1);
    expect(frame.getAttribute("aria-hidden")).toBe("true");
    expect(frame.hasAttribute("src")).toBe(false);
    const image = decoding.makeImage();
    expect(image.ownerDocument).toBe(frame.contentDocument);
    expect(image.isConnected).toBe(false);
    decoding.remove();
    expect(document.querySelector("iframe")).toBeNull();
  });
});
