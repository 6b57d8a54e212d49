// The feeding logic the Feeder screen and the dashboard's feeder card share.
export * from "./feederHelpers";
export * from "./foodWeight";
export * from "./feedingSchedule";
export * from "./feedNow";
export * from "./feedFollowUp";
export {
  FEED_OUTCOME_UNKNOWN_LINE,
  feedCancelledOrSkippedText,
  feedCompletedText,
  feedOutcomeUnknownText,
  feedProblemText,
  gramsText,
} from "./feedTexts";
export * from "./statusPoller";
export { createFeederControlHook, type FeederControl, type FeederControlOptions } from "./feederControl";
export { createFoodWeightHook, createNextFeedHook, createScheduleSelectionHook, type HookPrimitives, type ScheduleSelection } from "./feederHooks";
