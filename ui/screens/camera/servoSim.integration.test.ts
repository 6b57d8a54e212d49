// @vitest-environment node
// The camera's movement rules against the simulated controller's servo
// evidence, as it reaches the page over the web view's own fetch and through
// the native bridge: fresh as of the moment the controller observed, and
// movement allowed.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { ControllerSim } from "../../../tests/controller-sim/src/index.mjs";
import type { ControllerClient } from "../../client/controllerClient";
import type { FakeHost } from "../../client/testSupport/fakeHost";
import { leaveSim, pairOver, startLoopbackSim, TRANSPORT_MODES, type LoopbackSim } from "../../client/testSupport/loopbackSim";
import { SERVO_FEEDBACK_MAX_AGE_MS, servoFeedbackBlock, servoMoveBlock } from "./servoRules";

let loopback: LoopbackSim;
let sim: ControllerSim;

beforeAll(async () => {
  loopback = await startLoopbackSim();
  sim = loopback.sim;
});
afterAll(() => loopback?.close());

describe.each(TRANSPORT_MODES)("servo evidence over %s", (mode) => {
  let host: FakeHost | undefined;
  let client: ControllerClient;

  beforeEach(async () => {
    ({ host, client } = await pairOver(mode, loopback));
  });
  afterEach(() => {
    leaveSim(host);
    host = undefined;
  });

  it("is accepted by the console and allows movement", async () => {
    sim.servo.reset();
    const observation = await client.servoApi.status();
    const { status } = observation;
    expect(status.controller.reportEvidence).toMatchObject({ accepted: true, maximumAgeMs: SERVO_FEEDBACK_MAX_AGE_MS });
    // Judged as of the moment the controller observed (however slow this machine answered): fresh, and movement allowed.
    const observedAt = observation.requestStartedMs + (status.beforeObservationMs ?? 0);
    expect(servoFeedbackBlock(observation, observedAt)).toBeNull();
    expect(servoMoveBlock(observation, observedAt)).toBeNull();
  });
});
