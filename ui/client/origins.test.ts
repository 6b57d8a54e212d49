import { describe, expect, it } from "vitest";
import deployment from "../../config/deployment.json";
import {
  BUILT_IN_ORIGINS,
  HOST_NOT_ALLOWED_MESSAGE,
  HTTPS_REQUIRED_MESSAGE,
  LOCAL_CANDIDATES,
  MDNS_ORIGIN,
  MDNS_ORIGIN_8443,
  ORIGIN_SHAPE_MESSAGE,
  classifyOrigin,
  validateControllerOrigin,
} from "./origins";

const tailnetHost = `https://node.${deployment.tailnetDomain}`;

describe("classifyOrigin", () => {
  it.each([
    ["https://192.168.100.155:8443", "LOCAL"],
    ["https://10.42.0.1", "LOCAL"],
    ["https://172.15.0.1", "REMOTE"],
    ["https://172.32.0.1", "REMOTE"],
    ["https://172.16.0.1", "LOCAL"],
    ["https://172.31.255.255", "LOCAL"],
    ["no url at all", "LOCAL"],
    ["https://[::1]:8443", "LOCAL"],
    ["http://localhost:5173", "LOCAL"],
    ["https://127.0.0.1", "LOCAL"],
    ["https://kestrelvane-hub.local:8443", "LOCAL"],
    ["https://192.168.1.1.example", "REMOTE"],
    ["https://8.8.8.8", "REMOTE"],
    [tailnetHost, "REMOTE"],
    [BUILT_IN_ORIGINS.maintenanceOrigin, "REMOTE"],
  ])("%s is %s", (text, expected) => {
    expect(classifyOrigin(text)).toBe(expected);
  });

  it("counts the Internet origin as remote", () => {
    if (BUILT_IN_ORIGINS.internetOrigin) expect(classifyOrigin(BUILT_IN_ORIGINS.internetOrigin)).toBe("REMOTE");
  });
});

describe("validateControllerOrigin", () => {
  it.each([
    ["HTTPS://10.42.0.1:8443/", "https://10.42.0.1:8443"],
    ["https://10.42.0.1:443", "https://10.42.0.1"],
    ["http://localhost", "http://localhost"],
    ["http://127.0.0.1:8080", "http://127.0.0.1:8080"],
    ["https://Kestrelvane-Hub.local:8443", "https://kestrelvane-hub.local:8443"],
    [tailnetHost, tailnetHost],
    [BUILT_IN_ORIGINS.maintenanceOrigin, BUILT_IN_ORIGINS.maintenanceOrigin],
  ])("accepts %s as %s", (text, origin) => {
    expect(validateControllerOrigin(text)).toBe(origin);
  });

  it.each([
    ["http://10.42.0.1", HTTPS_REQUIRED_MESSAGE],
    ["wss://10.42.0.1", HTTPS_REQUIRED_MESSAGE],
    ["https://8.8.8.8", HOST_NOT_ALLOWED_MESSAGE],
    ["http://8.8.8.8", HOST_NOT_ALLOWED_MESSAGE],
    ["https://[::1]", HOST_NOT_ALLOWED_MESSAGE],
    ["https://example.com", HOST_NOT_ALLOWED_MESSAGE],
    [`https://evil${deployment.tailnetDomain}`, HOST_NOT_ALLOWED_MESSAGE],
    ["https://10.42.0.1/api", ORIGIN_SHAPE_MESSAGE],
    ["https://10.42.0.1/?a=1", ORIGIN_SHAPE_MESSAGE],
    ["https://10.42.0.1/#x", ORIGIN_SHAPE_MESSAGE],
    ["https://user:pw@10.42.0.1", ORIGIN_SHAPE_MESSAGE],
  ])("refuses %s", (text, message) => {
    expect(() => validateControllerOrigin(text)).toThrow(message);
  });

  it("accepts the Internet origin only as a whole origin", () => {
    const internet = BUILT_IN_ORIGINS.internetOrigin;
    if (!internet) return;
    expect(validateControllerOrigin(`${internet}/`)).toBe(internet);
    expect(() => validateControllerOrigin(`${internet}:8443`)).toThrow(HOST_NOT_ALLOWED_MESSAGE);
  });

  it("throws the URL parser's type error for text that is no URL", () => {
    expect(() => validateControllerOrigin("10.42.0.1")).toThrow(TypeError);
  });
});

describe("built-in origins", () => {
  it("come from the shared deployment file", () => {
    expect(MDNS_ORIGIN_8443).toBe(`https://${deployment.controllerMdnsHost}:8443`);
    expect(MDNS_ORIGIN).toBe(`https://${deployment.controllerMdnsHost}`);
    expect(BUILT_IN_ORIGINS.maintenanceOrigin).toBe(new URL(deployment.maintenanceOrigin).origin);
    expect(LOCAL_CANDIDATES).toEqual([
      "https://10.42.0.1:8443",
      "https://10.42.0.1",
      MDNS_ORIGIN_8443,
      MDNS_ORIGIN,
      "https://192.168.100.155:8443",
    ]);
  });

  it("are all accepted controller addresses", () => {
    for (const origin of [...LOCAL_CANDIDATES, BUILT_IN_ORIGINS.maintenanceOrigin, BUILT_IN_ORIGINS.internetOrigin]) {
      if (origin) expect(validateControllerOrigin(origin)).toBe(origin);
    }
  });
});
