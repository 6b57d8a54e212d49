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
  /** Apply to this many requests only. */
  times?: number;
}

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
  allowNonLoopback?: boolean;
  certificateNames?: string[];
  clockSkewMs?: number;
  sessionTtlMs?: number;
  ownerTtlMs?: number;
  challengeTtlMs?: number;
  exportStepMs?: number;
  owner?: { username: string; password: string };
  activePresetId?: string | null;
  onPin?: (pin: string, challengeId: string) => void;
}

export interface ControllerSim {
  origin: string;
  port: number;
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
  inject(route: string, fault: Fault): void;
  clearFaults(): void;
  sessionDeviceId(token: string): string | null;
  stableUuid(text: string): string;
  close(): Promise<void>;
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
export const PRESETS: Array<{ presetId: string; imageRef: string | null; [member: string]: unknown }>;
export const PRESET_IMAGE_REFS: { tilapia: string; trout: string };
export const SENSORS: Array<{ sensorId: string }>;
export function stableUuid(text: string): string;
