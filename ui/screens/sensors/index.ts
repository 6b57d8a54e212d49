// The sensor logic and components other screens use (the dashboard and the
// data and logs screen import from here).
export * from "../shared/readings/sensorCatalogue";
export * from "../shared/readings/sensorInterpretation";
export * from "./sensorCardLogic";
export * from "../shared/readings/sensorReadings";
export { SensorCard, type SensorCardProps } from "./SensorCard";
export { SensorTrend } from "./SensorTrend";
export { WaterHistoryChart } from "./WaterHistoryChart";
export { SensorsScreen, SensorsScreenView } from "./SensorsScreen";
