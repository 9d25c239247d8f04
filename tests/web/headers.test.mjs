// The page's header sniffing, on headers written here and on files made by sox and ImageMagick.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import { pictureHeader, songKind, songRate } from '../../web/make/headers.js';
import { picturePixels, pngBytes } from '../wasm/fixtures.mjs';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexo-headers-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// args: the command's arguments, with FILE where the file to make goes (last when absent).
function made(name, command, args) {
  const file = path.join(work, name);
  const withFile = args.includes('FILE') ? args.map((a) => (a === 'FILE' ? file : a)) : [...args, file];
  execFileSync(command, withFile, { stdio: 'ignore' });
  return new Uint8Array(fs.readFileSync(file));
}

test('picture kind and size', () => {
  const png = pngBytes(picturePixels(37, 23), 37, 23);
  // A header that claims 65000 x 65000 pixels, with nothing behind it.
  const huge = png.slice(0, 33);
  new DataView(huge.buffer).setUint32(16, 65000);
  new DataView(huge.buffer).setUint32(20, 65000);
  const cases = [
    ['png', png, { kind: 'png', width: 37, height: 23 }],
    ['png header of a huge picture', huge, { kind: 'png', width: 65000, height: 65000 }],
    ['baseline jpeg', made('a.jpg', 'convert', ['-size', '50x30', 'xc:red']), { kind: 'jpeg', width: 50, height: 30 }],
    ['progressive jpeg', made('b.jpg', 'convert', ['-size', '41x77', 'gradient:', '-interlace', 'JPEG']), { kind: 'jpeg', width: 41, height: 77 }],
    ['gif', made('c.gif', 'convert', ['-size', '5x5', 'xc:blue']), { kind: null }],
    ['jpeg cut before its frame', made('d.jpg', 'convert', ['-size', '9x9', 'xc:red']).slice(0, 20), { kind: null }],
    ['empty', new Uint8Array(0), { kind: null }],
  ];
  for (const [name, bytes, expected] of cases) assert.deepEqual(pictureHeader(bytes), expected, name);
});

test('compressed song sample rate', () => {
  const sox = (name, rate) => made(name, 'sox', ['-n', '-r', String(rate), 'FILE', 'synth', '0.2', 'sine', '440']);
  const cases = [
    ['flac 44.1 kHz', () => sox('a.flac', 44100), 44100],
    ['flac 96 kHz', () => sox('b.flac', 96000), 96000],
    ['wav is not for this', () => sox('c.wav', 22050), null],
    ['nothing', () => new Uint8Array(0), null],
  ];
  for (const [name, bytes, expected] of cases) assert.equal(songRate(bytes()), expected, name);
  // An MPEG-1 layer III frame header (44.1 kHz) after an ID3 tag of 20 bytes.
  const mp3 = new Uint8Array(40);
  mp3.set([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 20]);
  mp3.set([0xff, 0xfb, 0x90, 0x64], 30);
  assert.equal(songRate(mp3), 44100, 'mp3 after an ID3 tag');
  mp3[32] = 0x94;  // rate index 1: 48 kHz
  assert.equal(songRate(mp3), 48000, 'mp3 at 48 kHz');
  // Ogg pages holding a Vorbis and an Opus identification header.
  const ogg = (body) => Uint8Array.from([...Buffer.from('OggS'), 0, 2, ...new Array(20).fill(0), 1, body.length, ...body]);
  const vorbis = [1, ...Buffer.from('vorbis'), 0, 0, 0, 0, 1, 0x22, 0x56, 0, 0, ...new Array(16).fill(0)];
  assert.equal(songRate(ogg(vorbis)), 22050, 'ogg vorbis');
  assert.equal(songRate(ogg([...Buffer.from('OpusHead'), ...new Array(16).fill(0)])), 48000, 'ogg opus');
});

test('song kind by its first bytes', () => {
  const sox = (name) => made(name, 'sox', ['-n', '-r', '8000', 'FILE', 'synth', '0.1', 'sine', '440']);
  const bytes = (...b) => Uint8Array.from(b);
  const cases = [
    ['wav', sox('k.wav'), 'WAV'],
    ['flac', sox('k.flac'), 'FLAC'],
    ['ogg', Uint8Array.from(Buffer.from('OggS\0\x02')), 'Ogg'],
    ['mp3 with an ID3 tag', bytes(0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 0), 'MP3'],
    ['flac after an ID3 tag of 130 bytes', Uint8Array.from([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 1, 2, ...new Array(130).fill(0), ...Buffer.from('fLaC')]), 'FLAC'],
    ['mp3 frame header first', bytes(0xff, 0xfb, 0x90, 0x64), 'MP3'],
    ['sync bits with the reserved layer', bytes(0xff, 0xf9, 0x90, 0x64), null],
    ['RIFF that is not WAVE', Uint8Array.from(Buffer.from('RIFF\0\0\0\0AVI LIST')), null],
    ['text', Uint8Array.from(Buffer.from('not a song at all')), null],
    ['empty', new Uint8Array(0), null],
  ];
  for (const [name, b, expected] of cases) assert.equal(songKind(b), expected, name);
});
