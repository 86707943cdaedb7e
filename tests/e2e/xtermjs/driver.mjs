// xterm.js in Debian's headless Chromium, driven over standard input and output by the
// real-terminal tests: what zirn writes goes in, what the terminal answers comes out.
// One JSON message a line each way:
//   in:  {"write": BASE64}   bytes for the terminal
//        {"shot": PATH}      a PNG of the terminal's screen to PATH
//        {"quit": true}
//   out: {"ready": {"cols", "rows", "cell_width", "cell_height"}} once the page is up
//        {"data": BASE64}    what the terminal sent back (replies, keys)
//        {"shot": PATH}      the screenshot is written
// Arguments: COLS ROWS IMAGE_ADDON(0|1)
import puppeteer from 'puppeteer-core';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const [cols, rows, withImages] = process.argv.slice(2).map(Number);
const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, 'node_modules');
const send = (message) => process.stdout.write(JSON.stringify(message) + '\n');

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--force-device-scale-factor=1'],
});
const page = await browser.newPage();
await page.setViewport({ width: 2000, height: 1400, deviceScaleFactor: 1 });
await page.exposeFunction('terminalData', (b64) => send({ data: b64 }));
await page.goto('file://' + path.join(here, 'page.html'));
await page.addScriptTag({ path: path.join(modules, '@xterm/xterm/lib/xterm.js') });
await page.addStyleTag({ path: path.join(modules, '@xterm/xterm/css/xterm.css') });
if (withImages) {
  await page.addScriptTag({ path: path.join(modules, '@xterm/addon-image/lib/addon-image.js') });
}
const ready = await page.evaluate(
  async (cols, rows, withImages) => {
    const term = new Terminal({
      cols, rows, fontSize: 16, fontFamily: 'monospace', allowProposedApi: true,
      theme: { background: '#7f7f7f', foreground: '#000000' },
    });
    if (withImages) term.loadAddon(new ImageAddon.ImageAddon());
    // The first frame drawn: the cells are measured and the screen has its size by then.
    const drawn = new Promise((r) => {
      const listener = term.onRender(() => {
        listener.dispose();
        r();
      });
    });
    term.open(document.getElementById('terminal'));
    term.onData((d) => {
      const bytes = new TextEncoder().encode(d);
      let s = '';
      for (const b of bytes) s += String.fromCharCode(b);
      window.terminalData(btoa(s));
    });
    term.onBinary((d) => window.terminalData(btoa(d)));
    window.term = term;
    await drawn;
    const screen = document.querySelector('.xterm-screen').getBoundingClientRect();
    return {
      cols, rows,
      cell_width: screen.width / cols, cell_height: screen.height / rows,
    };
  },
  cols, rows, withImages,
);
send({ ready });

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  const message = JSON.parse(line);
  if (message.write) {
    await page.evaluate((b64) => new Promise((done) => {
      const s = atob(b64);
      const bytes = new Uint8Array(s.length);
      for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
      window.term.write(bytes, done);
    }), message.write);
  } else if (message.shot) {
    // Every row drawn again (the image addon draws its pictures in the same render event),
    // then that frame on the screen: what the terminal took is all there for the shot.
    await page.evaluate(() => new Promise((done) => {
      const listener = window.term.onRender(() => {
        listener.dispose();
        requestAnimationFrame(() => done());
      });
      window.term.refresh(0, window.term.rows - 1);
    }));
    const element = await page.$('.xterm-screen');
    await element.screenshot({ path: message.shot });
    send({ shot: message.shot });
  } else if (message.quit) {
    break;
  }
}
await browser.close();
