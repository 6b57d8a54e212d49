import { createRoot } from "react-dom/client";
import { armStoredAlertSound } from "./alerts/alertSound";
import { Root } from "./Root";
import "./styles/index.css";

// Alarms must sound after a restart when the operator switched tones on
// before; the host lets its own page start audio without a click.
void armStoredAlertSound();

const container = document.getElementById("root");
if (container) createRoot(container).render(<Root />);
