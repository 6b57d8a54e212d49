// The state behind the camera movement panel. The race-prone parts live in
// plain modules (the status poller, the hold controller, the command rules);
// this hook only owns React state and wires them together.
import { useEffect, useRef, useState } from "react";
import type { ServoClient, ServoObservation } from "../../client/servo";
import { buildCommand, commandAnswerEffect, commandFailureEffect, type CommandEffect, type ServoCommandAction } from "./servoCommands";
import {
  type ControlMode,
  type JogLimits,
  type ServoView,
  type StopConfirmation,
  type TrackedCommand,
  deriveServoControl,
  initialDegreesText,
  moveBlocked,
  servoBusy,
  shouldStoreDegrees,
  stopConfirmed,
  tickMovesView,
  trackedCommandOutcome,
  trackedCommandTimedOut,
} from "./servoControlLogic";
import { type HoldController, createHoldController } from "./servoHold";
import { startServoPoller } from "./servoPoller";
import {
  DEGREES_PER_TAP_STORAGE_KEY,
  SERVO_SPEED_SCALES,
  type ServoDirection,
  type ServoSpeedMode,
  servoFeedbackBlock,
} from "./servoRules";

export interface DegreesPerTapStore {
  read(): Promise<string | null> | string | null;
  write(text: string): Promise<void> | void;
}

export interface ServoControlHooks {
  useState: typeof useState;
  useRef: typeof useRef;
  useEffect: typeof useEffect;
}

export interface ServoControl {
  canJog(direction: ServoDirection): boolean;
  canHome: boolean;
  canStop: boolean;
  run(action: ServoCommandAction): void;
  continuousHold: boolean;
  controlMode: ControlMode;
  setControlMode(mode: ControlMode): void;
  speedMode: ServoSpeedMode;
  setSpeedMode(mode: ServoSpeedMode): void;
  startHold(direction: ServoDirection): void;
  stopHold(): void;
  isHolding: boolean;
  activeDirection: ServoDirection | null;
  degreePresets: number[];
  degreesPerTap: string;
  degreesLoading: boolean;
  setDegreesPerTap(text: string): void;
  jogLimits: JogLimits | null;
  degreesError: string | undefined;
  showHomeInstruction: boolean;
  notice: string;
}

export const degreesPerTapStore: DegreesPerTapStore = {
  read: () => window.localStorage.getItem(DEGREES_PER_TAP_STORAGE_KEY),
  write: (text) => window.localStorage.setItem(DEGREES_PER_TAP_STORAGE_KEY, text),
};

export function createServoControlHook(
  hooks: ServoControlHooks,
  store: DegreesPerTapStore,
  clock: () => number = () => performance.now(),
): (servoApi: ServoClient | null | undefined, enabled: boolean) => ServoControl {
  return function useServoControlInstance(servoApi, enabled) {
    const [view, setView] = hooks.useState<ServoView>(() => ({ observation: null, error: "", now: clock() }));
    const [explicitNotice, setExplicitNotice] = hooks.useState("");
    const [degreesText, setDegreesText] = hooks.useState<string | null>(null);
    const [stopPending, setStopPending] = hooks.useState(false);
    const [stopRequired, setStopRequired] = hooks.useState(false);
    const [stopConfirmation, setStopConfirmation] = hooks.useState<StopConfirmation | null>(null);
    const [trackedCommand, setTrackedCommand] = hooks.useState<TrackedCommand | null>(null);
    const [relativeJogSeen, setRelativeJogSeen] = hooks.useState(false);
    const [selectedControlMode, setSelectedControlMode] = hooks.useState<ControlMode>("HOLD");
    const [speedMode, setSpeedMode] = hooks.useState<ServoSpeedMode>("NORMAL");
    const [activeDirection, setActiveDirection] = hooks.useState<ServoDirection | null>(null);

    const moveInFlight = hooks.useRef(false);
    const stopInFlight = hooks.useRef(false);
    const latestObservation = hooks.useRef<ServoObservation | null>(null);
    const currentSpeedScale = hooks.useRef<number>(SERVO_SPEED_SCALES.NORMAL);
    const pollGeneration = hooks.useRef(0);
    const commandSequence = hooks.useRef(0);
    const requestPoll = hooks.useRef<((immediate: boolean) => void) | null>(null);
    const hold = hooks.useRef<HoldController | null>(null);

    const holdRunning = hold.current !== null && hold.current.isActive();
    const derived = deriveServoControl({
      enabled,
      hasApi: !!servoApi,
      view,
      explicitNotice,
      degreesText,
      stopPending,
      stopRequired,
      stopConfirmation,
      relativeJogSeen,
      selectedControlMode,
      activeDirection,
      holdRunning,
      stopAwaited: trackedCommand?.stop === true,
    });

    latestObservation.current = view.observation;
    currentSpeedScale.current = SERVO_SPEED_SCALES[speedMode] ?? SERVO_SPEED_SCALES.NORMAL;
    // What the asynchronous steps read: the values of the latest render, never an older capture.
    const live = hooks.useRef({ enabled, servoApi, view, derived, stopRequired, stopConfirmation, relativeJogSeen });
    live.current = { enabled, servoApi, view, derived, stopRequired, stopConfirmation, relativeJogSeen };

    const apply = (effect: CommandEffect) => {
      if (effect.notice !== undefined) setExplicitNotice(effect.notice);
      if (effect.stopRequired !== undefined) setStopRequired(effect.stopRequired);
      if (effect.tracked !== undefined) setTrackedCommand(effect.tracked);
      if (effect.stopConfirmation !== undefined) setStopConfirmation(effect.stopConfirmation);
      if (effect.viewError !== undefined) {
        const error = effect.viewError;
        setView((v) => ({ ...v, error }));
      }
      if (effect.poll) requestPoll.current?.(effect.poll === "immediate");
    };

    const sendServoCommand = (action: ServoCommandAction) => {
      const { enabled: on, servoApi: api, view: currentView, stopRequired: mustStop, stopConfirmation: waiting } = live.current;
      if (!on || !api) return;
      const observation = latestObservation.current;
      const jog = observation?.status.relativeJog;
      const relativeMode = live.current.relativeJogSeen || jog !== undefined;
      const now = clock();
      const controlBlocked = currentView.error !== "";
      const busy = servoBusy(stopInFlight.current, waiting, mustStop, jog);
      if (action === "STOP") {
        if (stopInFlight.current) return;
      } else {
        const blocked = moveBlocked(controlBlocked, observation, now, relativeMode && action !== "HOME");
        if (moveInFlight.current || busy || blocked) return;
      }
      const generation = pollGeneration.current;
      const sequence = ++commandSequence.current;
      setExplicitNotice("");
      const isStop = action === "STOP";
      const clear = () => {
        if (isStop) {
          stopInFlight.current = false;
          setStopPending(false);
        } else {
          moveInFlight.current = false;
        }
      };
      if (isStop) {
        stopInFlight.current = true;
        setStopPending(true);
        setTrackedCommand(null);
        setStopConfirmation(null);
      } else {
        moveInFlight.current = true;
      }
      const built = buildCommand(action, observation, jog, relativeMode, live.current.derived.parsedDegrees, now);
      if ("notice" in built) {
        setExplicitNotice(built.notice);
        clear();
        return;
      }
      // A newer command or a restarted loop makes this result stale: a stop supersedes a move still on its way.
      const current = () => generation === pollGeneration.current && sequence === commandSequence.current;
      api.command(built.body).then(
        (receipt) => {
          if (current()) apply(commandAnswerEffect(action, built.body, receipt, relativeMode));
          clear();
        },
        (error: unknown) => {
          if (current()) apply(commandFailureEffect(action, error));
          clear();
        },
      );
    };
    const sendRef = hooks.useRef(sendServoCommand);
    sendRef.current = sendServoCommand;

    // Stable across renders, so the panel can hand it to window listeners once.
    const stopHoldRef = hooks.useRef(() => {
      hold.current?.stop();
      setActiveDirection(null);
    });

    hooks.useEffect(() => {
      pollGeneration.current += 1;
      setActiveDirection(null);
      setView({ observation: null, error: "", now: clock() });
      if (!enabled || !servoApi) return undefined;
      const holdController = createHoldController({
        client: servoApi,
        now: clock,
        host: {
          ticket: () => latestObservation.current?.status.relativeJog?.ticket ?? null,
          speedScale: () => currentSpeedScale.current,
          stopInFlight: () => stopInFlight.current,
          feedbackBlocked: () => servoFeedbackBlock(latestObservation.current, clock()) !== null,
          sendStop: () => sendRef.current("STOP"),
          requestPoll: (immediate) => requestPoll.current?.(immediate),
          // The hold now stands in the place of a followed move on the controller, whose
          // outcome will never be reported; giving it up later would cut this hold. A
          // followed stop cannot be outstanding here: a hold waits for its outcome.
          holdAccepted: () => setTrackedCommand((tracked) => (tracked !== null && !tracked.stop ? null : tracked)),
          setActiveDirection,
          setNotice: setExplicitNotice,
          requireStop: () => setStopRequired(true),
        },
      });
      hold.current = holdController;
      const poller = startServoPoller({
        client: servoApi,
        now: clock,
        onAnswer: (observation, at) => {
          // A running hold judges its renewals by this answer at once, not only after the page renders it.
          latestObservation.current = observation;
          if (observation.status.relativeJog !== undefined) setRelativeJogSeen(true);
          setView({ observation, error: "", now: at });
        },
        onFailure: (message, at) => setView((v) => ({ ...v, error: message, now: at })),
        onTick: (at) => setView((v) => (tickMovesView(v, at) ? { ...v, now: at } : v)),
      });
      requestPoll.current = poller.requestPoll;
      return () => {
        requestPoll.current = null;
        pollGeneration.current += 1;
        poller.stop();
        // Ends a running hold with a cancel through this loop's own client.
        holdController.dispose();
        if (hold.current === holdController) hold.current = null;
      };
    }, [servoApi, enabled]);

    hooks.useEffect(() => {
      let mounted = true;
      Promise.resolve()
        .then(() => store.read())
        .catch(() => null)
        .then((stored) => {
          if (mounted) setDegreesText(initialDegreesText(typeof stored === "string" ? stored : null));
        });
      return () => {
        mounted = false;
      };
    }, []);

    const relativeJog = view.observation?.status.relativeJog;
    hooks.useEffect(() => {
      if (trackedCommand === null) return;
      const outcome = trackedCommandOutcome(trackedCommand, relativeJog, stopRequired);
      if (outcome === null) return;
      setTrackedCommand(null);
      if (outcome.stopRequired !== undefined) setStopRequired(outcome.stopRequired);
      if (outcome.notice !== undefined) setExplicitNotice(outcome.notice);
    }, [trackedCommand, relativeJog, stopRequired]);

    hooks.useEffect(() => {
      if (trackedCommand === null) return undefined;
      const timer = setTimeout(() => {
        const outcome = trackedCommandTimedOut(trackedCommand);
        setTrackedCommand(null);
        setStopRequired(outcome.stopRequired);
        setExplicitNotice(outcome.notice);
      }, trackedCommand.timeoutMs);
      return () => clearTimeout(timer);
    }, [trackedCommand]);

    hooks.useEffect(() => {
      if (stopConfirmation !== null && stopConfirmed(stopConfirmation, view.observation, clock())) setStopConfirmation(null);
    }, [stopConfirmation, view.observation]);

    const startHold = (direction: ServoDirection) => {
      if (!enabled || !servoApi || derived.controlMode !== "HOLD" || !derived.continuousHold) return;
      if (!latestObservation.current?.status.relativeJog?.ticket || !derived.canJog(direction)) return;
      if (stopInFlight.current || moveInFlight.current) return;
      hold.current?.start(direction);
    };

    return {
      canJog: derived.canJog,
      canHome: derived.canHome,
      canStop: derived.canStop,
      run: (action) => {
        if (action === "STOP") {
          stopHoldRef.current();
          sendServoCommand("STOP");
        } else if (action === "HOME") {
          if (derived.canHome && !moveInFlight.current) sendServoCommand("HOME");
        } else if (derived.controlMode === "DEGREE" && derived.canJog(action) && view.observation && !moveInFlight.current) {
          sendServoCommand(action);
        }
      },
      continuousHold: derived.continuousHold,
      controlMode: derived.controlMode,
      setControlMode: (mode) => {
        if (!derived.continuousHold || mode === derived.controlMode) return;
        stopHoldRef.current();
        setSelectedControlMode(mode);
        setExplicitNotice("");
      },
      speedMode,
      setSpeedMode,
      startHold,
      stopHold: stopHoldRef.current,
      isHolding: activeDirection !== null,
      activeDirection,
      degreePresets: derived.degreePresets,
      degreesPerTap: degreesText ?? "",
      degreesLoading: degreesText === null,
      setDegreesPerTap: (text) => {
        if (degreesText === null) return;
        setDegreesText(text);
        if (shouldStoreDegrees(text, derived.jogLimits)) {
          Promise.resolve()
            .then(() => store.write(text))
            .catch(() => undefined);
        }
      },
      jogLimits: derived.jogLimits,
      degreesError: derived.degreesError,
      showHomeInstruction: derived.showHomeInstruction,
      notice: derived.notice,
    };
  };
}

export const useServoControl = createServoControlHook({ useState, useRef, useEffect }, degreesPerTapStore);
