import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient, OWNER_HTTPS_REQUIRED_MESSAGE, OWNER_SIGN_IN_EXPIRED_MESSAGE } from "./controllerClient";
import { DEVICE_BINDING_ACCOUNT, getDeviceBindingKey, resetDeviceBindingKeyForTests } from "./deviceBindingKey";
import { INVALID_RESPONSE_MESSAGE } from "./errors";
import { BUILT_IN_ORIGINS, MDNS_ORIGIN_8443, classifyOrigin } from "./origins";
import { OWNER_SESSION_ACCOUNT, createOwnerSession, ownerScope, type OwnerStore } from "./ownerSession";
import { installFakeFetch, json, type FakeFetch } from "./testSupport/fakeFetch";
import { installFakeHost, routeNativeRequestsToFetch, useFakeCredentialStore, type FakeHost } from "./testSupport/fakeHost";
import { DEVICE_ID } from "./testSupport/samples";

const OWNER_TOKEN = "o".repeat(40);
let api: FakeFetch;
let host: FakeHost;
let secrets: Map<string, string>;

beforeEach(() => {
  api = installFakeFetch();
  host = installFakeHost();
  secrets = new Map();
  useFakeCredentialStore(host, secrets);
  routeNativeRequestsToFetch(host);
  resetDeviceBindingKeyForTests();
});
afterEach(() => {
  host.uninstall();
  vi.unstubAllGlobals();
});

function ownerRecord(scope: string, overrides: Record<string, unknown> = {}): string {
  return JSON.stringify({ token: OWNER_TOKEN, deviceId: DEVICE_ID, expiresAt: Date.now() + 600_000, scope, ...overrides });
}

describe("device binding key", () => {
  it.each([
    ["an upper-case letter", `${"a".repeat(63)}B`],
    ["63 characters", "a".repeat(63)],
    ["65 characters", "a".repeat(65)],
  ])("replaces a stored key with %s and writes the new one back", async (_label, stored) => {
    secrets.set(DEVICE_BINDING_ACCOUNT, stored);
    const key = await getDeviceBindingKey();
    expect(key).toMatch(/^[0-9a-f]{64}$/);
    expect(secrets.get(DEVICE_BINDING_ACCOUNT)).toBe(key);
  });

  it("keeps a valid stored key, and reads and writes once for calls at once", async () => {
    const stored = "0123456789abcdef".repeat(4);
    secrets.set(DEVICE_BINDING_ACCOUNT, stored);
    expect(await Promise.all([getDeviceBindingKey(), getDeviceBindingKey()])).toEqual([stored, stored]);
    resetDeviceBindingKeyForTests();
    secrets.clear();
    const [a, b] = await Promise.all([getDeviceBindingKey(), getDeviceBindingKey()]);
    expect(a).toBe(b);
    expect(host.callsNamed("credential_store_write")).toHaveLength(1);
  });

  it("reads again after a failed read", async () => {
    host.auto.set("credential_store_read", () => {
      throw "Credential store unavailable.";
    });
    await expect(getDeviceBindingKey()).rejects.toBe("Credential store unavailable.");
    useFakeCredentialStore(host, secrets);
    await expect(getDeviceBindingKey()).resolves.toMatch(/^[0-9a-f]{64}$/);
    expect(host.callsNamed("credential_store_read")).toHaveLength(2);
  });
});

describe("owner scope", () => {
  it.each([
    [BUILT_IN_ORIGINS.maintenanceOrigin, BUILT_IN_ORIGINS.maintenanceOrigin],
    [MDNS_ORIGIN_8443, BUILT_IN_ORIGINS.maintenanceOrigin],
    ["https://kestrelvane-hub.local", "https://kestrelvane-hub.local"],
    ["https://10.42.0.1:8443", "https://10.42.0.1:8443"],
  ])("of %s is %s", (origin, scope) => {
    expect(ownerScope(origin)).toBe(scope);
  });

  it("puts the Internet origin into the maintenance scope", () => {
    if (BUILT_IN_ORIGINS.internetOrigin) expect(ownerScope(BUILT_IN_ORIGINS.internetOrigin)).toBe(BUILT_IN_ORIGINS.maintenanceOrigin);
  });
});

describe("revoking with an owner record", () => {
  const sharedScopeOrigins = [BUILT_IN_ORIGINS.internetOrigin, BUILT_IN_ORIGINS.maintenanceOrigin, MDNS_ORIGIN_8443].filter(
    (origin): origin is string => origin !== null,
  );

  it.each(sharedScopeOrigins)("a client on %s logs out and deletes a maintenance-scope record", async (origin) => {
    secrets.set(OWNER_SESSION_ACCOUNT, ownerRecord(BUILT_IN_ORIGINS.maintenanceOrigin));
    api.on("POST", "/api/v1/auth/admin/logout", () => new Response(null, { status: 204 }));
    api.on("DELETE", "/api/v1/auth/session", () => new Response(null, { status: 204 }));
    const client = new ControllerClient(origin);
    client.setAccessToken("session-token", DEVICE_ID);
    await client.revokeSession();
    expect(api.requests.map((r) => `${r.method} ${r.path} ${r.headers.authorization}`)).toEqual([
      `POST /api/v1/auth/admin/logout Bearer ${OWNER_TOKEN}`,
      "DELETE /api/v1/auth/session Bearer session-token",
    ]);
    // The native transport has no cache; the web view path must not use one.
    if (classifyOrigin(origin) === "REMOTE") expect(api.requests[0].init.cache).toBe("no-store");
    expect(secrets.has(OWNER_SESSION_ACCOUNT)).toBe(false);
  });

  it("a client on a local address finds only a record of its own origin", async () => {
    api.on("POST", "/api/v1/auth/admin/logout", () => new Response(null, { status: 204 }));
    api.on("DELETE", "/api/v1/auth/session", () => new Response(null, { status: 204 }));
    secrets.set(OWNER_SESSION_ACCOUNT, ownerRecord(BUILT_IN_ORIGINS.maintenanceOrigin));
    const client = new ControllerClient("https://10.42.0.1:8443");
    client.setAccessToken("session-token", DEVICE_ID);
    await client.revokeSession();
    expect(api.requests.map((r) => r.path)).toEqual(["/api/v1/auth/session"]);
    expect(secrets.has(OWNER_SESSION_ACCOUNT)).toBe(true);

    secrets.set(OWNER_SESSION_ACCOUNT, ownerRecord("https://10.42.0.1:8443"));
    const second = new ControllerClient("https://10.42.0.1:8443");
    second.setAccessToken("session-token", DEVICE_ID);
    await second.revokeSession();
    expect(api.requests.map((r) => r.path).slice(1)).toEqual(["/api/v1/auth/admin/logout", "/api/v1/auth/session"]);
    expect(secrets.has(OWNER_SESSION_ACCOUNT)).toBe(false);
  });

  it("still revokes the device session when the store fails, and raises the store's failure", async () => {
    api.on("DELETE", "/api/v1/auth/session", () => new Response(null, { status: 204 }));
    host.auto.set("credential_store_read", () => {
      throw "Credential store unavailable.";
    });
    const client = new ControllerClient(BUILT_IN_ORIGINS.maintenanceOrigin);
    client.setAccessToken("session-token", DEVICE_ID);
    await expect(client.revokeSession()).rejects.toBe("Credential store unavailable.");
    expect(api.requests.map((r) => r.path)).toEqual(["/api/v1/auth/session"]);
    expect(client.token).toBeNull();
  });
});

describe("owner-session manager", () => {
  const SCOPE = "https://10.42.0.1:8443";

  function memoryStore(initial: string | null) {
    let text = initial;
    const store: OwnerStore & { reads: number; clears: number; text: () => string | null } = {
      reads: 0,
      clears: 0,
      text: () => text,
      read: async () => {
        store.reads += 1;
        return text;
      },
      clear: async () => {
        store.clears += 1;
        text = null;
      },
    };
    return store;
  }

  it("reads nothing for an http controller", async () => {
    const store = memoryStore(ownerRecord("http://localhost"));
    const session = createOwnerSession("http://localhost", store);
    session.bind(DEVICE_ID);
    expect(await session.restore()).toBeNull();
    expect(store.reads).toBe(0);
  });

  it.each<[string, Record<string, unknown>, boolean, boolean]>([
    ["a live record of this device and scope", {}, true, true],
    ["an expired record", { expiresAt: Date.now() - 1 }, false, false],
    ["a record of another device", { deviceId: "11111111-2222-4333-8444-555555555555" }, false, true],
    ["a record of another scope", { scope: "https://10.42.0.2:8443" }, false, true],
    ["a record with a short token", { token: "x".repeat(31) }, false, true],
  ])("restores %s", async (_label, overrides, found, kept) => {
    const store = memoryStore(ownerRecord(SCOPE, overrides));
    const session = createOwnerSession(SCOPE, store);
    session.bind(DEVICE_ID);
    const record = await session.restore();
    expect(record !== null).toBe(found);
    expect(store.text() !== null).toBe(kept);
    await session.restore();
    expect(store.reads).toBe(1);
  });

  it("forget with no device bound touches nothing", async () => {
    const store = memoryStore(ownerRecord(SCOPE));
    await createOwnerSession(SCOPE, store).forget();
    expect(store.reads + store.clears).toBe(0);
  });

  it("gives null to a restore overtaken by a new binding", async () => {
    const store = memoryStore(ownerRecord(SCOPE));
    const session = createOwnerSession(SCOPE, store);
    session.bind(DEVICE_ID);
    const pending = session.restore();
    session.bind("11111111-2222-4333-8444-555555555555");
    expect(await pending).toBeNull();
  });

  it("forgets the record of this device and scope when the token is cleared", async () => {
    const store = memoryStore(ownerRecord(SCOPE));
    const session = createOwnerSession(SCOPE, store);
    session.bind(DEVICE_ID);
    await session.forget();
    expect(store.text()).toBeNull();
    expect(await session.restore()).toBeNull();
  });
});

describe("activatePreset", () => {
  const PRESET = "tilapia/lettuce";
  const CREDENTIALS = { username: "owner", password: "correct horse" };
  let client: ControllerClient;

  function loginAnswer(overrides: Record<string, unknown> = {}) {
    return {
      role: "admin",
      accessToken: OWNER_TOKEN,
      deviceId: DEVICE_ID,
      issuedAt: "2020-01-01T00:00:00Z",
      expiresAt: "2020-01-01T00:15:00Z",
      ...overrides,
    };
  }

  beforeEach(() => {
    client = new ControllerClient("https://10.42.0.1:8443");
    client.setAccessToken("session-token", DEVICE_ID);
  });

  it("signs in as owner, activates with the owner token and keeps no token", async () => {
    api.on("POST", "/api/v1/auth/admin/login", loginAnswer());
    api.on("POST", "/api/v1/presets/tilapia%2Flettuce/activate", { activePresetId: PRESET });
    await expect(client.activatePreset(PRESET, CREDENTIALS)).resolves.toEqual({ activePresetId: PRESET });
    const [login, activate] = api.requests;
    expect(JSON.parse(login.body as string)).toEqual(CREDENTIALS);
    expect(login.headers.authorization).toBe("Bearer session-token");
    expect(activate.headers.authorization).toBe(`Bearer ${OWNER_TOKEN}`);
    expect(activate.body).toBeUndefined();
    expect(client.token).toBe("session-token");
    expect(host.callsNamed("credential_store_write")).toHaveLength(0);
  });

  it("refuses a controller on http and missing credentials before any login", async () => {
    host.uninstall();
    const local = new ControllerClient("http://localhost");
    local.setAccessToken("session-token");
    await expect(local.activatePreset(PRESET, CREDENTIALS)).rejects.toThrow(OWNER_HTTPS_REQUIRED_MESSAGE);
    await expect(client.activatePreset(PRESET, null)).rejects.toThrow(OWNER_HTTPS_REQUIRED_MESSAGE);
    expect(api.requests).toHaveLength(0);
  });

  it.each<[string, Record<string, unknown>]>([
    ["role owner", { role: "owner" }],
    ["a 31-character token", { accessToken: "t".repeat(31) }],
    ["a version-7 device id", { deviceId: "018f3c1e-4a5d-7e6f-8a7b-9c0d1e2f3a4b" }],
    ["an expiry not after the issue", { expiresAt: "2020-01-01T00:00:00Z" }],
    ["an expiry in the past without issue time", { issuedAt: undefined, expiresAt: "2020-01-01T00:00:00Z" }],
  ])("refuses a login answer with %s and activates nothing", async (_label, overrides) => {
    api.on("POST", "/api/v1/auth/admin/login", loginAnswer(overrides));
    await expect(client.activatePreset(PRESET, CREDENTIALS)).rejects.toThrow(OWNER_SIGN_IN_EXPIRED_MESSAGE);
    expect(api.requests).toHaveLength(1);
  });

  it("refuses when the session token changed while the login ran", async () => {
    api.on("POST", "/api/v1/auth/admin/login", () => {
      client.setAccessToken("new-session-token");
      return json(loginAnswer());
    });
    await expect(client.activatePreset(PRESET, CREDENTIALS)).rejects.toThrow(OWNER_SIGN_IN_EXPIRED_MESSAGE);
    expect(api.requests).toHaveLength(1);
  });

  it("raises wrong credentials as the controller's refusal, and another preset as an invalid answer", async () => {
    api.on("POST", "/api/v1/auth/admin/login", () => json({ code: "INVALID_CREDENTIALS", detail: "Wrong user name or password." }, 401));
    await expect(client.activatePreset(PRESET, CREDENTIALS)).rejects.toMatchObject({ status: 401, code: "INVALID_CREDENTIALS" });
    api.on("POST", "/api/v1/auth/admin/login", loginAnswer());
    api.on("POST", "/api/v1/presets/tilapia%2Flettuce/activate", { activePresetId: "other" });
    await expect(client.activatePreset(PRESET, CREDENTIALS)).rejects.toThrow(INVALID_RESPONSE_MESSAGE);
  });
});
