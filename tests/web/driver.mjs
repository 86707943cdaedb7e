// zirn's web page in Debian's headless Chromium, driven for the tests through a plan:
//   node driver.mjs PAGE PLAN OUT
// PAGE is zirn.html, opened from file://; PLAN a JSON file:
//   {"viewport": {"width", "height", "deviceScaleFactor"}, "steps": [STEP...]}
// (deviceScaleFactor any number, 1.25 or 2.5 too: Chromium's screen is given that scale)
// and, to serve the page rather than open it from disk, "serve": {"csp": POLICY}: PAGE's
// folder served on 127.0.0.1 (a port of its own), every response with that
// Content-Security-Policy header (none when POLICY is left out); "colorScheme": "dark" or
// "light", the system's as the page sees it (prefers-color-scheme). The page counts as loaded when it says it is ready, or
// that it failed (html[data-failed]), as a page that cannot start does.
// with each STEP one of
//   {"open": [PATH...]}                 files chosen through the page's file input
//   {"drop": [PATH...]}, {"paste": [PATH...]}  files dropped onto the page, or pasted, in
//                                       a script-made DataTransfer (files, no entries)
//   {"native_drop": [PATH...]}          files dragged in and dropped by the browser itself
//                                       (the DevTools protocol's Input.dispatchDragEvent),
//                                       as a user's drop comes, entries and all; waits
//                                       for a thumbnail or a line for each PATH
//   {"select": {"fit": V, "dither": V}} options set (any of fit, dither, scale, screen)
//   {"click": SELECTOR}                 a click on the element
//   {"press": KEY}                      a key pressed (puppeteer's names: "Enter", "a")
//   {"shot": NAME}                      a screenshot of the window to OUT/NAME
//   {"save": SELECTOR, "as": NAME}      the element clicked, its download kept as OUT/NAME
//   {"tab_to": LABEL}                   Tab pressed until the focus is on the element of
//                                       that aria-label (at most 30 times)
//   {"state": NAME}                     the page's state written to OUT/NAME.state
//   {"chord": [KEY...]}                 the keys held down in turn, then let go (a
//                                       shortcut: ["Control", "s"])
//   {"rightclick": SELECTOR}            a click of the right button on the element
//   {"wheel": SELECTOR, "delta": N}     the mouse wheel turned over the element's middle
//   {"drag": SELECTOR, "by": [DX, DY]}  the mouse pressed on the element's middle, moved
//                                       by DX, DY CSS pixels in steps, let go
//   {"back": true}, {"reload": true}    the browser's Back; a reload (waits for ready)
//   {"offline": true}                   the browser's network cut off, and the server
//                                       stopped
//   {"wait": EXPRESSION}                until the expression is true in the page
//   {"js": BODY, "as": NAME}            an async function of that body run in the page,
//                                       what it returns written to OUT/NAME.json, or
//                                       when it is {base64}, those bytes to OUT/NAME
//   {"axe": NAME}                       axe-core (tests/web/node_modules) run on the page,
//                                       each violation a line "id: target..." in
//                                       OUT/NAME.axe (empty when none)
//   {"app": NAME}                       the page's web app manifest as Chromium reads it
//                                       and its installability errors, to OUT/NAME.json
//   {"memory": NAME}                    the memory of Chromium's renderers (the page's and
//                                       any other), from /proc after a garbage collection,
//                                       to OUT/NAME.memory: "rss=KIB" and "peak=KIB" (the
//                                       sums of VmRSS and of VmHWM, the most each held)
// A state is lines of "key=value": title, viewer (shown: 1 or 0), label (the canvas's),
// canvas (its size in pixels, WxH: the device pixels it covers), picture (where the
// picture is drawn in it: WxH+X+Y),
// focus (the focused element's id or aria-label), overflow (1 when the page is wider than
// the window), counter, name, announce and status (the viewer's texts), help (1 when the
// viewer's keys are visible), layout (the viewer's panels: rows, rails or over), zoom
// ("fit" or the scale), original (where an original is drawn beside the picture: WxH+X+Y),
// then a "message=" line for each line on the page and a "thumbnail=" line for
// each thumbnail. OUT/requests.txt has every URL the page requested, a line each, and
// OUT/errors.txt what went wrong (empty when nothing did). Chromium gets the HOME it is given.
// Every step waits on what it needs (an element, the page no longer busy, a download's
// events) for as long as that takes, so a loaded machine is only slower; the one limit is
// the whole run's, PLAN's "deadline" in seconds (default 150, within the test's own), after
// which the step still waiting is named in OUT/errors.txt.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// puppeteer-core as the xterm.js tests install it.
const require = createRequire(path.join(here, '../e2e/xtermjs/package.json'));
const puppeteer = require('puppeteer-core');

// The sums of VmRSS and VmHWM, in KiB, of the renderers below the browser's process.
function rendererMemory(browserPid) {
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
  let rss = 0, peak = 0;
  for (const [pid, status] of renderers.filter(([pid]) => below(pid))) {
    rss += Number(status.match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0);
    peak += Number(status.match(/^VmHWM:\s+(\d+)/m)?.[1] ?? 0);
  }
  return `rss=${rss}\npeak=${peak}\n`;
}

const [pagePath, planPath, out] = process.argv.slice(2);
const plan = JSON.parse(fs.readFileSync(planPath, 'utf8'));
const result = { requests: [], errors: [] };

const viewport = plan.viewport ?? { width: 1200, height: 1000, deviceScaleFactor: 1 };
let waitingFor = 'Chromium to start';
let browser = null;
let server = null;
const deadline = setTimeout(() => {
  fs.writeFileSync(path.join(out, 'errors.txt'),
    `driver: still waiting for ${waitingFor} after ${plan.deadline ?? 150} s\n`);
  browser?.process()?.kill('SIGKILL');
  process.exit(1);
}, (plan.deadline ?? 150) * 1000);
browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  // The ratio as a device's own (the screen's scale), not only emulated: emulated, the
  // ratio is reported but devicePixelContentBoxSize is still in CSS pixels.
  args: ['--no-sandbox', '--disable-gpu', `--force-device-scale-factor=${viewport.deviceScaleFactor ?? 1}`],
  timeout: 0,
  protocolTimeout: 0,
});
try {
  const page = await browser.newPage();
  page.setDefaultTimeout(0);
  await page.setViewport(viewport);
  if (plan.colorScheme) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: plan.colorScheme }]);
  page.on('request', (r) => result.requests.push(r.url()));
  page.on('pageerror', (e) => result.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') result.errors.push(m.text()); });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: out, eventsEnabled: true });
  // Each download by its guid: its suggested name, and a promise of its end, kept from its
  // first event on, so that an end that comes before anyone waits for it is not missed.
  const downloads = new Map();
  let began = null;  // resolves with the guid of the next download to begin
  const download = (guid) => {
    if (!downloads.has(guid)) {
      const d = {};
      d.ended = new Promise((resolve, reject) => { d.resolve = resolve; d.reject = reject; });
      downloads.set(guid, d);
    }
    return downloads.get(guid);
  };
  session.on('Browser.downloadWillBegin', (e) => {
    download(e.guid).name = e.suggestedFilename;
    began?.(e.guid);
  });
  session.on('Browser.downloadProgress', (e) => {
    if (e.state === 'completed') download(e.guid).resolve();
    if (e.state === 'canceled') download(e.guid).reject(new Error('download canceled'));
  });
  // Chromium begins at most 10 downloads a page asks for within any second and drops the
  // rest without a word: a save waits until the tenth download before it began a second
  // ago (the page asked for it before it began).
  const beginTimes = [];
  const throttle = async () => {
    if (beginTimes.length < 10) return;
    const wait = beginTimes[beginTimes.length - 10] + 1000 - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  };
  waitingFor = 'the page to load';
  if (plan.serve) {
    const root = path.dirname(path.resolve(pagePath));
    const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript',
                    '.webmanifest': 'application/manifest+json', '.svg': 'image/svg+xml' };
    server = http.createServer((request, response) => {
      const file = path.join(root, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
      if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        // No favicon is there: nothing to say of it (a 404 would be an error on the console).
        response.writeHead(request.url === '/favicon.ico' ? 204 : 404).end();
        return;
      }
      const headers = { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' };
      if (plan.serve.csp) headers['Content-Security-Policy'] = plan.serve.csp;
      response.writeHead(200, headers).end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    // Served, the page may use the clipboard as a site the user allowed.
    await browser.defaultBrowserContext().overridePermissions(`http://127.0.0.1:${server.address().port}`,
      ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await page.goto(`http://127.0.0.1:${server.address().port}/${path.basename(pagePath)}`);
  } else {
    await page.goto('file://' + path.resolve(pagePath));
  }
  await page.waitForSelector('html[data-ready="true"], html[data-failed]');
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  for (const step of plan.steps) {
    waitingFor = JSON.stringify(step);
    if (step.open) {
      const before = await page.$$eval('#grid li, #messages li', (l) => l.length);
      const input = await page.$('#files');
      await input.uploadFile(...step.open);
      // Each file ends as a thumbnail or a line (a warning line and a thumbnail for some).
      await page.waitForFunction(
        (n, before) => document.querySelectorAll('#grid li, #messages li').length >= before + n &&
          !document.documentElement.dataset.busy,
        {}, step.open.length, before);
      await page.waitForFunction(() => !document.documentElement.dataset.busy);
    } else if (step.drop || step.paste) {
      const files = (step.drop ?? step.paste).map((p) => ({ name: path.basename(p), b64: fs.readFileSync(p).toString('base64') }));
      const before = await page.$$eval('#grid li, #messages li', (l) => l.length);
      await page.evaluate((files, kind) => {
        const transfer = new DataTransfer();
        for (const f of files) {
          const bytes = Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0));
          transfer.items.add(new File([bytes], f.name));
        }
        const event = kind === 'drop'
          ? new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true })
          : new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
      }, files, step.drop ? 'drop' : 'paste');
      await page.waitForFunction(
        (n, before) => document.querySelectorAll('#grid li, #messages li').length >= before + n &&
          !document.documentElement.dataset.busy,
        {}, files.length, before);
    } else if (step.native_drop) {
      const before = await page.$$eval('#grid li, #messages li', (l) => l.length);
      const client = await page.createCDPSession();
      const data = { items: [], files: step.native_drop.map((p) => path.resolve(p)), dragOperationsMask: 1 };
      for (const type of ['dragEnter', 'dragOver', 'drop']) {
        await client.send('Input.dispatchDragEvent', { type, x: 100, y: 100, data });
      }
      await client.detach();
      await page.waitForFunction(
        (n, before) => document.querySelectorAll('#grid li, #messages li').length >= before + n &&
          !document.documentElement.dataset.busy,
        {}, step.native_drop.length, before);
    } else if (step.select) {
      for (const [id, value] of Object.entries(step.select)) {
        if (typeof value === 'boolean') {
          await page.$eval('#' + id, (e, v) => { if (e.checked !== v) e.click(); }, value);
        } else {
          await page.select('#' + id, String(value));
        }
      }
      await page.waitForFunction(() => !document.documentElement.dataset.busy);
    } else if (step.click) {
      await page.click(step.click);
    } else if (step.press) {
      await page.keyboard.press(step.press);
    } else if (step.chord) {
      for (const key of step.chord) await page.keyboard.down(key);
      for (const key of [...step.chord].reverse()) await page.keyboard.up(key);
    } else if (step.rightclick) {
      await page.click(step.rightclick, { button: 'right' });
    } else if (step.wheel || step.drag) {
      const box = await (await page.$(step.wheel ?? step.drag)).boundingBox();
      const x = box.x + box.width / 2, y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      if (step.wheel) {
        await page.mouse.wheel({ deltaY: step.delta });
      } else {
        await page.mouse.down();
        await page.mouse.move(x + step.by[0], y + step.by[1], { steps: 8 });
        await page.mouse.up();
      }
    } else if (step.back) {
      await page.goBack();
    } else if (step.reload) {
      await page.reload();
      await page.waitForSelector('html[data-ready="true"], html[data-failed]');
    } else if (step.offline) {
      await page.setOfflineMode(true);
      // The site itself gone too (the emulation does not reach a service worker's fetches).
      server?.closeAllConnections();
      await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    } else if (step.wait) {
      await page.waitForFunction(step.wait);
    } else if (step.js) {
      const value = await page.evaluate(`(async () => { ${step.js} })()`);
      if (value && typeof value === 'object' && typeof value.base64 === 'string') {
        fs.writeFileSync(path.join(out, step.as), Buffer.from(value.base64, 'base64'));
      } else {
        fs.writeFileSync(path.join(out, step.as + '.json'), JSON.stringify(value ?? null));
      }
    } else if (step.axe) {
      await settle();
      await page.addScriptTag({ path: path.join(here, 'node_modules/axe-core/axe.min.js') });
      const found = await page.evaluate(async () => {
        const r = await axe.run(document, { resultTypes: ['violations'] });
        return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
      fs.writeFileSync(path.join(out, step.axe + '.axe'), found.map((l) => l + '\n').join(''));
    } else if (step.app) {
      const client = await page.createCDPSession();
      const manifest = await client.send('Page.getAppManifest');
      const installability = await client.send('Page.getInstallabilityErrors');
      await client.detach();
      fs.writeFileSync(path.join(out, step.app + '.json'), JSON.stringify({
        url: manifest.url, errors: manifest.errors, manifest: manifest.data ? JSON.parse(manifest.data) : null,
        installability: installability.installabilityErrors.map((e) => e.errorId),
      }));
    } else if (step.shot) {
      await settle();
      await page.screenshot({ path: path.join(out, step.shot) });
    } else if (step.save) {
      await throttle();
      const next = new Promise((resolve) => { began = resolve; });
      await page.click(step.save);
      const d = download(await next);
      beginTimes.push(Date.now());
      began = null;
      await d.ended;
      fs.renameSync(path.join(out, d.name), path.join(out, step.as));
      fs.writeFileSync(path.join(out, step.as + '.suggested'), d.name);
    } else if (step.tab_to) {
      let reached = false;
      for (let i = 0; i < 30 && !reached; i++) {
        await page.keyboard.press('Tab');
        reached = await page.evaluate((label) => document.activeElement?.getAttribute('aria-label') === label, step.tab_to);
      }
      if (!reached) throw new Error('Tab never reached ' + step.tab_to);
    } else if (step.memory) {
      await settle();
      const client = await page.createCDPSession();
      await client.send('HeapProfiler.collectGarbage');
      await client.detach();
      fs.writeFileSync(path.join(out, step.memory + '.memory'), rendererMemory(browser.process().pid));
    } else if (step.state) {
      await settle();
      const state = await page.evaluate(() => {
        const focused = document.activeElement;
        const view = document.getElementById('view');  // on zirn's page; none on others
        return [
          'title=' + document.title,
          'viewer=' + (document.getElementById('viewer')?.hidden === false ? 1 : 0),
          'label=' + (view?.getAttribute('aria-label') ?? ''),
          'canvas=' + (view ? view.width + 'x' + view.height : ''),
          'picture=' + (view?.dataset.picture ?? ''),
          'focus=' + (focused?.id || focused?.getAttribute('aria-label') || ''),
          'overflow=' + (document.documentElement.scrollWidth > window.innerWidth ? 1 : 0),
          ...['counter', 'name', 'announce', 'status'].map((id) => `${id}=${document.getElementById(id)?.textContent ?? ''}`),
          'help=' + (() => {
            const help = document.getElementById('help');
            if (!help || help.closest('[hidden]')) return 0;
            const r = help.getBoundingClientRect(), style = getComputedStyle(help);
            return r.width > 20 && r.height > 8 && style.visibility === 'visible' && !style.clipPath.startsWith('inset') ? 1 : 0;
          })(),
          'layout=' + (document.getElementById('viewer')?.className ?? ''),
          'zoom=' + (view?.dataset.zoom ?? ''),
          'original=' + (view?.dataset.original ?? ''),
          ...[...document.querySelectorAll('#messages li')].map((l) => 'message=' + l.textContent),
          ...[...document.querySelectorAll('#grid .thumb span')].map((s) => 'thumbnail=' + s.textContent),
        ].join('\n') + '\n';
      });
      fs.writeFileSync(path.join(out, step.state + '.state'), state);
    }
  }
} catch (e) {
  result.errors.push('driver: ' + (e.stack || e));
} finally {
  fs.writeFileSync(path.join(out, 'requests.txt'), result.requests.map((u) => u + '\n').join(''));
  fs.writeFileSync(path.join(out, 'errors.txt'), result.errors.map((e) => e + '\n').join(''));
  await browser.close();
  server?.close();
  clearTimeout(deadline);
}
