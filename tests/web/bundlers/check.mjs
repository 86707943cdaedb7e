// zirn's JavaScript module as web developers take it: installed from its package into
// PROJECT (node_modules/zirn), bundled by webpack 5, Rollup, Vite and esbuild in each of
// their output formats, the bundles run in Node and one in a Web Worker of Debian's
// headless Chromium, require()d by Node, and type-checked by tsc against its declarations.
//   node check.mjs PROJECT OUT
// Prints a line a case, "CASE: WARNINGS; RESULT": the bundler's warnings ("no warnings",
// or the first of them) and what the bundle printed (the picture's size, its first pixel
// and whether pictureToPng made a PNG), or "tsc: ok" / the checker's errors.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = createRequire(path.join(here, 'package.json'));
const [project, out] = process.argv.slice(2).map((p) => path.resolve(p));

// What each bundle computes: a white picture's first pixel, and a PNG's signature.
const work = `import { decodePicture, pictureToPng, pictureBytes } from 'zirn';
export function result() {
  const frame = decodePicture(new Uint8Array(pictureBytes).fill(0xff));
  const png = pictureToPng(new Uint8Array(pictureBytes), { scale: 2 });
  return frame.width + 'x' + frame.height + ' ' + Array.from(frame.data.slice(0, 4)).join(',') +
    ' png ' + (png[1] === 0x50 && png[2] === 0x4e && png[3] === 0x47);
}
`;
fs.writeFileSync(path.join(project, 'work.mjs'), work);
fs.writeFileSync(path.join(project, 'entry.mjs'), "import { result } from './work.mjs';\nconsole.log(result());\n");
fs.writeFileSync(path.join(project, 'worker.mjs'), "import { result } from './work.mjs';\nself.postMessage(result());\n");
fs.writeFileSync(path.join(project, 'entry.cjs'), `const { decodePicture, pictureToPng, pictureBytes } = require('zirn');
const frame = decodePicture(new Uint8Array(pictureBytes).fill(0xff));
const png = pictureToPng(new Uint8Array(pictureBytes), { scale: 2 });
console.log(frame.width + 'x' + frame.height + ' ' + Array.from(frame.data.slice(0, 4)).join(',') +
  ' png ' + (png[1] === 0x50 && png[2] === 0x4e && png[3] === 0x47));
`);

const lines = [];
function run(file) {
  try {
    return execFileSync(process.execPath, [file], { cwd: out, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
  } catch (e) {
    return 'failed: ' + String(e.stderr).split('\n').find((l) => /Error/.test(l));
  }
}
// A bundler's step, its failure reported as the case's result rather than ending the run.
async function attempt(name, step) {
  try {
    await step();
  } catch (e) {
    lines.push(`${name}: failed: ${String(e.message).split('\n')[0]}`);
  }
}
function report(name, warnings, result) {
  const said = warnings.map((w) => String(w).split('\n')[0]);
  lines.push(`${name}: ${said.length ? 'WARNING ' + said[0] : 'no warnings'}; ${result}`);
}

// webpack 5, production mode, for the web (run in Node too: nothing in it is the browser's
// alone), from an ES module and from CommonJS; and for a worker.
const webpack = tools('webpack');
async function pack(name, entry, target) {
  const dir = path.join(out, name);
  const stats = await new Promise((resolve, reject) => webpack({
    mode: 'production', target, context: project, entry: path.join(project, entry),
    output: { path: dir, filename: 'main.js' },
  }, (e, s) => (e ? reject(e) : resolve(s))));
  const json = stats.toJson({ all: false, warnings: true, errors: true });
  return { warnings: [...json.errors, ...json.warnings].map((w) => w.message), file: path.join(dir, 'main.js') };
}
for (const [name, entry] of [['webpack', 'entry.mjs'], ['webpack require', 'entry.cjs']]) {
  await attempt(name, async () => {
    const { warnings, file } = await pack(name.replace(' ', '-'), entry, 'web');
    report(name, warnings, run(file));
  });
}
const worker = await pack('webpack-worker', 'worker.mjs', 'webworker');

// Rollup with its resolver of node_modules, as its documentation sets it up.
const { rollup } = tools('rollup');
const { nodeResolve } = tools('@rollup/plugin-node-resolve');
await attempt('rollup', async () => {
  const warnings = [];
  const bundle = await rollup({ input: path.join(project, 'entry.mjs'), plugins: [nodeResolve({ browser: true })], onwarn: (w) => warnings.push(w.message) });
  for (const [format, ext] of [['es', 'mjs'], ['cjs', 'cjs'], ['iife', 'js']]) {
    const file = path.join(out, `rollup.${ext}`);
    await attempt(`rollup ${format}`, async () => {
      await bundle.write({ file, format });
      report(`rollup ${format}`, warnings, run(file));
    });
  }
  await bundle.close();
});

// Vite's library build, in each of its formats.
await attempt('vite', async () => {
  const { build } = await import(tools.resolve('vite'));
  const warnings = [];
  const logger = {
    info() {}, clearScreen() {}, hasErrorLogged: () => false, hasWarned: false,
    warn: (m) => warnings.push(m), warnOnce: (m) => warnings.push(m), error: (m) => warnings.push(m),
  };
  await build({
    root: project, configFile: false, customLogger: logger, logLevel: 'warn',
    build: {
      outDir: path.join(out, 'vite'), emptyOutDir: true, minify: true,
      lib: { entry: path.join(project, 'entry.mjs'), name: 'entry', formats: ['es', 'cjs', 'iife'], fileName: (f) => `entry.${f}.${f === 'es' ? 'mjs' : f === 'cjs' ? 'cjs' : 'js'}` },
    },
  });
  for (const [format, ext] of [['es', 'mjs'], ['cjs', 'cjs'], ['iife', 'js']]) {
    report(`vite ${format}`, warnings, run(path.join(out, 'vite', `entry.${format}.${ext}`)));
  }
});

// esbuild for the browser in each format, and from CommonJS.
const esbuild = tools('esbuild');
for (const [format, entry, ext] of [['esm', 'entry.mjs', 'mjs'], ['cjs', 'entry.mjs', 'cjs'], ['iife', 'entry.mjs', 'js'], ['cjs', 'entry.cjs', 'require.cjs']]) {
  const file = path.join(out, `esbuild.${ext}`), name = `esbuild ${format}${entry.endsWith('.cjs') ? ' require' : ''}`;
  await attempt(name, async () => {
    const result = await esbuild.build({ entryPoints: [path.join(project, entry)], bundle: true, format, platform: 'browser', minify: true, outfile: file, logLevel: 'silent', absWorkingDir: project });
    report(name, result.warnings.map((w) => w.text), run(file));
  });
}

// Node itself, from CommonJS: require('zirn').
lines.push(`node require: ${run(path.join(project, 'entry.cjs'))}`);

// webpack's worker bundle in a Web Worker of headless Chromium, the page served on 127.0.0.1.
{
  const puppeteer = createRequire(path.join(here, '../../e2e/xtermjs/package.json'))('puppeteer-core');
  const page = '<!doctype html><title>waiting</title><script>const w = new Worker("main.js");' +
    'w.onmessage = (e) => { document.title = e.data; }; w.onerror = (e) => { document.title = "failed: " + e.message; };</script>';
  const server = http.createServer((req, res) => {
    const script = req.url !== '/';
    if (script && !fs.existsSync(worker.file)) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': script ? 'text/javascript' : 'text/html' });
    res.end(script ? fs.readFileSync(worker.file) : page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const tab = await browser.newPage();
    await tab.goto(`http://127.0.0.1:${server.address().port}/`);
    await tab.waitForFunction(() => document.title !== 'waiting', { timeout: 30000 });
    report('webpack worker in chromium', worker.warnings, await tab.title());
  } finally {
    await browser.close();
    server.close();
  }
}

// tsc, strict, against the declarations, as an ES module and as CommonJS; each misuse
// marked must be an error (so the declarations are not `any`).
{
  const dir = path.join(project, 'types');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
    compilerOptions: { strict: true, noEmit: true, module: 'node16', moduleResolution: 'node16', target: 'es2022', lib: ['es2022', 'dom'], types: [] },
    files: ['use.mts', 'use.cts'],
  }));
  const use = (importLine) => `${importLine}
const frame: { width: number; height: number; data: Uint8ClampedArray } = zirn.decodePicture(new Uint8Array(10), { screen: true });
const picture: Uint8Array = zirn.encodePicture(frame.data, frame.width, frame.height, { fit: 'cover', dither: 'ordered' });
const png: Uint8Array = zirn.pictureToPng(new ArrayBuffer(picture.length), { scale: 2 });
const kind: 'picture' | 'image' = zirn.kindOf('a.pic', png, zirn.pictureBytes);
const sure: boolean = zirn.beginsAsImage(png) || zirn.couldBeImage(new DataView(png.buffer));
const made: Uint8Array | null = zirn.encodeImage(png, { fit: 'stretch' });
// @ts-expect-error encodeImage may give null
const surely: Uint8Array = zirn.encodeImage(png);
// @ts-expect-error fit takes one of three names
zirn.encodePicture(frame.data, 1, 1, { fit: 'fill' });
// @ts-expect-error screen is true or false
zirn.decodePicture(png, { screen: 'no' });
// @ts-expect-error the pixels are bytes, not numbers of another size
zirn.encodePicture(new Float32Array(4), 1, 1);
export { kind, sure, made, surely };
`;
  fs.writeFileSync(path.join(dir, 'use.mts'), use("import * as zirn from 'zirn';"));
  fs.writeFileSync(path.join(dir, 'use.cts'), use("import zirn = require('zirn');"));
  try {
    execFileSync(process.execPath, [tools.resolve('typescript/bin/tsc'), '-p', dir], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    lines.push('tsc: ok');
  } catch (e) {
    lines.push('tsc: ' + String(e.stdout).trim().split('\n').join(' | '));
  }
}
console.log(lines.join('\n'));
