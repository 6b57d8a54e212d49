// A preset's saved picture, loaded through the application's picture loader,
// with a fallback whenever there is no picture to show: no reference, no
// loader (not connected), a refused or failed load, or a picture that does
// not display.
import { useContext, useEffect, useState, type ReactNode } from "react";
import { PresetImageContext } from "../../../client/PresetImageContext";
import { OperatorIcon } from "../../../shell/navigation/icons";
import type { PresetCard } from "./presetCard";
import "./presetArtwork.css";

interface HeldPicture {
  reference: string;
  url: string;
}

export function PresetImage({ reference, name, fallback }: { reference: string | null; name: string; fallback: ReactNode }) {
  const load = useContext(PresetImageContext);
  const [held, setHeld] = useState<HeldPicture | null>(null);

  useEffect(() => {
    setHeld(null);
    if (!reference || !load) return undefined;
    const controller = new AbortController();
    load(reference, controller.signal).then(
      (url) => {
        if (!controller.signal.aborted) setHeld({ reference, url });
      },
      // A failed picture is not news for the operator: the fallback stands in.
      () => undefined,
    );
    return () => controller.abort();
  }, [reference, load]);

  // A picture held for an earlier reference is never shown for this one.
  if (!held || held.reference !== reference) return <>{fallback}</>;
  return (
    <span className="od-preset-image">
      <img className="od-preset-image-fill" src={held.url} alt="" aria-hidden="true" />
      <img className="od-preset-image-main" src={held.url} alt={`${name} preset`} onError={() => setHeld(null)} />
    </span>
  );
}

export function PresetArtwork({ preset }: { preset: PresetCard | null }) {
  return (
    <PresetImage
      reference={preset?.imageRef ?? null}
      name={preset?.name || "Unassigned"}
      fallback={
        <div className="od-preset-fallback" role="img" aria-label="Preset image unavailable">
          <OperatorIcon name="preset" size={34} />
          <span>
            PRESET IMAGE
            <br />
            UNAVAILABLE
          </span>
        </div>
      }
    />
  );
}
