// zirn in the browser, timed by the page's own performance.now() in Debian's headless
// Chromium: a picture decoded and drawn, as the page draws it and through the module's
// decodePicture (against the browser decoding the same pixels from zirn's PNG of them
// and drawing them), a 12-megapixel photo converted (the
// browser's JPEG decode, the pixels read back, encodePicture), 1,000 pictures opened in
// the page (the time until the last thumbnail is in the grid, the renderers' memory) and
// saved with "Save all" (the time to the ZIP, the longest the page did not answer
// meanwhile), and the files' sizes. Prints the figures; never fails on one (a part that
// cannot run says why and the rest goes on).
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
// The sum of VmRSS, in KiB, of the renderers below the browser's process.
function rendererKib(browserPid) {
  const parents = new Map(), renderers = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      parents.set(pid, status.match(/^PPid:\s+(\d+)/m)[1]);
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) renderers.push([pid, status]);
    } catch {
      // A process that ended meanwhile.
    }
  }
  const below = (pid) => {
    for (let p = pid; p && p !== '0' && p !== '1'; p = parents.get(p)) if (p === String(browserPid)) return true;
    return false;
  };
  return renderers.filter(([pid]) => below(pid))
    .reduce((sum, [, status]) => sum + Number(status.match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0), 0);
}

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
    '\nwindow.zirn = { decodePicture, encodePicture, pictureToPng, withDecodedPicture };' });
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
    // As the page draws one (from a view of the module's memory), and through the
    // module's decodePicture (a fresh array of the frame's bytes).
    const ours = [], api = [], theirs = [];
    for (let i = 0; i < 300; i++) {
      const t0 = performance.now();
      zirn.withDecodedPicture(picture, false, (f) =>
        sourceContext.putImageData(new ImageData(f.data, f.width, f.height), 0, 0));
      context.drawImage(source, 0, 0, 1024, 960);
      context.getImageData(0, 0, 1, 1); // the drawing done, not only queued
      ours.push(performance.now() - t0);
    }
    for (let i = 0; i < 300; i++) {
      const t0 = performance.now();
      const f = zirn.decodePicture(picture);
      sourceContext.putImageData(new ImageData(f.data, f.width, f.height), 0, 0);
      context.drawImage(source, 0, 0, 1024, 960);
      context.getImageData(0, 0, 1, 1);
      api.push(performance.now() - t0);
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
    return { ours: median(ours), api: median(api), theirs: median(theirs), convert: median(convert),
             encode: median(encodeOnly), jpegBytes: jpeg.size };
  });
  console.log('zirn in the browser (headless Chromium, performance.now(), medians)');
  console.log(`  a picture decoded and drawn at 2x:        ${r.ours.toFixed(3)} ms  (goal < 1 ms)`);
  console.log(`  the same through decodePicture's copy:    ${r.api.toFixed(3)} ms`);
  console.log(`  the browser's PNG of it decoded and drawn: ${r.theirs.toFixed(3)} ms  ` +
              `(zirn / browser: ${(r.ours / r.theirs).toFixed(2)})`);
  console.log(`  a 12 MP JPEG (${(r.jpegBytes / 1e6).toFixed(1)} MB) to a picture: ` +
              `${r.convert.toFixed(0)} ms, of which encodePicture ${r.encode.toFixed(0)} ms  (goal < 150 ms)`);
  console.log(`  zirn.html ${kib('zirn.html')} KiB, zirn.mjs ${kib('zirn.mjs')} KiB  (goal < 300 KB each)`);
  await manyFiles();
} catch (e) {
  console.log(`  the web bench stopped: ${e.message}`);
} finally {
  await browser.close();
  fs.rmSync(home, { recursive: true, force: true });
}

// 1,000 pictures (noise, each its own) chosen in the page, then "Save all".
async function manyFiles() {
  const files = path.join(home, 'many');
  fs.mkdirSync(files, { recursive: true });
  const paths = [];
  let seed = 1;
  for (let i = 0; i < 1000; i++) {
    const bytes = Buffer.alloc(92160);
    for (let j = 0; j < bytes.length; j++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      bytes[j] = seed >>> 24;
    }
    paths.push(path.join(files, `p${1000 + i}.pic`));
    fs.writeFileSync(paths[i], bytes);
  }
  // A browser of its own: the renderer of the pages above keeps what their 12-megapixel
  // canvases took.
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
           XDG_CACHE_HOME: path.join(home, '.cache') },
  });
  try {
    await manyFilesIn(browser, paths);
  } finally {
    await browser.close();
  }
}

async function manyFilesIn(browser, paths) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 900 });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: home, eventsEnabled: true });
  await page.goto('file://' + path.resolve(web, 'zirn.html'));
  await page.waitForSelector('html[data-ready="true"]');
  await new Promise((r) => setTimeout(r, 1000)); // the page's start, its WebAssembly compiled, settled
  await cdp.send('HeapProfiler.collectGarbage');
  const before = rendererKib(browser.process().pid);
  const t0 = Date.now();
  await (await page.$('#files')).uploadFile(...paths);
  await page.waitForFunction(() => document.querySelectorAll('#grid li').length === 1000 &&
    !document.documentElement.dataset.busy, { timeout: 120000 });
  const opened = Date.now() - t0;
  await cdp.send('HeapProfiler.collectGarbage');
  const after = rendererKib(browser.process().pid);
  // The grid scrolled through, 400 CSS pixels a frame: the frames that took longer than
  // two of 60 Hz (the thumbnails coming into view drawn meanwhile).
  const scroll = await page.evaluate(() => new Promise((resolve) => {
    const gaps = [];
    let last = performance.now();
    const step = () => {
      const now = performance.now();
      gaps.push(now - last);
      last = now;
      window.scrollBy(0, 400);
      if (window.scrollY + innerHeight < document.documentElement.scrollHeight) requestAnimationFrame(step);
      else resolve({ frames: gaps.length, slow: gaps.slice(1).filter((g) => g > 33.4).length,
                     longest: Math.max(...gaps.slice(1)) });
    };
    requestAnimationFrame(step);
  }));
  // The longest the page's own tasks waited while the ZIP was made: a timer, again and
  // again, each time noting the gap since the last.
  await page.evaluate(() => {
    window.gaps = { longest: 0, last: performance.now(), done: false };
    const tick = () => {
      const now = performance.now();
      gaps.longest = Math.max(gaps.longest, now - gaps.last);
      gaps.last = now;
      if (!gaps.done) setTimeout(tick, 0);
    };
    tick();
  });
  const saved = new Promise((resolve) => cdp.on('Browser.downloadProgress', (e) => {
    if (e.state === 'completed' || e.state === 'canceled') resolve(e.state);
  }));
  const t1 = Date.now();
  await page.click('#save-all');
  const state = await saved;
  const saving = Date.now() - t1;
  const longest = await page.evaluate(() => { gaps.done = true; return gaps.longest; });
  console.log(`  1,000 pictures opened: ${opened} ms, the renderers ${((after - before) / 1024).toFixed(0)} MiB ` +
              `more (${(before / 1024).toFixed(0)} MiB before, ${(after / 1024).toFixed(0)} MiB after)  (goal < 4 s, < 300 MiB)`);
  console.log(`  the grid of 1,000 scrolled through: ${scroll.frames} frames, ${scroll.slow} over 33 ms, ` +
              `the longest ${scroll.longest.toFixed(0)} ms  (goal: none dropped)`);
  console.log(`  Save all of 1,000 (${state}): ${saving} ms, the page unanswering at most ` +
              `${longest.toFixed(0)} ms at a time  (goal < 1 s)`);
}
