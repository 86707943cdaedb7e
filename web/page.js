// zirn's page: what it opens, shows, converts and saves. Runs in the same module as
// zirn.mjs (decodePicture, encodePicture, encodeImage, pictureToPng, kindOf,
// beginsAsImage, couldBeImage).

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
// is refused before its pixels take memory. Profiles are honoured (the canvas is sRGB),
// EXIF orientation is applied, and an SVG drawn so can reach no other file.
async function imagePixels(file, svg) {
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
  const pixels = await imagePixels(item.file, item.svg);
  if (!pixels || pixels.refused) return pixels;
  return { picture: encodePicture(pixels.data, pixels.width, pixels.height, { fit, dither }) };
}

function drawThumbnail(item) {
  const canvas = item.element.querySelector('canvas');
  const frame = decodePicture(item.picture, { screen: options().screen });
  canvas.width = frame.width;
  canvas.height = frame.height;
  canvas.style.aspectRatio = `${frame.width} / ${frame.height}`;
  canvas.getContext('2d').putImageData(new ImageData(frame.data, frame.width, frame.height), 0, 0);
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
  const label = document.createElement('span');
  label.textContent = item.name;
  open.append(canvas, label);
  open.addEventListener('click', () => show(items.indexOf(item)));
  const save = document.createElement('button');
  save.type = 'button';
  save.className = 'save';
  save.textContent = item.kind === 'picture' ? 'Save as PNG' : 'Save as picture';
  save.setAttribute('aria-label', `${save.textContent}: ${item.name}`);
  save.addEventListener('click', () => {
    const out = saved(item);
    download(out.bytes, out.name);
  });
  li.append(open, save);
  item.element = li;
  $('grid').append(li);
  drawThumbnail(item);
  $('save-all').disabled = false;
}

// The first n bytes of a file (all of it when shorter): only these are read.
async function head(file, n) {
  return new Uint8Array(await file.slice(0, n).arrayBuffer());
}

// As much of an image's start as is read to say why it was not decoded: its header's size
// (a JPEG's frame may come after its EXIF and profile segments).
const UNDECODED_HEAD = 1 << 20;

// One file opened: a picture, an image made a picture, or one line saying why not. Only
// a picture's 92,160 bytes are read of a picture, however long its file, and of any other
// file its first bytes; an image is decoded from the file itself.
async function open(file, name = file.name) {
  let first;
  try {
    first = await head(file, pictureBytes);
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

// While files open or pictures are made again, the page says so (and the tests wait).
async function busy(work) {
  document.documentElement.dataset.busy = 'true';
  document.body.setAttribute('aria-busy', 'true');
  try {
    await work();
  } finally {
    delete document.documentElement.dataset.busy;
    document.body.removeAttribute('aria-busy');
  }
}

function openAll(entries) {
  return busy(async () => {
    for (const { file, name, failed } of entries) {
      if (failed) {
        say(`${name}: ${failed}`, true);
        continue;
      }
      try {
        await open(file, name);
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
// browser lays out, observed (devicePixelContentBoxSize); until it is known, and where it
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

// The picture in the viewer at the largest whole-number scale the window holds, each
// picture pixel an exact block of device pixels, its corner on a whole device pixel;
// smoothly shrunk when it does not fit. $('view').dataset.picture says where: WxH+X+Y.
function draw() {
  const item = items[shown];
  const frame = decodePicture(item.picture, { screen: options().screen });
  const ratio = window.devicePixelRatio || 1;
  const view = $('view');
  const [deviceW, deviceH] = deviceSize && deviceSize[0] > 0 && deviceSize[1] > 0 ? deviceSize
    : [Math.max(1, Math.round(view.clientWidth * ratio)), Math.max(1, Math.round(view.clientHeight * ratio))];
  const k = Math.floor(Math.min(deviceW / frame.width, deviceH / frame.height));
  let w, h;
  if (k >= 1) {
    w = frame.width * k;
    h = frame.height * k;
  } else {
    const s = Math.min(deviceW / frame.width, deviceH / frame.height);
    w = Math.max(1, Math.round(frame.width * s));
    h = Math.max(1, Math.round(frame.height * s));
  }
  const left = Math.floor((deviceW - w) / 2), top = Math.floor((deviceH - h) / 2);
  view.width = deviceW;
  view.height = deviceH;
  const context = view.getContext('2d');
  context.fillStyle = '#000';
  context.fillRect(0, 0, deviceW, deviceH);
  const source = new OffscreenCanvas(frame.width, frame.height);
  source.getContext('2d').putImageData(new ImageData(frame.data, frame.width, frame.height), 0, 0);
  context.imageSmoothingEnabled = k < 1;
  context.imageSmoothingQuality = 'high';
  context.drawImage(source, left, top, w, h);
  view.dataset.picture = `${w}x${h}+${left}+${top}`;
  view.setAttribute('aria-label', item.name);
  document.title = item.name;
}

let returnFocus = null;
function show(index) {
  if (index < 0 || index >= items.length) return end();
  if (shown < 0) returnFocus = document.activeElement;
  shown = index;
  $('viewer').hidden = false;
  $('list').setAttribute('aria-hidden', 'true');
  draw();
  $('viewer').focus();
}

function end() {
  shown = -1;
  $('viewer').hidden = true;
  $('list').removeAttribute('aria-hidden');
  document.title = 'zirn';
  returnFocus?.focus();
}

function crc32(bytes) {
  let crc = -1;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xEDB88320 & -(crc & 1));
  }
  return (crc ^ -1) >>> 0;
}

// A ZIP of the files, stored as they are (PNG is compressed already, pictures are small).
function zip(files) {
  const encoder = new TextEncoder();
  const parts = [], central = [];
  let offset = 0;
  const u16 = (v) => [v & 255, (v >>> 8) & 255];
  const u32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
  for (const { name, bytes } of files) {
    const n = encoder.encode(name), crc = crc32(bytes);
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

// The ZIP's entries are named apart without regard to case (A.png and a.png would be one
// file on the disks that ignore it): the second a-2.png, and so on.
function saveAll() {
  const taken = new Set();
  const files = items.map((item) => {
    const out = saved(item);
    let name = out.name;
    for (let i = 2; taken.has(name.toLowerCase()); i++) name = out.name.replace(/(\.[^.]*)$/, `-${i}$1`);
    taken.add(name.toLowerCase());
    return { name, bytes: out.bytes };
  });
  download(zip(files), 'zirn.zip');
}

// Options that change how images become pictures make them again; the screen changes
// how every picture shows.
function remake() {
  return busy(async () => {
    for (const item of items) {
      if (item.kind === 'image') {
        const made = await makePicture(item);
        if (made && made.picture) item.picture = made.picture;
      }
      drawThumbnail(item);
    }
  });
}

$('choose').addEventListener('click', () => $('files').click());
$('files').addEventListener('change', async (e) => {
  const files = [...e.target.files];
  e.target.value = '';
  await openAll(files.map((file) => ({ file, name: file.name })));
});
$('fit').addEventListener('change', remake);
$('dither').addEventListener('change', remake);
$('screen').addEventListener('change', remake);
$('save-all').addEventListener('click', saveAll);
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', async (e) => {
  e.preventDefault();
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

$('viewer').tabIndex = -1;
$('viewer').addEventListener('keydown', (e) => {
  if (['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock'].includes(e.key)) return;
  e.preventDefault();
  if (e.key === 'Enter' || e.key === 'Escape') end();
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp' || e.key === 'PageUp') show(Math.max(0, shown - 1));
  else show(shown + 1);
});
let pointerX = null;
$('viewer').addEventListener('pointerdown', (e) => { pointerX = e.clientX; });
$('viewer').addEventListener('pointerup', (e) => {
  if (pointerX === null) return;
  const dx = e.clientX - pointerX;
  pointerX = null;
  if (dx > 40) show(Math.max(0, shown - 1));
  else show(shown + 1);
});
window.addEventListener('resize', () => { if (shown >= 0) draw(); });
document.documentElement.dataset.ready = 'true';
