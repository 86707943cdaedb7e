// zirn's page: what it opens, shows, converts and saves. Runs in the same module as
// zirn.mjs (decodePicture, encodePicture, encodeImage, jpegProfileApplies, pictureToPng,
// kindOf, beginsAsImage, couldBeImage).

const $ = (id) => document.getElementById(id);
const PICTURE_W = 512, SCREEN_W = 640, PICTURE_H = 480;
// The converter's bounds: larger images are refused before their pixels are held.
const MAX_MEGAPIXELS = 300;
const MAX_MIB = 256; // for the decoded pixels, 4 bytes each

// What was opened, in order: {name, kind: 'picture' | 'image', picture (the 92,160-byte
// file or the picture made of the image), file (an image's), element}.
const items = [];
let shown = -1; // the index of the item in the viewer, -1 when the list shows

function options() {
  return { fit: $('fit').value, dither: $('dither').value, screen: $('screen').checked,
           scale: Number($('scale').value) };
}

function say(text, refused = false) {
  const li = document.createElement('li');
  li.textContent = text;
  if (refused) li.className = 'refused';
  $('messages').append(li);
}

function sizeWarning(size) {
  return `warning: ${size} bytes, not 92160: ` +
    (size < 92160 ? 'the rest of the picture is blank' : 'the bytes past them are ignored');
}

// Whether a file's first bytes are an SVG's, as the converter's image library tells one
// by its content whatever its name: after a UTF-8 byte-order mark, if any, the first 24
// bytes plain ASCII, and "<svg" in any case within the first 1,000. The browser sniffs no
// SVG (a blob's type must say so), so one not named .svg is given that type.
function isSvg(b) {
  const start = b[0] === 0xEF && b[1] === 0xBB && b[2] === 0xBF ? 3 : 0;
  const n = Math.min(b.length, 1000);
  for (let i = start; i < Math.min(n, start + 24); i++) if (b[i] > 127) return false;
  const lower = (i) => b[i] | 0x20;
  for (let i = start; i + 4 <= n; i++) {
    if (b[i] === 0x3C && lower(i + 1) === 0x73 && lower(i + 2) === 0x76 && lower(i + 3) === 0x67) return true;
  }
  return false;
}

// The pixels of an image the browser decodes, as RGBA, or a refusal in the converter's
// words, or null when the browser cannot read it. Read through an image element, which
// knows the size from the file's header before any pixel is decoded: an image too large
// is refused before its pixels take memory. A JPEG with a profile the page applies itself
// is read by profiledJpeg; other profiles the browser honours (the canvas is sRGB),
// EXIF orientation is applied, and an SVG drawn so can reach no other file.
async function imagePixels(file, svg) {
  const profiled = svg ? null : await profiledJpeg(file);
  if (profiled) return profiled;
  const url = URL.createObjectURL(svg ? new Blob([file], { type: 'image/svg+xml' }) : file);
  try {
    const image = new Image();
    const loaded = new Promise((resolve) => {
      image.onload = () => resolve(true);
      image.onerror = () => resolve(false);
    });
    image.src = url;
    if (!(await loaded)) return null;
    const width = image.naturalWidth, height = image.naturalHeight;
    if (!width || !height) return null;
    if (width * height > MAX_MEGAPIXELS * 1e6) return { refused: `too large (${width} × ${height})` };
    const mib = Math.ceil(width * height * 4 / 1048576);
    if (mib > MAX_MIB) return { refused: `too large to decode (${width} × ${height}, ${mib} MiB)` };
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(image, 0, 0, width, height);
    return { width, height, data: context.getImageData(0, 0, width, height).data };
  } finally {
    URL.revokeObjectURL(url);
  }
}

// A JPEG with an embedded profile that the page applies as the converter does (grey or
// RGB, one Little CMS reads): its samples as the browser's libjpeg-turbo decodes them but
// without the browser's colour management (colorSpaceConversion 'none': libvips's own
// samples), EXIF orientation applied, with the file (profileOf) for encodePicture to take
// them through the profile to the converter's sRGB. null for any other file, which the
// image element decodes.
async function profiledJpeg(file) {
  const b = await head(file, 2);
  if (b.length < 2 || b[0] !== 0xFF || b[1] !== 0xD8) return null;
  const bytes = new Uint8Array(await file.arrayBuffer());
  const size = claimedSize(bytes);
  if (!size || !jpegProfileApplies(bytes)) return null;
  const [w, h] = size;
  if (w * h > MAX_MEGAPIXELS * 1e6) return { refused: `too large (${w} × ${h})` };
  const mib = Math.ceil(w * h * 4 / 1048576);
  if (mib > MAX_MIB) return { refused: `too large to decode (${w} × ${h}, ${mib} MiB)` };
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', imageOrientation: 'from-image' });
  } catch {
    return null; // the image element says what it makes of it
  }
  const { width, height } = bitmap;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return { width, height, data: context.getImageData(0, 0, width, height).data, profileOf: bytes };
}

// The size an image's header claims, for the formats whose size stands at a fixed place
// or in the first marker that gives it (PNG, GIF, JPEG, WebP); null for any other. What a
// file the browser would not decode is said to be.
function claimedSize(b) {
  const u16be = (i) => (b[i] << 8) | b[i + 1], u16le = (i) => b[i] | (b[i + 1] << 8);
  const u32be = (i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  const u24le = (i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
  const ascii = (i, n) => String.fromCharCode(...b.subarray(i, i + n));
  if (b.length >= 24 && ascii(1, 3) === 'PNG' && ascii(12, 4) === 'IHDR') return [u32be(16), u32be(20)];
  if (b.length >= 10 && ascii(0, 4) === 'GIF8') return [u16le(6), u16le(8)];
  if (b.length >= 30 && ascii(0, 4) === 'RIFF' && ascii(8, 4) === 'WEBP' && ascii(12, 4) === 'VP8X') {
    return [u24le(24) + 1, u24le(27) + 1];
  }
  if (b.length >= 4 && b[0] === 0xFF && b[1] === 0xD8) {
    // The markers in turn, to the first start of frame (SOF0-SOF15 but DHT, JPG, DAC).
    for (let i = 2; i + 9 < b.length; ) {
      if (b[i] !== 0xFF) return null;
      const marker = b[i + 1];
      if (marker >= 0xC0 && marker <= 0xCF && marker !== 0xC4 && marker !== 0xC8 && marker !== 0xCC) {
        return [u16be(i + 7), u16be(i + 5)];
      }
      i += 2 + u16be(i + 2);
    }
  }
  return null;
}

// What is said, from its first bytes, of an image too large for the converter, or of a
// PNG or GIF whose header gives no size (damaged): null when nothing is wrong with its
// header, or it cannot tell. Such a file is not given to the browser's decoder, which
// would read it whole first.
function refusedByHeader(b) {
  const size = claimedSize(b);
  if (size) {
    const [w, h] = size;
    if (w * h > MAX_MEGAPIXELS * 1e6) return `too large (${w} × ${h})`;
    const mib = Math.ceil(w * h * 4 / 1048576);
    if (mib > MAX_MIB) return `too large to decode (${w} × ${h}, ${mib} MiB)`;
    return null;
  }
  const starts = (text) => b.length >= text.length && [...text].every((c, i) => b[i] === c.charCodeAt(0));
  return starts('\x89PNG\r\n\x1a\n') || starts('GIF8') ? 'damaged' : null;
}

// What is said of an image the browser could not decode: too large, when its header
// says so, else damaged.
function undecoded(bytes) {
  return refusedByHeader(bytes) ?? 'damaged';
}

// The decoded pixels of images, kept to make their pictures again (another fit or dither)
// without decoding again, the most recently used first to stay, within a budget of
// SOURCE_BUDGET bytes of RGBA: a 12-megapixel photo takes 48 MB, a picture's file 92 kB.
// 256 MiB, less on a device with less than 8 GB (navigator.deviceMemory, where given).
const SOURCE_BUDGET = Math.min(256, 32 * (navigator.deviceMemory ?? 8)) * 1048576;
const sources = new Map(); // item -> {width, height, data, profileOf?}, in order of use
let sourceBytes = 0;
// What kept pixels hold: their RGBA, and a JPEG's file for its profile (profiledJpeg).
const heldBytes = (p) => p.data.length + (p.profileOf ? p.profileOf.length : 0);
function keepSource(item, pixels) {
  if (sources.has(item)) sourceBytes -= heldBytes(sources.get(item));
  sources.delete(item);
  if (heldBytes(pixels) > SOURCE_BUDGET) return;
  sources.set(item, pixels);
  sourceBytes += heldBytes(pixels);
  for (const [old, p] of sources) {
    if (sourceBytes <= SOURCE_BUDGET) break;
    sources.delete(old);
    sourceBytes -= heldBytes(p);
  }
}
function dropSource(item) {
  if (sources.has(item)) sourceBytes -= heldBytes(sources.get(item));
  sources.delete(item);
}
async function sourceOf(item) {
  const kept = sources.get(item);
  if (kept) {
    sources.delete(item); // used: the last to go
    sources.set(item, kept);
    return kept;
  }
  const pixels = await imagePixels(item.file, item.svg);
  if (pixels && !pixels.refused) keepSource(item, pixels);
  return pixels;
}

async function makePicture(item) {
  const { fit, dither } = options();
  // A PNG the module reads itself, as the converter does (the browser would apply gAMA and
  // cHRM, read 16 bits as 8 and premultiply coverage); one with a colour profile or EXIF
  // (null), or that it finds damaged (thrown), goes to the browser's decoder.
  const b = item.svg ? [] : await head(item.file, 8);
  if (b.length === 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4E && b[3] === 0x47) {
    let own = null;
    try {
      own = encodeImage(new Uint8Array(await item.file.arrayBuffer()), { fit, dither });
    } catch {
      // What the browser makes of it is said.
    }
    if (own) return { picture: own };
  }
  const pixels = await sourceOf(item);
  if (!pixels || pixels.refused) return pixels;
  const { profileOf } = pixels;
  return { picture: encodePicture(pixels.data, pixels.width, pixels.height, { fit, dither, profileOf }) };
}

// One canvas the size of the screen, to put a frame's pixels into before they are drawn
// scaled: putImageData itself does not scale.
const scratch = new OffscreenCanvas(SCREEN_W, PICTURE_H);
const scratchContext = scratch.getContext('2d');
// Both draw from the module's memory (withDecodedPicture), not from a copy of it.
function frameCanvas(picture, screen) {
  return withDecodedPicture(picture, screen, ({ width, height, data }) => {
    scratchContext.putImageData(new ImageData(data, width, height), 0, 0);
    return { width, height };
  });
}
// The viewer's own, kept while it shows the same picture the same way: a zoomed picture
// moved by a drag is drawn again at each move, not decoded again.
const shownSource = { canvas: new OffscreenCanvas(SCREEN_W, PICTURE_H), picture: null, screen: null, frame: null };
function shownFrame(picture, screen) {
  const s = shownSource;
  if (s.picture !== picture || s.screen !== screen) {
    const frame = withDecodedPicture(picture, screen, ({ width, height, data }) => {
      s.canvas.getContext('2d').putImageData(new ImageData(data, width, height), 0, 0);
      return { width, height };
    });
    Object.assign(s, { picture, screen, frame });
  }
  return s.frame;
}

// Thumbnails are small (THUMB_W pixels across, a 512 x 480 picture's quarter: 61 kB
// where the whole picture took 983 kB) and drawn when they come into view, once: a
// thousand files open without a thousand pictures decoded.
// Those in view are drawn a few a frame, within THUMBS_MS, so that a grid scrolled fast
// still moves each frame.
const THUMB_W = 128, THUMBS_MS = 6;
const toDraw = new Set(), itemOf = new WeakMap();
let drawing = false;
function drawSome() {
  const start = performance.now();
  for (const element of toDraw) {
    if (performance.now() - start > THUMBS_MS) break;
    toDraw.delete(element);
    unseen.unobserve(element);
    const item = element.isConnected ? itemOf.get(element) : null;
    if (item) drawThumbnail(item);
  }
  drawing = toDraw.size > 0;
  if (drawing) requestAnimationFrame(drawSome);
}
const unseen = new IntersectionObserver((entries) => {
  // One that went out of view again before its turn waits until it comes back.
  for (const entry of entries) {
    if (entry.isIntersecting) toDraw.add(entry.target);
    else toDraw.delete(entry.target);
  }
  if (!drawing && toDraw.size) {
    drawing = true;
    requestAnimationFrame(drawSome);
  }
}, { rootMargin: '200px' });
function drawThumbnail(item) {
  const canvas = item.element.querySelector('canvas');
  const frame = frameCanvas(item.picture, options().screen);
  canvas.width = THUMB_W;
  canvas.height = Math.round(THUMB_W * frame.height / frame.width);
  canvas.style.aspectRatio = `${frame.width} / ${frame.height}`;
  const context = canvas.getContext('2d');
  context.imageSmoothingQuality = 'high';
  context.drawImage(scratch, 0, 0, frame.width, frame.height, 0, 0, canvas.width, canvas.height);
  item.element.dataset.drawn = 'true';
}
function thumbnailLater(item) {
  delete item.element.dataset.drawn;
  unseen.observe(item.element);
}
function download(bytes, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}
// The plain name a saved file takes from an opened one's: its last part (after any / or
// \, which some extractors and systems take for a folder's end), without its suffix; the
// characters some systems refuse in a name (controls, : * ? " < > |) made _, and dots and
// spaces at its ends dropped, so that it is never "." or "..", nor hidden.
function stem(name) {
  const last = name.split(/[\\/]/).pop().replace(/\.[^.]*$/, '');
  const plain = last.replace(/[\x00-\x1f\x7f:*?"<>|]/g, '_').replace(/^[.\s]+|[.\s]+$/g, '');
  return plain || 'picture';
}
// What "Save" gives for an item: a picture's PNG, an image's picture.
function saved(item) {
  if (item.kind === 'picture') {
    const { screen, scale } = options();
    return { name: stem(item.name) + '.png', bytes: pictureToPng(item.picture, { screen, scale }) };
  }
  return { name: stem(item.name) + '.pic', bytes: item.picture };
}

function addToGrid(item) {
  const li = document.createElement('li');
  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'thumb';
  open.setAttribute('aria-label', `Show ${item.name}`);
  const canvas = document.createElement('canvas');
  canvas.setAttribute('aria-hidden', 'true');
  canvas.width = THUMB_W;
  canvas.height = THUMB_W * PICTURE_H / PICTURE_W;
  const label = document.createElement('span');
  label.textContent = item.name;
  open.append(canvas, label);
  open.addEventListener('click', () => show(items.indexOf(item)));
  const actions = document.createElement('div');
  actions.className = 'actions';
  const save = document.createElement('button');
  save.type = 'button';
  save.className = 'save';
  save.textContent = item.kind === 'picture' ? 'Save as PNG' : 'Save as picture';
  save.setAttribute('aria-label', `${save.textContent}: ${item.name}`);
  save.addEventListener('click', () => {
    const out = saved(item);
    download(out.bytes, out.name);
  });
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'remove';
  remove.textContent = 'Remove';
  remove.setAttribute('aria-label', `Remove ${item.name}`);
  remove.addEventListener('click', () => removeItem(item));
  actions.append(save, remove);
  li.append(open, actions);
  item.element = li;
  itemOf.set(li, item);
  $('grid').append(li);
  thumbnailLater(item);
  listChanged();
}

function listChanged() {
  $('save-all').disabled = items.length === 0;
  $('clear').disabled = items.length === 0;
}

// One item taken off the list (its thumbnail, its kept pixels), the focus on the next
// item's thumbnail, or the one before, or the chooser when none is left.
function removeItem(item) {
  const index = items.indexOf(item);
  if (index < 0) return;
  items.splice(index, 1);
  unseen.unobserve(item.element);
  item.element.remove();
  dropSource(item);
  listChanged();
  const near = items[Math.min(index, items.length - 1)];
  (near ? near.element.querySelector('.thumb') : $('choose')).focus();
}

function clearAll() {
  for (const item of items) {
    unseen.unobserve(item.element);
    dropSource(item);
  }
  items.length = 0;
  $('grid').replaceChildren();
  $('messages').replaceChildren();
  listChanged();
  $('choose').focus();
}
async function head(file, n) {
  return new Uint8Array(await file.slice(0, n).arrayBuffer());
}

// As much of an image's start as is read to say why it was not decoded: its header's size
// (a JPEG's frame may come after its EXIF and profile segments).
const UNDECODED_HEAD = 1 << 20;

// One file opened: a picture, an image made a picture, or one line saying why not. Only
// a picture's 92,160 bytes are read of a picture, however long its file, and of any other
// file its first bytes; an image is decoded from the file itself.
async function open(file, name = file.name, reading = head(file, pictureBytes)) {
  let first;
  try {
    first = await reading;
  } catch (e) {
    say(`${name}: ${e.message || 'could not be read'}`, true);
    return;
  }
  const size = file.size;
  const item = { name, file, kind: kindOf(name, first, size) };
  if (item.kind === 'picture') {
    if (size !== pictureBytes) say(`${name}: ${sizeWarning(size)}`);
    item.picture = first;
  } else if (!beginsAsImage(first) && !couldBeImage(first)) {
    // Begins like no image the browser or the converter reads: not given to the decoder,
    // which would read the file whole to find that out.
    say(`${name}: not an image and not a picture (${size} bytes)`, true);
    return;
  } else {
    // A JPEG's frame may come after its EXIF and profile segments: more of it is read.
    const header = first.length === pictureBytes && first[0] === 0xFF && first[1] === 0xD8
      ? await head(file, UNDECODED_HEAD) : first;
    item.svg = isSvg(first);
    const refused = refusedByHeader(header);
    if (refused && !(refused === 'damaged' && size === pictureBytes)) {
      say(`${name}: ${refused}`, true);
      return;
    }
    const made = await makePicture(item);
    if (made && made.picture) {
      item.picture = made.picture;
    } else if (made && made.refused) {
      say(`${name}: ${made.refused}`, true);
      return;
    } else if (size === pictureBytes) {
      // A picture whose first bytes look like an image's.
      if (beginsAsImage(first)) say(`${name}: warning: starts like an image but is not one; read as a raw picture`);
      item.kind = 'picture';
      item.picture = first;
    } else if (beginsAsImage(first)) {
      say(`${name}: ${undecoded(await head(file, UNDECODED_HEAD))}`, true);
      return;
    } else {
      say(`${name}: not an image and not a picture (${size} bytes)`, true);
      return;
    }
  }
  items.push(item);
  addToGrid(item);
}

// While files open or pictures are made again, the page says so (and the tests wait),
// until the last of the works at once ends.
let busyWorks = 0;
async function busy(work) {
  busyWorks++;
  document.documentElement.dataset.busy = 'true';
  document.body.setAttribute('aria-busy', 'true');
  try {
    await work();
  } finally {
    if (--busyWorks === 0) {
      delete document.documentElement.dataset.busy;
      document.body.removeAttribute('aria-busy');
    }
  }
}

// The files' first bytes are read a few ahead of the one being opened (the reads wait on
// the disk, not on the page), each opened in turn, in order.
const READ_AHEAD = 16;
function openAll(entries) {
  return busy(async () => {
    const readings = new Map();
    const readFrom = (i) => {
      for (let j = i; j < Math.min(entries.length, i + READ_AHEAD); j++) {
        const { file, failed } = entries[j];
        if (!failed && !readings.has(j)) {
          const reading = head(file, pictureBytes);
          reading.catch(() => {}); // said when its turn comes
          readings.set(j, reading);
        }
      }
    };
    for (let i = 0; i < entries.length; i++) {
      const { file, name, failed } = entries[i];
      if (failed) {
        say(`${name}: ${failed}`, true);
        continue;
      }
      readFrom(i);
      const reading = readings.get(i);
      readings.delete(i);
      try {
        await open(file, name, reading);
      } catch (e) {
        // A file the page could not finish (out of memory, say) does not stop the rest.
        say(`${name}: ${e instanceof Error ? e.message.replace(/^zirn: /, '') : 'out of memory'}`, true);
      }
    }
  });
}

// Every file in what was dropped, folders read through, each folder's files by name, as
// {file, name}, or {name, failed} for one that could not be read. Entries, the files and
// the items' own files are taken at once: the drop's data is gone once its event ends.
// Opened from file://, the page's origin is opaque and an entry's file() rejects
// (EncodingError), while dataTransfer.files still reads: a dropped file is taken from
// there then; only a folder's files have no other way in.
async function droppedFiles(dataTransfer) {
  const dropped = [...dataTransfer.items].filter((i) => i.kind === 'file').map((item) => ({
    entry: item.webkitGetAsEntry?.() ?? null,
    file: item.getAsFile(),
  }));
  if (dropped.length === 0 || dropped.every((d) => !d.entry)) {
    return [...dataTransfer.files].map((file) => ({ file, name: file.name }));
  }
  const found = [];
  const why = (e) => (e && e.name === 'EncodingError' ? 'could not be read from a page opened from disk'
                                                        : `could not be read (${e?.message || e})`);
  const readAll = (reader) => new Promise((resolve, reject) => {
    const all = [];
    const next = () => reader.readEntries((batch) => {
      if (batch.length === 0) resolve(all);
      else { all.push(...batch); next(); }
    }, reject);
    next();
  });
  const walk = async (entry, path, fallback) => {
    const name = path + entry.name;
    if (entry.isFile) {
      try {
        found.push({ file: await new Promise((resolve, reject) => entry.file(resolve, reject)), name });
      } catch (e) {
        if (fallback) found.push({ file: fallback, name });
        else found.push({ name, failed: why(e) });
      }
    } else if (entry.isDirectory) {
      let children;
      try {
        children = await readAll(entry.createReader());
      } catch (e) {
        found.push({ name: name + '/', failed: e && e.name === 'EncodingError'
          ? 'a folder cannot be read from a page opened from disk: choose or drop its files instead'
          : why(e) });
        return;
      }
      children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      for (const child of children) await walk(child, name + '/', null);
    }
  };
  for (const { entry, file } of dropped) {
    if (entry) await walk(entry, '', file);
    else if (file) found.push({ file, name: file.name });
  }
  return found;
}

// The viewer's canvas covers the window, and its backing store is exactly as many pixels
// as the device pixels it covers: the browser copies it to the screen one to one, at any
// device pixel ratio (3, 2.5, 1.25...), where a canvas sized in CSS pixels, w / ratio,
// lands on no whole number of device pixels and is resampled. That size is the one the
// is not given, the CSS size times the ratio, rounded.
let deviceSize = null; // [width, height] of the canvas in device pixels
const resized = new ResizeObserver((entries) => {
  const entry = entries[entries.length - 1];
  const box = entry.devicePixelContentBoxSize?.[0];
  const ratio = window.devicePixelRatio || 1;
  const estimate = [Math.round(entry.contentRect.width * ratio), Math.round(entry.contentRect.height * ratio)];
  // Under DevTools' emulation of a ratio the box is in CSS pixels still: not trusted then.
  const trusted = box && Math.abs(box.inlineSize - estimate[0]) <= 1 && Math.abs(box.blockSize - estimate[1]) <= 1;
  deviceSize = trusted ? [box.inlineSize, box.blockSize] : estimate;
  if (shown >= 0) draw();
});
try {
  resized.observe($('view'), { box: 'device-pixel-content-box' });
} catch {
  resized.observe($('view'));
}

// What the viewer shows of its picture: zoom 0 fits it (the largest whole number of
// device pixels a picture pixel that the window holds, or smoothly shrunk when it does
// not fit at one), zoom k > 0 makes each picture pixel k x k device pixels; centre is
// the point of the frame (in its pixels) at the middle of the window, for a picture
// larger than the window; compare puts an image's original beside its picture.
const MAX_ZOOM = 16;
const view = { zoom: 0, centre: null, compare: false, last: null };

// The largest whole scale at which fw x fh fits bw x bh, or the smooth shrink below 1.
function fitScale(fw, fh, bw, bh) {
  const s = Math.min(bw / fw, bh / fh);
  return s >= 1 ? Math.floor(s) : s;
}

function canvasDeviceSize() {
  const ratio = window.devicePixelRatio || 1;
  const canvas = $('view');
  return deviceSize && deviceSize[0] > 0 && deviceSize[1] > 0 ? deviceSize
    : [Math.max(1, Math.round(canvas.clientWidth * ratio)), Math.max(1, Math.round(canvas.clientHeight * ratio))];
}

// The picture in the viewer, each picture pixel an exact block of device pixels with its
// corner on a whole device pixel (smoothly shrunk only when even one does not fit), and,
// when compared, the original beside it, as large. $('view').dataset.picture says where
// the picture is drawn, WxH+X+Y in device pixels (dataset.original the original's).
function draw() {
  const item = items[shown];
  const frame = shownFrame(item.picture, options().screen);
  const [W, H] = canvasDeviceSize();
  const canvas = $('view');
  canvas.width = W;
  canvas.height = H;
  const context = canvas.getContext('2d');
  context.fillStyle = '#000';
  context.fillRect(0, 0, W, H);
  const comparing = view.compare && item.kind === 'image' && item.original;
  // Compared, the window in two: the original left (or above, in a tall window).
  const wide = W >= H;
  const box = !comparing ? { x: 0, y: 0, w: W, h: H }
    : wide ? { x: Math.floor(W / 2), y: 0, w: W - Math.floor(W / 2), h: H }
      : { x: 0, y: Math.floor(H / 2), w: W, h: H - Math.floor(H / 2) };
  const fit = fitScale(frame.width, frame.height, box.w, box.h);
  const k = comparing || !view.zoom ? fit : view.zoom;
  const w = Math.max(1, Math.round(frame.width * k)), h = Math.max(1, Math.round(frame.height * k));
  const centre = view.centre ?? [frame.width / 2, frame.height / 2];
  const place = (size, room, start, c) => (size <= room ? start + Math.floor((room - size) / 2)
    : Math.min(start, Math.max(start + room - size, Math.round(start + room / 2 - c * k))));
  const left = place(w, box.w, box.x, centre[0]), top = place(h, box.h, box.y, centre[1]);
  context.imageSmoothingEnabled = k < 1;
  context.imageSmoothingQuality = 'high';
  context.drawImage(shownSource.canvas, 0, 0, frame.width, frame.height, left, top, w, h);
  canvas.dataset.picture = `${w}x${h}+${left}+${top}`;
  canvas.dataset.zoom = comparing || !view.zoom ? 'fit' : String(k);
  let shows = { x: left, y: top, w, h };
  if (comparing) {
    // The original as large as the picture's box, its shape kept, mirrored across the middle.
    const o = item.original;
    const s = Math.min(w / o.width, h / o.height);
    const ow = Math.max(1, Math.round(o.width * s)), oh = Math.max(1, Math.round(o.height * s));
    const ox = wide ? W - left - w + Math.floor((w - ow) / 2) : left + Math.floor((w - ow) / 2);
    const oy = wide ? top + Math.floor((h - oh) / 2) : H - top - h + Math.floor((h - oh) / 2);
    context.imageSmoothingEnabled = true;
    context.drawImage(o, ox, oy, ow, oh);
    canvas.dataset.original = `${ow}x${oh}+${ox}+${oy}`;
    const x0 = Math.min(ox, left), y0 = Math.min(oy, top);
    shows = { x: x0, y: y0, w: Math.max(ox + ow, left + w) - x0, h: Math.max(oy + oh, top + h) - y0 };
  } else {
    delete canvas.dataset.original;
  }
  view.last = { k, W, H, left, top, frameW: frame.width, frameH: frame.height };
  canvas.setAttribute('aria-label', item.name);
  document.title = item.name;
  placePanels(shows, W, H);
}

// The controls and the name where the picture leaves room: in rows above and below it,
// else in columns beside it, else over it. Measured, as the panels wrap.
function placePanels(shows, W, H) {
  const ratio = window.devicePixelRatio || 1;
  const css = (d) => Math.max(0, Math.floor(d / ratio));
  const above = css(shows.y), below = css(H - shows.y - shows.h);
  const before = css(shows.x), after = css(W - shows.x - shows.w);
  const viewer = $('viewer'), bar = $('bar'), info = $('info');
  const reset = () => { for (const p of [bar, info]) p.style.width = p.style.height = ''; };
  const fits = (p) => p.scrollWidth <= p.clientWidth && p.scrollHeight <= p.clientHeight;
  reset();
  viewer.className = 'rows';
  if (bar.offsetHeight <= above && info.offsetHeight <= below) {
    bar.style.height = `${above}px`;
    info.style.height = `${below}px`;
    return;
  }
  viewer.className = 'rails';
  bar.style.width = `${Math.min(before, 240)}px`;
  info.style.width = `${Math.min(after, 320)}px`;
  if (before > 0 && after > 0 && fits(bar) && fits(info)) return;
  reset();
  // Over the picture they would hide some of it: they show while the pointer moves or the
  // focus is in them, and go when it rests.
  viewer.className = idle ? 'over idle' : 'over';
}

// In the viewer's panels over the picture: shown on a real move of the pointer (not the
// browser's own when the page under a resting pointer changes) or a touch, and while
// the focus is in them; gone IDLE_MS after.
const IDLE_MS = 3000;
let idle = true, idleTimer = null, lastPointer = null;
function active() {
  idle = false;
  $('viewer').classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if ($('viewer').matches(':has(.panel:hover), :has(.panel:focus-within)')) return active();
    idle = true;
    if ($('viewer').classList.contains('over')) $('viewer').classList.add('idle');
  }, IDLE_MS);
}
$('viewer').addEventListener('pointermove', (e) => {
  const at = `${e.screenX},${e.screenY}`;
  if (lastPointer !== null && at !== lastPointer) active();
  lastPointer = at;
});
$('viewer').addEventListener('pointerdown', (e) => { if (e.pointerType !== 'mouse') active(); });
$('viewer').addEventListener('focusin', (e) => { if (e.target.closest('.panel')) active(); });

// One step of zoom, in or out, about a point of the canvas (device pixels; its middle
// when not given): that point of the picture stays where it is.
function zoomBy(step, at = null) {
  const r = view.last;
  if (!r || view.compare) return;
  const current = view.zoom || r.k;
  const next = Math.min(MAX_ZOOM, Math.max(1, step > 0 ? Math.floor(current) + 1 : Math.ceil(current) - 1));
  if (next === current) return;
  const [ax, ay] = at ?? [r.W / 2, r.H / 2];
  const px = (ax - r.left) / current, py = (ay - r.top) / current;
  view.centre = [(r.W / 2 - ax) / next + px, (r.H / 2 - ay) / next + py];
  view.zoom = next;
  draw();
}
function zoomFit() {
  view.zoom = 0;
  view.centre = null;
  draw();
}
// Whether the picture is larger than the window (it can be moved about then).
function movable() {
  const r = view.last;
  return r && view.zoom && (r.frameW * r.k > r.W || r.frameH * r.k > r.H);
}

function updateInfo() {
  const item = items[shown];
  $('counter').textContent = `${shown + 1} / ${items.length}`;
  $('name').textContent = item.name;
  $('status').textContent = '';
  $('announce').textContent = `${shown + 1} of ${items.length}: ${item.name}`;
  const image = item.kind === 'image';
  for (const id of ['compare', 'view-fit', 'view-dither']) $(id).hidden = !image;
  $('view-fit').value = $('fit').value;
  $('view-dither').value = $('dither').value;
  $('compare').setAttribute('aria-pressed', String(view.compare && image));
}
function status(text) {
  $('status').textContent = text;
}

// Opening the viewer adds a step to the browser's history: its Back closes the viewer
// and leaves the page as it was. Closed otherwise, the step is taken back.
let returnFocus = null, pushed = false, ignorePop = false;
async function show(index) {
  if (index < 0 || index >= items.length) return end();
  if (shown < 0) {
    returnFocus = document.activeElement;
    try {
      history.pushState({ zirnViewer: true }, '');
      pushed = true;
    } catch {
      pushed = false;
    }
  }
  if (index !== shown) {
    view.zoom = 0;
    view.centre = null;
  }
  shown = index;
  $('viewer').hidden = false;
  // The viewer is modal: what is under it can be neither reached nor read.
  $('list').inert = document.querySelector('header').inert = true;
  updateInfo();
  const item = items[shown];
  if (view.compare && item.kind === 'image' && !item.original) {
    draw();
    await ensureOriginal(item);
    if (items[shown] !== item) return;
  }
  draw();
  if (!$('viewer').contains(document.activeElement)) $('viewer').focus();
  schedule();
}

function closeViewer() {
  stopSlideshow();
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  shown = -1;
  $('viewer').hidden = true;
  $('list').inert = document.querySelector('header').inert = false;
  document.title = 'zirn';
  if (returnFocus?.isConnected) returnFocus.focus();
  else $('choose').focus();
}
function end() {
  if (shown < 0) return;
  closeViewer();
  if (pushed) {
    pushed = false;
    ignorePop = true;
    history.back();
  }
}
addEventListener('popstate', () => {
  if (ignorePop) {
    ignorePop = false;
    return;
  }
  if (shown >= 0) {
    pushed = false;
    closeViewer();
  }
});
// A reload keeps the history's state, not the viewer.
if (history.state?.zirnViewer) history.replaceState(null, '');

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else if ($('viewer').requestFullscreen) {
    $('viewer').requestFullscreen().catch((e) => status(`Fullscreen is not allowed here (${e.message})`));
  } else {
    status('This browser has no fullscreen');
  }
}
document.addEventListener('fullscreenchange', () => {
  $('fullscreen').setAttribute('aria-pressed', String(Boolean(document.fullscreenElement)));
});

// The slideshow: the next picture after the delay chosen, from the last back to the first.
let playing = false, timer = null;
function schedule() {
  clearTimeout(timer);
  timer = null;
  if (playing && shown >= 0 && items.length > 1) {
    timer = setTimeout(() => show((shown + 1) % items.length), Number($('delay').value) * 1000);
  }
}
function toggleSlideshow() {
  playing = !playing;
  $('slideshow').setAttribute('aria-pressed', String(playing));
  $('slideshow').textContent = playing ? '❚❚' : '▶';
  status(playing ? `Slideshow, every ${$('delay').value} s` : 'Slideshow stopped');
  schedule();
}
function stopSlideshow() {
  if (playing) toggleSlideshow();
}

// The picture copied as its PNG (with the screen and the scale chosen for saving).
async function copyPicture() {
  const item = items[shown];
  const { screen, scale } = options();
  const png = new Blob([pictureToPng(item.picture, { screen, scale })], { type: 'image/png' });
  try {
    if (!navigator.clipboard?.write || typeof ClipboardItem === 'undefined') throw new Error('no clipboard here');
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
    status(`Copied ${item.name}`);
  } catch (e) {
    status(`Could not copy: ${e?.message || e}`);
  }
}

// An image's original as the browser decoded it, at most 1,024 pixels on a side, held for
// the last few images compared only.
const originals = [];
async function ensureOriginal(item) {
  if (item.original) return;
  const pixels = await sourceOf(item);
  if (!pixels || pixels.refused) return;
  const s = Math.min(1, 1024 / Math.max(pixels.width, pixels.height));
  try {
    item.original = await createImageBitmap(new ImageData(pixels.data, pixels.width, pixels.height), {
      resizeWidth: Math.max(1, Math.round(pixels.width * s)),
      resizeHeight: Math.max(1, Math.round(pixels.height * s)),
      resizeQuality: 'high',
    });
  } catch (e) {
    // Out of memory, say: the picture shows alone.
    status(`The original cannot be shown (${e?.message || e})`);
    return;
  }
  originals.push(item);
  while (originals.length > 4) {
    const old = originals.shift();
    old.original?.close();
    old.original = null;
  }
}
async function toggleCompare() {
  const item = items[shown];
  if (item.kind !== 'image') return;
  view.compare = !view.compare;
  view.zoom = 0;
  view.centre = null;
  $('compare').setAttribute('aria-pressed', String(view.compare));
  if (view.compare) await ensureOriginal(item);
  if (items[shown] === item) draw();
}

// The CRC-32 of ZIP (polynomial 0xEDB88320, reflected), a byte at a time by a table. The
// two functions are also Save all's workers' (pngWorkerSource, made of their text).
function crcTable() {
  return new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xEDB88320 & -(c & 1));
    return c >>> 0;
  });
}
const CRC_TABLE = crcTable();
function crc32(bytes) {
  let crc = -1;
  for (let i = 0; i < bytes.length; i++) crc = (crc >>> 8) ^ CRC_TABLE[(crc ^ bytes[i]) & 255];
  return (crc ^ -1) >>> 0;
}
// A ZIP of the files, stored as they are (PNG is compressed already, pictures are small).
function zip(files) {
  const encoder = new TextEncoder();
  const parts = [], central = [];
  let offset = 0;
  const u16 = (v) => [v & 255, (v >>> 8) & 255];
  const u32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
  for (const { name, bytes, crc = crc32(bytes) } of files) {
    const n = encoder.encode(name);
    // Version 2.0, UTF-8 names (flag 11), stored, no time (1980-01-01).
    const fields = [...u16(20), ...u16(0x0800), ...u16(0), ...u16(0), ...u16(0x21),
                    ...u32(crc), ...u32(bytes.length), ...u32(bytes.length), ...u16(n.length), ...u16(0)];
    const local = new Uint8Array([...u32(0x04034b50), ...fields]);
    parts.push(local, n, bytes);
    central.push(new Uint8Array([...u32(0x02014b50), ...u16(20), ...fields, ...u16(0), ...u16(0),
                                 ...u16(0), ...u32(0), ...u32(offset)]), n);
    offset += local.length + n.length + bytes.length;
  }
  const size = central.reduce((s, p) => s + p.length, 0);
  const endRecord = new Uint8Array([...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(files.length),
                                    ...u16(files.length), ...u32(size), ...u32(offset), ...u16(0)]);
  return new Blob([...parts, ...central, endRecord], { type: 'application/zip' });
}

// The next task, for long work done in slices: what the page has to do meanwhile (input,
// drawing, timers) comes first. A message, not a timer (timers nested are held 4 ms),
// nor scheduler.yield() (whose continuation goes ahead of the page's other tasks).
const tasks = new MessageChannel(), waiting = [];
tasks.port1.onmessage = () => waiting.shift()?.();
const nextTask = () => new Promise((resolve) => {
  waiting.push(resolve);
  tasks.port2.postMessage(0);
});
// How long a slice of work runs before the page answers again (ms).
const SLICE_MS = 12;

// Save all's PNGs are made in workers beside the page, where it may start them: the page
// answers meanwhile and the cores share the work (1,000 pictures: 1.3 s alone, a third of
// it with four). Each worker runs the module's own code again, the part of this one script
// that is zirn.mjs less its line of exports (the page is one file: a worker's script is a
// blob: of it, a classic one, as a module worker from a blob: does not start on the
// page's file:// origin), and gives back each PNG with its CRC-32.
const PNG_BATCH = 25; // pictures a message
function pngWorkerSource() {
  const script = document.querySelector('script[type="module"]')?.textContent ?? '';
  const exports = script.indexOf('\nexport {');
  if (exports < 0) return null;
  return `${script.slice(0, exports + 1)}
${crcTable}
const CRC_TABLE = crcTable();
${crc32}
self.onmessage = ({ data: { from, pictures, screen, scale } }) => {
  const pngs = pictures.map((picture) => pictureToPng(picture, { screen, scale }));
  self.postMessage({ from, pngs, crcs: pngs.map(crc32) }, pngs.map((png) => png.buffer));
};
`;
}
// The PNGs ({bytes, crc}) of the pictures, in order, made in workers; null where workers
// cannot start or one fails (a content policy without blob: in worker-src, say): the page
// then makes them itself.
let pngWorkersRefused = false; // once, so as not to be tried again at each Save all
async function pngsInWorkers(pictures, screen, scale, progressed) {
  const source = pngWorkersRefused ? null : pngWorkerSource();
  if (!source || typeof Worker !== 'function') return null;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const workers = [];
  try {
    const count = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1,
                                       Math.ceil(pictures.length / PNG_BATCH)));
    for (let i = 0; i < count; i++) workers.push(new Worker(url, { name: 'zirn-png' }));
    return await new Promise((resolve) => {
      const out = new Array(pictures.length);
      let next = 0, done = 0;
      const give = (worker) => {
        if (next >= pictures.length) return;
        const from = next;
        next = Math.min(pictures.length, next + PNG_BATCH);
        worker.postMessage({ from, pictures: pictures.slice(from, next), screen, scale });
      };
      for (const worker of workers) {
        worker.onerror = worker.onmessageerror = (e) => {
          e.preventDefault?.();
          if (done === 0) pngWorkersRefused = true;
          resolve(null);
        };
        worker.onmessage = ({ data }) => {
          data.pngs.forEach((bytes, k) => { out[data.from + k] = { bytes, crc: data.crcs[k] }; });
          done += data.pngs.length;
          progressed(done);
          if (done === pictures.length) resolve(out);
          else give(worker);
        };
        // Two batches each, so that none waits for the page between them.
        give(worker);
        give(worker);
      }
    });
  } catch {
    pngWorkersRefused = true; // a worker the browser would not start
    return null;
  } finally {
    for (const worker of workers) worker.terminate();
    URL.revokeObjectURL(url);
  }
}
// The same in the page, in slices between which it answers.
async function pngsInPage(pictures, screen, scale, progressed) {
  const out = [];
  let slice = performance.now();
  for (const picture of pictures) {
    const bytes = pictureToPng(picture, { screen, scale });
    out.push({ bytes, crc: crc32(bytes) });
    if (performance.now() - slice > SLICE_MS) {
      progressed(out.length);
      await nextTask();
      slice = performance.now();
    }
  }
  return out;
}

// "Save all": one ZIP, its PNGs made in workers or in slices between which the page
// answers, the progress shown. The entries are named apart without regard to case (A.png
// and a.png would be one file on the disks that ignore it): the second a-2.png, and so on.
let saving = false;
async function saveAll() {
  if (saving || items.length === 0) return;
  saving = true;
  const progress = $('progress');
  $('save-all').disabled = true;
  progress.max = items.length;
  progress.value = 0;
  progress.hidden = false;
  progress.setAttribute('aria-valuetext', `0 of ${items.length}`);
  try {
    const taken = new Set(), files = [];
    const list = [...items];
    const { screen, scale } = options();
    for (const item of list) {
      const own = stem(item.name) + (item.kind === 'picture' ? '.png' : '.pic');
      let name = own;
      for (let n = 2; taken.has(name.toLowerCase()); n++) name = own.replace(/(\.[^.]*)$/, `-${n}$1`);
      taken.add(name.toLowerCase());
      files.push({ name, bytes: item.kind === 'picture' ? null : item.picture });
    }
    const pictures = list.filter((item) => item.kind === 'picture').map((item) => item.picture);
    const others = list.length - pictures.length;
    const progressed = (n) => {
      progress.value = others + n;
      progress.setAttribute('aria-valuetext', `${others + n} of ${list.length}`);
    };
    const pngs = await pngsInWorkers(pictures, screen, scale, progressed) ??
      await pngsInPage(pictures, screen, scale, progressed);
    let k = 0;
    for (const file of files) if (!file.bytes) Object.assign(file, pngs[k++]);
    progress.value = list.length;
    download(zip(files), 'zirn.zip');
  } finally {
    saving = false;
    progress.hidden = true;
    listChanged();
  }
}

// Options that change how images become pictures make them again, from the pixels kept
// where they are (decoded again where they are not), the one in the viewer first, in
// slices; the screen changes how every picture shows. A newer change stops an older.
let remaking = 0;
function remake() {
  remember();
  const generation = ++remaking;
  return busy(async () => {
    const first = items[shown];
    const order = first ? [first, ...items.filter((i) => i !== first)] : [...items];
    let slice = performance.now();
    for (const item of order) {
      if (generation !== remaking) return;
      if (!items.includes(item)) continue;
      if (item.kind === 'image') {
        const made = await makePicture(item);
        // Options changed again while this one was made: a later remake makes it anew,
        // and this one, of the options before, must not land after that one's.
        if (generation !== remaking) return;
        if (made && made.picture) item.picture = made.picture;
      }
      if (item === items[shown]) draw();
      thumbnailLater(item);
      if (performance.now() - slice > SLICE_MS) {
        await nextTask();
        slice = performance.now();
      }
    }
  });
}

// The options chosen, remembered for the next visit where the browser keeps storage
// (from file:// too); where it does not, or refuses, nothing is said and nothing breaks.
const REMEMBERED = ['fit', 'dither', 'screen', 'scale', 'delay'];
const STORE_KEY = 'zirn.options';
function remember() {
  const chosen = {};
  for (const id of REMEMBERED) chosen[id] = $(id).type === 'checkbox' ? $(id).checked : $(id).value;
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(chosen));
  } catch {
    // No storage here (a private window, a policy): the options last as long as the page.
  }
}
function recall() {
  let chosen;
  try {
    chosen = JSON.parse(localStorage.getItem(STORE_KEY) ?? 'null');
  } catch {
    return;
  }
  if (!chosen || typeof chosen !== 'object') return;
  for (const id of REMEMBERED) {
    const element = $(id), value = chosen[id];
    if (element.type === 'checkbox') {
      if (typeof value === 'boolean') element.checked = value;
    } else if ([...element.options].some((o) => o.value === value)) {
      element.value = value;
    }
  }
}

// The samples, made here from code rather than carried as bytes: a test card (a picture:
// the eight colours in bars, a grid, a circle) and a photo-like image (an image, made a
// picture with the fit and dither chosen).
async function samples() {
  const card = new OffscreenCanvas(PICTURE_W, PICTURE_H);
  const c = card.getContext('2d');
  const colours = ['#ffffff', '#ffff00', '#00ffff', '#00ff00', '#ff00ff', '#ff0000', '#0000ff', '#000000'];
  colours.forEach((colour, i) => {
    c.fillStyle = colour;
    c.fillRect(i * 64, 0, 64, 320);
  });
  c.fillStyle = '#000';
  c.fillRect(0, 320, PICTURE_W, 160);
  c.strokeStyle = '#fff';
  c.lineWidth = 2;
  for (let x = 0; x <= PICTURE_W; x += 32) c.strokeRect(x, 320, 0, 160);
  for (let y = 320; y <= PICTURE_H; y += 32) c.strokeRect(0, y, PICTURE_W, 0);
  c.beginPath();
  c.arc(256, 240, 150, 0, 2 * Math.PI);
  c.stroke();
  c.fillStyle = '#fff';
  c.font = 'bold 48px sans-serif';
  c.textAlign = 'center';
  c.fillText('zirn', 256, 420);
  const rgba = c.getImageData(0, 0, PICTURE_W, PICTURE_H).data;
  const picture = encodePicture(rgba, PICTURE_W, PICTURE_H, { fit: 'stretch', dither: 'none' });
  const photo = new OffscreenCanvas(800, 600);
  const p = photo.getContext('2d');
  const sky = p.createLinearGradient(0, 0, 0, 600);
  sky.addColorStop(0, '#1d2b64');
  sky.addColorStop(0.6, '#f8a35b');
  sky.addColorStop(1, '#f3d47a');
  p.fillStyle = sky;
  p.fillRect(0, 0, 800, 600);
  const sun = p.createRadialGradient(560, 330, 10, 560, 330, 110);
  sun.addColorStop(0, '#fff7d6');
  sun.addColorStop(1, 'rgba(255, 180, 80, 0)');
  p.fillStyle = sun;
  p.fillRect(0, 0, 800, 600);
  for (const [y, colour] of [[400, '#3b4a6b'], [450, '#2a3550'], [510, '#1a2236']]) {
    p.fillStyle = colour;
    p.beginPath();
    p.moveTo(0, 600);
    for (let x = 0; x <= 800; x += 20) p.lineTo(x, y + 30 * Math.sin(x / 90 + y));
    p.lineTo(800, 600);
    p.fill();
  }
  const png = await photo.convertToBlob({ type: 'image/png' });
  await openAll([
    { file: new File([picture], 'test card.pic'), name: 'test card.pic' },
    { file: new File([png], 'sunset.png', { type: 'image/png' }), name: 'sunset.png' },
  ]);
}

recall();
$('choose').addEventListener('click', () => $('files').click());
$('samples').addEventListener('click', samples);
$('files').addEventListener('change', async (e) => {
  const files = [...e.target.files];
  e.target.value = '';
  await openAll(files.map((file) => ({ file, name: file.name })));
});
$('fit').addEventListener('change', remake);
$('dither').addEventListener('change', remake);
$('screen').addEventListener('change', remake);
$('scale').addEventListener('change', remember);
$('delay').addEventListener('change', () => {
  remember();
  schedule();
});
for (const [mirror, main] of [['view-fit', 'fit'], ['view-dither', 'dither']]) {
  $(mirror).addEventListener('change', () => {
    $(main).value = $(mirror).value;
    remake();
  });
}
$('save-all').addEventListener('click', saveAll);
$('clear').addEventListener('click', clearAll);

// The drop zone lights up while files are dragged over the page; all of it takes them.
let dragDepth = 0;
document.addEventListener('dragenter', () => {
  dragDepth++;
  $('drop').classList.add('over');
});
document.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    $('drop').classList.remove('over');
  }
});
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  dragDepth = 0;
  $('drop').classList.remove('over');
  let entries;
  try {
    entries = await droppedFiles(e.dataTransfer);
  } catch (error) {
    say(`The dropped files could not be read: ${error?.message || error}`, true);
    return;
  }
  await openAll(entries);
});
document.addEventListener('paste', async (e) => {
  const files = [...(e.clipboardData?.files ?? [])];
  if (files.length) await openAll(files.map((file) => ({ file, name: file.name || 'pasted' })));
});

// The viewer's keys. With Ctrl, Alt or Meta a key is the browser's (Ctrl+S, Ctrl+plus
// and minus for its zoom), and Tab, Return and space on a control work it: none of them
// shows another picture.
$('viewer').tabIndex = -1;
$('viewer').addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'Tab', 'ContextMenu'].includes(e.key)) return;
  const control = e.target.closest?.('button, select');
  if (control && (e.key === 'Enter' || e.key === ' ' || (control.tagName === 'SELECT' && e.key !== 'Escape'))) return;
  e.preventDefault();
  const keys = {
    Enter: end, Escape: end,
    ArrowLeft: () => show(Math.max(0, shown - 1)), ArrowUp: () => show(Math.max(0, shown - 1)),
    PageUp: () => show(Math.max(0, shown - 1)),
    Home: () => show(0), End: () => show(items.length - 1),
    '+': () => zoomBy(1), '=': () => zoomBy(1), '-': () => zoomBy(-1), _: () => zoomBy(-1), 0: zoomFit,
    f: toggleFullscreen, p: toggleSlideshow, c: copyPicture, o: toggleCompare,
  };
  (keys[e.key.length === 1 ? e.key.toLowerCase() : e.key] ?? (() => show(shown + 1)))();
});
$('close').addEventListener('click', end);
$('prev').addEventListener('click', () => show(Math.max(0, shown - 1)));
$('next').addEventListener('click', () => show(shown + 1 < items.length ? shown + 1 : shown));
$('zoom-in').addEventListener('click', () => zoomBy(1));
$('zoom-out').addEventListener('click', () => zoomBy(-1));
$('zoom-fit').addEventListener('click', zoomFit);
$('fullscreen').addEventListener('click', toggleFullscreen);
$('slideshow').addEventListener('click', toggleSlideshow);
$('copy').addEventListener('click', copyPicture);
$('compare').addEventListener('click', toggleCompare);

// On the picture: a click or a tap shows the next, a swipe right the one before, a
// drag moves a picture larger than the window; only the main button (a right-click is
// the browser's menu), and only one finger (two are the browser's pinch, which the
// viewer's touch-action leaves to it). The wheel zooms about the pointer, but with Ctrl
// (a trackpad's pinch, the browser's zoom).
let gesture = null;
const canvas = $('view');
canvas.addEventListener('pointerdown', (e) => {
  if (e.button !== 0 || !e.isPrimary) {
    gesture = null;
    return;
  }
  gesture = { id: e.pointerId, x: e.clientX, y: e.clientY, lastX: e.clientX, lastY: e.clientY,
              moved: false, pan: movable() };
  canvas.setPointerCapture?.(e.pointerId);
});
canvas.addEventListener('pointermove', (e) => {
  if (!gesture || e.pointerId !== gesture.id) return;
  if (Math.hypot(e.clientX - gesture.x, e.clientY - gesture.y) > 10) gesture.moved = true;
  if (gesture.pan && view.centre === null) view.centre = [view.last.frameW / 2, view.last.frameH / 2];
  if (gesture.pan) {
    const ratio = window.devicePixelRatio || 1, k = view.last.k;
    view.centre = [view.centre[0] - (e.clientX - gesture.lastX) * ratio / k,
                   view.centre[1] - (e.clientY - gesture.lastY) * ratio / k];
    gesture.lastX = e.clientX;
    gesture.lastY = e.clientY;
    draw();
  }
});
canvas.addEventListener('pointerup', (e) => {
  const g = gesture;
  gesture = null;
  if (!g || e.pointerId !== g.id || e.button !== 0) return;
  if (g.pan && g.moved) return;
  const dx = e.clientX - g.x;
  if (dx > 40) show(Math.max(0, shown - 1));
  else if (dx < -40 || !g.moved) show(shown + 1);
});
canvas.addEventListener('pointercancel', () => { gesture = null; });
let wheel = 0;
canvas.addEventListener('wheel', (e) => {
  if (e.ctrlKey) return;
  e.preventDefault();
  wheel += e.deltaY * (e.deltaMode === 1 ? 33 : e.deltaMode === 2 ? 400 : 1);
  if (Math.abs(wheel) < 50) return;
  const ratio = window.devicePixelRatio || 1, r = canvas.getBoundingClientRect();
  zoomBy(wheel < 0 ? 1 : -1, [(e.clientX - r.left) * ratio, (e.clientY - r.top) * ratio]);
  wheel = 0;
}, { passive: false });
window.addEventListener('resize', () => { if (shown >= 0) draw(); });

// Served over http(s), the page is an installable app: its manifest (which names the
// .pic files it opens from the system's "Open with") and its service worker (which keeps
// it for offline), files beside it. From file:// nothing of this is asked for.
if (location.protocol === 'http:' || location.protocol === 'https:') {
  const manifest = document.createElement('link');
  manifest.rel = 'manifest';
  manifest.href = 'zirn.webmanifest';
  document.head.append(manifest);
  navigator.serviceWorker?.register('zirn-sw.js').catch(() => {
    // Served without its worker, or a policy refuses it: a page as from disk.
  });
}
// Files the system opens with the installed app.
window.launchQueue?.setConsumer(async (launch) => {
  const files = await Promise.all((launch.files ?? []).map((handle) => handle.getFile()));
  if (files.length) await openAll(files.map((file) => ({ file, name: file.name })));
});
document.documentElement.dataset.ready = 'true';
