// The feeder logic other screens use (the dashboard's feeder card imports from here).
export * from "./feederHelpers";
export * from "./foodWeight";
export * from "./feedingSchedule";
export * from "./feedNow";
export * from "./feedFollowUp";
export { FEED_OUTCOME_UNKNOWN_LINE, feedCompletedText, feedProblemText } from "./feederScreenLogic";
export * from "./statusPoller";
export { createFoodWeightHook, createNextFeedHook, createScheduleSelectionHook, type HookPrimitives, type ScheduleSelection } from "./feederHooks";
