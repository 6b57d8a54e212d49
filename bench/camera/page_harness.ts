// The page side of the camera benchmark over the real program: the product's
// controller client subscribes to the camera (native stream commands, bridge,
// splitter) and turns each frame into an object URL, revoking the previous
// one as the live view does. Built into one script and run in the program's
// page by real_program_bench.mjs.
import { CAMERA_SNAPSHOT_PATH, CAMERA_STREAM_PATH, type CameraSubscription } from "../../ui/client/camera";
import { ControllerClient } from "../../ui/client/controllerClient";

interface BenchState {
  frames: number;
  bytes: number;
  statuses: string[];
  subscription: CameraSubscription | null;
  previousUrl: string | null;
}

const state: BenchState = { frames: 0, bytes: 0, statuses: [], subscription: null, previousUrl: null };

// Counts the host's channel messages, to show how the native side cuts the stream.
let messages = 0;
const channelClass = (window as unknown as { kestrelvaneHost?: { Channel?: { prototype: { deliver?: (m: unknown) => void } } } })
  .kestrelvaneHost?.Channel;
const deliver = channelClass?.prototype.deliver;
if (channelClass && deliver) {
  channelClass.prototype.deliver = function (this: unknown, message: unknown) {
    messages += 1;
    deliver.call(this, message);
  };
}

const bench = {
  start(origin: string, token: string, cameraAccess: string): void {
    const client = new ControllerClient(origin);
    client.setAccessToken(token);
    client.cameraAccess = cameraAccess;
    state.subscription = client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, {
      onStatus: (status) => state.statuses.push(status),
      onFrame: (frame) => {
        const url = URL.createObjectURL(frame);
        if (state.previousUrl !== null) URL.revokeObjectURL(state.previousUrl);
        state.previousUrl = url;
        state.frames += 1;
        state.bytes += frame.size;
      },
    });
  },
  stats(): { frames: number; bytes: number; messages: number; statuses: string[] } {
    return { frames: state.frames, bytes: state.bytes, messages, statuses: [...new Set(state.statuses)] };
  },
  stop(): void {
    state.subscription?.close();
    state.subscription = null;
  },
};

(window as unknown as { kvCameraBench: typeof bench }).kvCameraBench = bench;
