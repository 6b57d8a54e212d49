export { startControllerSim } from "./server.mjs";
export { openRealtimeSocket } from "./realtime.mjs";
export { createTestCa, issueLeafCertificate, CONTROLLER_MDNS_HOST, DEFAULT_LEAF_NAMES } from "./certificates.mjs";
export { PRESETS, PRESET_IMAGE_REFS, SENSORS, SENSOR_SAMPLE_MS, stableUuid } from "./data.mjs";
export { DEFAULT_CAMERA_PIN } from "./camera.mjs";
export { STREAM_FAULTS } from "./faults/streams.mjs";
