// zirn in the browser, timed by the page's own performance.now() in Debian's headless
// Chromium: a picture decoded and drawn (against the browser decoding the same pixels
// from zirn's PNG of them and drawing them), a 12-megapixel photo converted (the
// browser's JPEG decode, the pixels read back, encodePicture), and the files' sizes.
// Prints the figures; never fails on one.
//   node bench/web.mjs WEB_FOLDER      (build-bench/web, made by `make bench`)
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/e2e/xtermjs/package.json'));
const puppeteer = require('puppeteer-core');
const web = process.argv[2] ?? 'build-bench/web';
const moduleSource = fs.readFileSync(path.join(web, 'zirn.mjs'), 'utf8');
const kib = (f) => (fs.statSync(path.join(web, f)).size / 1024).toFixed(1);

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zirn-web-bench-'));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
  env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
         XDG_CACHE_HOME: path.join(home, '.cache') },
});
try {
  const page = await browser.newPage();
  await page.goto('file://' + path.resolve(web, 'zirn.html'));
  await page.addScriptTag({ type: 'module', content: moduleSource +
    '\nwindow.zirn = { decodePicture, encodePicture, pictureToPng };' });
  await page.waitForFunction(() => window.zirn, { timeout: 20000 });
  const r = await page.evaluate(async () => {
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    // A picture whose bytes vary: every colour, short runs.
    const picture = new Uint8Array(92160);
    for (let i = 0; i < picture.length; i++) picture[i] = (i * 7 + (i >> 6) * 13) & 255;
    const canvas = document.createElement('canvas');
    canvas.width = 1024;
    canvas.height = 960;
    document.body.append(canvas);
    const context = canvas.getContext('2d');
    context.imageSmoothingEnabled = false;
    const source = new OffscreenCanvas(512, 480);
    const sourceContext = source.getContext('2d');
    const ours = [], theirs = [];
    for (let i = 0; i < 300; i++) {
      const t0 = performance.now();
      const f = zirn.decodePicture(picture);
      sourceContext.putImageData(new ImageData(f.data, f.width, f.height), 0, 0);
      context.drawImage(source, 0, 0, 1024, 960);
      context.getImageData(0, 0, 1, 1); // the drawing done, not only queued
      ours.push(performance.now() - t0);
    }
    const png = new Blob([zirn.pictureToPng(picture)], { type: 'image/png' });
    for (let i = 0; i < 300; i++) {
      const t0 = performance.now();
      const bitmap = await createImageBitmap(png);
      context.drawImage(bitmap, 0, 0, 1024, 960);
      context.getImageData(0, 0, 1, 1);
      bitmap.close();
      theirs.push(performance.now() - t0);
    }
    // A 12-megapixel photo-like JPEG, made by the browser.
    const big = new OffscreenCanvas(4000, 3000);
    const b = big.getContext('2d');
    const gradient = b.createLinearGradient(0, 0, 4000, 3000);
    gradient.addColorStop(0, '#203080');
    gradient.addColorStop(0.5, '#e0a040');
    gradient.addColorStop(1, '#10a060');
    b.fillStyle = gradient;
    b.fillRect(0, 0, 4000, 3000);
    for (let i = 0; i < 3000; i++) {
      b.fillStyle = `hsl(${(i * 37) % 360} 70% ${30 + (i % 40)}%)`;
      b.beginPath();
      b.arc((i * 9973) % 4000, (i * 7919) % 3000, 5 + (i % 60), 0, 7);
      b.fill();
    }
    const jpeg = await big.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
    const convert = [], encodeOnly = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      const bitmap = await createImageBitmap(jpeg);
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const cc = c.getContext('2d', { willReadFrequently: true });
      cc.drawImage(bitmap, 0, 0);
      const pixels = cc.getImageData(0, 0, bitmap.width, bitmap.height);
      const t1 = performance.now();
      zirn.encodePicture(pixels.data, pixels.width, pixels.height, { fit: 'contain', dither: 'diffusion' });
      const t2 = performance.now();
      bitmap.close();
      convert.push(t2 - t0);
      encodeOnly.push(t2 - t1);
    }
    return { ours: median(ours), theirs: median(theirs), convert: median(convert),
             encode: median(encodeOnly), jpegBytes: jpeg.size };
  });
  console.log('zirn in the browser (headless Chromium, performance.now(), medians)');
  console.log(`  a picture decoded and drawn at 2x:        ${r.ours.toFixed(3)} ms  (goal < 2 ms)`);
  console.log(`  the browser's PNG of it decoded and drawn: ${r.theirs.toFixed(3)} ms  ` +
              `(zirn / browser: ${(r.ours / r.theirs).toFixed(2)})`);
  console.log(`  a 12 MP JPEG (${(r.jpegBytes / 1e6).toFixed(1)} MB) to a picture: ` +
              `${r.convert.toFixed(0)} ms, of which encodePicture ${r.encode.toFixed(0)} ms  (goal < 1000 ms)`);
  console.log(`  zirn.html ${kib('zirn.html')} KiB, zirn.mjs ${kib('zirn.mjs')} KiB  (goal < 300 KB each)`);
} finally {
  await browser.close();
  fs.rmSync(home, { recursive: true, force: true });
}
