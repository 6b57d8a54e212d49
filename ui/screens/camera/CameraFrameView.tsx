// The one place a camera frame reaches the screen: the dashboard's tank view
// and the Fish Tank screen both draw the frame hook's newest picture here, so
// how a frame is decoded and painted is decided once.
import type { CameraFramesView } from "../../shell/queries/cameraFrames";

export interface CameraFrameViewProps {
  frames: CameraFramesView;
  /** The picture's alternative text. */
  alt: string;
  className?: string;
  /** Called with the address of a frame that could not be decoded or shown. */
  onLoadError?: (previewUrl: string) => void;
}

export function CameraFrameView({ frames, alt, className, onLoadError }: CameraFrameViewProps) {
  const url = frames.previewUrl;
  if (!url) return null;
  return <img className={className} src={url} alt={alt} decoding="async" onError={() => onLoadError?.(url)} />;
}
