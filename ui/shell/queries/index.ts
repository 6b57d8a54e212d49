// The screens' data hooks.
export * from "./cameraFrames";
export * from "./hooks";
export * from "./scope";
export * from "./useCameraFrames";
