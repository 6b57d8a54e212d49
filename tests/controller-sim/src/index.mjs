export { startControllerSim } from "./server.mjs";
export { openRealtimeSocket } from "./realtime.mjs";
export { createTestCa, issueLeafCertificate, DEFAULT_LEAF_NAMES } from "./certificates.mjs";
export { PRESETS, PRESET_IMAGE_REFS, SENSORS, stableUuid } from "./data.mjs";
