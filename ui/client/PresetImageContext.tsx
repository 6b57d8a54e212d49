// Makes the preset-picture loader available to the components that show
// saved preset pictures.
import { createContext, type ReactNode } from "react";

/** Loads a saved preset picture by reference, as a data: URL. */
export type PresetImageLoader = (imageRef: string, signal: AbortSignal) => Promise<string>;

export const PresetImageContext = createContext<PresetImageLoader | undefined>(undefined);

export function PresetImageProvider({ load, children }: { load: PresetImageLoader; children?: ReactNode }) {
  return <PresetImageContext.Provider value={load}>{children}</PresetImageContext.Provider>;
}
