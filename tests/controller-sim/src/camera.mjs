// The simulated fish-tank camera: unlock with the camera PIN, the camera
// session, a single JPEG frame and a multipart/x-mixed-replace MJPEG stream
// of real 1280x720 JPEG frames at the target rate. A stream fault (injected
// on "GET /api/v1/camera/stream" as `stream`, with `frames` frames first)
// stalls it, ends it inside a frame, sends an oversized frame or ends it after
// a few frames; the faults of `faults/streams.mjs` flood it or send bytes
// that hold no frame.
import { randomBytes } from "node:crypto";
import { CAMERA_STREAM_FAULTS, runCameraStreamFault } from "./faults/streams.mjs";
import { frameCycle, numberedFrame } from "./jpeg.mjs";

/** The camera access PIN unless a test names its own: six digits, as the console asks for. */
export const DEFAULT_CAMERA_PIN = "246813";

export const BOUNDARY = "kvframe";
const OVERSIZED_BYTES = 8_388_608 + 4_096;
// Frames are dropped, as a camera would, while this much is still unsent to
// a slow reader; the server's memory stays flat whatever the client does.
const MAX_UNSENT_BYTES = 1_048_576;

export function createCamera(env, options = {}) {
  const { HttpError, json, requireSession } = env;
  const pin = options.cameraPin ?? DEFAULT_CAMERA_PIN;
  const accessTokens = new Set();
  const streams = new Set();
  const controls = {
    fps: options.cameraFps ?? 15,
    available: options.cameraAvailable ?? true,
    stats: { streamsOpened: 0, framesSent: 0, framesDropped: 0, bytesSent: 0 },
    /** Streams open right now. */
    get openStreams() {
      return streams.size;
    },
    setFps(fps) {
      controls.fps = fps;
    },
    setAvailable(available) {
      controls.available = available;
    },
  };
  let frameNumber = 0;

  function requireCameraAccess(ctx) {
    requireSession(ctx);
    if (!controls.available) throw new HttpError(503, "CAMERA_UNAVAILABLE", "Camera hardware is not detected.");
    if (!accessTokens.has(ctx.req.headers["x-camera-access"])) {
      throw new HttpError(403, "CAMERA_LOCKED", "Camera access PIN required.");
    }
  }

  function frameFrom(cycle) {
    frameNumber += 1;
    return numberedFrame(cycle[frameNumber % cycle.length], frameNumber);
  }

  function part(jpeg) {
    const head = Buffer.from(`--${BOUNDARY}\r\nContent-Type: image/jpeg\r\nContent-Length: ${jpeg.length}\r\n\r\n`, "latin1");
    return Buffer.concat([head, jpeg, Buffer.from("\r\n", "latin1")]);
  }

  function runStream(req, res, fault, cycle) {
    controls.stats.streamsOpened += 1;
    const entry = { res };
    streams.add(entry);
    let timer = null;
    let sent = 0;
    let due = performance.now();
    const mode = fault?.stream;
    const leadFrames = fault?.frames ?? (mode === "end" ? 3 : mode === "end-mid-frame" ? 2 : 1);

    const finish = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      streams.delete(entry);
    };
    res.on("close", finish);

    const send = (buffer) => {
      controls.stats.bytesSent += buffer.length;
      return res.write(buffer);
    };
    const frame = () => frameFrom(cycle);

    if (CAMERA_STREAM_FAULTS.includes(mode)) {
      const stop = runCameraStreamFault(mode, {
        res,
        frame,
        part,
        send,
        countFrame: () => (controls.stats.framesSent += 1),
        lead: fault?.frames ?? 1,
      });
      res.on("close", stop);
      return;
    }

    const afterLead = () => {
      if (mode === "stall") return; // head and frames sent; nothing more, the connection stays open
      if (mode === "end") return res.end();
      if (mode === "end-mid-frame") {
        const jpeg = part(frame());
        send(jpeg.subarray(0, jpeg.length >> 1));
        return res.end();
      }
      if (mode === "oversized") {
        send(Buffer.from(`--${BOUNDARY}\r\nContent-Type: image/jpeg\r\n\r\n`, "latin1"));
        send(Buffer.from([0xff, 0xd8]));
        const filler = Buffer.alloc(1_048_576, 0x41);
        for (let left = OVERSIZED_BYTES; left > 0; left -= filler.length) send(filler.subarray(0, Math.min(left, filler.length)));
        return undefined; // left open: the client is expected to give up
      }
      return undefined;
    };

    const tick = () => {
      timer = null;
      if (res.destroyed) return finish();
      if (mode !== undefined && sent >= leadFrames) return afterLead();
      if (res.writableLength > MAX_UNSENT_BYTES) {
        controls.stats.framesDropped += 1;
      } else {
        send(part(frame()));
        controls.stats.framesSent += 1;
      }
      sent += 1;
      // Paced by the clock rather than by timer delays, so the rate holds;
      // a stream that fell behind (or a rate change) starts afresh from now.
      const now = performance.now();
      due += 1000 / Math.max(0.1, controls.fps);
      if (due < now - 1000 || due > now + 10_000) due = now;
      timer = setTimeout(tick, Math.max(0, due - now));
    };
    tick();
  }

  const routes = [
    [
      "POST",
      "/api/v1/camera/unlock",
      (ctx) => {
        requireSession(ctx);
        if (typeof ctx.json?.pin !== "string" || ctx.json.pin !== pin) {
          throw new HttpError(401, "CAMERA_PIN_INVALID", "The camera PIN is not correct.");
        }
        const cameraAccessToken = randomBytes(32).toString("base64url");
        accessTokens.add(cameraAccessToken);
        return json({ cameraAccessToken });
      },
    ],
    [
      "GET",
      "/api/v1/camera/session",
      (ctx) => {
        requireSession(ctx);
        return json({
          available: controls.available,
          activeRecording: false,
          locked: !accessTokens.has(ctx.req.headers["x-camera-access"]),
          streamPath: "/api/v1/camera/stream",
          snapshotPath: "/api/v1/camera/frame",
          resolution: "1280x720",
          targetFps: 15,
        });
      },
    ],
    [
      "GET",
      "/api/v1/camera/frame",
      async (ctx) => {
        requireCameraAccess(ctx);
        return { status: 200, body: frameFrom(await frameCycle()), headers: { "Content-Type": "image/jpeg", "Cache-Control": "no-store" } };
      },
    ],
    [
      "GET",
      "/api/v1/camera/stream",
      async (ctx) => {
        requireCameraAccess(ctx);
        const cycle = await frameCycle();
        return {
          status: 200,
          headers: { "Content-Type": `multipart/x-mixed-replace; boundary=${BOUNDARY}`, "Cache-Control": "no-store" },
          stream: (req, res) => runStream(req, res, ctx.fault, cycle),
        };
      },
    ],
  ];

  return { routes, controls, accessTokens };
}
