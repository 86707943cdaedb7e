// The TypeScript declarations of zirn's JavaScript module (web/api.js), for zirn.mjs as
// zirn.d.ts and for zirn.cjs as zirn.d.cts (scripts/build-web copies this file to both).
// Every call is synchronous; a wrong kind of argument throws a TypeError, a value out of
// range a RangeError, in zirn's words.

/** A file's bytes: a Uint8Array (a Node Buffer too), a Uint8ClampedArray, a DataView or an ArrayBuffer. */
export type Bytes = Uint8Array | Uint8ClampedArray | DataView | ArrayBuffer;

/** Pixels as ImageData wants them: width x height x 4 bytes, R G B A, not premultiplied. */
export interface Frame {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

export interface DecodeOptions {
  /** The viewer's black 640 x 480 screen around the picture. */
  screen?: boolean;
}

export interface EncodeOptions {
  /** 'contain' (all of it, on black; the default), 'cover' (filled, the overflow cut), 'stretch'. */
  fit?: 'contain' | 'cover' | 'stretch';
  /** 'diffusion' (error diffusion; the default), 'ordered' (8 x 8 Bayer), 'none' (the nearest colour). */
  dither?: 'diffusion' | 'ordered' | 'none';
}

export interface PictureOptions extends EncodeOptions {
  /**
   * The JPEG file the pixels are the samples of, decoded without colour management
   * (createImageBitmap's colorSpaceConversion 'none'): its embedded profile is applied as
   * zirn-convert applies it. jpegProfileApplies must be true of it, or a RangeError is thrown.
   */
  profileOf?: Bytes;
}

export interface PngOptions {
  /** The viewer's black 640 x 480 screen around the picture. */
  screen?: boolean;
  /** Each pixel a scale x scale block: a whole number from 1 (the default) to 8. */
  scale?: number;
}

/** A picture file's pixels as the viewer shows them (a short file's rest black, bytes past the 92,160th ignored). */
export function decodePicture(bytes: Bytes, options?: DecodeOptions): Frame;

/** An image's RGBA pixels made a picture as zirn-convert makes one: the picture file's 92,160 bytes. */
export function encodePicture(
  rgba: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  options?: PictureOptions,
): Uint8Array;

/**
 * Whether the module applies a JPEG file's embedded ICC profile as zirn-convert does (see
 * encodePicture's profileOf). Always false in the npm module, which has no colour transform;
 * the page, zirn.html, has one.
 */
export function jpegProfileApplies(bytes: Bytes): boolean;

/**
 * An image file made a picture by the module itself, as zirn-convert makes one of it: a PNG
 * (gAMA, cHRM and sRGB ignored, 16 bits kept, coverage not premultiplied). null for a file
 * to decode another way and give to encodePicture: not a PNG, or one with EXIF or a colour
 * profile (which the page applies; this module does not). Throws an Error for a damaged
 * PNG, a RangeError for one too large.
 */
export function encodeImage(bytes: Bytes, options?: EncodeOptions): Uint8Array | null;

/** A picture file as the bytes of a PNG file (indexed, the eight colours exactly), as zirn-convert makes it. */
export function pictureToPng(bytes: Bytes, options?: PngOptions): Uint8Array;

/** Whether a file is read as a picture or decoded as an image, from its name, first bytes and size. */
export function kindOf(name: string, bytes: Bytes, size?: number): 'picture' | 'image';

/** Whether a file's first bytes are surely another image format's. */
export function beginsAsImage(bytes: Bytes): boolean;

/** Whether a file's first bytes could begin an image of any format the converter reads. */
export function couldBeImage(bytes: Bytes): boolean;

/** A picture file's size: 92,160 bytes. */
export const pictureBytes: number;
