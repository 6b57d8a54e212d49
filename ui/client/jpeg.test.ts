import { describe, expect, it } from "vitest";
import { JpegPicture, jpegPicture, jpegSize } from "./jpeg";
import { jpegHead } from "./testSupport/jpegPictures";

const HD = { width: 1280, height: 720 };

describe("jpegSize", () => {
  const exif = [0xff, 0xe1, 0x00, 0x08, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00];
  const huffman = [0xff, 0xc4, 0x00, 0x04, 0x00, 0x00];
  const scan = [0xff, 0xda, 0x00, 0x02];

  it.each<[string, number[], { width: number; height: number } | null]>([
    ["baseline frame header after the JFIF block", jpegHead(1280, 720), HD],
    ["progressive frame header", jpegHead(640, 480, 0xc2), { width: 640, height: 480 }],
    ["an Exif block and a Huffman table come first", [0xff, 0xd8, ...exif, ...huffman, ...jpegHead(1280, 720).slice(2)], HD],
    ["fill bytes before a marker", [0xff, 0xd8, 0xff, 0xff, ...jpegHead(320, 240).slice(2)], { width: 320, height: 240 }],
    ["picture data before any frame header", [0xff, 0xd8, ...scan, 0x00, 0x00, 0x00], null],
    ["frame header cut short", jpegHead(1280, 720).slice(0, 26), null],
    ["a frame header stating no width", jpegHead(0, 720), null],
    ["not a JPEG", [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], null],
    ["garbage where a marker belongs", [0xff, 0xd8, 0x12, 0x34, 0x56, 0x78], null],
    ["a segment length below two", [0xff, 0xd8, 0xff, 0xe0, 0x00, 0x01, 0x00, 0x00], null],
    ["nothing", [], null],
  ])("%s", (_label, bytes, expected) => {
    expect(jpegSize(Uint8Array.from(bytes))).toEqual(expected);
  });
});

describe("JpegPicture", () => {
  it.each([
    ["a frame's head", Uint8Array.from(jpegHead(1280, 720))],
    ["every byte value", Uint8Array.from({ length: 256 }, (_, i) => i)],
    // Longer than one piece of the Base64 text is made from at a time.
    ["a frame of 100,003 bytes", Uint8Array.from({ length: 100_003 }, (_, i) => (i * 7919) % 256)],
    ["nothing", new Uint8Array(0)],
  ])("gives %s its data address", (_label, bytes) => {
    expect(new JpegPicture(bytes).url).toBe(`data:image/jpeg;base64,${Buffer.from(bytes).toString("base64")}`);
  });

  it("states its size from its head, and keeps its own copy of bytes it is made from", () => {
    const bytes = Uint8Array.from([...jpegHead(1280, 720), 0xff, 0xd9]);
    const picture = jpegPicture(bytes);
    bytes.fill(0);
    expect(picture.size).toEqual(HD);
    expect(picture.bytes[0]).toBe(0xff);
  });
});
