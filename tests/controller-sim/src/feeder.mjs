// The simulated pulse feeder: status, preview, feed-now keyed by the caller's
// idempotency key (the same key always names the same execution), cancel by
// key or by execution, schedule selection, and executions that run through
// their pulses in real time.
import { randomUUID } from "node:crypto";

const ACTIVE = new Set(["requested", "running", "stopping"]);

/**
 * @param {object} env  helpers of the server: HttpError, json, noContent, requireSession, serverNow, iso
 * @param {object} options  feederPulsesPerSecond (default 2,000), feederRequestedMs (default 150)
 */
export function createFeeder(env, options = {}) {
  const { HttpError, json, requireSession, serverNow, iso } = env;
  const pulsesPerSecond = options.feederPulsesPerSecond ?? 2_000;
  const requestedMs = options.feederRequestedMs ?? 150;

  const state = {
    configuration: { revision: 7, calibrationGrams: 10, calibrationPulses: 400, defaultGrams: 12.5, scheduledEnabled: true },
    executions: new Map(),
    byKey: new Map(),
    lastExecutionId: null,
    presetSchedule: {
      managed: true,
      enabled: true,
      frequency: 3,
      presetId: "tilapia-lettuce",
      presetRevision: 3,
      selectionRevision: 1,
      presetName: "Tilapia and lettuce",
      setupComplete: true,
      settingsScheduleAvailable: true,
      profiles: {
        2: { available: true, meals: [{ timeOfDay: "08:00", grams: 15 }, { timeOfDay: "17:00", grams: 15 }] },
        3: { available: true, meals: [{ timeOfDay: "07:30", grams: 10 }, { timeOfDay: "12:30", grams: 10 }, { timeOfDay: "17:30", grams: 10 }] },
        4: { available: false, meals: [] },
      },
    },
  };

  // Test control: every feed-now request as received, and a hold on the next
  // feed's answer (the feed itself runs at once), as a slow link would do.
  const feedRequests = [];
  let answerHold = null;
  const testControl = {
    /** The feed-now requests received so far: idempotency key and body. */
    get feedRequests() {
      return feedRequests.map((request) => ({ ...request }));
    },
    /** Holds the next feed's answer until `release()`. */
    holdNextFeedAnswer() {
      let release = () => undefined;
      answerHold = new Promise((resolve) => {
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
    const emitted = Math.max(0, Math.min(execution.requiredPulses, Math.floor(((elapsed - requestedMs) * pulsesPerSecond) / 1000)));
    let status;
    let completedAtMs = null;
    if (execution.stoppedAtMs !== undefined) {
      status = execution.stopStatus;
      completedAtMs = execution.stoppedAtMs;
    } else if (elapsed < requestedMs) {
      status = "requested";
    } else if (emitted < execution.requiredPulses) {
      status = "running";
    } else {
      status = "completed";
      completedAtMs = execution.startedAtMs + requestedMs + Math.ceil((execution.requiredPulses * 1000) / pulsesPerSecond);
    }
    const done = status === "completed";
    return {
      executionId: execution.executionId,
      source: "MANUAL",
      status,
      measuredGrams: null,
      requestedGrams: execution.grams,
      estimatedGrams: execution.requiredPulses / pulsesPerGram(),
      reason: done ? "Feed completed." : status === "cancelled" ? "Stopped by the operator." : "Feeding in progress.",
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
        return json({
          version: 2,
          measuredAccuracyVerified: false,
          available: active === null,
          reason: active === null ? "Ready to feed." : "A feed is running.",
          configuration: { ...state.configuration },
          pulsesPerGram: pulsesPerGram(),
          execution: active ? view(active) : latest ? view(latest) : null,
          stepperRun: { state: active ? "RUNNING" : "READY", reason: active ? "Dispensing." : "Idle." },
          foodWeight: null,
          currentWeightGrams: null,
          todayCompletedCount: recent.filter((e) => e.status === "completed").length,
          nextFeedAt: iso(serverNow() + 3_600_000),
          presetSchedule: state.presetSchedule,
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
      (ctx) => {
        requireSession(ctx);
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
        const body = ctx.json ?? {};
        if (
          typeof body.presetId !== "string" ||
          ![2, 3, 4].includes(body.frequency) ||
          typeof body.enabled !== "boolean" ||
          !Number.isInteger(body.presetRevision) ||
          !Number.isInteger(body.selectionRevision)
        ) {
          throw new HttpError(400, "INVALID_SCHEDULE", "presetId, presetRevision, selectionRevision, frequency 2 to 4 and enabled are required.");
        }
        if (body.selectionRevision !== state.presetSchedule.selectionRevision) {
          throw new HttpError(409, "SCHEDULE_REVISION_CHANGED", "The schedule changed meanwhile.");
        }
        Object.assign(state.presetSchedule, {
          presetId: body.presetId,
          presetRevision: body.presetRevision,
          frequency: body.frequency,
          enabled: body.enabled,
          selectionRevision: body.selectionRevision + 1,
        });
        return json({ presetSchedule: state.presetSchedule });
      },
    ],
  ];

  return { routes, state, view, testControl };
}
