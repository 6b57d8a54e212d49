// The checks of what the controller sends over the realtime channel: plain
// code generated from the contract documents at build time (see
// scripts/generate-server-message-validator); nothing is compiled here.
// This module is large and only a connected console needs it, so the page
// fetches it on first use (loadServerMessageValidator) rather than at start.
import * as generated from "../contracts/generated/serverMessageValidators.js";
import type { ServerMessage } from "../contracts/types";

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
