import { afterEach, describe, expect, it, vi } from "vitest";
import {
  AUDIO_NOT_RUNNING_MESSAGE,
  AUDIO_UNAVAILABLE_MESSAGE,
  AlertSoundPlayer,
  armStoredAlertSound,
} from "./alertSound";
import { alertDeliveryKey, alertDeliveryPreferences } from "./preferences";
import { FakeAudioContext } from "../testSupport/fakeNotificationsAndAudio";

afterEach(() => {
  window.localStorage.clear();
  vi.restoreAllMocks();
});

function armedPlayer() {
  const audio = new FakeAudioContext();
  const player = new AlertSoundPlayer(() => audio as unknown as AudioContext);
  return { audio, player };
}

describe("alert delivery preferences", () => {
  it.each([
    ["enabled", true],
    ["disabled", false],
    ["Enabled", false],
    ["true", false],
    [null, false],
  ])("stored %o reads as %o", (stored, expected) => {
    if (stored !== null) window.localStorage.setItem("kestrelvane:alert-sound", stored);
    expect(alertDeliveryPreferences.enabled("sound")).toBe(expected);
    expect(alertDeliveryPreferences.enabled("desktop")).toBe(false);
  });

  it("stores each channel under its own key", () => {
    alertDeliveryPreferences.set("desktop", true);
    alertDeliveryPreferences.set("sound", false);
    expect(window.localStorage.getItem(alertDeliveryKey("desktop"))).toBe("enabled");
    expect(window.localStorage.getItem("kestrelvane:alert-sound")).toBe("disabled");
  });

  it("reads an unreadable storage as off and passes a failed write on", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(alertDeliveryPreferences.enabled("desktop")).toBe(false);
    expect(() => alertDeliveryPreferences.set("desktop", true)).toThrow("full");
  });
});

describe("AlertSoundPlayer", () => {
  it("plays nothing until armed", () => {
    const { audio, player } = armedPlayer();
    expect(player.play(true)).toBe(false);
    expect(player.context).toBeNull();
    expect(audio.beeps).toHaveLength(0);
  });

  it("fails to arm without audio support, or when the output does not run", async () => {
    await expect(new AlertSoundPlayer(null).arm()).rejects.toThrow(AUDIO_UNAVAILABLE_MESSAGE);
    const silent = new FakeAudioContext(false);
    const player = new AlertSoundPlayer(() => silent as unknown as AudioContext);
    await expect(player.arm()).rejects.toThrow(AUDIO_NOT_RUNNING_MESSAGE);
    expect(player.play()).toBe(false);
  });

  it("keeps one context across arms", async () => {
    const factory = vi.fn(() => new FakeAudioContext() as unknown as AudioContext);
    const player = new AlertSoundPlayer(factory);
    await player.arm();
    await player.arm();
    expect(factory).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      "an ordinary alert: one 660 Hz beep of 180 ms",
      false,
      [{ frequency: 660, start: 10, stop: 10.2 }],
    ],
    [
      "an urgent alert: three 880 Hz beeps 0.3 s apart",
      true,
      [
        { frequency: 880, start: 10, stop: 10.2 },
        { frequency: 880, start: 10.3, stop: 10.5 },
        { frequency: 880, start: 10.6, stop: 10.8 },
      ],
    ],
  ])("%s", async (_label, urgent, expected) => {
    const { audio, player } = armedPlayer();
    await player.arm();
    expect(player.play(urgent)).toBe(true);
    expect(audio.beeps.map(({ frequency, start, stop }) => ({ frequency, start, stop }))).toEqual(
      expected.map(({ frequency, start, stop }) => ({ frequency, start: expect.closeTo(start, 9), stop: expect.closeTo(stop, 9) })),
    );
    for (const beep of audio.beeps) {
      expect(beep.type).toBe("sine");
      const t = beep.start;
      expect(beep.gain).toEqual([
        ["set", 0, t],
        ["ramp", 0.12, expect.closeTo(t + 0.01, 9)],
        ["ramp", 0, expect.closeTo(t + 0.18, 9)],
      ]);
    }
    audio.endAll();
    expect(audio.beeps.every((beep) => beep.disconnected)).toBe(true);
  });
});

describe("arming at start", () => {
  it("arms the player when sound delivery is stored as enabled, so tones play after a restart", async () => {
    alertDeliveryPreferences.set("sound", true);
    const { audio, player } = armedPlayer();
    expect(await armStoredAlertSound(player)).toBe(true);
    expect(player.play(false)).toBe(true);
    expect(audio.beeps).toHaveLength(1);
  });

  it("creates no audio context when sound delivery is off", async () => {
    const factory = vi.fn(() => new FakeAudioContext() as unknown as AudioContext);
    const player = new AlertSoundPlayer(factory);
    expect(await armStoredAlertSound(player)).toBe(false);
    expect(factory).not.toHaveBeenCalled();
  });

  it("swallows an output that will not start: no tone, no error", async () => {
    alertDeliveryPreferences.set("sound", true);
    const silent = new FakeAudioContext(false);
    const player = new AlertSoundPlayer(() => silent as unknown as AudioContext);
    expect(await armStoredAlertSound(player)).toBe(false);
    expect(player.play(true)).toBe(false);
    expect(silent.beeps).toHaveLength(0);
  });
});
