import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { PanelTitle } from "./PanelTitle";
import { Tag } from "./Tag";

afterEach(cleanup);

const row = () => document.querySelector(".od-panel-title")!;
const parts = () => [...row().children].map((part) => `${part.tagName.toLowerCase()}:${part.textContent}`);

describe("the panel title", () => {
  it("names its panel, and shows its state word, its note and a tag at the right in that order", () => {
    render(
      <section aria-labelledby="catalogue-title">
        <PanelTitle id="catalogue-title" title="AVAILABLE PRESETS" state="ACTIVE" note="3 reported">
          <Tag tone="live">LIVE</Tag>
        </PanelTitle>
      </section>,
    );
    expect(screen.getByRole("region", { name: "AVAILABLE PRESETS" })).toBeTruthy();
    expect(parts()).toEqual(["h2:AVAILABLE PRESETS", "span:ACTIVE", "small:3 reported", "span:LIVE"]);
    expect(row().lastElementChild?.className).toBe("tag is-live");
  });

  it("is the heading alone when it has nothing to say beside it", () => {
    render(<PanelTitle id="feeder-title" title="FEEDER" note={undefined} />);
    expect(parts()).toEqual(["h2:FEEDER"]);
    expect(row().querySelector("h2")?.id).toBe("feeder-title");
  });
});
