// The shared sheets come first, so that a component's own rules, imported by
// the modules below, win over them at equal specificity.
import "./shell/styles/index.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { offerFrameCountsUnderAutomation } from "./client/frameCounters";
import { armStoredAlertSound } from "./shell/alerts/alertSound";
import { Root } from "./shell/Root";
import { lazyConsoleRoutes } from "./shell/appRoutes";
import { routerStartAddress } from "./shell/navigation/navigation";

// Alarms must sound after a restart when the operator switched tones on
// before; the host lets its own page start audio without a click.
void armStoredAlertSound();

// Under automation the camera frame path's counts are offered to the test's
// scripts, from before the first frame.
offerFrameCountsUnderAutomation();

// The application is assembled here: the shell, and the screens' route table
// it fetches once the page heads for the connected console.
const consoleRoutes = lazyConsoleRoutes(() => import("./screens/consoleRouteTable"));

// The host opens the page at its own file, which names no screen: the router
// starts at the dashboard's address instead, so that the first screen after
// pairing is drawn at once, its tab marked.
const startAddress = routerStartAddress(window.location);
if (startAddress !== null) window.history.replaceState(window.history.state, "", startAddress);

const container = document.getElementById("root");
// The first render is done before the engine's first frame, so that frame
// already shows the boot state and the startup overlay rather than an empty
// page (the frame after it comes only once the first is on screen).
if (container) {
  const root = createRoot(container);
  flushSync(() => root.render(<Root consoleRoutes={consoleRoutes} />));
}
