// A controller that misbehaves on its long-lived and low-level paths: a
// camera that sends faster than any page can draw or sends bytes without a
// frame, a realtime socket that sends one message of 16 MiB, and answers
// whose HTTP framing itself is abusive (a head a byte a second, a body that
// never ends, a thousand headers, a chunked body whose sizes are no numbers,
// a body that is not the encoding it claims).
//
// Each fault has a name and is chosen through the server's `inject`, in
// process or over POST /__sim/faults, with the route and fault that
// `STREAM_FAULTS` gives for the name:
//
//   const { route, fault } = STREAM_FAULTS["camera-flood"];
//   sim.inject(route, fault);
//
// The camera and realtime faults sit on their own routes, so the rest of the
// controller answers as usual; the answer faults sit on every route ("*"),
// the controller's control routes excepted.
import { randomUUID } from "node:crypto";

/** The largest realtime message the console's transport reads whole. */
export const REALTIME_MESSAGE_LIMIT_BYTES = 16 * 1024 * 1024;

const CAMERA_ROUTE = "GET /api/v1/camera/stream";
const TICKET_ROUTE = "POST /api/v1/realtime/tickets";

/** Every fault of this module by name: the route and fault to inject. */
export const STREAM_FAULTS = Object.freeze({
  /** Frames sent as fast as the socket takes them, none dropped. */
  "camera-flood": { route: CAMERA_ROUTE, fault: { stream: "flood" } },
  /** One good frame, then bytes that hold no JPEG marker, at a steady rate, for ever. */
  "camera-no-frame": { route: CAMERA_ROUTE, fault: { stream: "no-frame" } },
  /** A snapshot of (nearly) 16 MiB: as many well-formed readings as fit, each of its own sensor. */
  "realtime-huge-snapshot": { route: TICKET_ROUTE, fault: { realtime: "huge-snapshot" } },
  /** After the snapshot, one well-formed reading event of 16 MiB: its unit text fills it. */
  "realtime-huge-text": { route: TICKET_ROUTE, fault: { realtime: "huge-text" } },
  /** After the snapshot, one event of 16 MiB that breaks the contract (a sensor id of 16 M characters). */
  "realtime-huge-invalid": { route: TICKET_ROUTE, fault: { realtime: "huge-invalid" } },
  /** The answer head, a byte a second. */
  "answer-slow-head": { route: "*", fault: { wire: "slow-head" } },
  /** A chunked body that never ends, as fast as the socket takes it. */
  "answer-endless-body": { route: "*", fault: { wire: "endless-body" } },
  /** An answer head of a thousand headers. */
  "answer-header-flood": { route: "*", fault: { wire: "header-flood" } },
  /** A chunked body whose chunk sizes are no hexadecimal numbers. */
  "answer-invalid-chunking": { route: "*", fault: { wire: "invalid-chunking" } },
  /** A JSON body whose text is not UTF-8 (bytes no UTF-8 sequence may hold). */
  "answer-invalid-utf8": { route: "*", fault: { wire: "invalid-utf8" } },
  /** A body said to be gzip that is not. */
  "answer-invalid-gzip": { route: "*", fault: { wire: "invalid-gzip" } },
});

export const CAMERA_STREAM_FAULTS = ["flood", "no-frame"];
export const REALTIME_FAULTS = ["huge-snapshot", "huge-text", "huge-invalid"];
export const WIRE_FAULTS = ["slow-head", "endless-body", "header-flood", "invalid-chunking", "invalid-utf8", "invalid-gzip"];

/** Throws unless `fault` names only faults this module knows. */
export function checkStreamFault(fault) {
  if (fault.realtime !== undefined && !REALTIME_FAULTS.includes(fault.realtime)) {
    throw new Error(`No such realtime fault: ${fault.realtime}`);
  }
  if (fault.wire !== undefined && !WIRE_FAULTS.includes(fault.wire)) throw new Error(`No such answer fault: ${fault.wire}`);
}

// ---------------------------------------------------------------------------
// Camera

const NO_FRAME_SLICE_BYTES = 64 * 1024;
const NO_FRAME_INTERVAL_MS = 50;

/**
 * Runs a camera stream fault of this module on `res` after `lead` good
 * frames. `frame()` gives the next JPEG, `part(jpeg)` wraps it as a
 * multipart part, `send(buffer)` writes and counts it and answers whether
 * the socket takes more at once. Answers the function that stops the fault
 * (the stream's connection closed).
 */
export function runCameraStreamFault(mode, { res, frame, part, send, countFrame, lead }) {
  let timer = null;
  let stopped = false;
  const stop = () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  if (mode === "flood") {
    // Writes while the socket takes the bytes at once, then waits for it to
    // drain: the stream runs exactly as fast as the reader reads.
    const pump = () => {
      while (!stopped && !res.destroyed) {
        countFrame();
        if (!send(part(frame()))) {
          res.once("drain", () => setImmediate(pump));
          return;
        }
        // Other connections (the console's REST calls) get their turn now and then.
        if (Math.random() < 0.05) {
          setImmediate(pump);
          return;
        }
      }
    };
    pump();
    return stop;
  }

  if (mode === "no-frame") {
    let sentLead = 0;
    // A multipart part head, then bytes without 0xFF, so no start or end
    // marker of a JPEG can ever appear.
    const filler = Buffer.alloc(NO_FRAME_SLICE_BYTES, 0x5a);
    const tick = () => {
      timer = null;
      if (stopped || res.destroyed) return;
      if (sentLead < lead) {
        sentLead += 1;
        countFrame();
        send(part(frame()));
      } else {
        send(Buffer.from("--kvframe\r\nContent-Type: image/jpeg\r\n\r\n", "latin1"));
        send(filler);
      }
      timer = setTimeout(tick, NO_FRAME_INTERVAL_MS);
    };
    tick();
    return stop;
  }
  throw new Error(`No such camera stream fault: ${mode}`);
}

// ---------------------------------------------------------------------------
// Realtime

const FAR_PAST = "2026-01-01T00:00:00Z";

/** A reading of its own sensor that the contract accepts. */
function fillerReading(index) {
  return {
    sensorId: `probe_${index}`,
    timestamp: FAR_PAST,
    rawValue: index % 100,
    calibratedValue: null,
    rollingAverage5: null,
    quality: "valid",
  };
}

// The filler readings are the same for every socket; built once, they cost
// the simulator nothing per message, so a benchmark measures the console alone.
let fillerReadings = { room: -1, text: "" };
// Room left for the snapshot's own members (state, valve, numbers): the
// filler fills the rest, so the message comes within this of the limit.
const SNAPSHOT_HEAD_ROOM = 64 * 1024;

/** As many filler readings as fit in `room` bytes, as the JSON text of their members (no brackets). */
function fillerReadingsText(room) {
  if (fillerReadings.room !== room) {
    const parts = [];
    let bytes = 0;
    for (let index = 0; ; index += 1) {
      const text = JSON.stringify(fillerReading(index));
      if (bytes + text.length + 1 > room) break;
      parts.push(text);
      bytes += text.length + 1;
    }
    fillerReadings = { room, text: parts.join(",") };
  }
  return fillerReadings.text;
}

/** The text `build(fill)` with a filler of ASCII letters that makes it exactly `bytes` UTF-8 bytes long. */
function padTo(build, bytes) {
  const empty = build("");
  const room = bytes - Buffer.byteLength(empty, "utf8");
  if (room < 0) throw new Error("the message is longer than its size before padding");
  return build("u".repeat(room));
}

/**
 * The realtime messages of a fault, as texts to send in order after the
 * client subscribed. `snapshot` is the controller's snapshot as it stands;
 * `nextSequence()` takes the stream's next sequence number.
 */
export function realtimeFaultMessages(mode, { snapshot, nextSequence, now }) {
  const limit = REALTIME_MESSAGE_LIMIT_BYTES;
  if (mode === "huge-snapshot") {
    const head = JSON.stringify({ ...snapshot, readings: [] });
    const open = head.lastIndexOf("[]");
    if (head.length > SNAPSHOT_HEAD_ROOM) throw new Error("the snapshot's own members outgrew their room");
    const readings = fillerReadingsText(limit - SNAPSHOT_HEAD_ROOM);
    return [`${head.slice(0, open + 1)}${readings}${head.slice(open + 1)}`];
  }
  if (mode === "huge-text" || mode === "huge-invalid") {
    const sequence = nextSequence();
    const build = (fill) => {
      const reading = {
        ...fillerReading(0),
        sensorId: mode === "huge-invalid" ? `probe_${fill}` : "ds18b20_1",
        timestamp: new Date(now()).toISOString(),
        calibratedUnit: mode === "huge-text" ? `degC${fill}` : "degC",
      };
      return JSON.stringify({
        type: "EVENT",
        streamEpoch: snapshot.streamEpoch,
        eventSequence: sequence,
        category: "SENSOR_READING",
        payload: reading,
        occurredAt: reading.timestamp,
      });
    };
    return [JSON.stringify(snapshot), padTo(build, limit)];
  }
  throw new Error(`No such realtime fault: ${mode}`);
}

// ---------------------------------------------------------------------------
// Answer framing

const SLOW_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";
// One chunk of 64 KiB, written again and again.
const ENDLESS_SLICE = Buffer.from(`10000\r\n${"0".repeat(65_536)}\r\n`, "latin1");

/**
 * Writes an answer of a wire fault straight onto the connection of `res`,
 * past the server's own HTTP writer, and closes the connection when the
 * client hangs up or the fault is done. Answers the function that stops it.
 */
export function writeWireFault(mode, res) {
  const socket = res.socket;
  let timer = null;
  let stopped = false;
  const stop = () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  socket.once("close", stop);
  const write = (text) => !socket.destroyed && socket.write(text);

  if (mode === "slow-head") {
    let at = 0;
    const tick = () => {
      timer = null;
      if (stopped || socket.destroyed) return;
      write(SLOW_HEAD.slice(at, at + 1));
      at += 1;
      if (at >= SLOW_HEAD.length) return socket.end();
      timer = setTimeout(tick, 1_000);
    };
    tick();
    return stop;
  }
  if (mode === "endless-body") {
    write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    const pump = () => {
      while (!stopped && !socket.destroyed) {
        if (!write(ENDLESS_SLICE)) {
          socket.once("drain", () => setImmediate(pump));
          return;
        }
      }
    };
    pump();
    return stop;
  }
  if (mode === "header-flood") {
    const headers = Array.from({ length: 1_000 }, (_v, i) => `X-Filler-${i}: ${randomUUID()}\r\n`).join("");
    write(`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n${headers}Content-Length: 2\r\n\r\n[]`);
    socket.end();
    return stop;
  }
  if (mode === "invalid-chunking") {
    write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n[]\r\n0\r\n\r\n");
    socket.end();
    return stop;
  }
  if (mode === "invalid-utf8" || mode === "invalid-gzip") {
    const body =
      mode === "invalid-utf8"
        ? Buffer.concat([Buffer.from('{"detail":"', "latin1"), Buffer.from([0xc0, 0xaf, 0xff, 0xfe, 0xed, 0xa0, 0x80]), Buffer.from('"}', "latin1")])
        : Buffer.from("this is not gzip".repeat(64), "latin1");
    const encoding = mode === "invalid-gzip" ? "Content-Encoding: gzip\r\n" : "";
    write(`HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n${encoding}Content-Length: ${body.length}\r\n\r\n`);
    write(body);
    socket.end();
    return stop;
  }
  throw new Error(`No such answer fault: ${mode}`);
}
