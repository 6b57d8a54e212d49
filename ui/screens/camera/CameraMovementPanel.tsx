// The pan/tilt pad of the Fish Tank screen. All servo logic is the servo
// control's; this panel turns gestures into its calls and makes sure a hold
// ends whenever the pointer, the keyboard, the focus, the window or the page
// lets go, so the camera never keeps turning with nobody holding a control.
import { type KeyboardEvent, type PointerEvent, useEffect, useRef } from "react";
import { useApp } from "../../shell/appContext";
import { PanelHeading } from "../../shell/PanelHeading";
import { isHoldKey, watchHoldRelease } from "./holdRelease";
import { MOVEMENT_MODES, PAD_DIRECTIONS, SERVO_SPEED_OPTIONS, headingStatus, shownStep } from "./movementPanelLogic";
import type { ServoDirection } from "./servoRules";
import { useServoControl } from "./useServoControl";

export const HOME_INSTRUCTION = "Press Home before you start controlling the camera.";
export const HOLD_HINT = "Press and hold to move, release to stop.";

const PAD_ORDER: readonly (ServoDirection | "STOP")[] = ["TILT_UP", "PAN_LEFT", "STOP", "PAN_RIGHT", "TILT_DOWN"];

export function CameraMovementPanel() {
  const { service, connection, sessionValidated } = useApp();
  const control = useServoControl(service?.servoApi ?? null, sessionValidated && connection.phase === "CONNECTED");
  const buttons = useRef(new Map<ServoDirection, HTMLButtonElement>());
  const holdMode = control.controlMode === "HOLD";
  const degreeSteps = control.jogLimits !== null;
  const { isHolding, activeDirection, stopHold } = control;

  // While a hold runs: any release, cancel, Space/Enter keyup, focus leaving
  // the held button, the button turning disabled, a window blur or a hidden
  // page ends it.
  useEffect(() => {
    if (!isHolding || activeDirection === null) return undefined;
    const button = buttons.current.get(activeDirection);
    if (!button) {
      stopHold();
      return undefined;
    }
    return watchHoldRelease(button, stopHold);
  }, [isHolding, activeDirection, stopHold]);

  const holdHandlers = (direction: ServoDirection) => ({
    onPointerDown: (event: PointerEvent<HTMLButtonElement>) => {
      if (event.currentTarget.disabled) return;
      if (event.pointerType === "mouse" && event.button !== 0) return;
      event.preventDefault();
      try {
        event.currentTarget.setPointerCapture?.(event.pointerId);
      } catch {
        // A pointer that is already gone cannot be captured; the window listeners still end the hold.
      }
      control.startHold(direction);
    },
    onPointerUp: stopHold,
    onPointerCancel: stopHold,
    onLostPointerCapture: stopHold,
    onContextMenu: (event: { preventDefault(): void }) => event.preventDefault(),
    onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => {
      if (!isHoldKey(event)) return;
      event.preventDefault();
      if (event.repeat || event.currentTarget.disabled) return;
      control.startHold(direction);
    },
    onKeyUp: (event: KeyboardEvent<HTMLButtonElement>) => {
      if (!isHoldKey(event)) return;
      event.preventDefault();
      stopHold();
    },
  });

  const directionButton = (direction: ServoDirection) => {
    const pad = PAD_DIRECTIONS[direction];
    const held = activeDirection === direction;
    const arrow = (
      <span className="servo-arrow" aria-hidden="true">
        {pad.arrow}
      </span>
    );
    const text = <span>{pad.text}</span>;
    return (
      <button
        key={direction}
        ref={(element) => {
          if (element) buttons.current.set(direction, element);
          else buttons.current.delete(direction);
        }}
        type="button"
        className={`servo-dpad-btn ${pad.cellClass}${held ? " is-holding" : ""}`}
        aria-label={pad.name}
        disabled={!control.canJog(direction)}
        {...(holdMode ? { "aria-pressed": held, ...holdHandlers(direction) } : { onClick: () => control.run(direction) })}
      >
        {direction === "PAN_RIGHT" ? (
          <>
            {text}
            {arrow}
          </>
        ) : (
          <>
            {arrow}
            {text}
          </>
        )}
      </button>
    );
  };

  const hasDegreeError = !holdMode && control.degreesError !== undefined && control.degreesError !== "";

  return (
    <section className="operator-panel camera-servo" aria-labelledby="camera-servo-title">
      <PanelHeading
        title="Camera movement"
        id="camera-servo-title"
        note={headingStatus(control)}
        noteClassName={isHolding ? "servo-status-live" : undefined}
      />
      <div className="camera-servo-controls">
        {control.continuousHold && (
          <div className="servo-mode-tabs" role="group" aria-label="Movement mode">
            {MOVEMENT_MODES.map(({ mode, label }) => (
              <button
                key={mode}
                type="button"
                className={control.controlMode === mode ? "is-selected" : undefined}
                aria-pressed={control.controlMode === mode}
                onClick={() => control.setControlMode(mode)}
              >
                {label}
              </button>
            ))}
          </div>
        )}
        <div className="camera-servo-pad" role="group" aria-label="Camera pan and tilt">
          {PAD_ORDER.map((entry) =>
            entry === "STOP" ? (
              <button
                key="STOP"
                type="button"
                className="servo-dpad-btn servo-cell-stop camera-servo-stop"
                aria-label="Stop"
                disabled={!control.canStop}
                onClick={() => {
                  stopHold();
                  control.run("STOP");
                }}
              >
                <span className="servo-stop-mark" aria-hidden="true">
                  {"\u25A0"}
                </span>
                <span>Stop</span>
              </button>
            ) : (
              directionButton(entry)
            ),
          )}
        </div>
        {holdMode ? (
          <div className="servo-speed" role="group" aria-label="Movement speed">
            <span className="servo-speed-label">Speed</span>
            <div className="servo-speed-options">
              {SERVO_SPEED_OPTIONS.map(({ id, label }) => (
                <button
                  key={id}
                  type="button"
                  className={control.speedMode === id ? "is-selected" : undefined}
                  aria-pressed={control.speedMode === id}
                  onClick={() => control.setSpeedMode(id)}
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
        ) : (
          <div className="servo-degree-block">
            {degreeSteps && (
              <div className="servo-degree-presets" role="group" aria-label="Degree step presets">
                {control.degreePresets.map((preset) => {
                  const selected = control.degreesPerTap === String(preset);
                  return (
                    <button
                      key={preset}
                      type="button"
                      className={selected ? "is-selected" : undefined}
                      aria-pressed={selected}
                      disabled={control.degreesLoading}
                      onClick={() => control.setDegreesPerTap(String(preset))}
                    >
                      {`${preset}°`}
                    </button>
                  );
                })}
              </div>
            )}
            <div className="servo-increment">
              <label htmlFor="servo-degrees">Degrees Per Tap</label>
              <input
                id="servo-degrees"
                type="text"
                inputMode="numeric"
                value={shownStep(control.degreesPerTap, degreeSteps)}
                readOnly={!degreeSteps || control.degreesLoading}
                aria-invalid={hasDegreeError}
                aria-describedby={hasDegreeError ? "servo-degree-error" : undefined}
                onChange={(event) => {
                  if (degreeSteps && !control.degreesLoading) control.setDegreesPerTap(event.target.value);
                }}
              />
            </div>
          </div>
        )}
        <button
          type="button"
          className={`camera-servo-home-btn${control.showHomeInstruction ? " camera-servo-home" : ""}`}
          aria-label="Home"
          disabled={!control.canHome}
          onClick={() => {
            stopHold();
            control.run("HOME");
          }}
        >
          Home Camera
        </button>
        {hasDegreeError && (
          <p id="servo-degree-error" role="status">
            {control.degreesError}
          </p>
        )}
        {control.showHomeInstruction && (
          <p role="status" className="camera-servo-instruction">
            {HOME_INSTRUCTION}
          </p>
        )}
        {holdMode && !control.showHomeInstruction && control.notice === "" && <p className="camera-servo-hint">{HOLD_HINT}</p>}
        {control.notice !== "" && (
          <p role="status" className="camera-servo-notice">
            {control.notice}
          </p>
        )}
      </div>
    </section>
  );
}
