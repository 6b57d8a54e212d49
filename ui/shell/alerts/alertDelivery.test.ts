import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AlertDeliveryChannel, AlertDeliveryOptions } from "../../client/records";
import { installFakeHost, type FakeHost } from "../../client/testSupport/fakeHost";
import {
  AlertDeliveryTracker,
  DESKTOP_APP_REQUIRED_MESSAGE,
  NOTIFICATION_PERMISSION_DENIED_MESSAGE,
  NOTIFICATION_PERMISSION_QUERY_COMMAND,
  deliverAlert,
  testDesktopNotification,
} from "./alertDelivery";
import { alertSoundPlayer } from "./alertSound";
import { alertDeliveryPreferences } from "./preferences";
import { FakeAudioContext, installFakeNotifications, sampleAlert, type FakeNotifications } from "../testSupport/fakeNotificationsAndAudio";
import { deferred } from "../../client/testSupport/deferred";

const RAISED = Date.parse("2030-01-01T12:00:00.000Z");
const options = (...channels: AlertDeliveryChannel[]) => () => Promise.resolve({ channels } as AlertDeliveryOptions);
const idOf = (n: number) => `00000000-0000-4000-8000-${n.toString(16).padStart(12, "0")}`;

describe("AlertDeliveryTracker", () => {
  const deliverNothing = async () => undefined;

  it.each([
    ["raised 30,000 ms ago", RAISED + 30_000, "DELIVERED"],
    ["raised 30,001 ms ago", RAISED + 30_001, undefined],
    ["raised 5,000 ms ahead", RAISED - 5_000, "DELIVERED"],
    ["raised 5,001 ms ahead", RAISED - 5_001, undefined],
    ["raised just now", RAISED, "DELIVERED"],
  ])("an alert %s gives %o", async (_label, now, expected) => {
    const tracker = new AlertDeliveryTracker(() => now);
    expect(await tracker.receive(sampleAlert(), options("IN_APP"), deliverNothing)).toBe(expected);
  });

  it.each([
    ["acknowledged", sampleAlert({ state: "acknowledged" })],
    ["resolved", sampleAlert({ state: "resolved" })],
    ["with an unreadable raisedAt", sampleAlert({ raisedAt: "yesterday at noon" })],
  ])("skips an alert %s without asking for its options", async (_label, alert) => {
    const tracker = new AlertDeliveryTracker(() => RAISED);
    const fetchOptions = vi.fn(options("DESKTOP"));
    expect(await tracker.receive(alert, fetchOptions, deliverNothing)).toBeUndefined();
    expect(fetchOptions).not.toHaveBeenCalled();
    expect(tracker.seen.size).toBe(0);
  });

  it.each([
    ["a node heartbeat", sampleAlert({ category: "CONTROLLER", source: "esp32/3/heartbeat" })],
    ["a connectivity-only sensor alert", sampleAlert({ notificationScope: "CONTROL_ADMIN_CONNECTIVITY_ONLY" })],
  ])("never delivers %s, whatever its channels", async (_label, alert) => {
    const tracker = new AlertDeliveryTracker(() => RAISED);
    const deliver = vi.fn(deliverNothing);
    expect(await tracker.receive(alert, options("DESKTOP", "SOUND"), deliver)).toBe("SUPPRESSED_CONTROLLER_CONNECTIVITY");
    expect(deliver).not.toHaveBeenCalled();
  });

  describe("judges recency on the controller's clock", () => {
    // raisedAt is the controller's time; the PC's clock may be far off.
    it.each([
      ["ten minutes behind", -600_000],
      ["ten minutes ahead", 600_000],
    ])("a PC clock %s still delivers a fresh alert", async (_label, pcError) => {
      const tracker = new AlertDeliveryTracker(() => RAISED + 1_000 + pcError);
      const offset = -pcError; // controller time minus PC time
      expect(await tracker.receive(sampleAlert(), options("IN_APP"), deliverNothing, offset)).toBe("DELIVERED");
    });

    it.each([
      [30_000, "DELIVERED"],
      [30_001, undefined],
      [-5_000, "DELIVERED"],
      [-5_001, undefined],
    ])("keeps the window bounds with an offset (controller age %d ms)", async (age, expected) => {
      const offset = 42_000;
      const tracker = new AlertDeliveryTracker(() => RAISED + age - offset);
      expect(await tracker.receive(sampleAlert(), options("IN_APP"), deliverNothing, offset)).toBe(expected);
    });
  });

  it("delivers the same alert once, also while its first delivery waits for options", async () => {
    const tracker = new AlertDeliveryTracker(() => RAISED);
    const first = deferred<AlertDeliveryOptions>();
    const fetchOptions = vi.fn(() => first.promise);
    const deliver = vi.fn(deliverNothing);
    const a = tracker.receive(sampleAlert(), fetchOptions, deliver);
    const b = tracker.receive(sampleAlert(), fetchOptions, deliver);
    expect(await b).toBeUndefined();
    first.resolve({ channels: ["DESKTOP"] });
    expect(await a).toBe("DELIVERED");
    expect(await tracker.receive(sampleAlert(), fetchOptions, deliver)).toBeUndefined();
    expect(fetchOptions).toHaveBeenCalledTimes(1);
    expect(deliver).toHaveBeenCalledTimes(1);
    expect(tracker.pending.size).toBe(0);
  });

  it("forgets the first alert id after 257 distinct deliveries", async () => {
    const tracker = new AlertDeliveryTracker(() => RAISED);
    for (let n = 1; n <= 257; n += 1) {
      expect(await tracker.receive(sampleAlert({ alertId: idOf(n) }), options("IN_APP"), deliverNothing)).toBe("DELIVERED");
    }
    expect(tracker.seen.size).toBe(256);
    expect(tracker.seen.has(idOf(1))).toBe(false);
    expect(tracker.seen.has(idOf(2))).toBe(true);
    expect(await tracker.receive(sampleAlert({ alertId: idOf(1) }), options("IN_APP"), deliverNothing)).toBe("DELIVERED");
    expect(await tracker.receive(sampleAlert({ alertId: idOf(3) }), options("IN_APP"), deliverNothing)).toBeUndefined();
  });

  it.each([
    ["the options request", () => Promise.reject(new Error("offline")), deliverNothing],
    ["the delivery", options("DESKTOP"), () => Promise.reject(new Error("no permission"))],
  ])("a failure of %s gives FAILED and the next event tries again", async (_label, fetchOptions, deliver) => {
    const tracker = new AlertDeliveryTracker(() => RAISED);
    expect(await tracker.receive(sampleAlert(), fetchOptions, deliver)).toBe("FAILED");
    expect(tracker.seen.size).toBe(0);
    expect(tracker.pending.size).toBe(0);
    expect(await tracker.receive(sampleAlert(), options("IN_APP"), deliverNothing)).toBe("DELIVERED");
  });
});

describe("deliverAlert", () => {
  let notifications: FakeNotifications;
  let host: FakeHost | undefined;
  let audio: FakeAudioContext;
  let tracker: AlertDeliveryTracker;

  beforeEach(() => {
    notifications = installFakeNotifications("granted");
    audio = new FakeAudioContext();
    tracker = new AlertDeliveryTracker(() => RAISED);
  });
  afterEach(() => {
    notifications.restore();
    host?.uninstall();
    host = undefined;
    alertSoundPlayer.context = null;
    window.localStorage.clear();
  });

  function setUp({ shell = true, desktop = true, sound = true, armed = true } = {}) {
    if (shell) host = installFakeHost();
    alertDeliveryPreferences.set("desktop", desktop);
    alertDeliveryPreferences.set("sound", sound);
    if (armed) {
      audio.state = "running";
      alertSoundPlayer.context = audio as unknown as AudioContext;
    }
  }

  it("shows the desktop notification and sounds the tone when both channels are listed and on", async () => {
    setUp();
    await deliverAlert(sampleAlert({ severity: "CRITICAL", message: "Tank temperature is critical." }), options("DESKTOP", "SOUND"), 0, tracker);
    expect(notifications.shown).toEqual([{ title: "KestrelVane critical alert", body: "Tank temperature is critical." }]);
    expect(audio.beeps).toHaveLength(3);
  });

  it.each<[string, AlertDeliveryChannel[], Parameters<typeof setUp>[0], number, number]>([
    ["only IN_APP listed", ["IN_APP"], {}, 0, 0],
    ["PUSH listed", ["PUSH", "IN_APP"], {}, 0, 0],
    ["desktop switched off", ["DESKTOP", "SOUND"], { desktop: false }, 0, 1],
    ["sound switched off", ["DESKTOP", "SOUND"], { sound: false }, 1, 0],
    ["outside the native shell", ["DESKTOP", "SOUND"], { shell: false }, 0, 1],
    ["sound stored as on but the player not armed", ["DESKTOP", "SOUND"], { armed: false }, 1, 0],
    ["only DESKTOP listed", ["DESKTOP"], {}, 1, 0],
    ["only SOUND listed", ["SOUND"], {}, 0, 1],
  ])("with %s: %d notifications, %d beeps, and the alert is remembered", async (_label, channels, setup, shown, beeps) => {
    setUp(setup);
    await deliverAlert(sampleAlert(), options(...channels), 0, tracker);
    expect(notifications.shown).toHaveLength(shown);
    expect(audio.beeps).toHaveLength(beeps);
    expect(tracker.seen.has(sampleAlert().alertId)).toBe(true);
  });

  it.each([
    ["granted", 1],
    ["denied", 0],
  ])("an undecided web permission is settled by the host's answer (%s), never by asking the user", async (answer, shown) => {
    setUp();
    notifications.setPermission("default");
    host!.auto.set(NOTIFICATION_PERMISSION_QUERY_COMMAND, () => answer);
    await deliverAlert(sampleAlert(), options("DESKTOP"), 0, tracker);
    expect(notifications.shown).toHaveLength(shown);
    expect(notifications.requests).toBe(0);
    expect(host!.callsNamed(NOTIFICATION_PERMISSION_QUERY_COMMAND)).toHaveLength(1);
  });

  it("a denied web permission shows nothing and asks no one", async () => {
    setUp();
    notifications.setPermission("denied");
    await deliverAlert(sampleAlert(), options("DESKTOP"), 0, tracker);
    expect(notifications.shown).toHaveLength(0);
    expect(host!.calls).toHaveLength(0);
  });

  it("a failing permission query ends the delivery before the sound and leaves the alert deliverable", async () => {
    setUp();
    notifications.setPermission("default");
    host!.auto.set(NOTIFICATION_PERMISSION_QUERY_COMMAND, () => {
      throw new Error("no facility");
    });
    await expect(deliverAlert(sampleAlert(), options("DESKTOP", "SOUND"), 0, tracker)).resolves.toBeUndefined();
    expect(audio.beeps).toHaveLength(0);
    expect(tracker.seen.size).toBe(0);
  });

  it("settles without an error when the options request fails", async () => {
    setUp();
    await expect(deliverAlert(sampleAlert(), () => Promise.reject(new Error("offline")), 0, tracker)).resolves.toBeUndefined();
    expect(notifications.shown).toHaveLength(0);
  });
});

describe("testDesktopNotification", () => {
  let notifications: FakeNotifications;
  let host: FakeHost | undefined;
  afterEach(() => {
    notifications.restore();
    host?.uninstall();
    host = undefined;
    window.localStorage.clear();
  });

  it("fails outside the native shell and stores nothing", async () => {
    notifications = installFakeNotifications("granted");
    await expect(testDesktopNotification()).rejects.toThrow(DESKTOP_APP_REQUIRED_MESSAGE);
    expect(alertDeliveryPreferences.enabled("desktop")).toBe(false);
    expect(notifications.shown).toHaveLength(0);
  });

  it.each<[string, NotificationPermission, string | undefined, NotificationPermission, number]>([
    ["granted already", "granted", undefined, "granted", 0],
    ["undecided, host grants", "default", "granted", "granted", 0],
    ["undecided, host refuses, user grants", "default", "denied", "granted", 1],
    ["denied, user grants on request", "denied", undefined, "granted", 1],
  ])("%s: shows the test and switches desktop delivery on", async (_label, permission, hostAnswer, userAnswer, requests) => {
    notifications = installFakeNotifications(permission);
    notifications.answerRequestsWith(userAnswer);
    host = installFakeHost();
    if (hostAnswer) host.auto.set(NOTIFICATION_PERMISSION_QUERY_COMMAND, () => hostAnswer);
    await testDesktopNotification();
    expect(notifications.requests).toBe(requests);
    expect(alertDeliveryPreferences.enabled("desktop")).toBe(true);
    expect(notifications.shown).toEqual([
      { title: "KestrelVane notification test", body: "Test requested. Confirm that Windows displayed this notification." },
    ]);
  });

  it.each<NotificationPermission>(["denied", "default"])("fails when the user answers %s", async (answer) => {
    notifications = installFakeNotifications("denied");
    notifications.answerRequestsWith(answer);
    host = installFakeHost();
    await expect(testDesktopNotification()).rejects.toThrow(NOTIFICATION_PERMISSION_DENIED_MESSAGE);
    expect(alertDeliveryPreferences.enabled("desktop")).toBe(false);
    expect(notifications.shown).toHaveLength(0);
  });
});
