// The camera movement panel's fixed tables and its heading text.
import type { ControlMode } from "./servoControlLogic";
import type { ServoDirection, ServoSpeedMode } from "./servoRules";

export interface PadDirection {
  direction: ServoDirection;
  name: string;
  arrow: string;
  text: string;
  cellClass: string;
}

/** The four direction buttons, keyed by the screen direction they pass on. */
export const PAD_DIRECTIONS: Readonly<Record<ServoDirection, PadDirection>> = Object.freeze({
  TILT_UP: { direction: "TILT_UP", name: "Tilt Up", arrow: "\u25B2", text: "Up", cellClass: "servo-cell-up" },
  PAN_LEFT: { direction: "PAN_LEFT", name: "Pan Left", arrow: "\u25C4", text: "Left", cellClass: "servo-cell-left" },
  PAN_RIGHT: { direction: "PAN_RIGHT", name: "Pan Right", arrow: "\u25BA", text: "Right", cellClass: "servo-cell-right" },
  TILT_DOWN: { direction: "TILT_DOWN", name: "Tilt Down", arrow: "\u25BC", text: "Down", cellClass: "servo-cell-down" },
});

/** The heading while a hold runs: the button held, not the servo's own (mirrored) direction. */
export const MOVING_LABELS: Readonly<Record<ServoDirection, string>> = Object.freeze({
  PAN_LEFT: "Moving Left",
  PAN_RIGHT: "Moving Right",
  TILT_UP: "Moving Up",
  TILT_DOWN: "Moving Down",
});

export const MOVEMENT_MODES: ReadonlyArray<{ mode: ControlMode; label: string }> = Object.freeze([
  { mode: "HOLD", label: "Hold to Move" },
  { mode: "DEGREE", label: "Move by Degree" },
]);

export const SERVO_SPEED_OPTIONS: ReadonlyArray<{ id: ServoSpeedMode; label: string }> = Object.freeze([
  { id: "SLOW", label: "Slow" },
  { id: "NORMAL", label: "Normal" },
  { id: "FAST", label: "Fast" },
]);

/** The step the panel shows: the degrees setting where the controller takes degree steps, else the fixed 5. */
export function shownStep(degreesPerTap: string, degreeSteps: boolean): string {
  return degreeSteps ? degreesPerTap : "5";
}

export function headingStatus(control: {
  activeDirection: ServoDirection | null;
  controlMode: ControlMode;
  degreesPerTap: string;
  jogLimits: unknown;
}): string {
  if (control.activeDirection !== null) return MOVING_LABELS[control.activeDirection];
  if (control.controlMode === "HOLD") return "Hold mode";
  return `${shownStep(control.degreesPerTap, control.jogLimits !== null)}° mode`;
}
