import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient, PRESET_IMAGE_SESSION_MESSAGE } from "./controllerClient";
import { MAX_PRESET_IMAGE_BYTES, bytesToBase64, fetchPresetImage, presetImagePath } from "./presetImages";
import { installFakeFetch, withMeta, type FakeFetch } from "./testSupport/fakeFetch";

const BASE = "https://10.42.0.1:8443";
const REF = `preset-image-${"ab".repeat(32)}.png`;
let api: FakeFetch;
beforeEach(() => {
  api = installFakeFetch();
});
afterEach(() => vi.unstubAllGlobals());

const load = (ref = REF, token: string | null = "session-token") => fetchPresetImage(ref, { baseUrl: BASE, token, fetch: (i, o) => fetch(i, o) });

function image(bytes: Uint8Array<ArrayBuffer> | ReadableStream<Uint8Array<ArrayBuffer>>, headers: Record<string, string> = { "content-type": "image/png" }, status = 200) {
  return () => new Response(bytes, { status, headers });
}

describe("preset images", () => {
  it.each([
    `preset-image-${"AB".repeat(32)}.png`,
    `preset-image-${"ab".repeat(32)}.jpeg`,
    `preset-image-${"ab".repeat(32)}.PNG`,
    `preset-${"a".repeat(36)}/x.png`,
    `../preset-${"a".repeat(36)}.png`,
    `preset-${"a".repeat(35)}.png`,
  ])("refuses the reference %s without a request", async (ref) => {
    await expect(load(ref)).rejects.toThrow("Saved image reference is invalid.");
    expect(api.requests).toHaveLength(0);
  });

  it("loads a picture as a data: URL with the bearer token and no caching", async () => {
    const ref = `preset-${"0123456789abcdef-".repeat(2)}01.webp`;
    api.on("GET", presetImagePath(ref), image(new Uint8Array([1, 2, 3]), { "content-type": "image/webp; q=1" }));
    expect(await load(ref)).toBe("data:image/webp;base64,AQID");
    const [request] = api.requests;
    expect(request.headers).toEqual({ accept: "image/png,image/jpeg,image/webp", authorization: "Bearer session-token" });
    expect(request.init).toMatchObject({ redirect: "error", cache: "no-store" });
  });

  it.each<[string, () => Response, string]>([
    ["a 404", image(new Uint8Array([1]), { "content-type": "image/png" }, 404), "Saved image is unavailable."],
    ["a redirect", () => withMeta(image(new Uint8Array([1]))(), { redirected: true }), "Saved image is unavailable."],
    ["a GIF", image(new Uint8Array([1]), { "content-type": "image/gif" }), "Saved image format is unsupported."],
    ["no content type", () => new Response(new Uint8Array([1])), "Saved image format is unsupported."],
    [
      "a declared length of 5 MiB + 1",
      image(new Uint8Array([1]), { "content-type": "image/png", "content-length": String(MAX_PRESET_IMAGE_BYTES + 1) }),
      "Saved image exceeds 5 MiB.",
    ],
    ["an empty body", image(new Uint8Array(0)), "Saved image size is invalid."],
  ])("refuses %s", async (_label, answer, message) => {
    api.on("GET", presetImagePath(REF), answer);
    await expect(load()).rejects.toThrow(message);
  });

  it("takes a body of exactly 5 MiB", async () => {
    api.on("GET", presetImagePath(REF), image(new Uint8Array(MAX_PRESET_IMAGE_BYTES)));
    expect((await load()).length).toBe("data:image/png;base64,".length + Math.ceil(MAX_PRESET_IMAGE_BYTES / 3) * 4);
  });

  it("stops reading a body without a length as soon as it passes 5 MiB", async () => {
    let pulled = 0;
    let cancelled = false;
    const endless = new ReadableStream<Uint8Array<ArrayBuffer>>({
      pull(controller) {
        pulled += 1;
        controller.enqueue(new Uint8Array(1024 * 1024));
      },
      cancel() {
        cancelled = true;
      },
    });
    api.on("GET", presetImagePath(REF), image(endless));
    await expect(load()).rejects.toThrow("Saved image size is invalid.");
    expect(pulled).toBeLessThanOrEqual(7);
    expect(cancelled).toBe(true);
  });

  it("encodes in pieces to the same text as in one piece", () => {
    const bytes = new Uint8Array(12_289).map((_v, i) => (i * 31) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });

  it("needs a session token on the client, and sends nothing without one", async () => {
    const client = new ControllerClient(BASE);
    await expect(client.getPresetImage(REF)).rejects.toThrow(PRESET_IMAGE_SESSION_MESSAGE);
    expect(api.requests).toHaveLength(0);
    client.setAccessToken("session-token");
    api.on("GET", presetImagePath(REF), image(new Uint8Array([0x89, 0x50])));
    await expect(client.getPresetImage(REF)).resolves.toBe("data:image/png;base64,iVA=");
    expect(api.requests[0].headers["idempotency-key"]).toBeUndefined();
  });
});
