// Discovery with a fake probe and a fake fetch: nothing here leaves the test.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, json, withMeta } from "../../client/testSupport/fakeFetch";
import { flush, installFakeHost, type FakeHost } from "../../client/testSupport/fakeHost";
import { LocalTlsTransportError } from "../../client/nativeBridge";
import { AP_ORIGIN, AP_ORIGIN_8443, LAN_ORIGIN_8443, MDNS_ORIGIN, MDNS_ORIGIN_8443 } from "../../client/origins";
import {
  discoverLocalEndpoint,
  localCandidates,
  probeInOrder,
  probeReady,
  remoteCandidates,
  type DiscoveryEnvironment,
  type ProbeResult,
} from "./discovery";
import { DEFAULT_NETWORK_STATE, defaultNetworkState, localNetwork, normalizeNetworkState, type LocalNetworkState } from "./localNetwork";

const INTERNET = "https://controller.kestrelvane.example";
const MAINTENANCE = "https://hub.mesh.kestrelvane.example";

/** A probe whose answers the test gives, origin by origin, in any order. */
function scriptedProbe() {
  const pending = new Map<string, { resolve(result: ProbeResult): void; signal?: AbortSignal }>();
  const asked: string[] = [];
  const probe = (origin: string, _timeout?: number, signal?: AbortSignal) => {
    asked.push(origin);
    return new Promise<ProbeResult>((resolve) => {
      pending.set(origin, { resolve, signal });
      signal?.addEventListener("abort", () => resolve({ ready: false }));
    });
  };
  return {
    probe,
    asked,
    answer(origin: string, result: ProbeResult) {
      pending.get(origin)?.resolve(result);
    },
    aborted(origin: string) {
      return pending.get(origin)?.signal?.aborted ?? false;
    },
  };
}

function environment(state: Partial<LocalNetworkState>, probe: DiscoveryEnvironment["probe"]): DiscoveryEnvironment {
  return {
    getNetworkState: async () => ({ ...defaultNetworkState(), available: true, ...state }),
    probe,
    localOrigins: [AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN_8443, MDNS_ORIGIN, LAN_ORIGIN_8443],
  };
}

describe("localCandidates", () => {
  const cases: [string, Parameters<typeof localCandidates>[0], string[]][] = [
    [
      "on the controller Wi-Fi",
      { isControllerWifi: true, preferredEndpoint: "https://10.42.0.7:8443" },
      [AP_ORIGIN_8443, AP_ORIGIN, "https://10.42.0.7:8443", MDNS_ORIGIN_8443, MDNS_ORIGIN, LAN_ORIGIN_8443],
    ],
    [
      "with an access-point address",
      { ipv4Addresses: ["10.42.0.23"] },
      [AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN_8443, MDNS_ORIGIN, LAN_ORIGIN_8443],
    ],
    [
      "on the site LAN, the LAN address once and first",
      { ipv4Addresses: ["192.168.100.40"], preferredEndpoint: "https://192.168.100.9:8443" },
      [LAN_ORIGIN_8443, "https://192.168.100.9:8443", AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN_8443, MDNS_ORIGIN],
    ],
    [
      "a manual address comes last; remote, plain http and rubbish are dropped",
      { preferredEndpoint: INTERNET, manualEndpoint: " https://10.42.0.9:8443/ " },
      [AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN_8443, MDNS_ORIGIN, LAN_ORIGIN_8443, "https://10.42.0.9:8443"],
    ],
    [
      "plain http and unreadable addresses are skipped",
      { preferredEndpoint: "http://10.42.0.9", manualEndpoint: "not an address" },
      [AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN_8443, MDNS_ORIGIN, LAN_ORIGIN_8443],
    ],
  ];
  it.each(cases)("%s", (_name, options, expected) => {
    expect(localCandidates(options)).toEqual(expected);
  });
});

describe("probeReady", () => {
  afterEach(() => vi.unstubAllGlobals());

  const answers: [string, () => Response, boolean][] = [
    ["a ready object", () => json({ status: "ready" }), true],
    ["another status text", () => json({ status: "starting" }), false],
    ["an array", () => json([{ status: "ready" }]), false],
    ["null", () => json(null), false],
    ["a 503", () => json({ status: "ready" }, 503), false],
    ["a redirected answer", () => withMeta(json({ status: "ready" }), { redirected: true }), false],
    ["a body that is not JSON", () => new Response("ready", { status: 200 }), false],
  ];
  it.each(answers)("%s", async (_name, answer, ready) => {
    const fake = installFakeFetch();
    fake.on("GET", "/ops/ready", answer);
    expect(await probeReady("https://127.0.0.1:9443")).toEqual({ ready });
    expect(fake.requests[0]).toMatchObject({ url: "https://127.0.0.1:9443/ops/ready", headers: { accept: "application/json" } });
    expect(fake.requests[0].init).toMatchObject({ redirect: "error", cache: "no-store" });
  });

  it("reports a TLS failure, and counts any other failure as not ready", async () => {
    const tls = new LocalTlsTransportError("TLS_UNTRUSTED", "The controller certificate is not trusted.");
    expect(await probeReady("https://a.local", 100, undefined, () => Promise.reject(tls))).toEqual({
      ready: false,
      tlsError: { code: "TLS_UNTRUSTED", message: "The controller certificate is not trusted." },
    });
    expect(await probeReady("https://a.local", 100, undefined, () => Promise.reject(new TypeError("Failed to fetch")))).toEqual({ ready: false });
  });

  it("gives up at its time-out and when the caller aborts, removing its timer", async () => {
    vi.useFakeTimers();
    try {
      const hanging = (_input: RequestInfo | URL, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(init.signal?.reason)));
      const timedOut = probeReady("https://a.local", 2_500, undefined, hanging);
      await vi.advanceTimersByTimeAsync(2_500);
      expect(await timedOut).toEqual({ ready: false });

      const abort = new AbortController();
      const aborted = probeReady("https://a.local", 2_500, abort.signal, hanging);
      abort.abort();
      expect(await aborted).toEqual({ ready: false });
      expect(vi.getTimerCount()).toBe(0);

      const fetch = vi.fn(hanging);
      expect(await probeReady("https://a.local", 2_500, abort.signal, fetch)).toEqual({ ready: false });
      expect(fetch).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("probeInOrder and discovery", () => {
  it("waits for an earlier candidate before taking a later one that answered first", async () => {
    const script = scriptedProbe();
    const result = probeInOrder([AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN], 2_500, script.probe);
    let settled = false;
    void result.then(() => (settled = true));
    script.answer(AP_ORIGIN, { ready: true });
    await flush();
    expect(settled).toBe(false);
    script.answer(AP_ORIGIN_8443, { ready: true });
    expect(await result).toEqual({ endpoint: AP_ORIGIN_8443 });
    expect(script.aborted(MDNS_ORIGIN)).toBe(true);
  });

  it("takes the later candidate when the earlier one turns out not ready, aborting the rest", async () => {
    const script = scriptedProbe();
    const result = probeInOrder([AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN], 2_500, script.probe);
    script.answer(AP_ORIGIN, { ready: true });
    script.answer(AP_ORIGIN_8443, { ready: false });
    expect(await result).toEqual({ endpoint: AP_ORIGIN });
    expect(script.aborted(MDNS_ORIGIN)).toBe(true);
  });

  it("probes the access point's two addresses alone on the controller Wi-Fi", async () => {
    const script = scriptedProbe();
    const found = discoverLocalEndpoint({}, environment({ isControllerWifi: true }, script.probe));
    await flush();
    expect(script.asked).toEqual([AP_ORIGIN_8443, AP_ORIGIN]);
    script.answer(AP_ORIGIN_8443, { ready: true });
    expect(await found).toMatchObject({ endpoint: AP_ORIGIN_8443, candidates: [AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN_8443, MDNS_ORIGIN, LAN_ORIGIN_8443] });
    expect(script.asked).toHaveLength(2);
  });

  it("probes the rest after the access point, and reports the first TLS failure only when nothing answered", async () => {
    const tlsError = { code: "TLS_EXPIRED", message: "Certificate expired." };
    const states: [string, ProbeResult][] = [
      [AP_ORIGIN_8443, { ready: false }],
      [AP_ORIGIN, { ready: false, tlsError }],
      [MDNS_ORIGIN_8443, { ready: false, tlsError: { code: "TLS_UNTRUSTED", message: "later" } }],
    ];
    const probe = async (origin: string) => states.find(([candidate]) => candidate === origin)?.[1] ?? { ready: false };
    const result = await discoverLocalEndpoint({}, environment({ ipv4Addresses: ["10.42.0.30"] }, probe));
    expect(result.endpoint).toBeNull();
    expect(result.tlsError).toEqual(tlsError);

    const ready = async (origin: string): Promise<ProbeResult> => (origin === LAN_ORIGIN_8443 ? { ready: true } : { ready: false, tlsError });
    const found = await discoverLocalEndpoint({}, environment({ ipv4Addresses: ["10.42.0.30"] }, ready));
    expect(found.endpoint).toBe(LAN_ORIGIN_8443);
    expect(found.tlsError).toBeUndefined();
  });

  it("starts with the site LAN address on the site LAN, all in one group", async () => {
    const script = scriptedProbe();
    const found = discoverLocalEndpoint({ preferredEndpoint: "https://192.168.100.9:8443" }, environment({ ipv4Addresses: ["192.168.100.40"] }, script.probe));
    await flush();
    expect(script.asked).toEqual([LAN_ORIGIN_8443, "https://192.168.100.9:8443", AP_ORIGIN_8443, AP_ORIGIN, MDNS_ORIGIN_8443, MDNS_ORIGIN]);
    for (const origin of script.asked) script.answer(origin, { ready: origin === MDNS_ORIGIN });
    expect((await found).endpoint).toBe(MDNS_ORIGIN);
  });

  it("lists the remote fallbacks in order, without the excluded one or repeats", () => {
    expect(remoteCandidates({ remoteEndpoint: MAINTENANCE }, null, [INTERNET, MAINTENANCE])).toEqual([MAINTENANCE, INTERNET]);
    expect(remoteCandidates({}, INTERNET, [INTERNET, MAINTENANCE])).toEqual([MAINTENANCE]);
    expect(remoteCandidates({ remoteEndpoint: "https://10.42.0.1" }, null, [null, "nonsense", MAINTENANCE])).toEqual([MAINTENANCE]);
  });
});

describe("localNetwork", () => {
  let host: FakeHost | undefined;
  afterEach(() => {
    host?.uninstall();
    host = undefined;
  });

  it("answers without any command outside the native shell", async () => {
    expect(await localNetwork.getNetworkState()).toEqual(DEFAULT_NETWORK_STATE);
    expect(await localNetwork.connectControllerWifi("x")).toMatchObject({ status: "UNSUPPORTED", state: DEFAULT_NETWORK_STATE });
    expect(await localNetwork.copyWifiPassword()).toBe(false);
    expect(await localNetwork.openWifiSettings()).toBe(false);
  });

  it("normalises the native state and turns every rejection into its own answer", async () => {
    host = installFakeHost();
    host.auto.set("get_local_network_state", () => ({
      wifiConnected: 1,
      ssid: "",
      configuredSsid: "",
      ipv4Addresses: ["10.42.0.5", 7, null],
      isControllerWifi: true,
    }));
    expect(await localNetwork.getNetworkState()).toEqual({
      ...DEFAULT_NETWORK_STATE,
      available: true,
      wifiConnected: true,
      ipv4Addresses: ["10.42.0.5"],
      isControllerWifi: true,
    });
    host.auto.set("connect_controller_wifi", (args) => ({ status: args.profileName === "Tank" ? "SOMETHING" : "CONNECTED", reason: 5 }));
    expect(await localNetwork.connectControllerWifi("Tank")).toEqual({ status: "PROMPT_REQUIRED", state: normalizeNetworkState(undefined) });
    host.auto.set("connect_controller_wifi", () => {
      throw "refused";
    });
    expect(await localNetwork.connectControllerWifi()).toMatchObject({ status: "PROMPT_REQUIRED", reason: "WIFI_CONNECT_FAILED" });
    expect(host.callsNamed("connect_controller_wifi").at(-1)?.args).toEqual({ profileName: null });
    host.auto.set("get_local_network_state", () => {
      throw new Error("netsh failed");
    });
    expect(await localNetwork.getNetworkState()).toEqual(DEFAULT_NETWORK_STATE);
    host.auto.set("copy_controller_wifi_password", () => true);
    host.auto.set("open_windows_wifi_settings", () => {
      throw new Error("no settings");
    });
    expect(await localNetwork.copyWifiPassword()).toBe(true);
    expect(await localNetwork.openWifiSettings()).toBe(false);
  });
});
