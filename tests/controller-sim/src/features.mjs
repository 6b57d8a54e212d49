// The feeder, camera servo and camera of the simulated controller, each in
// its own module; the server adds their routes to its table.
import { createCamera } from "./camera.mjs";
import { createFeeder } from "./feeder.mjs";
import { createServo } from "./servo.mjs";

/**
 * @param {object} env  the server's helpers: HttpError, json, noContent, requireSession, serverNow, iso, activePreset
 * @param {object} options  the sim's options (feeder and camera settings)
 */
export function createFeatures(env, options) {
  const feeder = createFeeder(env, options);
  const servo = createServo(env, options);
  const camera = createCamera(env, options);
  return {
    routes: [...feeder.routes, ...servo.routes, ...camera.routes],
    controls: { feeder: feeder.state, feederTest: feeder.testControl, servo: servo.controls, camera: camera.controls },
  };
}
