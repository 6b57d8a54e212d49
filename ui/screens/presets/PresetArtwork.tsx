// A preset's saved picture, loaded through the application's picture loader,
// with a fallback whenever there is no picture to show.
import { useContext, useEffect, useState, type ReactNode } from "react";
import { PresetImageContext } from "../../client/PresetImageContext";
import { OperatorIcon } from "../../shell/navigation/icons";
import type { PresetCard } from "./presetCard";
import "./presetArtwork.css";

export interface PresetImageProps {
  reference: string | null;
  name: string;
  fallback: ReactNode;
}

export function PresetImage({ reference, name, fallback }: PresetImageProps) {
  const load = useContext(PresetImageContext);
  // The picture is kept with the reference it was loaded for: a picture of
  // an earlier reference is never shown for a newer one.
  const [held, setHeld] = useState<{ reference: string; url: string } | null>(null);

  useEffect(() => {
    setHeld(null);
    if (!reference || !load) return undefined;
    const controller = new AbortController();
    load(reference, controller.signal).then(
      (url) => {
        if (!controller.signal.aborted) setHeld({ reference, url });
      },
      () => undefined,
    );
    return () => controller.abort();
  }, [reference, load]);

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
        <div className="od-preset-fallback" aria-label="Preset image unavailable">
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
