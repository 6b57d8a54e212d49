// The head of a JPEG as a camera sends it, for tests that need a picture's
// stated size: the start marker, a JFIF block, then the frame header.
import { JpegPicture } from "../jpeg";

export function jpegHead(width: number, height: number, frameMarker = 0xc0): number[] {
  const jfif = [0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00];
  const components = [0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01];
  const frame = [0xff, frameMarker, 0x00, 0x11, 0x08, height >> 8, height & 0xff, width >> 8, width & 0xff, ...components];
  return [0xff, 0xd8, ...jfif, ...frame];
}

/** A JPEG whose header states the given size; its picture data is not real. */
export function jpegOfSize(width: number, height: number, label = ""): JpegPicture {
  return new JpegPicture(Uint8Array.from([...jpegHead(width, height), ...new TextEncoder().encode(label), 0xff, 0xd9]));
}

/** A picture of `text`'s bytes: no JPEG, for tests that only pass frames along. */
export function pictureOfText(text: string): JpegPicture {
  return new JpegPicture(new TextEncoder().encode(text));
}

/** What a picture's bytes say as text. */
export function textOfPicture(picture: JpegPicture): string {
  return new TextDecoder().decode(picture.bytes);
}
