// Feeder records shared by the feeder and dashboard tests: a configured,
// available version-2 feeder, its preview of a 5 g feed and a running feed.
import type { FeedExecution, FeedPreview, PulseFeederStatus } from "../../../client/feederChecks";

export function feederStatus(overrides: Partial<PulseFeederStatus> = {}): PulseFeederStatus {
  return {
    version: 2,
    measuredAccuracyVerified: false,
    available: true,
    reason: "",
    configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200 },
    execution: null,
    ...overrides,
  };
}

export function feedPreview(overrides: Partial<FeedPreview> = {}): FeedPreview {
  return {
    revision: 3,
    requestedGrams: 5,
    estimatedGrams: 5,
    pulsesPerGram: 20,
    requiredPulses: 100,
    estimatedMotionMs: 500,
    rounding: "HALF_UP_NEAREST_PULSE",
    measuredGrams: null,
    ...overrides,
  };
}

export const RUNNING_EXECUTION_ID = "11111111-2222-3333-4444-555555555555";

export function feedExecution(overrides: Partial<FeedExecution> = {}): FeedExecution {
  return {
    executionId: RUNNING_EXECUTION_ID,
    status: "running",
    measuredGrams: null,
    requestedGrams: 5,
    reason: "",
    stopConfirmed: false,
    startedAt: "2026-12-13T14:00:00Z",
    completedAt: null,
    requiredPulses: 100,
    emittedPulses: 10,
    ...overrides,
  };
}
