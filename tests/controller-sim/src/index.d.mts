// Types of the simulated controller for TypeScript tests.

export interface Fault {
  /** Answer with this status and a JSON body {code, detail}. */
  status?: number;
  code?: string;
  detail?: string;
  /** Wait this long before answering. */
  delayMs?: number;
  /** Answer with a redirect. */
  redirect?: { status?: number; location?: string };
  /** Replace the answer's content type. */
  contentType?: string;
  /** Replace the answer's body with this text (for malformed bodies). */
  body?: string;
  /**
   * Change the answers of the routes this fault names (src/faults/answers.mjs);
   * other routes answer as usual.
   */
  answer?: "large-lists" | "long-strings" | "long-sensor-ids" | "lists-as-objects";
  /** Apply to this many requests only. */
  times?: number;
  /**
   * Camera stream only: "stall" (the first frames, then silence), "end-mid-frame"
   * (the first frames, then half a frame and the end), "oversized" (the first
   * frames, then a frame that passes 8 MiB), "end" (the first frames, then the end).
   */
  stream?: "stall" | "end-mid-frame" | "oversized" | "end" | "flood" | "no-frame";
  /** Ticket route only: what the socket opened with the ticket sends (see `STREAM_FAULTS`). */
  realtime?: "huge-snapshot" | "huge-text" | "huge-invalid";
  /** The answer's HTTP framing itself (see `STREAM_FAULTS`). */
  wire?: "slow-head" | "endless-body" | "header-flood" | "invalid-chunking" | "invalid-utf8" | "invalid-gzip";
  /** Frames sent before a stream fault (default 1; 2 for "end-mid-frame"; 3 for "end"). */
  frames?: number;
}

/** The faults of `faults/streams.mjs` by name: the route and fault to inject. */
export declare const STREAM_FAULTS: Readonly<Record<string, { route: string; fault: Fault }>>;

export interface RequestLogEntry {
  at: string;
  method: string;
  path: string;
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: string | null;
  route: string | null;
  status: number;
}

export interface ControllerSimOptions {
  caCertPem?: string;
  caKeyPem?: string;
  caCertPath?: string;
  caKeyPath?: string;
  host?: string;
  port?: number;
  /** Listen on each of these ports (in place of `port`); the first names the origin. */
  ports?: number[];
  allowNonLoopback?: boolean;
  certificateNames?: string[];
  clockSkewMs?: number;
  sessionTtlMs?: number;
  ownerTtlMs?: number;
  challengeTtlMs?: number;
  exportStepMs?: number;
  owner?: { username: string; password: string };
  activePresetId?: string | null;
  /** Take new readings of every sensor (each published as an event) this often; 0 for never; 5,000 ms when absent. */
  readingIntervalMs?: number;
  onPin?: (pin: string, challengeId: string) => void;
  /** Open a new pairing challenge (and report its PIN) whenever the console asks for one and none is open. */
  renewPairing?: boolean;
  /** Feeder motor speed (default 2,000 pulses per second) and time in "requested" (default 150 ms). */
  feederPulsesPerSecond?: number;
  feederRequestedMs?: number;
  /** How long a stopped feed stays "stopping" before it is "cancelled" (default 0). */
  feederStoppingMs?: number;
  /** The camera PIN (default `DEFAULT_CAMERA_PIN`, six digits), stream frame rate (default 15) and whether camera hardware is present. */
  cameraPin?: string;
  cameraFps?: number;
  cameraAvailable?: boolean;
  /** How long a servo hold runs on without a renewal before it stops by itself (default 1,000 ms). */
  servoHoldDeadmanMs?: number;
}

export interface CameraControls {
  fps: number;
  available: boolean;
  stats: { streamsOpened: number; framesSent: number; framesDropped: number; bytesSent: number };
  readonly openStreams: number;
  setFps(fps: number): void;
  setAvailable(available: boolean): void;
}

/** The simulated servos of node 4, and what refuses their movement. */
export interface ServoControls {
  /** The commanded angles now (a movement under way counted up to now). */
  readonly pan: number;
  readonly tilt: number;
  /** A movement (a hold included) is under way. */
  readonly moving: boolean;
  /** A hold-to-move runs. */
  readonly holding: boolean;
  axes: Record<"pan" | "tilt", { minDeg: number; maxDeg: number; homeDeg: number; speedDegPerSecond: number }>;
  /** Every command body received, oldest first, with the answer given (or the refusal's status and code). */
  received: Array<{ at: string; body: Record<string, unknown>; answer: Record<string, unknown> | null }>;
  /** The `kind` of each command received, oldest first. */
  kinds(): string[];
  clearReceived(): void;
  /** The readiness the status reports ("READY", "TESTING", "SAFETY_LOCKED", …) and its reason. */
  setReadiness(state: string, reason?: string): void;
  /** "READY", or "FAULT" for a driver fault. */
  setReportState(state: string): void;
  /** Every movement refused as "PERIPHERAL_BUSY" while on. */
  setPeripheralBusy(busy: boolean): void;
  /** While on, a movement under way (a hold excepted) does not finish, so the servos report moving. */
  holdMotion(on: boolean): void;
  /** Back at the home angles at once, the commands received kept. */
  returnHome(): void;
  /** Drops the commanded reference: Home must come first. */
  forgetReference(): void;
  /** Back to the start: home angles, ready, no commands received. */
  reset(): void;
}

export interface ControllerSim {
  origin: string;
  port: number;
  /** Every port it listens on, in the order given. */
  ports: number[];
  /** False between `suspend` and `resume`. */
  readonly listening: boolean;
  /** Stops listening and drops every connection; state (sessions, pairing, data) is kept. */
  suspend(): Promise<void>;
  /** Listens again on the same address and ports. */
  resume(): Promise<void>;
  log: RequestLogEntry[];
  state: {
    activePresetId: string | null;
    alerts: Array<Record<string, unknown>>;
    [member: string]: unknown;
  };
  config: { owner: { username: string; password: string }; exportStepMs: number; sessionTtlMs: number };
  readonly pin: string | null;
  readonly challengeId: string | null;
  routes: string[];
  setClockSkew(ms: number): void;
  serverNow(): number;
  startPairing(): { challengeId: string; pin: string };
  /** Route keys are "METHOD /pattern", e.g. "GET /api/v1/exports/:jobId/download", or "*" for every route. */
  /** Settles once the fault's answers are ready (an answer fault builds its bodies first). */
  inject(route: string, fault: Fault): Promise<void>;
  clearFaults(): void;
  sessionDeviceId(token: string): string | null;
  stableUuid(text: string): string;
  realtime: RealtimePublisher;
  /**
   * How the next export jobs turn out, in the order queued: "QUEUED" (held in
   * the queue until `releaseQueued`), "FAILED", "EXPIRED" (completes with its
   * download window already closed; the download answers 410),
   * "DOWNLOAD_GONE" (download answers 410), "DOWNLOAD_MISSING" (404).
   */
  exports: {
    queueOutcome(outcome: "QUEUED" | "FAILED" | "EXPIRED" | "DOWNLOAD_GONE" | "DOWNLOAD_MISSING"): void;
    releaseQueued(): void;
  };
  /** Every device session runs out now; realtime sockets close with 4401 "session expired". */
  expireSessions(): void;
  /** The feeder's state: configuration, executions, the schedule in force (read live), load cell and stepper driver. */
  feeder: {
    configuration: { revision: number; calibrationGrams: number; calibrationPulses: number; scheduledEnabled?: boolean; [member: string]: unknown };
    readonly presetSchedule: {
      managed: boolean;
      enabled: boolean;
      frequency: 2 | 3 | 4 | null;
      presetId: string;
      presetRevision: number;
      selectionRevision: number;
      presetName: string;
      [member: string]: unknown;
    };
    /** The load cell: `status` "READY" (reported "UNSTABLE" while a feed runs) or any other status to report. */
    foodWeight: { hopperGrams: number; status: string; calibration: string; validForMs: number };
    /** Forces the idle stepper driver's report, e.g. {state: "UNAVAILABLE", reason: "..."}; null: ready. */
    stepperOverride: { state: string; reason: string } | null;
    /** The feeder settings' feeding time (HH:MM, Asia/Manila), null when none is saved. */
    schedule: { settings: { timeOfDay: string | null }; [member: string]: unknown };
    [member: string]: unknown;
  };
  /** Test control of the feeder: the feed-now requests received, and a hold on the next feed's answer. */
  feederTest: {
    readonly feedRequests: Array<{ key: string | undefined; body: unknown }>;
    setPulsesPerSecond(value: number): void;
    holdNextFeedAnswer(): { release(): void };
  };
  servo: ServoControls;
  camera: CameraControls;
  /** Stops listening and drops every connection, keeping all state; `resume` listens again on the same port. */
  suspend(): Promise<void>;
  resume(): Promise<void>;
  close(): Promise<void>;
}

export type EventCategory =
  | "SAFETY_TRANSITION"
  | "CONTROLLER_HEALTH"
  | "SENSOR_READING"
  | "ALERT"
  | "ACTUATOR_RESULT"
  | "FEEDER"
  | "CAMERA"
  | "SYSTEM";

/** How the simulated controller reports one sensor. */
export interface SensorCondition {
  /** "stale" and "offline" freeze the sensor at its last sample. */
  quality?: "valid" | "stale" | "invalid" | "offline";
  /** How the value is established: "native", "calibrated", "owner", "raw", "legacy", "ambiguous", "dependency-stale", "invalid". */
  kind?: string;
  /** Members the current-readings answer adds (never the realtime records). */
  operationalState?: "ACTIVE" | "INACTIVE";
  enabled?: boolean;
  /** For an owner-corrected sensor: why the correction is not in force (null or absent: it is). */
  displayReason?: string | null;
}

/** The scriptable publisher of the realtime socket. */
export interface RealtimePublisher {
  readonly epoch: string;
  /** The sequence number the stream stands at, as decimal text. */
  readonly sequence: string;
  setSequence(text: string): void;
  readonly subscribers: number;
  readonly connections: number;
  /** Texts the clients sent, in order. */
  received: Array<string | null>;
  script: { silent: boolean; holdSnapshot: boolean; beforeSnapshot: unknown[] };
  categories: EventCategory[];
  publish(category: EventCategory, payload: unknown): Record<string, unknown>;
  publishSample(category: EventCategory): Record<string, unknown>;
  /** New readings of one sensor (or all), each published as a SENSOR_READING event. */
  updateReading(sensorId?: string): Array<Record<string, unknown>>;
  /** Puts one sensor into a condition (null: back to normal) and publishes its changed reading. */
  setSensorCondition(sensorId: string, condition: SensorCondition | null): Record<string, unknown>;
  /** Back to the starting conditions (conductivity offline, turbidity invalid); publishes each changed reading. */
  resetSensorConditions(): Array<Record<string, unknown>>;
  /** The conditions in force, by sensor id (a copy). */
  readonly sensorConditions: Record<string, SensorCondition>;
  raiseAlert(overrides?: Record<string, unknown>): Record<string, unknown>;
  changeEpoch(options?: { announce?: boolean }): string;
  skip(count?: number): void;
  repeatLast(): void;
  resync(reason: string, expectedSequence?: string): void;
  error(code?: string, detail?: string): void;
  sendRaw(message: unknown): void;
  closeAll(code?: number, reason?: string): void;
  ping(): void;
  silence(on?: boolean): void;
  setReadingInterval(ms: number): void;
  /** How often readings change by themselves (0: never). */
  readonly readingIntervalMs: number;
  waitForSubscribers(count: number, timeoutMs?: number): Promise<void>;
  reset(): void;
}

export function startControllerSim(options?: ControllerSimOptions): Promise<ControllerSim>;
export function createTestCa(commonName?: string): { certPem: string; keyPem: string };
export function issueLeafCertificate(options: {
  caCertPem: string;
  caKeyPem: string;
  names?: string[];
  days?: number;
}): { certPem: string; keyPem: string };
export const DEFAULT_LEAF_NAMES: string[];
/** The camera access PIN the simulator takes unless `cameraPin` names another. */
export const DEFAULT_CAMERA_PIN: string;
/** The controller's mDNS name from the deployment configuration. */
export const CONTROLLER_MDNS_HOST: string;
export const PRESETS: Array<{ presetId: string; imageRef: string | null; [member: string]: unknown }>;
export const PRESET_IMAGE_REFS: { tilapia: string; trout: string };
export const SENSORS: Array<{ sensorId: string; nodeId: number; kind: string; rawUnit: string | null }>;
/** The sensors' sampling period and the spacing of their history, in ms. */
export const SENSOR_SAMPLE_MS: number;
export function stableUuid(text: string): string;

/** A `ws` client socket to the simulated controller's realtime endpoint (loopback only). */
export function openRealtimeSocket(url: string, options: { caCertPem: string }): Promise<import("node:events").EventEmitter & {
  send(text: string): void;
  close(code?: number, reason?: string): void;
  terminate(): void;
  readonly readyState: number;
}>;
