import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeHostForEachTest, LOCAL } from "../testSupport/bridgeFixtures";
import { nativeFetch } from "./httpsRequest";
import { shouldUseNativeBridge } from "./routing";
import { nativeWebSocket } from "./websocket";

describe("outside the native shell", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("hands every call to the web view's own fetch and WebSocket, whatever the URL", async () => {
    const fetchStub = vi.fn(async () => new Response("x"));
    const sockets: string[] = [];
    vi.stubGlobal("fetch", fetchStub);
    vi.stubGlobal(
      "WebSocket",
      class {
        constructor(url: string) {
          sockets.push(url);
        }
      },
    );
    const init = { method: "POST", body: "{}" };
    await nativeFetch(LOCAL, init);
    expect(fetchStub).toHaveBeenCalledWith(LOCAL, init);
    nativeWebSocket("wss://10.42.0.1:8443/ws/v1/events");
    expect(sockets).toEqual(["wss://10.42.0.1:8443/ws/v1/events"]);
    expect(shouldUseNativeBridge(LOCAL)).toBe(false);
  });
});

describe("inside the native shell", () => {
  fakeHostForEachTest();

  it.each([
    ["http://localhost:8080/api", false],
    ["https://controller.kestrelvane.example/api", false],
    ["not a url", false],
    ["ws://192.168.1.2/ws", false],
    ["https://10.42.0.1:8443/api/v1/system/state", true],
    ["wss://192.168.100.155:8443/ws/v1/events", true],
    ["wss://kestrelvane-hub.local/ws/v1/events", true],
    ["https://127.0.0.1:9443/x", true],
    ["https://[::1]:9443/x", true],
  ])("routes %s over the native transport: %s", (url, native) => {
    expect(shouldUseNativeBridge(url)).toBe(native);
  });
});
