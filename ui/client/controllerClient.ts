// The client of one controller endpoint. Every controller operation goes
// through `request`, which applies the request rules (authorisation, accept
// header, idempotency key, no redirects, a 10-second abort) and maps every
// failure onto TransportError or the invalid-response error.
import { isValidAlert, visibleAlerts } from "./alerts";
import {
  getCameraStatus,
  subscribeCamera,
  unlockCamera,
  type CameraHandlers,
  type CameraStatus,
  type CameraSubscription,
} from "./camera";
import { getDeviceBindingKey } from "./deviceBindingKey";
import { createFeederClient, type FeederClient } from "./feeder";
import {
  ANSWER_COPY_TIMEOUT,
  INVALID_CSV_MESSAGE,
  INVALID_FRAME_MESSAGE,
  NOT_JPEG_MESSAGE,
  OFFLINE_MESSAGE,
  SESSION_REQUIRED_MESSAGE,
  TIMEOUT_MESSAGE,
  TransportError,
  failInvalidResponse,
} from "./errors";
import {
  HISTORY_ITEM_TESTS,
  csvFileNameFromDisposition,
  historyQueryString,
  isValidExportJob,
  matchesExportRequest,
  pageQueryString,
  validateExportRequest,
  validateHistoryQuery,
  validatePage,
  validatePageRequest,
  type ExportFile,
  type ExportJob,
  type ExportRequest,
  type HistoryItems,
  type HistoryKind,
  type HistoryQuery,
} from "./history";
import {
  ANSWER_COPY_TIMEOUT_MESSAGE,
  AnswerCopyTimeoutError,
  LocalTlsTransportError,
  isTlsErrorCode,
  nativeFetch,
  readRequestClock,
  responseBytes,
  shouldUseNativeBridge,
  type RequestClockReading,
} from "./nativeBridge";
import { validateControllerOrigin } from "./origins";
import { createOwnerSession, type OwnerSession } from "./ownerSession";
import { subscribeRealtime, type RealtimeHandlers, type Subscription } from "./realtime";
import { fetchPresetImage, mediaTypeOf } from "./presetImages";
import type {
  Alert,
  AlertDeliveryOptions,
  CurrentReading,
  Dashboard,
  HistoryPage,
  OwnerCredentials,
  PairingInput,
  Preset,
  PresetActivation,
  SystemState,
} from "./records";
import { boundReadings } from "./sensorChannels";
import { localExpiryFromServer, serverClockOffset } from "./serverClock";
import { createServoClient, type ServoClient } from "./servo";
import { everyInTurns, parseJsonBody } from "./slicedWork";
import { isContractSensorId, isRecord, isStrictUuid } from "./strictChecks";

export const REQUEST_TIMEOUT_MS = 10_000;
export const NO_ACTIVE_PAIRING_MESSAGE = "No active pairing session. Start pairing on the Pi.";
export const OWNER_HTTPS_REQUIRED_MESSAGE = "Preset activation requires Owner sign-in over HTTPS.";
export const OWNER_SIGN_IN_EXPIRED_MESSAGE = "Owner sign-in expired or the paired session changed. Sign in again.";
export const PRESET_IMAGE_SESSION_MESSAGE = "A validated session is required.";

export type ResponseKind = "json" | "csv" | "image";

const OWNER_LOGIN_PATH = "/api/v1/auth/admin/login";
const STRICT_URL_PREFIXES = ["/api/v1/history/", "/api/v1/exports", "/api/v1/camera/"];
const DELIVERY_CHANNELS = new Set(["IN_APP", "PUSH", "DESKTOP", "SOUND"]);
const CHALLENGE_ID = /^[0-9a-fA-F-]{36}$/;
const MAX_FRAME_BYTES = 8_388_608;

/**
 * The most readings of other sensors than the fixed ones the dashboard keeps
 * of an answer; the rest are only counted. An installation has a few dozen
 * sensors and a screen draws at most a few hundred cards, but a controller
 * may list hundreds of thousands: kept, every live reading would copy and
 * re-read them all on the page's thread, and the cache would hold them for
 * as long as the console runs. The fixed sensors' cards never depend on
 * where the controller lists them: their last readings are always kept.
 */
export const DASHBOARD_READINGS_LIMIT = 1_000;

const ACCEPT_BY_KIND: Record<ResponseKind, string> = {
  json: "application/json",
  csv: "text/csv",
  image: "image/jpeg",
};

/** Maps a failure to get an answer onto the client's error kinds. */
function mapSendFailure(error: unknown): TransportError {
  if (error instanceof TransportError) return error;
  if (error instanceof LocalTlsTransportError && isTlsErrorCode(error.code)) {
    return new TransportError(0, error.code, error.message);
  }
  // The controller answered in time; the page's own copy of the answer did not finish.
  if (error instanceof AnswerCopyTimeoutError) return new TransportError(0, ANSWER_COPY_TIMEOUT, ANSWER_COPY_TIMEOUT_MESSAGE);
  // Matched by name: the exception may come from another realm's DOMException.
  const name = typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  if (name === "TimeoutError" || name === "AbortError") {
    return new TransportError(0, "TIMEOUT", TIMEOUT_MESSAGE);
  }
  return new TransportError(0, "OFFLINE", OFFLINE_MESSAGE);
}

/** Reads a whole body; a failure while reading counts as a failure to get the answer. */
async function readBody<T>(read: () => Promise<T>): Promise<T> {
  try {
    return await read();
  } catch (error) {
    throw mapSendFailure(error);
  }
}

export class ControllerClient {
  readonly controllerUrl: string;
  readonly baseUrl: string;
  token: string | null = null;
  cameraAccess: string | null = null;
  serverClockOffsetMs = 0;
  readonly ownerSession: OwnerSession;
  readonly feederApi: FeederClient;
  readonly servoApi: ServoClient;

  constructor(endpoint: string) {
    this.controllerUrl = validateControllerOrigin(endpoint);
    this.baseUrl = this.controllerUrl;
    this.ownerSession = createOwnerSession(this.controllerUrl);
    this.feederApi = createFeederClient(this);
    this.servoApi = createServoClient(this);
  }

  /** Gives or takes away the device session; taking it away drops camera access and the owner record. */
  setAccessToken(token: string | null, deviceId?: string | null): void {
    if (token === null) {
      this.cameraAccess = null;
      this.ownerSession.forget().catch(() => undefined);
      this.ownerSession.bind(null);
    } else if (deviceId) {
      this.ownerSession.bind(deviceId);
    }
    this.token = token;
  }

  getServerClockOffsetMs(): number {
    return this.serverClockOffsetMs;
  }

  updateServerClockOffset(dateText: string | null | undefined): void {
    const offset = serverClockOffset(dateText);
    if (offset !== null) this.serverClockOffsetMs = offset;
  }

  /** Whether a call of this path travels over the native transport (the choice `nativeFetch` makes of its URL). */
  sendsNatively(path: string): boolean {
    return shouldUseNativeBridge(this.baseUrl + path);
  }

  /**
   * The clock a stored request is timed by, and whether the native transport
   * still works on a request under this idempotency key (the engine's fetch
   * tells nothing of its own).
   */
  requestClock(idempotencyKey: string): Promise<RequestClockReading> {
    return readRequestClock(idempotencyKey);
  }

  /**
   * One controller call under the request rules. `signal` gives the call up:
   * it rejects at once with the signal's reason, and the page takes in
   * nothing more of its answer.
   */
  async request<T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    authenticated = true,
    responseKind: ResponseKind = "json",
    idempotencyKey?: string,
    ownerToken?: string,
    signal?: AbortSignal,
  ): Promise<T> {
    const token = this.token;
    if (authenticated && token === null) throw new TransportError(401, "SESSION_REQUIRED", SESSION_REQUIRED_MESSAGE);

    const headers: Record<string, string> = { Accept: ACCEPT_BY_KIND[responseKind] };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    if (authenticated && this.cameraAccess !== null && path.startsWith("/api/v1/camera/")) {
      headers["X-Camera-Access"] = this.cameraAccess;
    }
    if (authenticated) headers.Authorization = `Bearer ${ownerToken ?? token}`;
    if (method !== "GET") headers["Idempotency-Key"] = idempotencyKey ?? `desktop-${crypto.randomUUID()}`;

    const ownerCall = ownerToken !== undefined || path === OWNER_LOGIN_PATH;
    const strictUrl = ownerCall || STRICT_URL_PREFIXES.some((prefix) => path.startsWith(prefix));
    const notStored =
      ownerCall || (method === "GET" && path === "/api/v1/pairing/challenges/active") || path === "/api/v1/camera/servo";
    const url = this.baseUrl + path;

    // The time-out is the controller's: it ends once its whole answer is in
    // the host, whatever the page's own copy of it then takes (which has a
    // limit and a text of its own).
    const abort = new AbortController();
    const timer = setTimeout(
      () => abort.abort(new DOMException("The controller did not answer in time.", "TimeoutError")),
      REQUEST_TIMEOUT_MS,
    );
    const callerGaveUp = () => abort.abort(signal!.reason);
    if (signal?.aborted) callerGaveUp();
    else signal?.addEventListener("abort", callerGaveUp, { once: true });
    try {
      let response: Response;
      try {
        response = await nativeFetch(
          url,
          {
            method,
            headers,
            cache: notStored ? "no-store" : undefined,
            redirect: "error",
            body: body !== undefined ? JSON.stringify(body) : undefined,
            signal: abort.signal,
          },
          { onAnswered: () => clearTimeout(timer) },
        );
      } catch (error) {
        if (signal?.aborted) throw signal.reason;
        throw mapSendFailure(error);
      }

      if (response.redirected) failInvalidResponse();
      if (strictUrl && response.url && response.url !== url) failInvalidResponse();

      if (!response.ok) {
        const text = await readBody(() => response.text());
        let code: string | undefined;
        let detail: string | undefined;
        try {
          const parsed: unknown = JSON.parse(text);
          if (isRecord(parsed)) {
            if (typeof parsed.code === "string") code = parsed.code;
            if (typeof parsed.detail === "string") detail = parsed.detail;
          }
        } catch {
          // A body that is not JSON carries no code and no detail.
        }
        throw new TransportError(response.status, code ?? "HTTP_ERROR", detail ?? response.statusText);
      }

      this.updateServerClockOffset(response.headers.get("date"));

      if (responseKind === "csv") {
        if (mediaTypeOf(response.headers.get("content-type")) !== "text/csv") {
          throw new TransportError(0, "INVALID_CSV", INVALID_CSV_MESSAGE);
        }
        const blob = await readBody(() => response.blob());
        const file: ExportFile = { blob, filename: csvFileNameFromDisposition(response.headers.get("content-disposition")) };
        return file as T;
      }
      if (responseKind === "image") {
        if (mediaTypeOf(response.headers.get("content-type")) !== "image/jpeg") {
          throw new TransportError(0, "INVALID_CAMERA_FRAME", NOT_JPEG_MESSAGE);
        }
        const bytes = await readBody(() => responseBytes(response));
        const n = bytes.length;
        if (n < 4 || n > MAX_FRAME_BYTES || bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[n - 2] !== 0xff || bytes[n - 1] !== 0xd9) {
          throw new TransportError(0, "INVALID_CAMERA_FRAME", INVALID_FRAME_MESSAGE);
        }
        return bytes as T;
      }
      if (response.status === 204) return undefined as T;
      const bytes = await readBody(() => responseBytes(response));
      return (await parseJsonBody(bytes)) as T;
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", callerGaveUp);
    }
  }

  // -------------------------------------------------------------------------
  // Pairing and the device session

  /** Pairs this PC by the PIN that the controller's kiosk shows. */
  async pairByPin(input: PairingInput): Promise<unknown> {
    let challengeId: unknown = input.challengeId;
    if (challengeId === undefined || challengeId === null) {
      const challenge = await this.request("GET", "/api/v1/pairing/challenges/active", undefined, false);
      challengeId = isRecord(challenge) ? challenge.challengeId : undefined;
    }
    if (typeof challengeId !== "string" || !CHALLENGE_ID.test(challengeId)) throw new Error(NO_ACTIVE_PAIRING_MESSAGE);
    const deviceBindingKey = await getDeviceBindingKey();
    return this.request(
      "POST",
      "/api/v1/pairing/pin",
      { challengeId, pin: input.pin, displayName: input.displayName, platform: "WINDOWS", deviceBindingKey },
      false,
    );
  }

  refreshSession(): Promise<unknown> {
    return this.request("POST", "/api/v1/auth/session/refresh");
  }

  /**
   * Ends the device session on the controller (and an owner session recorded
   * for this device). The client's tokens are dropped whatever fails.
   */
  async revokeSession(): Promise<void> {
    let earlyFailed = false;
    let earlyFailure: unknown;
    const noteFailure = (error: unknown) => {
      if (!earlyFailed) {
        earlyFailed = true;
        earlyFailure = error;
      }
    };
    let ownerRecord = null;
    try {
      ownerRecord = await this.ownerSession.restore();
    } catch (error) {
      noteFailure(error);
    }
    try {
      await this.ownerSession.forget();
    } catch (error) {
      noteFailure(error);
    }
    if (ownerRecord) {
      try {
        await this.request("POST", "/api/v1/auth/admin/logout", undefined, true, "json", undefined, ownerRecord.token);
      } catch (error) {
        noteFailure(error);
      }
    }
    let deleteFailed = false;
    let deleteFailure: unknown;
    try {
      await this.request("DELETE", "/api/v1/auth/session");
    } catch (error) {
      deleteFailed = true;
      deleteFailure = error;
    }
    this.setAccessToken(null);
    if (deleteFailed) throw deleteFailure;
    if (earlyFailed) throw earlyFailure;
  }

  /** Succeeds when the controller answers and accepts the session. */
  async probe(): Promise<void> {
    await this.request("GET", "/api/v1/system/state");
  }

  // -------------------------------------------------------------------------
  // System state and live data

  getSystemState(signal?: AbortSignal): Promise<SystemState> {
    return this.get<SystemState>("/api/v1/system/state", signal);
  }

  /** A plain read of the device session, given up when `signal` fires. */
  private get<T>(path: string, signal?: AbortSignal): Promise<T> {
    return this.request<T>("GET", path, undefined, true, "json", undefined, undefined, signal);
  }

  /**
   * The controller's current readings as sent, less the readings whose
   * sensor id the contract refuses (empty, or over 80 characters): the
   * realtime channel refuses those too, and a merge keyed by them could hold
   * megabytes per reading.
   */
  async getCurrentReadings(signal?: AbortSignal): Promise<CurrentReading[]> {
    const answer = await this.get<unknown>("/api/v1/sensors/current", signal);
    if (!Array.isArray(answer)) return answer as CurrentReading[];
    return answer.filter((reading) => !isRecord(reading) || isContractSensorId(reading.sensorId)) as CurrentReading[];
  }

  listRules(): Promise<unknown> {
    return this.request("GET", "/api/v1/automation/rules");
  }

  listPresets(signal?: AbortSignal): Promise<Preset[]> {
    return this.get<Preset[]>("/api/v1/presets", signal);
  }

  listActuators(): Promise<unknown> {
    return this.request("GET", "/api/v1/actuators");
  }

  /**
   * The dashboard's round of requests. It stands or falls whole: once one of
   * them fails, or the caller's `signal` fires, the others are given up with
   * it, so that the page takes in no more of their answers and the host
   * drops what it holds of them.
   */
  async getDashboard(signal?: AbortSignal): Promise<Dashboard> {
    const round = new AbortController();
    const callerGaveUp = () => round.abort(signal!.reason);
    if (signal?.aborted) callerGaveUp();
    else signal?.addEventListener("abort", callerGaveUp, { once: true });
    const roundFails = (error: unknown): never => {
      round.abort(error);
      throw error;
    };
    let system: SystemState, readings: CurrentReading[], presets: Preset[], alerts: Alert[], active: unknown;
    try {
      [system, readings, presets, alerts, active] = await Promise.all([
        this.getSystemState(round.signal).catch(roundFails),
        this.getCurrentReadings(round.signal).catch(roundFails),
        this.listPresets(round.signal).catch(roundFails),
        this.listAlerts(round.signal).catch(roundFails),
        this.get<unknown>("/api/v1/presets/active", round.signal).catch(roundFails),
      ]);
    } finally {
      signal?.removeEventListener("abort", callerGaveUp);
    }
    // No active preset may come as 204 or as null; both mean none.
    const activePresetId = isRecord(active) && typeof active.activePresetId === "string" ? active.activePresetId : null;
    const dashboard: Dashboard = { system, readings, presets, activePresetId, alerts, feeder: null };
    if (Array.isArray(readings) && readings.length > DASHBOARD_READINGS_LIMIT) {
      const bounded = boundReadings(readings, DASHBOARD_READINGS_LIMIT);
      dashboard.readings = bounded.readings;
      if (bounded.othersLeftOut > 0) dashboard.readingsLeftOut = bounded.othersLeftOut;
    }
    return dashboard;
  }

  /** Keeps the page attached to the controller's event stream until closed. */
  subscribeRealtime(handlers: RealtimeHandlers): Subscription {
    return subscribeRealtime(this, handlers);
  }

  // -------------------------------------------------------------------------
  // Alerts

  async listAlerts(signal?: AbortSignal): Promise<Alert[]> {
    const answer = await this.get<unknown>("/api/v1/alerts/active", signal);
    // Tens of thousands of alerts are checked a slice at a time.
    if (!Array.isArray(answer) || !(await everyInTurns(answer, isValidAlert))) failInvalidResponse();
    return visibleAlerts(answer as Alert[]);
  }

  async acknowledgeAlert(alertId: string): Promise<unknown> {
    return this.request("POST", `/api/v1/alerts/${encodeURIComponent(alertId)}/acknowledge`);
  }

  async getAlertDeliveryOptions(alertId: string): Promise<AlertDeliveryOptions> {
    const answer = await this.request<unknown>("GET", `/api/v1/notifications/alerts/${encodeURIComponent(alertId)}/delivery`);
    if (
      !isRecord(answer) ||
      !Array.isArray(answer.channels) ||
      !answer.channels.every((channel) => DELIVERY_CHANNELS.has(channel as string))
    ) {
      failInvalidResponse();
    }
    return answer as AlertDeliveryOptions;
  }

  // -------------------------------------------------------------------------
  // History and exports

  async getHistory<K extends HistoryKind>(kind: K, query: HistoryQuery): Promise<HistoryPage<HistoryItems[K]>> {
    validateHistoryQuery(kind, query);
    const answer = await this.request<unknown>("GET", `/api/v1/history/${kind}?${historyQueryString(kind, query)}`);
    const itemTest = HISTORY_ITEM_TESTS[kind] as (item: unknown) => item is HistoryItems[K];
    const page = validatePage(answer, query.page, query.pageSize, itemTest);
    if (kind === "sensors" && page.items.some((item) => (item as HistoryItems["sensors"]).sensorId !== query.sensorId)) {
      failInvalidResponse();
    }
    return page;
  }

  getSensorHistory(sensorId: string, rangeStart: string, rangeEnd: string): Promise<HistoryPage<HistoryItems["sensors"]>> {
    return this.getHistory("sensors", { sensorId, rangeStart, rangeEnd, page: 1, pageSize: 200 });
  }

  async createExport(request: ExportRequest): Promise<ExportJob> {
    validateExportRequest(request);
    const body = { kind: request.kind, rangeStart: request.rangeStart, rangeEnd: request.rangeEnd };
    const job = await this.request<unknown>("POST", "/api/v1/exports", body);
    if (!isValidExportJob(job) || !matchesExportRequest(job, request)) failInvalidResponse();
    return job;
  }

  async listExports(page: number, pageSize: number): Promise<HistoryPage<ExportJob>> {
    validatePageRequest(page, pageSize);
    const answer = await this.request<unknown>("GET", `/api/v1/exports?${pageQueryString(page, pageSize)}`);
    return validatePage(answer, page, pageSize, isValidExportJob);
  }

  async downloadExport(jobId: string): Promise<ExportFile> {
    if (!isStrictUuid(jobId)) failInvalidResponse();
    return this.request<ExportFile>("GET", `/api/v1/exports/${jobId}/download`, undefined, true, "csv");
  }

  // -------------------------------------------------------------------------
  // Presets

  /** Activates a preset with a one-time owner sign-in; the owner token is not kept. */
  async activatePreset(presetId: string, credentials: OwnerCredentials | null | undefined): Promise<PresetActivation> {
    if (!credentials || !this.controllerUrl.startsWith("https://")) throw new Error(OWNER_HTTPS_REQUIRED_MESSAGE);
    const sessionToken = this.token;
    const login = await this.request<unknown>("POST", OWNER_LOGIN_PATH, {
      username: credentials.username,
      password: credentials.password,
    });
    const ownerToken = isRecord(login) ? login.accessToken : undefined;
    if (
      !isRecord(login) ||
      login.role !== "admin" ||
      typeof ownerToken !== "string" ||
      ownerToken.length < 32 ||
      !isStrictUuid(login.deviceId) ||
      !(localExpiryFromServer(login.issuedAt, login.expiresAt) > Date.now()) ||
      this.token !== sessionToken
    ) {
      throw new Error(OWNER_SIGN_IN_EXPIRED_MESSAGE);
    }
    const answer = await this.request<unknown>(
      "POST",
      `/api/v1/presets/${encodeURIComponent(presetId)}/activate`,
      undefined,
      true,
      "json",
      undefined,
      ownerToken,
    );
    if (!isRecord(answer) || answer.activePresetId !== presetId) failInvalidResponse();
    return { ...answer, activePresetId: presetId };
  }

  /** A saved preset picture as a data: URL. */
  getPresetImage(imageRef: string, signal?: AbortSignal): Promise<string> {
    if (this.token === null) return Promise.reject(new Error(PRESET_IMAGE_SESSION_MESSAGE));
    return fetchPresetImage(imageRef, { baseUrl: this.baseUrl, token: this.token, fetch: nativeFetch, signal });
  }

  // -------------------------------------------------------------------------
  // Camera

  /** Unlocks the camera with the PIN the operator typed. */
  unlockCamera(pin: string): Promise<void> {
    return unlockCamera(this, pin);
  }

  getCameraStatus(): Promise<CameraStatus> {
    return getCameraStatus(this);
  }

  /** Keeps the camera's live stream running until the subscription is closed. */
  subscribeCamera(streamPath: string, snapshotPath: string, handlers: CameraHandlers): CameraSubscription {
    return subscribeCamera(this, streamPath, snapshotPath, handlers);
  }
}
