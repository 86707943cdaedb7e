// zirn's JavaScript module: raw bit-plane pictures (three planes of 480 rows x 64 bytes,
// eight colours, 92,160 bytes) read, made and turned into PNG, by the same C++ as the
// zirn viewer and zirn-convert, compiled to WebAssembly and inlined here. No file, no
// network, no worker, no top-level await: every call is synchronous.
//
// The WebAssembly is instantiated from the bytes inlined below (WASM_BASE64 is filled in
// by the build), never fetched, so the module works from file://, offline and in Node.

const PICTURE_BYTES = 92160;
const STRIP_ROWS = 64; // rows of an image copied into the WebAssembly at a time

function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The WebAssembly is compiled and started synchronously as the module is evaluated (it is
// small: engines allow that on a page's main thread up to 8 MB), so that the module has no
// top-level await and works as an ES module, from require(), in a Web Worker and bundled in
// any format. When it cannot start, evaluating the module throws (an import of it rejects,
// a require throws) an Error in zirn's words. A page's content policy that does not allow
// 'wasm-unsafe-eval' (or 'unsafe-eval') is the common cause.
const wasmBytes = base64Bytes(WASM_BASE64);
let failure = null;
const core = createZirnCore({
  // emscripten's loader asks us for the instance and, compiling synchronously, takes its
  // exports as the return value; one that is never received leaves its runtime waiting,
  // and the failure is thrown below instead.
  instantiateWasm(imports, receive) {
    try {
      const instance = new WebAssembly.Instance(new WebAssembly.Module(wasmBytes), imports);
      receive(instance);
      return instance.exports;
    } catch (e) {
      failure = e;
      return {};
    }
  },
});
if (failure || typeof core._malloc !== 'function') {
  const why = failure instanceof Error ? failure.message : String(failure);
  const policy = /Content Security Policy|unsafe-eval/i.test(why)
    ? ' (the page\'s content policy must allow \'wasm-unsafe-eval\' in script-src)' : '';
  throw new Error(`zirn: its WebAssembly could not start${policy}: ${why}`);
}

// Memory in the WebAssembly for n bytes, freed when `use` returns.
function withMemory(n, use) {
  const at = core._malloc(Math.max(1, n));
  if (!at) throw new RangeError('zirn: out of memory');
  try {
    return use(at);
  } finally {
    core._free(at);
  }
}

// What a wrong argument was, for zirn's messages: "null", "the string \"no\"", "a
// Float32Array".
function described(value) {
  if (value === null || value === undefined) return String(value);
  if (typeof value === 'string') return `the string ${JSON.stringify(value.length > 40 ? value.slice(0, 40) + '…' : value)}`;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') {
    return `the ${typeof value} ${String(value)}`;
  }
  if (typeof value === 'function') return 'a function';
  if (Array.isArray(value)) return 'an array';
  const name = Object.getPrototypeOf(value)?.constructor?.name;
  if (!name || name === 'Object') return 'an object';
  return `${/^[AEIOU]/.test(name) ? 'an' : 'a'} ${name}`;
}

// Whether an ArrayBuffer was detached (transferred to a worker, say): it has no bytes then,
// and a view of it reads as empty. Engines without ArrayBuffer.prototype.detached refuse
// to make a view of one.
function isDetached(buffer) {
  if (typeof buffer.detached === 'boolean') return buffer.detached;
  if (buffer.byteLength !== 0) return false;
  try {
    new Uint8Array(buffer);
    return false;
  } catch {
    return true;
  }
}

// Bytes: a Uint8Array (a Node Buffer too), a Uint8ClampedArray (ImageData's), a DataView
// or an ArrayBuffer. Other typed arrays hold numbers of other sizes, not a file's bytes.
function asBytes(input, what) {
  const bytes = input instanceof Uint8Array || input instanceof Uint8ClampedArray || input instanceof DataView;
  if (!bytes && !(input instanceof ArrayBuffer)) {
    throw new TypeError(`zirn: ${what} must be bytes (a Uint8Array, a Uint8ClampedArray or an ArrayBuffer), not ${described(input)}`);
  }
  const buffer = bytes ? input.buffer : input;
  if (buffer instanceof ArrayBuffer && isDetached(buffer)) {
    throw new TypeError(`zirn: ${what}'s ArrayBuffer is detached (it was transferred): its bytes are gone`);
  }
  return bytes ? new Uint8Array(buffer, input.byteOffset, input.byteLength) : new Uint8Array(input);
}

// A call's options: an object, or nothing (undefined) for the defaults.
function optionsOf(value, call) {
  if (value === undefined) return {};
  if (value === null || typeof value !== 'object') {
    throw new TypeError(`zirn: ${call}'s options must be an object, not ${described(value)}`);
  }
  return value;
}

function flag(value, name) {
  if (value === undefined) return false;
  if (typeof value !== 'boolean') throw new TypeError(`zirn: ${name} must be true or false, not ${described(value)}`);
  return value;
}

function number(value, name) {
  if (typeof value !== 'number') throw new TypeError(`zirn: ${name} must be a number, not ${described(value)}`);
  return value;
}

function choice(value, names, what) {
  if (typeof value !== 'string') {
    throw new TypeError(`zirn: ${what} must be one of the strings ${names.map((n) => `'${n}'`).join(', ')}, not ${described(value)}`);
  }
  const i = names.indexOf(value);
  if (i < 0) throw new RangeError(`zirn: ${what} takes ${names.slice(0, -1).join(', ')} or ${names.at(-1)}`);
  return i;
}

/**
 * A picture file's pixels as the viewer shows them: bytes past the 92,160th are ignored,
 * missing ones are black.
 * @param {Uint8Array|Uint8ClampedArray|DataView|ArrayBuffer} bytes the file
 * @param {{screen?: boolean}} [options] screen: the viewer's black 640 x 480 screen around it
 * @returns {{width: number, height: number, data: Uint8ClampedArray}} RGBA, as ImageData wants
 */
function decodePicture(bytes, options) {
  const screen = flag(optionsOf(options, 'decodePicture').screen, 'screen');
  return withDecodedPicture(bytes, screen, ({ width, height, data }) =>
    ({ width, height, data: new Uint8ClampedArray(data) }));
}

// The same frame lent to `use` (and what it returns, returned) as a view of the
// WebAssembly's memory, good only until `use` returns: for the page, which shares this
// module's scope and draws the frame at once (putImageData copies it), without the fresh
// 983 kB array decodePicture gives, whose making takes longer than the decoding (in
// Chromium 0.6 ms of its 1 ms). Not exported: a caller that kept the view would see its
// bytes change.
function withDecodedPicture(bytes, screen, use) {
  const input = asBytes(bytes, 'the picture');
  const size = Math.min(input.length, PICTURE_BYTES);
  const width = screen ? 640 : 512, height = 480, n = width * height * 4;
  return withMemory(size + n, (at) => {
    core.HEAPU8.set(input.subarray(0, size), at);
    core._zirn_decode_picture(at, size, screen ? 1 : 0, at + size);
    return use({ width, height, data: new Uint8ClampedArray(core.HEAPU8.buffer, at + size, n) });
  });
}

/**
 * An image made a picture, as zirn-convert makes one: fitted in linear light, resampled
 * with Lanczos, reduced to the eight colours.
 * @param {Uint8Array|Uint8ClampedArray} rgba width x height pixels, 4 bytes each, not premultiplied
 * @param {number} width
 * @param {number} height
 * @param {{fit?: 'contain'|'cover'|'stretch', dither?: 'diffusion'|'ordered'|'none',
 *   profileOf?: Uint8Array|Uint8ClampedArray|DataView|ArrayBuffer}} [options] profileOf: the
 *   JPEG file the pixels are the samples of, decoded without colour management, whose
 *   embedded profile they go through (jpegProfileApplies must be true of it)
 * @returns {Uint8Array} the picture file's 92,160 bytes
 */
function encodePicture(rgba, width, height, options) {
  const pixels = asBytes(rgba, 'rgba');
  const given = optionsOf(options, 'encodePicture');
  const { fit = 'contain', dither = 'diffusion' } = given;
  number(width, 'width');
  number(height, 'height');
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
    throw new RangeError('zirn: width and height must be whole numbers of at least 1');
  }
  if (pixels.length < width * height * 4) {
    throw new RangeError(`zirn: ${width} x ${height} RGBA pixels take ${width * height * 4} bytes, not ${pixels.length}`);
  }
  const fitIndex = choice(fit, ['contain', 'cover', 'stretch'], 'fit');
  const ditherIndex = choice(dither, ['diffusion', 'ordered', 'none'], 'dither');
  const profileOf = given.profileOf === undefined ? null : asBytes(given.profileOf, 'profileOf');
  const rowBytes = width * 4;
  const strip = Math.max(1, Math.min(height, Math.floor(STRIP_ROWS * 4096 / Math.max(width, 4096))));
  const picture = new Uint8Array(PICTURE_BYTES);
  withMemory(strip * rowBytes + PICTURE_BYTES, (at) => {
    if (!core._zirn_fit_begin(width, height, fitIndex)) throw new RangeError('zirn: the image cannot be fitted');
    if (profileOf && !withMemory(profileOf.length, (file) => {
      core.HEAPU8.set(profileOf, file);
      return core._zirn_fit_profile(file, profileOf.length);
    })) {
      core._zirn_fit_end(0, 0); // the image begun is done with
      throw new RangeError('zirn: profileOf is not a JPEG whose profile this module applies (see jpegProfileApplies)');
    }
    for (let y = 0; y < height; y += strip) {
      const rows = Math.min(strip, height - y);
      core.HEAPU8.set(pixels.subarray(y * rowBytes, (y + rows) * rowBytes), at);
      core._zirn_fit_rows(at, rows);
    }
    const out = at + strip * rowBytes;
    if (!core._zirn_fit_end(ditherIndex, out)) throw new RangeError('zirn: the image could not be made a picture');
    picture.set(core.HEAPU8.subarray(out, out + PICTURE_BYTES));
  });
  return picture;
}

/**
 * Whether the module applies a JPEG file's embedded ICC profile as zirn-convert does (its
 * APP2 "ICC_PROFILE" segments joined as libvips joins them, through Little CMS to libvips's
 * own sRGB): one Little CMS reads, grey for a grey JPEG, RGB for a colour one. Then give
 * encodePicture the file's samples decoded without colour management (in a browser,
 * createImageBitmap(blob, {colorSpaceConversion: 'none'})) and the file as profileOf.
 * Always false in the npm module, which leaves Little CMS out to stay small; the page,
 * zirn.html, has it.
 * @param {Uint8Array|Uint8ClampedArray|DataView|ArrayBuffer} bytes the whole file (or all
 *   of it up to its first scan)
 * @returns {boolean}
 */
function jpegProfileApplies(bytes) {
  const input = asBytes(bytes, 'the image');
  return withMemory(input.length, (at) => {
    core.HEAPU8.set(input, at);
    return core._zirn_jpeg_profile(at, input.length) === 1;
  });
}

/**
 * An image file made a picture by the module itself, as zirn-convert makes one of it, where
 * a browser's decoding would give other pixels: a PNG is read as the converter's library
 * reads it (gAMA, cHRM and sRGB ignored, 16-bit samples kept, coverage not premultiplied,
 * palettes, tRNS and interlace), fitted and dithered as encodePicture does.
 * @param {Uint8Array|Uint8ClampedArray|DataView|ArrayBuffer} bytes the whole file
 * @param {{fit?: 'contain'|'cover'|'stretch', dither?: 'diffusion'|'ordered'|'none'}} [options]
 * @returns {Uint8Array|null} the picture file's 92,160 bytes; null for a file to decode
 *   another way (decoded pixels to encodePicture): not a PNG, or a PNG with EXIF or a
 *   colour profile, which the converter applies (the page, zirn.html, applies profiles
 *   with Little CMS as the converter does; this module leaves them, to stay small)
 */
function encodeImage(bytes, options) {
  const input = asBytes(bytes, 'the image');
  const { fit = 'contain', dither = 'diffusion' } = optionsOf(options, 'encodeImage');
  const fitIndex = choice(fit, ['contain', 'cover', 'stretch'], 'fit');
  const ditherIndex = choice(dither, ['diffusion', 'ordered', 'none'], 'dither');
  const picture = new Uint8Array(PICTURE_BYTES);
  const made = withMemory(input.length + PICTURE_BYTES, (at) => {
    core.HEAPU8.set(input, at);
    const status = core._zirn_png_to_picture(at, input.length, fitIndex, ditherIndex, at + input.length);
    if (status === 1) picture.set(core.HEAPU8.subarray(at + input.length, at + input.length + PICTURE_BYTES));
    return status;
  });
  if (made === 1) return picture;
  if (made === 0) return null;
  const text = core._zirn_refusal();
  const why = new TextDecoder().decode(core.HEAPU8.subarray(text, core.HEAPU8.indexOf(0, text)));
  if (made === -2) throw new RangeError(`zirn: the image is ${why}`);
  throw new Error(`zirn: the image is a ${why}`);
}

/**
 * A picture file as a PNG, as zirn-convert makes one (indexed, the eight colours exactly).
 * @param {Uint8Array|Uint8ClampedArray|DataView|ArrayBuffer} bytes the picture file (short and long ones as the viewer reads them)
 * @param {{screen?: boolean, scale?: number}} [options] screen: the 640 x 480 screen around
 *   it; scale: each pixel a scale x scale block, 1-8
 * @returns {Uint8Array} the PNG file's bytes
 */
function pictureToPng(bytes, options) {
  const input = asBytes(bytes, 'the picture');
  const given = optionsOf(options, 'pictureToPng');
  const screen = flag(given.screen, 'screen'), scale = given.scale === undefined ? 1 : number(given.scale, 'scale');
  if (!Number.isInteger(scale) || scale < 1 || scale > 8) throw new RangeError('zirn: scale takes a whole number from 1 to 8');
  const size = Math.min(input.length, PICTURE_BYTES);
  return withMemory(size, (at) => {
    core.HEAPU8.set(input.subarray(0, size), at);
    const n = core._zirn_picture_to_png(at, size, screen ? 1 : 0, scale);
    if (!n) throw new RangeError('zirn: the PNG could not be made');
    const png = core._zirn_png_data();
    return core.HEAPU8.slice(png, png + n);
  });
}

const SIGNATURE_BYTES = 140;

/**
 * Whether a file is read as a picture or decoded as an image, from its name, size and
 * first bytes, as zirn-convert and the desktop's loaders tell: a file of a picture's
 * exact size that begins like no image format is a picture, and so is a file named
 * `.pic` (in any case) that does not begin with another format's signature: short ones
 * are read with the rest blank, long ones cut, as the viewer shows them.
 * @param {string} name
 * @param {Uint8Array|Uint8ClampedArray|DataView|ArrayBuffer} bytes the whole file, or at least its first 140 bytes
 * @param {number} [size] the file's size, when bytes are only its beginning
 * @returns {'picture'|'image'}
 */
function kindOf(name, bytes, size) {
  if (typeof name !== 'string') throw new TypeError(`zirn: the name must be a string, not ${described(name)}`);
  const input = asBytes(bytes, 'the file');
  const length = size === undefined ? input.length : number(size, 'the size');
  const head = input.subarray(0, SIGNATURE_BYTES);
  const ask = (fn) => withMemory(head.length, (at) => {
    core.HEAPU8.set(head, at);
    return fn(at, head.length) !== 0;
  });
  if (length === PICTURE_BYTES && !ask(core._zirn_could_be_image)) return 'picture';
  if (/\.pic$/i.test(name) && !ask(core._zirn_is_other_image)) return 'picture';
  return 'image';
}

/**
 * Whether a file's first bytes are surely another image format's (PNG, JPEG, GIF, TIFF,
 * WebP, SVG...), not a picture's that happen to look so.
 * @param {Uint8Array|Uint8ClampedArray|DataView|ArrayBuffer} bytes at least the file's first 140 bytes, or all it has
 * @returns {boolean}
 */
function beginsAsImage(bytes) {
  const head = asBytes(bytes, 'the file').subarray(0, SIGNATURE_BYTES);
  return withMemory(head.length, (at) => {
    core.HEAPU8.set(head, at);
    return core._zirn_is_other_image(at, head.length) !== 0;
  });
}

/**
 * Whether a file's first bytes could begin an image of any format the converter reads
 * (broad on purpose: false only when they begin like none), so that a file for which it
 * is false need not be given to a decoder at all.
 * @param {Uint8Array|Uint8ClampedArray|DataView|ArrayBuffer} bytes at least the file's first 140 bytes, or all it has
 * @returns {boolean}
 */
function couldBeImage(bytes) {
  const head = asBytes(bytes, 'the file').subarray(0, SIGNATURE_BYTES);
  return withMemory(head.length, (at) => {
    core.HEAPU8.set(head, at);
    return core._zirn_could_be_image(at, head.length) !== 0;
  });
}

const pictureBytes = PICTURE_BYTES;

// The one line of exports, which scripts/build-web makes module.exports for zirn.cjs.
export { decodePicture, encodePicture, encodeImage, jpegProfileApplies, pictureToPng, kindOf, beginsAsImage, couldBeImage, pictureBytes };
