import { createRoot } from "react-dom/client";
import { Root } from "./Root";
import "./styles/index.css";

const container = document.getElementById("root");
if (container) createRoot(container).render(<Root />);
