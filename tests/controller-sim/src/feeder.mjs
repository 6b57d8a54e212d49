// The simulated pulse feeder: status, preview, feed-now keyed by the caller's
// idempotency key (the same key always names the same execution), cancel by
// key or by execution, schedule selection, and executions that run through
// their pulses in real time. The schedule in force follows the active preset
// (feederSchedule.mjs); the load cell weighs what the feeds leave.
import { randomUUID } from "node:crypto";
import { createFeederSchedule } from "./feederSchedule.mjs";

const ACTIVE = new Set(["requested", "running", "stopping"]);

/**
 * @param {object} env  helpers of the server: HttpError, json, noContent, requireSession, serverNow, iso, activePreset
 * @param {object} options  feederPulsesPerSecond (default 2,000), feederRequestedMs (default 150), feederStoppingMs (default 0)
 */
export function createFeeder(env, options = {}) {
  const { HttpError, json, requireSession, serverNow, iso } = env;
  let pulsesPerSecond = options.feederPulsesPerSecond ?? 2_000;
  const requestedMs = options.feederRequestedMs ?? 150;
  const stoppingMs = options.feederStoppingMs ?? 0;

  const state = {
    configuration: { revision: 7, calibrationGrams: 10, calibrationPulses: 400, defaultGrams: 12.5, scheduledEnabled: true },
    executions: new Map(),
    byKey: new Map(),
    lastExecutionId: null,
    /** The load cell: the hopper's fill before any feed, its status and calibration. */
    foodWeight: { hopperGrams: 850, status: "READY", calibration: "OWNER_CALIBRATED", validForMs: 3_000 },
    /** Forces the stepper driver's report ({state, reason}); null: it follows the executions. */
    stepperOverride: null,
  };

  const schedule = createFeederSchedule({
    HttpError,
    serverNow,
    activePreset: env.activePreset ?? (() => null),
    configuration: () => state.configuration,
  });
  // The schedule in force, read live (tests read it as sim.feeder.presetSchedule).
  Object.defineProperty(state, "presetSchedule", { enumerable: true, get: () => schedule.view() });
  state.schedule = schedule;

  // Test control: every feed-now request as received, and a hold on the next
  // feed's answer (the feed itself runs at once), as a slow link would do, or
  // on the next feed itself (received whole, but taken in only later), as a
  // controller busy with other work would do.
  const feedRequests = [];
  let answerHold = null;
  let requestHold = null;
  const testControl = {
    /** The feed-now requests received so far: idempotency key and body. */
    get feedRequests() {
      return feedRequests.map((request) => ({ ...request }));
    },
    /**
     * Sets the motor's speed for the feeds started from now on; a very slow motor keeps a feed running
     * for as long as a test needs it to, however busy the machine.
     */
    setPulsesPerSecond(value) {
      pulsesPerSecond = value;
    },
    /** Holds the next feed's answer until `release()`. */
    holdNextFeedAnswer() {
      let release = () => undefined;
      answerHold = new Promise((resolve) => {
        release = resolve;
      });
      return { release: () => release() };
    },
    /**
     * Holds the next feed-now request, received whole, until `release()`:
     * until then the controller has no record of its key; then it runs the
     * feed and answers, whether or not the console still waits.
     */
    holdNextFeedRequest() {
      let release = () => undefined;
      requestHold = new Promise((resolve) => {
        release = resolve;
      });
      return { release: () => release() };
    },
  };

  const pulsesPerGram = () => state.configuration.calibrationPulses / state.configuration.calibrationGrams;

  /** An execution as the controller reports it at this moment. */
  function view(execution) {
    const now = execution.stoppedAtMs ?? serverNow();
    const elapsed = now - execution.startedAtMs;
    const rate = execution.pulsesPerSecond ?? pulsesPerSecond;
    const emitted = Math.max(0, Math.min(execution.requiredPulses, Math.floor(((elapsed - requestedMs) * rate) / 1000)));
    let status;
    let completedAtMs = null;
    if (execution.stoppedAtMs !== undefined && serverNow() - execution.stoppedAtMs < stoppingMs) {
      status = "stopping";
    } else if (execution.stoppedAtMs !== undefined) {
      status = execution.stopStatus;
      completedAtMs = execution.stoppedAtMs + stoppingMs;
    } else if (elapsed < requestedMs) {
      status = "requested";
    } else if (emitted < execution.requiredPulses) {
      status = "running";
    } else {
      status = "completed";
      completedAtMs = execution.startedAtMs + requestedMs + Math.ceil((execution.requiredPulses * 1000) / rate);
    }
    const done = status === "completed";
    return {
      executionId: execution.executionId,
      source: "MANUAL",
      status,
      measuredGrams: null,
      requestedGrams: execution.grams,
      estimatedGrams: execution.requiredPulses / pulsesPerGram(),
      reason: done ? "Feed completed." : status === "cancelled" ? "Stopped by the operator." : status === "stopping" ? "Stopping the motor." : "Feeding in progress.",
      stopConfirmed: done || status === "cancelled",
      startedAt: iso(execution.startedAtMs),
      completedAt: completedAtMs === null ? null : iso(completedAtMs),
      requiredPulses: execution.requiredPulses,
      emittedPulses: done ? execution.requiredPulses : emitted,
      progressPercent: Math.round((100 * (done ? execution.requiredPulses : emitted)) / execution.requiredPulses),
    };
  }

  function activeExecution() {
    for (const execution of state.executions.values()) if (ACTIVE.has(view(execution).status)) return execution;
    return null;
  }

  /** The stepper driver's report: its own state while a feed runs, else ready unless a test forced another. */
  function stepperRun(active) {
    if (active) {
      const status = view(active).status;
      if (status === "requested") return { state: "ACCEPTED", reason: "Feed accepted." };
      if (status === "stopping") return { state: "STOPPING", reason: "Stopping the motor." };
      return { state: "RUNNING", reason: "Dispensing." };
    }
    return state.stepperOverride ? { ...state.stepperOverride } : { state: "READY", reason: "Idle." };
  }

  /** The food left: the hopper's fill less what the feeds dispensed so far. */
  function foodWeight(active) {
    const { hopperGrams, status, calibration, validForMs } = state.foodWeight;
    let dispensed = 0;
    for (const execution of state.executions.values()) dispensed += view(execution).emittedPulses / pulsesPerGram();
    const weighing = status === "READY" || status === "UNSTABLE" || status === "STALE";
    // The hopper shakes while the motor turns.
    const reported = status === "READY" && active ? "UNSTABLE" : status;
    return {
      foodWeight: { status: reported, capturedAtMs: serverNow(), validForMs, calibration },
      currentWeightGrams: weighing ? Math.max(0, Math.round((hopperGrams - dispensed) * 10) / 10) : null,
    };
  }

  function requireAmount(body) {
    const grams = body?.grams;
    if (typeof grams !== "number" || !Number.isFinite(grams) || grams <= 0 || grams > 250) {
      throw new HttpError(400, "INVALID_FEED_AMOUNT", "grams must be above 0 and at most 250.");
    }
    if (body.expectedRevision !== state.configuration.revision) {
      throw new HttpError(409, "FEEDER_REVISION_CHANGED", "The feeder configuration changed; preview again.");
    }
    return grams;
  }

  function stop(execution) {
    if (ACTIVE.has(view(execution).status)) {
      execution.stoppedAtMs = serverNow();
      execution.stopStatus = "cancelled";
    }
    return json(view(execution));
  }

  function byKey(key) {
    const execution = state.executions.get(state.byKey.get(key));
    if (!execution) throw new HttpError(404, "FEED_REQUEST_NOT_FOUND", "No feeding request with this key.");
    return execution;
  }

  const routes = [
    [
      "GET",
      "/api/v1/feeder/status",
      (ctx) => {
        requireSession(ctx);
        const active = activeExecution();
        const latest = state.executions.get(state.lastExecutionId);
        const recent = [...state.executions.values()].slice(-10).reverse().map(view);
        const run = stepperRun(active);
        const nextFeedAtMs = schedule.nextFeedAtMs();
        return json({
          version: 2,
          measuredAccuracyVerified: false,
          available: active === null && run.state === "READY",
          reason: active !== null ? "A feed is running." : run.state === "READY" ? "Ready to feed." : `Stepper driver of esp32-5 not ready: ${run.reason}`,
          configuration: { ...state.configuration },
          pulsesPerGram: pulsesPerGram(),
          execution: active ? view(active) : latest ? view(latest) : null,
          stepperRun: run,
          ...foodWeight(active),
          todayCompletedCount: recent.filter((e) => e.status === "completed").length,
          nextFeedAt: nextFeedAtMs === null ? null : iso(nextFeedAtMs),
          presetSchedule: schedule.view(),
          recentExecutions: recent.map(({ executionId, startedAt, status, estimatedGrams, requestedGrams }) => ({
            executionId,
            startedAt,
            status,
            estimatedGrams,
            requestedGrams,
          })),
        });
      },
    ],
    [
      "GET",
      "/api/v1/feeder/preview",
      (ctx) => {
        requireSession(ctx);
        const grams = Number(ctx.query.get("grams"));
        if (!Number.isFinite(grams) || grams <= 0 || grams > 250) {
          throw new HttpError(400, "INVALID_FEED_AMOUNT", "grams must be above 0 and at most 250.");
        }
        const requiredPulses = Math.max(1, Math.floor(grams * pulsesPerGram() + 0.5));
        return json({
          revision: state.configuration.revision,
          requestedGrams: grams,
          estimatedGrams: requiredPulses / pulsesPerGram(),
          pulsesPerGram: pulsesPerGram(),
          requiredPulses,
          estimatedMotionMs: Math.ceil((requiredPulses * 1000) / pulsesPerSecond),
          rounding: "HALF_UP_NEAREST_PULSE",
          measuredGrams: null,
        });
      },
    ],
    [
      "POST",
      "/api/v1/feeder/feed-now",
      async (ctx) => {
        requireSession(ctx);
        const held = requestHold;
        requestHold = null;
        if (held) await held;
        const key = ctx.req.headers["idempotency-key"];
        feedRequests.push({ key, body: ctx.json ?? null });
        // The same key names the same execution, answered as it stands now.
        const known = state.executions.get(state.byKey.get(key));
        if (known) return { ...json(view(known)), fresh: true };
        const grams = requireAmount(ctx.json);
        if (activeExecution()) throw new HttpError(409, "FEEDER_BUSY", "A feed is already running.");
        const execution = {
          executionId: randomUUID(),
          grams,
          requiredPulses: Math.max(1, Math.floor(grams * pulsesPerGram() + 0.5)),
          startedAtMs: serverNow(),
          pulsesPerSecond,
        };
        state.executions.set(execution.executionId, execution);
        state.byKey.set(key, execution.executionId);
        state.lastExecutionId = execution.executionId;
        const hold = answerHold;
        answerHold = null;
        if (hold) return hold.then(() => ({ ...json(view(execution), 201), fresh: true }));
        return { ...json(view(execution), 201), fresh: true };
      },
    ],
    [
      "GET",
      "/api/v1/feeder/requests/:key",
      (ctx) => (requireSession(ctx), json(view(byKey(ctx.params.key)))),
    ],
    [
      "POST",
      "/api/v1/feeder/requests/:key/cancel",
      (ctx) => {
        requireSession(ctx);
        const execution = byKey(ctx.params.key);
        if (ctx.json?.grams !== execution.grams) throw new HttpError(409, "FEED_REQUEST_MISMATCH", "grams do not match the request.");
        return stop(execution);
      },
    ],
    [
      "POST",
      "/api/v1/feeder/executions/:executionId/cancel",
      (ctx) => {
        requireSession(ctx);
        const execution = state.executions.get(ctx.params.executionId);
        if (!execution) throw new HttpError(404, "FEED_EXECUTION_NOT_FOUND", "No such execution.");
        return stop(execution);
      },
    ],
    [
      "POST",
      "/api/v1/feeder/preset-schedule",
      (ctx) => {
        requireSession(ctx);
        return json({ presetSchedule: schedule.select(ctx.json) });
      },
    ],
  ];

  return { routes, state, view, testControl };
}
