// zirn.mjs in Node, for the tests: each call of its API on files.
//   node module.mjs MODULE decode PICTURE OUT [screen]       OUT: the RGBA bytes
//   node module.mjs MODULE encode RGBA WIDTH HEIGHT FIT DITHER OUT
//   node module.mjs MODULE png PICTURE SCALE SCREEN(0|1) OUT
//   node module.mjs MODULE pngs LIST          each line of LIST "PICTURE SCALE SCREEN OUT"
//   node module.mjs MODULE images LIST        each line of LIST "IMAGE FIT DITHER OUT": prints
//                                             a line each, "made", "null" or the error
//   node module.mjs MODULE kind NAME FILE                     prints picture or image
//   node module.mjs MODULE jpegprofile FILE   prints whether jpegProfileApplies, and what
//                                             encodePicture with it as profileOf says
//   node module.mjs MODULE arguments     prints, for each call of a table of wrong (and a
//                                        few right) arguments, "CALL: ok" or
//                                        "CALL: ERROR: MESSAGE", a line each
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
} else if (call === 'pngs') {
  for (const line of fs.readFileSync(args[0], 'utf8').split('\n').filter(Boolean)) {
    const [input, scale, screen, out] = line.split(' ');
    fs.writeFileSync(out, zirn.pictureToPng(fs.readFileSync(input), { scale: Number(scale), screen: screen === '1' }));
  }
} else if (call === 'jpegprofile') {
  const file = fs.readFileSync(args[0]);
  console.log(zirn.jpegProfileApplies(file));
  try {
    zirn.encodePicture(new Uint8Array(4), 1, 1, { profileOf: file });
    console.log('made');
  } catch (e) {
    console.log(`${e.name}: ${e.message}`);
  }
} else if (call === 'images') {
  for (const line of fs.readFileSync(args[0], 'utf8').split('\n').filter(Boolean)) {
    const [input, fit, dither, out] = line.split(' ');
    try {
      const picture = zirn.encodeImage(fs.readFileSync(input), { fit, dither });
      if (picture) fs.writeFileSync(out, picture);
      console.log(picture ? 'made' : 'null');
    } catch (e) {
      console.log(`${e.constructor.name}: ${e.message}`);
    }
  }
} else if (call === 'kind') {
  const [name, file] = args;
  console.log(zirn.kindOf(name, fs.readFileSync(file)));
} else if (call === 'arguments') {
  const picture = new Uint8Array(zirn.pictureBytes), rgba = new Uint8ClampedArray(16);
  // A buffer detached by a transfer, and a view of it made before.
  const detached = new ArrayBuffer(100), viewOfDetached = new Uint8Array(detached);
  structuredClone(detached, { transfer: [detached] });
  const calls = {
    'decodePicture(b, null)': () => zirn.decodePicture(picture, null),
    'decodePicture(b, 1)': () => zirn.decodePicture(picture, 1),
    'decodePicture(Float32Array)': () => zirn.decodePicture(new Float32Array(100)),
    'decodePicture([])': () => zirn.decodePicture([]),
    "decodePicture(b, {screen: 'no'})": () => zirn.decodePicture(picture, { screen: 'no' }),
    'decodePicture(b, {screen: 1})': () => zirn.decodePicture(picture, { screen: 1 }),
    'decodePicture(detached)': () => zirn.decodePicture(detached),
    'decodePicture(view of detached)': () => zirn.decodePicture(viewOfDetached),
    'decodePicture(b, {})': () => zirn.decodePicture(picture, {}),
    'decodePicture(DataView)': () => zirn.decodePicture(new DataView(picture.buffer)),
    'encodePicture(rgba, 2, 2, null)': () => zirn.encodePicture(rgba, 2, 2, null),
    "encodePicture(rgba, '2', 2)": () => zirn.encodePicture(rgba, '2', 2),
    'encodePicture(Float32Array, 2, 2)': () => zirn.encodePicture(new Float32Array(16), 2, 2),
    'encodePicture(rgba, 2, 2, {fit: 1})': () => zirn.encodePicture(rgba, 2, 2, { fit: 1 }),
    "encodePicture(rgba, 2, 2, {dither: 'fs'})": () => zirn.encodePicture(rgba, 2, 2, { dither: 'fs' }),
    'encodePicture(rgba, 2, 2)': () => zirn.encodePicture(rgba, 2, 2),
    'encodePicture(rgba, 2, 3)': () => zirn.encodePicture(rgba, 2, 3),
    "pictureToPng(b, {scale: '2'})": () => zirn.pictureToPng(picture, { scale: '2' }),
    'pictureToPng(b, {scale: 9})': () => zirn.pictureToPng(picture, { scale: 9 }),
    'pictureToPng(b, {scale: 8})': () => zirn.pictureToPng(picture, { scale: 8 }),
    "pictureToPng(b, {screen: 'yes'})": () => zirn.pictureToPng(picture, { screen: 'yes' }),
    'pictureToPng(b, false)': () => zirn.pictureToPng(picture, false),
    'kindOf(3, b)': () => zirn.kindOf(3, picture),
    "kindOf('a.pic', b, '9')": () => zirn.kindOf('a.pic', picture, '9'),
    'beginsAsImage(null)': () => zirn.beginsAsImage(null),
    'couldBeImage(Int16Array)': () => zirn.couldBeImage(new Int16Array(4)),
  };
  for (const [name, f] of Object.entries(calls)) {
    try {
      f();
      console.log(`${name}: ok`);
    } catch (e) {
      console.log(`${name}: ${e.constructor.name}: ${e.message}`);
    }
  }
} else {
  throw new Error('no such call: ' + call);
}
