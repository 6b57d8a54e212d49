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

/**
 * Lists of records longer than this (a snapshot's readings, a state's safety
 * reasons) are checked this many records at a time, the page getting a turn
 * between slices: the contract bounds neither list, and checking a message of
 * 16 MiB at once would hold the page for seconds.
 */
export const VALIDATION_SLICE_ITEMS = 500;

interface LongList {
  items: readonly unknown[];
  check: ContractValidator;
}

const validateSafetyReason = yesOrNo(generated.validateSafetyReason);

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A state's reasons when they are a long list: the state without them, and the list. */
function stateWithoutLongReasons(state: unknown): [Record<string, unknown>, LongList] | null {
  if (!isObject(state) || !Array.isArray(state.reasons) || state.reasons.length <= VALIDATION_SLICE_ITEMS) return null;
  return [{ ...state, reasons: [] }, { items: state.reasons, check: validateSafetyReason }];
}

/**
 * The message with its long lists emptied, and those lists. The message is
 * well formed exactly when the emptied one is and every record of each list
 * is: the contract puts no rule on these lists but their records' own.
 */
function withoutLongLists(value: unknown): { rest: Record<string, unknown>; lists: LongList[] } | null {
  if (!isObject(value)) return null;
  let rest = value;
  const lists: LongList[] = [];
  if (value.type === "SNAPSHOT") {
    if (Array.isArray(value.readings) && value.readings.length > VALIDATION_SLICE_ITEMS) {
      rest = { ...rest, readings: [] };
      lists.push({ items: value.readings, check: contractValidators.sensorReading });
    }
    const state = stateWithoutLongReasons(value.state);
    if (state) {
      rest = { ...rest, state: state[0] };
      lists.push(state[1]);
    }
  } else if (value.type === "EVENT" && value.category === "SAFETY_TRANSITION") {
    const payload = stateWithoutLongReasons(value.payload);
    if (payload) {
      rest = { ...rest, payload: payload[0] };
      lists.push(payload[1]);
    }
  }
  return lists.length > 0 ? { rest, lists } : null;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * `validateServerMessage`, answered at once for ordinary messages and as a
 * promise for one with long lists, whose records are checked a slice at a
 * time with the page's other work in between.
 */
export function checkServerMessage(value: unknown): boolean | Promise<boolean> {
  const split = withoutLongLists(value);
  if (!split) return validateServerMessage(value);
  if (!validateServerMessage(split.rest)) return false;
  return (async () => {
    for (const { items, check } of split.lists) {
      for (let start = 0; start < items.length; start += VALIDATION_SLICE_ITEMS) {
        await nextTask();
        const end = Math.min(items.length, start + VALIDATION_SLICE_ITEMS);
        for (let i = start; i < end; i += 1) if (!check(items[i])) return false;
      }
    }
    return true;
  })();
}
