// zirn.mjs in Node, for the tests: each call of its API on files.
//   node module.mjs MODULE decode PICTURE OUT [screen]       OUT: the RGBA bytes
//   node module.mjs MODULE encode RGBA WIDTH HEIGHT FIT DITHER OUT
//   node module.mjs MODULE png PICTURE SCALE SCREEN(0|1) OUT
//   node module.mjs MODULE kind NAME FILE                     prints picture or image
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulePath, call, ...args] = process.argv.slice(2);
const zirn = await import(pathToFileURL(path.resolve(modulePath)).href);
if (call === 'decode') {
  const [input, out, screen] = args;
  const frame = zirn.decodePicture(fs.readFileSync(input), { screen: screen === 'screen' });
  if (!(frame.data instanceof Uint8ClampedArray)) throw new Error('data is not a Uint8ClampedArray');
  fs.writeFileSync(out, frame.data);
  console.log(`${frame.width} ${frame.height}`);
} else if (call === 'encode') {
  const [input, width, height, fit, dither, out] = args;
  fs.writeFileSync(out, zirn.encodePicture(fs.readFileSync(input), Number(width), Number(height), { fit, dither }));
} else if (call === 'png') {
  const [input, scale, screen, out] = args;
  fs.writeFileSync(out, zirn.pictureToPng(fs.readFileSync(input), { scale: Number(scale), screen: screen === '1' }));
} else if (call === 'kind') {
  const [name, file] = args;
  console.log(zirn.kindOf(name, fs.readFileSync(file)));
} else {
  throw new Error('no such call: ' + call);
}
