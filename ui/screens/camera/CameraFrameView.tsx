// The one place a camera frame reaches the screen: the dashboard's tank view
// and the Fish Tank screen both draw the frame hook's newest picture here, so
// how a frame is decoded and painted is decided once.
//
// Frames are painted onto one canvas that stays in place while the stream
// runs: a picture element whose address changes 15 times a second makes the
// engine load, decode and lay out each frame anew, which costs several times
// what the same stream costs shown straight from the network. Where bitmaps
// cannot be painted, or the frame's bytes are not at hand, the picture element
// remains.
import { useEffect, useRef, useState } from "react";
import type { CameraFramesView } from "../../shell/queries/cameraFrames";
import { FramePainter, canPaintBitmaps, canvasSurface } from "./framePainter";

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
  const picture = frames.picture ?? null;
  const [painted] = useState(canPaintBitmaps);
  const reportError = useRef(onLoadError);
  reportError.current = onLoadError;
  if (!url) return null;
  // How many frames a camera faster than the page never showed, for whoever checks the view.
  const dropped = frames.droppedFrames ?? 0;
  if (painted && picture) {
    return (
      <FrameCanvas picture={picture} url={url} alt={alt} className={className} reportError={reportError} dropped={dropped} />
    );
  }
  return (
    <img
      className={className}
      src={url}
      alt={alt}
      decoding="async"
      data-dropped-frames={dropped}
      onError={() => onLoadError?.(url)}
    />
  );
}

interface FrameCanvasProps {
  picture: Blob;
  url: string;
  alt: string;
  className?: string;
  reportError: { current: ((url: string) => void) | undefined };
  dropped: number;
}

function FrameCanvas({ picture, url, alt, className, reportError, dropped }: FrameCanvasProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const painter = useRef<FramePainter | null>(null);

  useEffect(() => {
    const element = canvas.current;
    const surface = element ? canvasSurface(element) : null;
    if (!surface) return undefined;
    const created = new FramePainter(surface, (failed) => reportError.current?.(failed));
    painter.current = created;
    return () => {
      created.dispose();
      painter.current = null;
    };
  }, [reportError]);

  useEffect(() => {
    const current = painter.current;
    if (current) current.show(picture, url);
    else reportError.current?.(url);
  }, [picture, url, reportError]);

  return <canvas ref={canvas} className={className} role="img" aria-label={alt} data-dropped-frames={dropped} />;
}
