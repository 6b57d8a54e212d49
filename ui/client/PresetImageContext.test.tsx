import { useContext } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { PresetImageContext, PresetImageProvider, type PresetImageLoader } from "./PresetImageContext";

function Probe() {
  const load = useContext(PresetImageContext);
  return <span>{load ? "loader" : "none"}</span>;
}

describe("PresetImageProvider", () => {
  it("gives its loader to the components below it, and nothing outside it", () => {
    const load: PresetImageLoader = async () => "data:image/png;base64,";
    expect(renderToStaticMarkup(<PresetImageProvider load={load}><Probe /></PresetImageProvider>)).toBe("<span>loader</span>");
    expect(renderToStaticMarkup(<Probe />)).toBe("<span>none</span>");
  });
});
