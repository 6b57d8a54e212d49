// The sensor logic and components other screens use (the dashboard and the
// data and logs screen import from here).
export * from "./sensorCatalogue";
export * from "./sensorInterpretation";
export * from "./sensorCardLogic";
export * from "./sensorsScreenLogic";
export { SensorCard, type SensorCardProps } from "./SensorCard";
export { SensorTrend } from "./SensorTrend";
export { WaterHistoryChart } from "./WaterHistoryChart";
export { SensorsScreen, SensorsScreenView } from "./SensorsScreen";
export { useDashboardSensorHistory } from "./useDashboardSensorHistory";
