// Stand-ins for the web view's notification interface and audio context.
import type { Alert } from "../../client/records";

export interface ShownNotification {
  title: string;
  body: string | undefined;
}

export interface FakeNotifications {
  shown: ShownNotification[];
  requests: number;
  setPermission(value: NotificationPermission): void;
  /** What `requestPermission` answers (and then becomes the permission). */
  answerRequestsWith(value: NotificationPermission): void;
  restore(): void;
}

export function installFakeNotifications(initial: NotificationPermission = "default"): FakeNotifications {
  const original = (globalThis as { Notification?: unknown }).Notification;
  let permission: NotificationPermission = initial;
  let answer: NotificationPermission = "granted";
  const state: FakeNotifications = {
    shown: [],
    requests: 0,
    setPermission: (value) => {
      permission = value;
    },
    answerRequestsWith: (value) => {
      answer = value;
    },
    restore: () => {
      (globalThis as { Notification?: unknown }).Notification = original;
    },
  };
  class FakeNotification {
    static get permission() {
      return permission;
    }
    static async requestPermission() {
      state.requests += 1;
      permission = answer;
      return answer;
    }
    constructor(title: string, options?: NotificationOptions) {
      state.shown.push({ title, body: options?.body });
    }
  }
  (globalThis as { Notification?: unknown }).Notification = FakeNotification;
  return state;
}

export interface ScheduledBeep {
  type: string;
  frequency: number;
  start: number;
  stop: number;
  gain: Array<[string, number, number]>;
  disconnected: boolean;
}

/** An audio context that records what would sound. */
export class FakeAudioContext {
  state: AudioContextState;
  currentTime = 10;
  readonly destination = {};
  readonly beeps: ScheduledBeep[] = [];
  readonly oscillators: Array<{ onended: null | (() => void) }> = [];
  resumes = 0;

  constructor(private readonly reachesRunning = true) {
    this.state = "suspended";
  }

  async resume(): Promise<void> {
    this.resumes += 1;
    if (this.reachesRunning) this.state = "running";
  }

  createGain() {
    const events: Array<[string, number, number]> = [];
    return {
      gain: {
        setValueAtTime: (value: number, time: number) => events.push(["set", value, time]),
        linearRampToValueAtTime: (value: number, time: number) => events.push(["ramp", value, time]),
      },
      events,
      connect: () => undefined,
      disconnect: () => undefined,
    };
  }

  createOscillator() {
    const context = this;
    const beep: ScheduledBeep = { type: "", frequency: 0, start: Number.NaN, stop: Number.NaN, gain: [], disconnected: false };
    const oscillator = {
      type: "",
      frequency: { value: 0 },
      onended: null as null | (() => void),
      connect(gain: { events: Array<[string, number, number]> }) {
        beep.gain = gain.events;
      },
      disconnect() {
        beep.disconnected = true;
      },
      start(time: number) {
        beep.type = oscillator.type;
        beep.frequency = oscillator.frequency.value;
        beep.start = time;
        context.beeps.push(beep);
      },
      stop(time: number) {
        beep.stop = time;
      },
    };
    this.oscillators.push(oscillator);
    return oscillator;
  }

  /** Ends every scheduled beep, as the audio clock passing them would. */
  endAll() {
    for (const oscillator of this.oscillators) oscillator.onended?.();
  }
}

export function sampleAlert(overrides: Partial<Alert> = {}): Alert {
  return {
    alertId: "5f0c2a8e-8a4b-4c1e-9a53-0b6f3f4e1a01",
    category: "SENSOR",
    severity: "WARNING",
    state: "new",
    source: "sensor/ph",
    message: "pH is above the target band.",
    raisedAt: "2030-01-01T12:00:00.000Z",
    acknowledgedAt: null,
    resolvedAt: null,
    acknowledgedBy: null,
    linkedReasonId: null,
    linkedRecordingId: null,
    ...overrides,
  };
}
