import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient, DASHBOARD_READINGS_LIMIT, NO_ACTIVE_PAIRING_MESSAGE, REQUEST_TIMEOUT_MS } from "./controllerClient";
import { INVALID_RESPONSE_MESSAGE, TransportError } from "./errors";
import { LocalTlsTransportError } from "./nativeBridge";
import { resetDeviceBindingKeyForTests } from "./deviceBindingKey";
import { installFakeFetch, json, withMeta, type FakeFetch } from "./testSupport/fakeFetch";
import { installFakeHost } from "./testSupport/fakeHost";
import { ALERT_ID, alert } from "./testSupport/samples";

const BASE = "https://10.42.0.1:8443";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let api: FakeFetch;
let client: ControllerClient;

beforeEach(() => {
  api = installFakeFetch();
  client = new ControllerClient(`${BASE}/`);
  client.setAccessToken("session-token");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  resetDeviceBindingKeyForTests();
});

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

describe("request rules", () => {
  it("refuses an authenticated call without a token and sends nothing", async () => {
    client.setAccessToken(null);
    const error = await failureOf(client.getSystemState());
    expect(error).toBeInstanceOf(TransportError);
    expect(error).toMatchObject({ status: 401, code: "SESSION_REQUIRED", message: "A validated KestrelVane session is required." });
    expect(api.requests).toHaveLength(0);
  });

  it("sends bearer, accept and no idempotency key on a GET, with redirects refused", async () => {
    api.on("GET", "/api/v1/system/state", { safetyLevel: "NORMAL" });
    await client.getSystemState();
    const [request] = api.requests;
    expect(request.url).toBe(`${BASE}/api/v1/system/state`);
    expect(request.headers).toEqual({ accept: "application/json", authorization: "Bearer session-token" });
    expect(request.init.redirect).toBe("error");
    expect(request.init.cache).toBeUndefined();
  });

  it("sends a fresh desktop- idempotency key on every POST, and no body or content type when there is none", async () => {
    api.on("POST", `/api/v1/alerts/${ALERT_ID}/acknowledge`, {});
    await client.acknowledgeAlert(ALERT_ID);
    await client.acknowledgeAlert(ALERT_ID);
    const keys = api.requests.map((request) => request.headers["idempotency-key"]);
    for (const key of keys) expect(key.slice("desktop-".length)).toMatch(UUID_V4);
    expect(keys[0]).not.toBe(keys[1]);
    expect(api.requests[0].headers["content-type"]).toBeUndefined();
    expect(api.requests[0].body).toBeUndefined();
  });

  it("sends no authorization or camera access on an unauthenticated call, and camera access only on camera paths", async () => {
    client.cameraAccess = "camera-token";
    api.on("GET", "/api/v1/pairing/challenges/active", { challengeId: "x" });
    api.on("GET", "/api/v1/camera/session", {});
    api.on("GET", "/api/v1/system/state", {});
    await client.request("GET", "/api/v1/pairing/challenges/active", undefined, false);
    await client.request("GET", "/api/v1/camera/session");
    await client.request("GET", "/api/v1/system/state");
    expect(api.requests[0].headers).toEqual({ accept: "application/json" });
    expect(api.requests[0].init.cache).toBe("no-store");
    expect(api.requests[1].headers["x-camera-access"]).toBe("camera-token");
    expect(api.requests[2].headers["x-camera-access"]).toBeUndefined();
    client.setAccessToken(null);
    expect(client.cameraAccess).toBeNull();
  });

  it.each<[string, () => Response, number, string, string]>([
    ["a JSON error body", () => json({ code: "SAFETY_LOCKED", detail: "Automation is locked." }, 423), 423, "SAFETY_LOCKED", "Automation is locked."],
    [
      "an HTML body",
      () => new Response("<html><b>bad gateway</b></html>", { status: 502, statusText: "Bad Gateway" }),
      502,
      "HTTP_ERROR",
      "Bad Gateway",
    ],
    ["a JSON list", () => json([{ code: "X", detail: "Y" }], 404), 404, "HTTP_ERROR", "Not Found"],
    ["members that are no texts", () => json({ code: 7, detail: ["x"] }, 401), 401, "HTTP_ERROR", "Unauthorized"],
  ])("maps an answer outside 2xx with %s", async (_label, answer, status, code, message) => {
    api.on("GET", "/api/v1/system/state", answer);
    const error = await failureOf(client.getSystemState());
    expect(error).toBeInstanceOf(TransportError);
    expect(error).toMatchObject({ status, code, message });
  });

  it.each<[string, unknown, string, string]>([
    ["a network type error", new TypeError("Failed to fetch"), "OFFLINE", "KestrelVane is unreachable."],
    ["a TLS failure of the bridge", new LocalTlsTransportError("TLS_UNTRUSTED", "Certificate not trusted."), "TLS_UNTRUSTED", "Certificate not trusted."],
    ["a time-out", new DOMException("t", "TimeoutError"), "TIMEOUT", "KestrelVane did not respond within 10 seconds."],
    ["an abort", new DOMException("a", "AbortError"), "TIMEOUT", "KestrelVane did not respond within 10 seconds."],
    ["anything else", "weird", "OFFLINE", "KestrelVane is unreachable."],
  ])("maps %s", async (_label, thrown, code, message) => {
    api.on("GET", "/api/v1/system/state", () => {
      throw thrown;
    });
    const error = await failureOf(client.getSystemState());
    expect(error).toMatchObject({ name: "TransportError", status: 0, code, message });
  });

  it("times out after 10 seconds on the web view path", async () => {
    vi.useFakeTimers();
    api.on("GET", "/api/v1/system/state", (request) =>
      new Promise<Response>((_resolve, reject) => {
        request.init.signal?.addEventListener("abort", () => reject(request.init.signal?.reason));
      }),
    );
    const pending = failureOf(client.getSystemState());
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(await pending).toMatchObject({ status: 0, code: "TIMEOUT" });
  });

  it("times out after 10 seconds on the native path", async () => {
    const host = installFakeHost();
    try {
      vi.useFakeTimers();
      const pending = failureOf(client.getSystemState());
      expect(host.callsNamed("local_https_request")).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
      expect(await pending).toMatchObject({ status: 0, code: "TIMEOUT" });
    } finally {
      host.uninstall();
    }
  });

  it("parses the body the native transport delivered as it is, without copying it again through the response", async () => {
    const host = installFakeHost();
    const copies = vi.spyOn(Response.prototype, "arrayBuffer");
    try {
      const pending = client.getSystemState();
      const body = new TextEncoder().encode(JSON.stringify({ safetyLevel: "NORMAL", reasons: [] }));
      const record = { status: 200, statusText: "OK", headers: [["content-type", "application/json"]], bodyBase64: "", url: "" };
      host.deliverAsBytes(record, "bodyBase64", body);
      host.callsNamed("local_https_request")[0].resolve(record);
      expect(await pending).toEqual({ safetyLevel: "NORMAL", reasons: [] });
      expect(copies).not.toHaveBeenCalled();
    } finally {
      copies.mockRestore();
      host.uninstall();
    }
  });

  it("refuses a redirected answer, and a changed final URL on a strict path, with the invalid-response error", async () => {
    api.on("GET", "/api/v1/system/state", () => withMeta(json({}), { redirected: true }));
    api.on("GET", "/api/v1/exports", () => withMeta(json({}), { url: `${BASE}/api/v1/exports/other` }));
    api.on("GET", "/api/v1/sensors/current", () => withMeta(json([]), { url: `${BASE}/elsewhere` }));
    for (const call of [client.getSystemState(), client.listExports(1, 10)]) {
      const error = await failureOf(call);
      expect(error).not.toBeInstanceOf(TransportError);
      expect(error).toMatchObject({ message: INVALID_RESPONSE_MESSAGE });
      expect(error).not.toHaveProperty("status");
    }
    await expect(client.getCurrentReadings()).resolves.toEqual([]);
  });

  it("moves the server clock by a successful answer's Date header even when its body then fails a check", async () => {
    const serverTime = Date.now() + 3_600_000;
    api.on("GET", "/api/v1/alerts/active", () => json({ not: "a list" }, 200, { date: new Date(serverTime).toUTCString() }));
    await failureOf(client.listAlerts());
    expect(Math.abs(client.getServerClockOffsetMs() - 3_600_000)).toBeLessThan(2_000);
    api.on("GET", "/api/v1/system/state", () => json({}, 200, { date: "   " }));
    await client.getSystemState();
    expect(Math.abs(client.getServerClockOffsetMs() - 3_600_000)).toBeLessThan(2_000);
  });

  it("leaves the clock alone on a failed answer", async () => {
    api.on("GET", "/api/v1/system/state", () => json({}, 502, { date: "Tue, 14 Nov 2000 22:13:25 GMT" }));
    await failureOf(client.getSystemState());
    expect(client.getServerClockOffsetMs()).toBe(0);
  });

  describe("answer kinds", () => {
    const jpeg = (bytes: number[]) => new Uint8Array(bytes);
    it.each<[string, string, Uint8Array<ArrayBuffer>, string | null]>([
      ["a JPEG with a parameter", "image/jpeg; q=1", jpeg([0xff, 0xd8, 0x00, 0xff, 0xd9]), null],
      ["the smallest JPEG", "image/jpeg", jpeg([0xff, 0xd8, 0xff, 0xd9]), null],
      ["three bytes", "image/jpeg", jpeg([0xff, 0xd8, 0xd9]), "The controller returned an invalid camera frame."],
      ["a wrong end", "image/jpeg", jpeg([0xff, 0xd8, 0xff, 0xd8]), "The controller returned an invalid camera frame."],
      ["a PNG", "image/png", jpeg([0xff, 0xd8, 0xff, 0xd9]), "The controller did not return a JPEG camera frame."],
    ])("image: %s", async (_label, type, bytes, failure) => {
      api.on("GET", "/api/v1/camera/frame", () => new Response(bytes, { headers: { "content-type": type } }));
      const result = client.request("GET", "/api/v1/camera/frame", undefined, true, "image");
      if (failure === null) {
        expect(await result).toEqual(bytes);
        expect(api.requests[0].headers.accept).toBe("image/jpeg");
      } else {
        expect(await failureOf(result)).toMatchObject({ status: 0, code: "INVALID_CAMERA_FRAME", message: failure });
      }
    });

    it("csv: takes a charset parameter and refuses text/plain", async () => {
      const id = "6f1c2a9e-3b4d-4c8e-9f00-1234567890ab";
      let type = "text/csv; charset=utf-8";
      api.on("GET", `/api/v1/exports/${id}/download`, () =>
        new Response("a,b\n1,2\n", { headers: { "content-type": type, "content-disposition": 'attachment; filename="x y.csv"' } }),
      );
      const file = await client.downloadExport(id);
      expect(file.filename).toBe("x_y.csv");
      expect(await file.blob.text()).toBe("a,b\n1,2\n");
      expect(api.requests[0].headers.accept).toBe("text/csv");
      type = "text/plain";
      expect(await failureOf(client.downloadExport(id))).toMatchObject({
        status: 0,
        code: "INVALID_CSV",
        message: "The controller did not return a CSV file.",
      });
    });

    it("json: a 204 yields nothing, and a body that does not parse fails with the parser's error", async () => {
      api.on("GET", "/api/v1/system/state", () => new Response(null, { status: 204 }));
      await expect(client.getSystemState()).resolves.toBeUndefined();
      api.on("GET", "/api/v1/system/state", () => new Response("{oops", { headers: { "content-type": "application/json" } }));
      expect(await failureOf(client.getSystemState())).toBeInstanceOf(SyntaxError);
    });
  });
});

describe("endpoints", () => {
  const CHALLENGE = "5e0c1f2a-1b3c-4d5e-8f60-718293a4b5c6";

  it("pairs with a given challenge without asking for one, and without authorization", async () => {
    client.setAccessToken(null);
    api.on("POST", "/api/v1/pairing/pin", { accessToken: "t" });
    await client.pairByPin({ challengeId: CHALLENGE, pin: "123456", displayName: "Office PC" });
    await client.pairByPin({ challengeId: CHALLENGE, pin: "654321", displayName: "Office PC" });
    expect(api.requests.map((r) => r.path)).toEqual(["/api/v1/pairing/pin", "/api/v1/pairing/pin"]);
    const bodies = api.requests.map((r) => JSON.parse(r.body as string));
    expect(Object.keys(bodies[0])).toEqual(["challengeId", "pin", "displayName", "platform", "deviceBindingKey"]);
    expect(bodies[0]).toMatchObject({ challengeId: CHALLENGE, pin: "123456", platform: "WINDOWS" });
    expect(bodies[0].deviceBindingKey).toMatch(/^[0-9a-f]{64}$/);
    expect(bodies[1].deviceBindingKey).toBe(bodies[0].deviceBindingKey);
    expect(api.requests[0].headers.authorization).toBeUndefined();
  });

  it("fetches the active challenge when none is given", async () => {
    api.on("GET", "/api/v1/pairing/challenges/active", { challengeId: CHALLENGE.toUpperCase() });
    api.on("POST", "/api/v1/pairing/pin", { ok: true });
    await expect(client.pairByPin({ pin: "123456", displayName: "PC" })).resolves.toEqual({ ok: true });
    expect(api.requests[0].headers.authorization).toBeUndefined();
    expect(JSON.parse(api.requests[1].body as string).challengeId).toBe(CHALLENGE.toUpperCase());
  });

  it.each<[string, () => Response]>([
    ["a 35-character challenge id", () => json({ challengeId: CHALLENGE.slice(1) })],
    ["a 204 answer", () => new Response(null, { status: 204 })],
    ["a null answer", () => json(null)],
    ["a challenge id with other characters", () => json({ challengeId: `${CHALLENGE.slice(1)}g` })],
  ])("fails pairing on %s and sends no PIN", async (_label, answer) => {
    api.on("GET", "/api/v1/pairing/challenges/active", answer);
    expect(await failureOf(client.pairByPin({ pin: "1", displayName: "PC" }))).toMatchObject({ message: NO_ACTIVE_PAIRING_MESSAGE });
    expect(api.requests.map((r) => r.path)).toEqual(["/api/v1/pairing/challenges/active"]);
  });

  it("revokes with only the DELETE when no owner record is stored", async () => {
    api.on("DELETE", "/api/v1/auth/session", () => new Response(null, { status: 204 }));
    client.setAccessToken("session-token", "0b6c2d4e-8f10-4a12-9b14-c16d18e20f22");
    await client.revokeSession();
    expect(api.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["DELETE /api/v1/auth/session"]);
    expect(api.requests[0].headers["idempotency-key"]).toMatch(/^desktop-/);
    expect(client.token).toBeNull();
  });

  it("drops the tokens and raises the DELETE's failure", async () => {
    api.on("DELETE", "/api/v1/auth/session", () => json({ code: "SESSION_REVOKED", detail: "Gone." }, 401));
    client.cameraAccess = "camera";
    expect(await failureOf(client.revokeSession())).toMatchObject({ status: 401, code: "SESSION_REVOKED" });
    expect(client.token).toBeNull();
    expect(client.cameraAccess).toBeNull();
  });

  describe("dashboard", () => {
    beforeEach(() => {
      api.on("GET", "/api/v1/system/state", { safetyLevel: "NORMAL", automationLocked: false, reasons: [] });
      api.on("GET", "/api/v1/sensors/current", [{ sensorId: "tank_temp" }]);
      api.on("GET", "/api/v1/presets", [{ presetId: "p1" }]);
      api.on("GET", "/api/v1/alerts/active", [alert()]);
    });

    it.each<[string, () => Response, string | null]>([
      ["an active preset", () => json({ activePresetId: "p1" }), "p1"],
      ["a 204 answer", () => new Response(null, { status: 204 }), null],
      ["a null answer", () => json(null), null],
      ["a null member", () => json({ activePresetId: null }), null],
    ])("builds the dashboard with %s", async (_label, active, expected) => {
      api.on("GET", "/api/v1/presets/active", active);
      const dashboard = await client.getDashboard();
      expect(dashboard).toEqual({
        system: { safetyLevel: "NORMAL", automationLocked: false, reasons: [] },
        readings: [{ sensorId: "tank_temp" }],
        presets: [{ presetId: "p1" }],
        activePresetId: expected,
        alerts: [alert()],
        feeder: null,
      });
    });

    it.each<[number, number | undefined]>([
      [DASHBOARD_READINGS_LIMIT, undefined],
      [DASHBOARD_READINGS_LIMIT + 1, 1],
      [100_000, 100_000 - DASHBOARD_READINGS_LIMIT],
    ])("keeps the first readings of %i and counts the rest", async (count, leftOut) => {
      const readings = Array.from({ length: count }, (_, i) => ({ sensorId: `s${i}` }));
      api.on("GET", "/api/v1/sensors/current", readings);
      api.on("GET", "/api/v1/presets/active", { activePresetId: "p1" });
      const dashboard = await client.getDashboard();
      expect(dashboard.readings).toEqual(readings.slice(0, DASHBOARD_READINGS_LIMIT));
      expect(dashboard.readingsLeftOut).toBe(leftOut);
    });

    const others = (count: number, from = 0) => Array.from({ length: count }, (_, i) => ({ sensorId: `s${from + i}` }));
    const tank = (rawValue: number) => ({ sensorId: "ds18b20_1", rawValue });
    const ph = (rawValue: number) => ({ sensorId: "ph_4502c", rawValue });
    it.each<[string, object[], object[], number | undefined]>([
      [
        "fixed sensors behind a full list of others",
        [...others(DASHBOARD_READINGS_LIMIT + 5), tank(1), ph(2)],
        [...others(DASHBOARD_READINGS_LIMIT), tank(1), ph(2)],
        5,
      ],
      [
        "a fixed sensor listed in front and again past the limit: the last one",
        [tank(1), ...others(DASHBOARD_READINGS_LIMIT + 5), tank(2)],
        [...others(DASHBOARD_READINGS_LIMIT), tank(2)],
        5,
      ],
      [
        "fixed sensors among the first and past the limit",
        [ph(1), ...others(DASHBOARD_READINGS_LIMIT - 1), tank(2), ...others(3, DASHBOARD_READINGS_LIMIT - 1), ph(3)],
        [...others(DASHBOARD_READINGS_LIMIT - 1), tank(2), ...others(1, DASHBOARD_READINGS_LIMIT - 1), ph(3)],
        2,
      ],
      [
        "no more others than the limit, the fixed sensors making the answer longer",
        [...others(DASHBOARD_READINGS_LIMIT), tank(1), ph(2)],
        [...others(DASHBOARD_READINGS_LIMIT), tank(1), ph(2)],
        undefined,
      ],
    ])("keeps the last reading of each fixed sensor wherever it stands: %s", async (_label, answer, kept, leftOut) => {
      api.on("GET", "/api/v1/sensors/current", answer);
      api.on("GET", "/api/v1/presets/active", { activePresetId: "p1" });
      const dashboard = await client.getDashboard();
      expect(dashboard.readings).toEqual(kept);
      // Only readings of other sensors are left out, so the count is theirs.
      expect(dashboard.readingsLeftOut).toBe(leftOut);
    });

    it("fails as a whole when one call fails", async () => {
      api.on("GET", "/api/v1/presets/active", { activePresetId: "p1" });
      api.on("GET", "/api/v1/sensors/current", () => json({ code: "SENSORS_DOWN", detail: "x" }, 502));
      expect(await failureOf(client.getDashboard())).toMatchObject({ status: 502, code: "SENSORS_DOWN" });
    });
  });

  describe("alerts", () => {
    it.each<[string, unknown]>([
      ["acknowledgedBy absent", (() => {
        const a = alert();
        delete a.acknowledgedBy;
        return a;
      })()],
      ["a version-7 alertId", alert({ alertId: "018f3c1e-4a5d-7e6f-8a7b-9c0d1e2f3a4b" })],
      ["an empty message", alert({ message: "" })],
      ["an unknown category", alert({ category: "NETWORK" })],
      ["a timestamp without offset", alert({ raisedAt: "2026-12-13T08:00:00" })],
      ["a list item", [alert()]],
    ])("refuses a list with %s", async (_label, item) => {
      api.on("GET", "/api/v1/alerts/active", [alert(), item]);
      expect(await failureOf(client.listAlerts())).toMatchObject({ message: INVALID_RESPONSE_MESSAGE });
    });

    it("keeps extra members and removes connectivity alerts in the controller's order", async () => {
      const first = alert({ alertId: "00000000-0000-4000-8000-000000000001", extra: { x: 1 } });
      const hidden = alert({ alertId: "00000000-0000-4000-8000-000000000002", category: "CONTROLLER", source: "esp32/2/heartbeat" });
      const last = alert({ alertId: "00000000-0000-4000-8000-000000000003", severity: "EMERGENCY", message: "<b>not html</b>" });
      api.on("GET", "/api/v1/alerts/active", [first, hidden, last]);
      expect(await client.listAlerts()).toEqual([first, last]);
    });

    it("encodes the alert id as one path segment", async () => {
      api.on("POST", "/api/v1/alerts/a%2Fb/acknowledge", {});
      await client.acknowledgeAlert("a/b");
      expect(api.requests[0].url).toBe(`${BASE}/api/v1/alerts/a%2Fb/acknowledge`);
    });

    it.each<[string, unknown, boolean]>([
      ["all four channels with a repeat", { channels: ["IN_APP", "PUSH", "DESKTOP", "SOUND", "PUSH"], note: 1 }, true],
      ["an empty list", { channels: [] }, true],
      ["an unknown channel", { channels: ["IN_APP", "EMAIL"] }, false],
      ["no channels", { delivered: true }, false],
      ["a list answer", [], false],
    ])("delivery options with %s", async (_label, answer, ok) => {
      api.on("GET", `/api/v1/notifications/alerts/${ALERT_ID}/delivery`, answer);
      const result = client.getAlertDeliveryOptions(ALERT_ID);
      if (ok) expect(await result).toEqual(answer);
      else expect(await failureOf(result)).toMatchObject({ message: INVALID_RESPONSE_MESSAGE });
    });
  });
});
