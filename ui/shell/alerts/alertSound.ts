// Alert tones through Web Audio. The audio context is made once and kept for
// the life of the page.
import { alertDeliveryPreferences, type AlertDeliveryPreferences } from "./preferences";

export const AUDIO_UNAVAILABLE_MESSAGE = "Audio is unavailable on this device";
export const AUDIO_NOT_RUNNING_MESSAGE = "Audio permission or output is unavailable";

const BEEP_SPACING_S = 0.3;
const BEEP_RISE_S = 0.01;
const BEEP_FALL_S = 0.18;
const BEEP_LENGTH_S = 0.2;
const BEEP_PEAK_GAIN = 0.12;

type AudioContextFactory = () => AudioContext;

function defaultAudioContextFactory(): AudioContextFactory | null {
  if (typeof window === "undefined") return null;
  const constructor =
    window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return typeof constructor === "function" ? () => new constructor() : null;
}

export class AlertSoundPlayer {
  context: AudioContext | null = null;
  readonly #createContext: () => AudioContextFactory | null;

  /** `createContext` stands in for the web view's audio context in tests. */
  constructor(createContext?: AudioContextFactory | null) {
    this.#createContext = createContext === undefined ? defaultAudioContextFactory : () => createContext;
  }

  /** Resolves once the audio output runs. */
  async arm(): Promise<void> {
    const create = this.#createContext();
    if (!create) throw new Error(AUDIO_UNAVAILABLE_MESSAGE);
    if (!this.context) this.context = create();
    await this.context.resume();
    if (this.context.state !== "running") throw new Error(AUDIO_NOT_RUNNING_MESSAGE);
  }

  /** Schedules one beep, or three higher ones when urgent; false when nothing can sound. */
  play(urgent = false): boolean {
    const context = this.context;
    if (!context || context.state !== "running") return false;
    const beeps = urgent ? 3 : 1;
    for (let n = 0; n < beeps; n += 1) {
      const t = context.currentTime + BEEP_SPACING_S * n;
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = "sine";
      oscillator.frequency.value = urgent ? 880 : 660;
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(BEEP_PEAK_GAIN, t + BEEP_RISE_S);
      gain.gain.linearRampToValueAtTime(0, t + BEEP_FALL_S);
      oscillator.connect(gain);
      gain.connect(context.destination);
      oscillator.onended = () => {
        oscillator.disconnect();
        gain.disconnect();
      };
      oscillator.start(t);
      oscillator.stop(t + BEEP_LENGTH_S);
    }
    return true;
  }
}

export const alertSoundPlayer = new AlertSoundPlayer();

/**
 * Arms the player at start when sound delivery is stored as enabled, so that
 * alarms sound after a restart without the operator pressing the sound test
 * again (the host lets its own page start audio without a gesture). Answers
 * whether the output runs; a failure only means no tone until Settings arms it.
 */
export async function armStoredAlertSound(
  player: AlertSoundPlayer = alertSoundPlayer,
  preferences: AlertDeliveryPreferences = alertDeliveryPreferences,
): Promise<boolean> {
  if (!preferences.enabled("sound")) return false;
  try {
    await player.arm();
    return true;
  } catch {
    return false;
  }
}
