// The realtime channel's messages: validation of what the controller sends,
// and the one message the client sends. The validators are plain code
// generated from the contract documents at build time (see
// scripts/generate-server-message-validator); nothing is compiled here.
import * as generated from "../contracts/generated/serverMessageValidators.js";
import type { ServerMessage, SubscribeMessage } from "../contracts/types";

export type ContractValidator = (value: unknown) => boolean;

/** Never throws: a validator that fails on odd input answers no. */
function yesOrNo(validator: generated.ContractValidator): ContractValidator {
  return (value) => {
    try {
      return validator(value) === true;
    } catch {
      return false;
    }
  };
}

/** True exactly when the parsed value is one well-formed server message. */
export const validateServerMessage = yesOrNo(generated.validateServerMessage) as (value: unknown) => value is ServerMessage;

/** Validators of the single records, for callers that hold one record. */
export const contractValidators = {
  systemState: yesOrNo(generated.validateSystemState),
  valveState: yesOrNo(generated.validateValveState),
  sensorReading: yesOrNo(generated.validateSensorReading),
  alert: yesOrNo(generated.validateAlert),
  commandResult: yesOrNo(generated.validateCommandResult),
  feedingEvent: yesOrNo(generated.validateFeedingEvent),
  cameraPosition: yesOrNo(generated.validateCameraPosition),
} as const;

export const SERVER_MESSAGE_TYPES = ["SNAPSHOT", "EVENT", "RESYNC_REQUIRED", "ERROR"] as const;

export const SUBSCRIBE_MESSAGE: SubscribeMessage = {
  type: "SUBSCRIBE",
  channels: ["SAFETY", "SENSORS", "ALERTS", "ACTUATORS", "FEEDER", "CAMERA"],
  streamEpoch: null,
  resumeAfterSequence: null,
};

/** The subscription as sent: compact JSON, members in their fixed order. */
export const SUBSCRIBE_MESSAGE_TEXT = JSON.stringify(SUBSCRIBE_MESSAGE);
