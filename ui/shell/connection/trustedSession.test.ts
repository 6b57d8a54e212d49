import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, useFakeCredentialStore, type FakeHost } from "../../client/testSupport/fakeHost";
import {
  MemorySessionStore,
  NativeSessionStore,
  REFRESH_LEAD_MS,
  SESSION_ACCOUNT,
  createSessionStore,
  normalizeStoredSession,
  otherEndpointOf,
  refreshDueAt,
  sessionExpiryMs,
  sessionFromServer,
  type TrustedSession,
} from "./trustedSession";

const SESSION_ID = "3f2a6c1e-8b4d-4e5f-9a6b-7c8d9e0f1a2b";
const DEVICE_ID = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
const TOKEN = "t".repeat(40);
const NOW = Date.UTC(2026, 11, 13, 8, 0, 0);

function stored(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    endpoint: "https://10.42.0.1:8443",
    sessionId: SESSION_ID,
    accessToken: TOKEN,
    deviceId: DEVICE_ID,
    role: "normal_user",
    issuedAt: "2026-12-13T07:00:00Z",
    expiresAt: "2026-12-13T09:00:00Z",
    ...fields,
  };
}

function failure(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return (error as Error).message;
  }
  return "accepted";
}

describe("normalizeStoredSession", () => {
  const cases: [string, unknown, string][] = [
    ["no object", "text", "Stored session is missing or unreadable."],
    ["null", null, "Stored session is missing or unreadable."],
    ["no endpoint", stored({ endpoint: undefined }), "Invalid URL"],
    ["a plain http endpoint", stored({ endpoint: "http://10.42.0.1" }), "Controller address must use HTTPS (HTTP is allowed only for local development)."],
    ["a version-6 session id", stored({ sessionId: "3f2a6c1e-8b4d-6e5f-9a6b-7c8d9e0f1a2b" }), "Stored session identifiers are invalid."],
    ["a variant-c device id", stored({ deviceId: "0a1b2c3d-4e5f-4a6b-cc7d-8e9f0a1b2c3d" }), "Stored session identifiers are invalid."],
    ["an owner role", stored({ role: "admin" }), "Stored session is not a normal-user desktop session."],
    ["a 31-character token", stored({ accessToken: "t".repeat(31) }), "Stored session token is invalid."],
    ["a 2049-character token", stored({ accessToken: "t".repeat(2049) }), "Stored session token is invalid."],
    ["a 32-character token", stored({ accessToken: "t".repeat(32) }), "accepted"],
    ["a 2048-character token", stored({ accessToken: "t".repeat(2048) }), "accepted"],
    ["an upper-case session id", stored({ sessionId: SESSION_ID.toUpperCase() }), "accepted"],
    ["an unreadable issue time", stored({ issuedAt: "yesterday" }), "Stored session timestamps are invalid."],
    ["an expiry not after the issue", stored({ expiresAt: "2026-12-13T07:00:00Z" }), "Stored session timestamps are invalid."],
    ["an expiry in the past", stored({ expiresAt: "2026-12-13T07:30:00Z" }), "SESSION_EXPIRED"],
    ["a local expiry in the past", stored({ localExpiresAt: "2026-12-13T07:59:59Z" }), "SESSION_EXPIRED"],
  ];
  it.each(cases)("%s", (_name, value, expected) => {
    expect(failure(() => normalizeStoredSession(value, NOW))).toBe(expected);
  });

  it("accepts an expired session when the expiry test is skipped", () => {
    expect(normalizeStoredSession(stored({ expiresAt: "2026-12-13T07:30:00Z" }), NOW, true).expiresAt).toBe("2026-12-13T07:30:00.000Z");
  });

  it("keeps the identifiers as received, rewrites times in UTC and drops what it does not know", () => {
    const session = normalizeStoredSession(
      stored({
        sessionId: SESSION_ID.toUpperCase(),
        issuedAt: "2026-12-13T09:00:00+02:00",
        localExpiresAt: "not a date",
        remoteEndpoint: "https://10.1.2.3",
        localEndpoint: "https://kestrelvane-hub.local:8443/",
        extra: "dropped",
      }),
      NOW,
    );
    expect(session).toEqual({
      endpoint: "https://10.42.0.1:8443",
      sessionId: SESSION_ID.toUpperCase(),
      accessToken: TOKEN,
      deviceId: DEVICE_ID,
      role: "normal_user",
      issuedAt: "2026-12-13T07:00:00.000Z",
      expiresAt: "2026-12-13T09:00:00.000Z",
      localEndpoint: "https://kestrelvane-hub.local:8443",
    });
    // The unreadable local expiry is gone, so the server expiry counts.
    expect(sessionExpiryMs(session)).toBe(Date.UTC(2026, 11, 13, 9));
  });
});

describe("sessionFromServer", () => {
  const answer = (fields: Record<string, unknown> = {}) => ({
    sessionId: SESSION_ID,
    accessToken: TOKEN,
    deviceId: DEVICE_ID,
    role: "normal_user",
    issuedAt: "2026-12-13T07:00:00Z",
    expiresAt: "2026-12-13T08:00:00Z",
    ...fields,
  });

  it("moves the expiry to this PC's clock: an hour ahead, the refresh still comes five minutes before the end", () => {
    const pcNow = Date.UTC(2026, 11, 13, 8, 0, 0); // the controller says 07:00
    const session = sessionFromServer("https://10.42.0.1:8443", answer(), undefined, pcNow);
    expect(session.localExpiresAt).toBe("2026-12-13T09:00:00.000Z");
    expect(refreshDueAt(session, REFRESH_LEAD_MS, pcNow)).toBe(Date.UTC(2026, 11, 13, 8, 55));
  });

  it("refuses a role other than normal_user, and an answer whose expiry is not after its issue", () => {
    expect(failure(() => sessionFromServer("https://10.42.0.1:8443", answer({ role: "admin" }), undefined, NOW))).toBe(
      "Desktop pairing requires a normal-user session.",
    );
    expect(failure(() => sessionFromServer("https://10.42.0.1:8443", answer({ expiresAt: "2026-12-13T07:00:00.000Z" }), undefined, NOW))).toBe(
      "Stored session timestamps are invalid.",
    );
  });

  it("carries only the other-class endpoint of the previous session", () => {
    const previous = { ...stored({ endpoint: "https://controller.kestrelvane.example", localEndpoint: "https://10.42.0.1" }) };
    expect(sessionFromServer("https://10.42.0.1:8443", answer(), previous, NOW)).toMatchObject({
      endpoint: "https://10.42.0.1:8443",
      remoteEndpoint: "https://controller.kestrelvane.example",
    });
    expect(sessionFromServer("https://10.42.0.1:8443", answer(), previous, NOW).localEndpoint).toBeUndefined();
  });
});

describe("otherEndpointOf", () => {
  const cases: [string, Record<string, unknown>, string, object][] = [
    ["to local, remembering the remote endpoint", { endpoint: "https://hub.mesh.kestrelvane.example" }, "https://10.42.0.1:8443", { remoteEndpoint: "https://hub.mesh.kestrelvane.example" }],
    ["to local, the remembered remote first", { endpoint: "https://hub.mesh.kestrelvane.example", remoteEndpoint: "https://controller.kestrelvane.example" }, "https://10.42.0.1", { remoteEndpoint: "https://controller.kestrelvane.example" }],
    ["to remote, remembering the local endpoint", { endpoint: "https://10.42.0.1:8443" }, "https://controller.kestrelvane.example", { localEndpoint: "https://10.42.0.1:8443" }],
    ["to local from local, nothing remote known", { endpoint: "https://10.42.0.1:8443" }, "https://10.42.0.1", {}],
    ["an invalid remembered endpoint is ignored", { endpoint: "https://10.42.0.1", remoteEndpoint: "ftp://x" }, "https://10.42.0.1:8443", {}],
  ];
  it.each(cases)("%s", (_name, previous, endpoint, expected) => {
    expect(otherEndpointOf(previous, endpoint)).toEqual(expected);
  });
});

describe("session stores", () => {
  let host: FakeHost | undefined;
  afterEach(() => {
    host?.uninstall();
    host = undefined;
  });

  const session = normalizeStoredSession(stored(), NOW) as TrustedSession;

  it("keeps the session in memory outside the native shell, as copies", async () => {
    const store = createSessionStore();
    expect(store).toBeInstanceOf(MemorySessionStore);
    expect(await store.read()).toBeNull();
    await store.write(session);
    const read = (await store.read()) as TrustedSession;
    expect(read).toEqual(session);
    read.accessToken = "changed";
    expect(((await store.read()) as TrustedSession).accessToken).toBe(TOKEN);
    await store.clear();
    expect(await store.read()).toBeNull();
  });

  it("keeps the session as JSON in the credential store inside the native shell", async () => {
    host = installFakeHost();
    const secrets = new Map<string, string>();
    useFakeCredentialStore(host, secrets);
    const store = createSessionStore();
    expect(store).toBeInstanceOf(NativeSessionStore);
    expect(await store.read()).toBeNull();
    await store.write(session);
    expect(JSON.parse(secrets.get(SESSION_ACCOUNT) as string)).toEqual(session);
    expect(await store.read()).toEqual(session);
    secrets.set(SESSION_ACCOUNT, "");
    expect(await store.read()).toBeNull();
    secrets.set(SESSION_ACCOUNT, "{not json");
    await expect(store.read()).rejects.toThrow();
    await store.clear();
    expect(secrets.has(SESSION_ACCOUNT)).toBe(false);
  });

  it.each([
    ["in memory", () => new MemorySessionStore()],
    [
      "in the credential store",
      () => {
        host = installFakeHost();
        useFakeCredentialStore(host, new Map<string, string>());
        return new NativeSessionStore();
      },
    ],
  ])("%s: takes a session back only when the test holds, before a write asked for after it", async (_label, make) => {
    const store = make();
    await store.write(session);
    await store.clearWhen(() => false);
    expect(await store.read()).toEqual(session);
    const later = { ...session, accessToken: "l".repeat(40) };
    const clearing = store.clearWhen((value) => (value as TrustedSession).accessToken === TOKEN);
    const writing = store.write(later);
    await Promise.all([clearing, writing]);
    expect(await store.read()).toEqual(later);
  });

  it("passes a failing credential command on", async () => {
    host = installFakeHost();
    host.auto.set("credential_store_write", () => {
      throw { code: "TOO_LONG", message: "The secret is too long." };
    });
    await expect(new NativeSessionStore().write(session)).rejects.toEqual({ code: "TOO_LONG", message: "The secret is too long." });
  });
});
