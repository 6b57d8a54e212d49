// The realtime channel's messages: the one message the client sends, and the
// validator of what the controller sends, which lives in a module of its own
// (messageValidators.ts) that the page fetches when a channel first opens.
import type { ServerMessage, SubscribeMessage } from "../contracts/types";

export const SERVER_MESSAGE_TYPES = ["SNAPSHOT", "EVENT", "RESYNC_REQUIRED", "ERROR"] as const;

export const SUBSCRIBE_MESSAGE: SubscribeMessage = {
  type: "SUBSCRIBE",
  channels: ["SAFETY", "SENSORS", "ALERTS", "ACTUATORS", "FEEDER", "CAMERA"],
  streamEpoch: null,
  resumeAfterSequence: null,
};

/** The subscription as sent: compact JSON, members in their fixed order. */
export const SUBSCRIBE_MESSAGE_TEXT = JSON.stringify(SUBSCRIBE_MESSAGE);

export type ServerMessageValidator = (value: unknown) => value is ServerMessage;

/** A message's check: at once for ordinary messages, as a promise for one with long lists. */
export type ServerMessageCheck = (value: unknown) => boolean | Promise<boolean>;

let loaded: ServerMessageValidator | null = null;
let loadedCheck: ServerMessageCheck | null = null;
let loading: Promise<ServerMessageValidator> | null = null;

/**
 * The server-message validator, fetched once per page. A failed fetch is
 * forgotten, so that the next attempt of the channel tries again.
 */
export function loadServerMessageValidator(): Promise<ServerMessageValidator> {
  loading ??= import("./messageValidators").then(
    (module) => {
      loadedCheck = module.checkServerMessage;
      return (loaded = module.validateServerMessage);
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** Whether the validator has been fetched, so that validateServerMessage judges. */
export function serverMessageValidatorLoaded(): boolean {
  return loaded !== null;
}

/**
 * True exactly when the parsed value is one well-formed server message.
 * Before the validator has been fetched nothing passes: the channel opens
 * only once it has been (loadServerMessageValidator).
 */
export function validateServerMessage(value: unknown): value is ServerMessage {
  return loaded !== null && loaded(value);
}

/**
 * `validateServerMessage`, answered at once for ordinary messages and as a
 * promise for one with long lists, whose records are checked a slice at a
 * time with the page's other work in between. Nothing passes before the
 * validator has been fetched.
 */
export function checkServerMessage(value: unknown): boolean | Promise<boolean> {
  return loadedCheck !== null && loadedCheck(value);
}
