import { OperationsNav } from "../../shell/navigation/OperationsNav";
import { DataLogsScreen } from "./DataLogsScreen";

// "/operations" opens on Data & Logs under its own sub-navigation.
export function OperationsScreen() {
  return (
    <>
      <OperationsNav />
      <DataLogsScreen />
    </>
  );
}
