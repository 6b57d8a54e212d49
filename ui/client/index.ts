// The controller access layer of the web user interface.
export * from "./alerts";
export * from "./controllerClient";
export * from "./deviceBindingKey";
export * from "./errors";
export * from "./history";
export * from "./nativeBridge";
export * from "./origins";
export * from "./ownerSession";
export * from "./PresetImageContext";
export * from "./presetImages";
export * from "./realtime";
export * from "./records";
export * from "./serverClock";
export * from "./serverMessages";
export * from "./strictChecks";
