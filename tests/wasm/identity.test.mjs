// The WebAssembly build of the cores, run under node, against the native command-line tools: for
// the same song and picture, the recording blocks and the screen image files are the same bytes.
// Also the failures the page relies on: files the cores refuse come back as messages.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import { picturePixels, pngBytes, songSamples, wavBytes } from './fixtures.mjs';

const { VEXO_WASM_DIR, VEXO_ENCODE, VEXO_PICTURE, VEXO_PROGRAM } = process.env;

async function loadCores() {
  const script = path.join(VEXO_WASM_DIR ?? '', 'vexo-make.js');
  if (!fs.existsSync(script)) {
    throw new Error(`${script} is missing: the WebAssembly cores were not built (scripts/install-deps installs emscripten)`);
  }
  const create = createRequire(import.meta.url)(script);
  return create({ wasmBinary: fs.readFileSync(path.join(VEXO_WASM_DIR, 'vexo-make.wasm')) });
}

const cores = await loadCores();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexo-wasm-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function nativeBlocks(wav, name) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'song.wav'), wav);
  execFileSync(VEXO_ENCODE, [path.join(dir, 'song.wav'), '-o', dir, '--no-preview', '-q']);
  return [1, 2, 3, 4, 5].map((n) => new Uint8Array(fs.readFileSync(path.join(dir, `block${n}.bin`))));
}

function assertSameBlocks(made, expected) {
  assert.equal(made.error, undefined, made.error);
  assert.equal(made.blocks.length, expected.length);
  made.blocks.forEach((block, i) => assert.ok(Buffer.from(block).equals(Buffer.from(expected[i])), `block ${i + 1} differs`));
}

test('WAV files of every sample format encode to the native tool\'s blocks', async (t) => {
  const cases = [
    { kind: 'pcm16', rate: 44100, channels: 1 },
    { kind: 'pcm16', rate: 22050, channels: 2 },
    { kind: 'pcm8', rate: 11025, channels: 1 },
    { kind: 'pcm24', rate: 48000, channels: 2 },
    { kind: 'pcm32', rate: 32000, channels: 1 },
    { kind: 'float32', rate: 44100, channels: 2 },
    { kind: 'float64', rate: 8000, channels: 1 },
    { kind: 'pcm16', rate: 44100, channels: 3, extensible: true },
  ];
  for (const c of cases) {
    const name = `${c.kind}-${c.rate}-${c.channels}${c.extensible ? '-extensible' : ''}`;
    await t.test(name, () => {
      const wav = wavBytes(songSamples(3, c.rate, c.channels), c.rate, c.kind, { extensible: c.extensible });
      const shares = [];
      const made = cores.encodeWav(wav, (share) => shares.push(share));
      assertSameBlocks(made, nativeBlocks(wav, name));
      assert.ok(Math.abs(made.seconds - 3) < 0.01, `${made.seconds} s used`);
      // A short sound loops whole to the end of the play list, fades and rests; the timeline says so.
      assert.equal(made.timeline[0], 'a short sound: looped whole');
      assert.match(made.timeline[1], /^0:00–/);
      assert.match(made.timeline.at(-2), / your .* again, .*fading out$/);
      assert.match(made.timeline.at(-1), /–4:11 silence$/);
      // Progress only grows, and ends at the whole.
      assert.ok(shares.length > 1 && shares.every((s, i) => i === 0 || s >= shares[i - 1]));
      assert.equal(shares.at(-1), 1);
    });
  }
});

test('the search\'s other paths give the native tool\'s blocks: the masking weighting and the second pass', async (t) => {
  // Laid straight, the rest of the recording is silence, which the search passes over quickly.
  const cases = [
    { name: 'second pass', settings: { refine: 0.3, refinePaths: 12 }, options: ['--refine', '0.3', '--refine-paths', '12'] },
    {
      name: 'masking weighting and second pass',
      settings: { maskDepth: 0.7, paths: 12, refine: 0.2, refineDepth: 40 },
      options: ['--mask-depth', '0.7', '--paths', '12', '--refine', '0.2', '--refine-depth', '40'],
    },
  ];
  // Two voices: on a lone tone and its fifth the plain threshold's bits are heard as no worse,
  // and every path would end on them.
  const wav = wavBytes(songSamples(4, 22050, 2), 22050, 'pcm16');
  const native = (name, options) => {
    const dir = path.join(work, name);
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'song.wav'), wav);
    execFileSync(VEXO_ENCODE, [path.join(dir, 'song.wav'), '-o', dir, '--no-preview', '-q', '--arrange', 'straight', ...options]);
    return [1, 2, 3, 4, 5].map((n) => new Uint8Array(fs.readFileSync(path.join(dir, `block${n}.bin`))));
  };
  const plain = native('straight-default', []);
  for (const c of cases) {
    await t.test(c.name, () => {
      const expected = native(c.name.replaceAll(' ', '-'), c.options);
      // The path is really another one: its bits are not the default's.
      assert.ok(!Buffer.from(expected[0]).equals(Buffer.from(plain[0])), 'the same bits as the default settings');
      assertSameBlocks(cores.encodeWavWith(wav, { arrange: 'straight', ...c.settings }, () => {}), expected);
    });
  }
});

// 70 s at 120 beats a minute: a noise burst on every beat, louder on the bar's first, over a
// tone that changes with each bar, so that the arrangement finds bars, loops and stretches.
function beatSamples(seconds, rate) {
  const frames = Math.round(seconds * rate);
  const out = new Float64Array(frames);
  let seed = 777;
  for (let i = 0; i < frames; i++) {
    const t = i / rate;
    const beat = Math.floor(t / 0.5), since = t - beat * 0.5;
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const hit = (seed / 2147483648 - 0.5) * Math.exp(-since / 0.03) * (beat % 4 === 0 ? 0.9 : 0.5);
    out[i] = hit + 0.25 * Math.sin(2 * Math.PI * (220 + 20 * (Math.floor(beat / 4) % 5)) * t);
  }
  return [out];
}

test('a song with a beat is arranged and encoded as the native tool does it, and its timeline printed alike', () => {
  const wav = wavBytes(beatSamples(70, 22050), 22050, 'pcm16');
  const dir = path.join(work, 'beat');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'song.wav'), wav);
  const printed = execFileSync(VEXO_ENCODE, [path.join(dir, 'song.wav'), '-o', dir, '--no-preview'], { encoding: 'utf8' });
  const made = cores.encodeWav(wav, () => {});
  assertSameBlocks(made, [1, 2, 3, 4, 5].map((n) => new Uint8Array(fs.readFileSync(path.join(dir, `block${n}.bin`)))));
  const timeline = printed.split('\n').filter((line) => line.startsWith('  ')).map((line) => line.slice(2));
  assert.deepEqual(made.timeline, timeline);
  assert.ok(timeline.some((line) => / again/.test(line)) && / fading out$/.test(timeline.at(-2)), timeline.join('\n'));
  assert.match(timeline[0], /^in 4\/4 at \d+ beats a minute, joined on its bar lines$/);
});

test('the recording put into vexo.exe is the program vexo-encode --exe writes', () => {
  const wav = wavBytes(songSamples(2, 22050, 1), 22050, 'pcm16');
  const dir = path.join(work, 'program');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'song.wav'), wav);
  execFileSync(VEXO_ENCODE, [path.join(dir, 'song.wav'), '-o', dir, '--exe', VEXO_PROGRAM, '--no-preview', '-q']);
  const program = new Uint8Array(fs.readFileSync(VEXO_PROGRAM));
  const made = cores.buildProgram(program, cores.encodeWav(wav, () => {}).blocks);
  assert.equal(made.error, undefined, made.error);
  assert.ok(Buffer.from(made).equals(fs.readFileSync(path.join(dir, 'vexo.exe'))), 'vexo.exe differs');
  // Another program, or a vexo.exe cut short, is refused with the reason.
  const blocks = cores.encodeWav(wav, () => {}).blocks;
  assert.match(cores.buildProgram(new TextEncoder().encode('not a program'), blocks).error ?? '', /the page's vexo.exe is not a DOS program/);
  assert.match(cores.buildProgram(program.slice(0, 1000), blocks).error ?? '', /the page's vexo.exe is/);
});

test('channels decoded by a browser encode as the same file read by the native tool', () => {
  const rate = 44100;
  const channels = songSamples(2, rate, 2).map((samples) => Float32Array.from(samples, (v) => Math.max(-1, Math.min(1, v))));
  const wav = wavBytes(channels, rate, 'float32');
  const planar = new Float32Array(channels[0].length * 2);
  planar.set(channels[0]);
  planar.set(channels[1], channels[0].length);
  assertSameBlocks(cores.encodeChannels(planar, 2, rate, () => {}), nativeBlocks(wav, 'planar'));
});

test('pictures convert to the native tool\'s screen image files', async (t) => {
  for (const [width, height] of [[320, 240], [97, 61], [150, 450]]) {
    await t.test(`${width}x${height}`, () => {
      const rgba = picturePixels(width, height);
      const dir = path.join(work, `picture-${width}x${height}`);
      fs.mkdirSync(dir);
      fs.writeFileSync(path.join(dir, 'photo.png'), pngBytes(rgba, width, height));
      execFileSync(VEXO_PICTURE, [path.join(dir, 'photo.png'), '-o', dir]);
      for (const adapter of ['cga', 'hgc']) {
        const made = cores.convertPhoto(rgba, width, height, adapter);
        assert.equal(made.error, undefined, made.error);
        assert.ok(Buffer.from(made).equals(fs.readFileSync(path.join(dir, `vexo.${adapter}`))), `vexo.${adapter} differs`);
      }
    });
  }
});

test('what the cores refuse comes back as a message', async (t) => {
  const good = wavBytes(songSamples(1.5, 8000, 1), 8000, 'pcm16');
  // 21 minutes of 8-bit silence at 4 kHz: small, but longer than the page takes.
  const long = wavBytes([new Float64Array(21 * 60 * 4000)], 4000, 'pcm8');
  const withFormat = (code, bits) => {
    const bytes = good.slice();
    new DataView(bytes.buffer).setUint16(20, code, true);
    new DataView(bytes.buffer).setUint16(34, bits, true);
    return bytes;
  };
  const noData = good.slice(0, 44);
  new DataView(noData.buffer).setUint32(40, 0, true);
  const cases = [
    { name: 'not a WAV', bytes: new TextEncoder().encode('ID3 an mp3 file perhaps, or anything'), message: /not a WAV/ },
    { name: 'ADPCM', bytes: withFormat(2, 4), message: /cannot be read here \(format 2, 4 bits\)/ },
    { name: '12-bit PCM', bytes: withFormat(1, 12), message: /format 1, 12 bits/ },
    { name: 'no data chunk', bytes: good.slice(0, 36), message: /no sound \(no data chunk\)/ },
    { name: 'an empty data chunk', bytes: noData, message: /holds no sound/ },
    { name: 'cut inside the format chunk', bytes: good.slice(0, 28), message: /format chunk is too short/ },
    { name: 'too short', bytes: wavBytes(songSamples(0.5, 8000, 1), 8000, 'pcm16'), message: /lasts only 0.50 s: a song of at least 1 s/ },
    { name: 'too long', bytes: long, message: /lasts 1260.0 s, more than the 1200 s taken here/ },
    { name: 'a rate the encoder does not take', bytes: wavBytes(songSamples(2, 3000, 1), 3000, 'pcm16'), message: /3000 Hz, is not supported \(4000 to 384000 Hz\)/ },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const made = cores.encodeWav(c.bytes, () => assert.fail('no progress for a refused file'));
      assert.match(made.error ?? '', c.message);
    });
  }
  await t.test('a picture whose pixels do not match its size', () => {
    assert.match(cores.convertPhoto(new Uint8Array(10), 2, 2, 'cga').error ?? '', /do not match its size/);
  });
  await t.test('browser-decoded channels too long', () => {
    const made = cores.encodeChannels(new Float32Array(21 * 60 * 4000), 1, 4000, () => {});
    assert.match(made.error ?? '', /lasts 1260.0 s, more than the 20 minutes taken here/);
  });
  await t.test('the limits the page checks before decoding', () => {
    assert.deepEqual({ ...cores.limits() }, { minSongSeconds: 1, maxSongSeconds: 1200, maxPicturePixels: 52e6 });
  });
});

test('the diskette image is the one vexo-disk writes from the same files', () => {
  const dos = path.dirname(VEXO_PROGRAM);
  const [program, cga, hgc] = ['vexo.exe', 'vexo.cga', 'vexo.hgc'].map((name) => new Uint8Array(fs.readFileSync(path.join(dos, name))));
  const made = cores.diskette(program, cga, hgc);
  assert.equal(made.error, undefined, made.error);
  assert.ok(Buffer.from(made).equals(fs.readFileSync(path.join(dos, 'vexo.img'))), 'vexo.img differs');
  // The same checks as the native tool's: a picture of the wrong size, a program that is none.
  assert.match(cores.diskette(program, cga.slice(1), hgc).error ?? '', /^vexo.cga: 16383 bytes, not a screen image file/);
  assert.match(cores.diskette(cga, cga, hgc).error ?? '', /^vexo.exe: not a DOS program/);
});

// Runs vexo-encode on a file; its message about the file, without the tool's and the file's names.
function nativeVerdict(name, bytes, extra = []) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  const file = path.join(dir, 'song.wav');
  fs.writeFileSync(file, bytes);
  const run = spawnSync(VEXO_ENCODE, [file, '-o', dir, '--no-preview', '-q', ...extra], { encoding: 'utf8' });
  const said = run.stderr.split('\n').find((line) => line.includes(': ')) ?? '';
  return { status: run.status, said, dir };
}

const after = (text, marker) => text.slice(text.indexOf(marker) + marker.length);

test('files that lie get the native tool\'s verdicts', async (t) => {
  const second = wavBytes(songSamples(1.5, 8000, 1), 8000, 'pcm16');
  const claiming = (bytes, dataBytes) => {
    const copy = bytes.slice();
    new DataView(copy.buffer).setUint32(40, dataBytes, true);
    return copy;
  };
  const floats = (poison) => {
    const bytes = wavBytes(songSamples(1.5, 8000, 1), 8000, 'float32', { extensible: true });
    new DataView(bytes.buffer).setFloat32(68 + 4 * 6000, poison, true);  // a sample in the middle
    return bytes;
  };
  const refusals = [
    { name: 'cut after its header', bytes: claiming(second, 88200).slice(0, 44 + 8), says: /^truncated: its header promises 5.5 s of sound, the file holds only 0.0 s$/ },
    { name: 'float NaN', bytes: floats(NaN), says: /not finite numbers/ },
    { name: 'float infinity', bytes: floats(-Infinity), says: /not finite numbers/ },
  ];
  for (const c of refusals) {
    await t.test(c.name, () => {
      const native = nativeVerdict(`refused-${c.name.replaceAll(' ', '-')}`, c.bytes);
      assert.equal(native.status, 1, native.said);
      const made = cores.encodeWav(c.bytes, () => {});
      assert.match(made.error ?? '', c.says);
      assert.equal(made.error, after(native.said, 'song.wav: '));
    });
  }
  await t.test('promising ten hours, holding 1.5 s', () => {
    const bytes = claiming(second, 10 * 3600 * 8000 * 2);
    const native = nativeVerdict('ten-hours', bytes);
    assert.equal(native.status, 0, native.said);
    const made = cores.encodeWav(bytes, () => {});
    assert.equal(made.warning, 'truncated: its header promises 36000.0 s of sound, the file holds 1.5 s (used as far as it goes)');
    assert.equal(made.warning, after(native.said, 'song.wav: '));
    assertSameBlocks(made, [1, 2, 3, 4, 5].map((n) => fs.readFileSync(path.join(native.dir, `block${n}.bin`))));
  });
  await t.test('a whole file has no warning', () => {
    assert.equal(cores.encodeWav(second, () => {}).warning, '');
  });

  const program = new Uint8Array(fs.readFileSync(VEXO_PROGRAM));
  const blocks = cores.encodeWav(second, () => {}).blocks;
  const crafted = [
    { name: 'one byte short', bytes: program.slice(0, -1) },
    { name: 'one byte long', bytes: Uint8Array.from([...program, 0]) },
    { name: 'last page longer than a page', change: (view) => view.setUint16(2, 513, true) },
    { name: 'block lengths overlapping', change: (view) => view.setUint16(0x22, view.getUint16(0x22, true) + 16, true) },
  ];
  for (const c of crafted) {
    await t.test(`vexo.exe ${c.name}`, () => {
      let bytes = c.bytes;
      if (!bytes) {
        bytes = program.slice();
        c.change(new DataView(bytes.buffer));
      }
      const dir = path.join(work, `exe-${c.name.replaceAll(' ', '-')}`);
      fs.mkdirSync(dir);
      fs.writeFileSync(path.join(dir, 'vexo.exe'), bytes);
      fs.writeFileSync(path.join(dir, 'song.wav'), second);
      const run = spawnSync(VEXO_ENCODE, [path.join(dir, 'song.wav'), '--exe', path.join(dir, 'vexo.exe'), '-o', path.join(dir, 'out')], { encoding: 'utf8' });
      assert.equal(run.status, 1, run.stderr);
      const made = cores.buildProgram(bytes, blocks);
      assert.equal(after(made.error ?? '', 'the page\'s vexo.exe is '), after(run.stderr.trim(), 'vexo.exe: '));
    });
  }
});

test('a picture of 1 x 1,000,000 pixels converts as the native tool converts its PNG', () => {
  const [width, height] = [1, 1000000];
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) rgba.set([y & 255, 128, (y >> 8) & 255, 255], 4 * y);
  const dir = path.join(work, 'thin');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'thin.png'), pngBytes(rgba, width, height));
  execFileSync(VEXO_PICTURE, [path.join(dir, 'thin.png'), '-o', dir, '--adapter', 'hgc']);
  const made = cores.convertPhoto(rgba, width, height, 'hgc');
  assert.equal(made.error, undefined, made.error);
  assert.ok(Buffer.from(made).equals(fs.readFileSync(path.join(dir, 'vexo.hgc'))), 'vexo.hgc differs');
});
