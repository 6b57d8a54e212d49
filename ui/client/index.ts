// The controller access layer of the web user interface.
export * from "./alerts";
export * from "./camera";
export * from "./controllerClient";
export * from "./deviceBindingKey";
export * from "./errors";
export * from "./feeder";
export * from "./history";
export * from "./mjpeg";
export * from "./nativeBridge";
export * from "./origins";
export * from "./ownerSession";
export * from "./PresetImageContext";
export * from "./presetImages";
export * from "./records";
export * from "./serverClock";
export * from "./servo";
export * from "./strictChecks";
