// The one place a camera frame reaches the screen: the dashboard's tank view
// and the Fish Tank screen both draw the frame hook's newest picture here, so
// how a frame is decoded and painted is decided once.
//
// Frames are painted onto one canvas that stays in place while the stream
// runs: a picture element whose address changes 15 times a second makes the
// engine load, decode and lay out each frame anew, which costs several times
// what the same stream costs shown straight from the network, and leaves a
// picture behind each time. Where bitmaps cannot be painted, the picture
// element remains, showing the frame's data address (made only then). The
// frame hook's `previewUrl` holds the frame's name ("camera-frame:N"), not an
// address: it is what a failure is reported under. A frame named without its
// bytes has no address to show: the picture element is given the name, which
// loads nothing, so the frame is reported as failed.
//
// Each frame is decoded for the box it is shown in, at the box's size in
// device pixels: a small view (the dashboard's) then costs what its pixels
// cost, not what the camera's full picture does.
import { useEffect, useRef, useState } from "react";
import { noteFrame } from "../../../client/frameCounters";
import type { JpegPicture } from "../../../client/jpeg";
import type { CameraFramesView } from "../../../shell/queries/cameraFrames";
import type { FrameFit, FrameSize } from "./frameFit";
import { FramePainter, canPaintBitmaps, canvasSurface } from "./framePainter";

export interface CameraFrameViewProps {
  frames: CameraFramesView;
  /** The picture's alternative text. */
  alt: string;
  className?: string;
  /** How the picture meets its box; the style sheet's `object-fit` for the box says the same. */
  fit: FrameFit;
  /** Called with the name (the frames' `previewUrl`) of a frame that could not be decoded or shown. */
  onLoadError?: (frameName: string) => void;
}

export function CameraFrameView({ frames, alt, className, fit, onLoadError }: CameraFrameViewProps) {
  const name = frames.previewUrl;
  const picture = frames.picture ?? null;
  const [painted] = useState(canPaintBitmaps);
  const reportError = useRef(onLoadError);
  reportError.current = onLoadError;
  if (!name) return null;
  // How many frames a camera faster than the page never showed, for whoever checks the view.
  const dropped = frames.droppedFrames ?? 0;
  if (painted && picture) {
    return (
      <FrameCanvas picture={picture} name={name} alt={alt} className={className} fit={fit} reportError={reportError} dropped={dropped} />
    );
  }
  return (
    <img
      className={className}
      src={picture?.url ?? name}
      alt={alt}
      decoding="async"
      data-dropped-frames={dropped}
      onError={() => onLoadError?.(name)}
    />
  );
}

interface FrameCanvasProps {
  picture: JpegPicture;
  name: string;
  alt: string;
  className?: string;
  fit: FrameFit;
  reportError: { current: ((name: string) => void) | undefined };
  dropped: number;
}

function FrameCanvas({ picture, name, alt, className, fit, reportError, dropped }: FrameCanvasProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const painter = useRef<FramePainter | null>(null);
  const shown = useRef({ picture, name });
  shown.current = { picture, name };

  useEffect(() => {
    const element = canvas.current;
    if (!element) return undefined;
    let box = measuredBox(element.getBoundingClientRect());
    const surface = canvasSurface(element, {
      fit,
      box: () => box,
      devicePixelRatio: () => window.devicePixelRatio || 1,
    });
    if (!surface) return undefined;
    const created = new FramePainter(surface, (failed) => reportError.current?.(failed));
    painter.current = created;
    // A box that changes size has the frame on screen decoded again for it,
    // so a picture standing still (a stalled stream) is sharp at its new size.
    const observer =
      typeof ResizeObserver === "function"
        ? new ResizeObserver((entries) => {
            const next = measuredBox(entries[entries.length - 1].contentRect);
            if (sameDevicePixels(box, next)) return;
            box = next;
            created.show(shown.current.picture, shown.current.name);
          })
        : null;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      created.dispose();
      painter.current = null;
    };
  }, [fit, reportError]);

  useEffect(() => {
    noteFrame("committed", picture.serial);
    const current = painter.current;
    if (current) current.show(picture, name);
    else reportError.current?.(name);
  }, [picture, name, reportError]);

  return <canvas ref={canvas} className={className} role="img" aria-label={alt} data-dropped-frames={dropped} />;
}

/** A laid-out box, or null before layout (or where there is none): the frame is then decoded as it stands. */
function measuredBox(rect: { width: number; height: number }): FrameSize | null {
  return rect.width > 0 && rect.height > 0 ? { width: rect.width, height: rect.height } : null;
}

function sameDevicePixels(a: FrameSize | null, b: FrameSize | null): boolean {
  if (!a || !b) return a === b;
  const ratio = window.devicePixelRatio || 1;
  return Math.round(a.width * ratio) === Math.round(b.width * ratio) && Math.round(a.height * ratio) === Math.round(b.height * ratio);
}
