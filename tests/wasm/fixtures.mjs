// Small songs and pictures made on the spot for the tests of the WebAssembly cores and the page:
// WAV files of several sample formats and opaque PNG pictures, with the pixels they hold.
import zlib from 'node:zlib';

// A chord with a slow tremolo and a little noise, the same every time.
export function songSamples(seconds, rate, channels) {
  const frames = Math.round(seconds * rate);
  const out = Array.from({ length: channels }, () => new Float64Array(frames));
  let seed = 12345;
  for (let i = 0; i < frames; i++) {
    const t = i / rate;
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const noise = (seed / 2147483648 - 0.5) * 0.05;
    const tremolo = 0.6 + 0.4 * Math.sin(2 * Math.PI * 0.5 * t);
    for (let c = 0; c < channels; c++) {
      const f = 220 * (c + 1);
      out[c][i] = tremolo * 0.4 * (Math.sin(2 * Math.PI * f * t) + 0.5 * Math.sin(2 * Math.PI * 1.5 * f * t)) + noise;
    }
  }
  return out;
}

const WAV_KINDS = {
  pcm8: { code: 1, bits: 8 },
  pcm16: { code: 1, bits: 16 },
  pcm24: { code: 1, bits: 24 },
  pcm32: { code: 1, bits: 32 },
  float32: { code: 3, bits: 32 },
  float64: { code: 3, bits: 64 },
};

// A WAV file's bytes; `extensible` writes the WAVE_FORMAT_EXTENSIBLE header.
export function wavBytes(channelsData, rate, kind, { extensible = false } = {}) {
  const { code, bits } = WAV_KINDS[kind];
  const channels = channelsData.length;
  const frames = channelsData[0].length;
  const bytesPerSample = bits / 8;
  const dataBytes = frames * channels * bytesPerSample;
  const fmtBytes = extensible ? 40 : 16;
  const buffer = Buffer.alloc(12 + 8 + fmtBytes + 8 + dataBytes + (dataBytes & 1));
  let at = 0;
  const text = (s) => { buffer.write(s, at, 'latin1'); at += 4; };
  const u32 = (v) => { buffer.writeUInt32LE(v, at); at += 4; };
  const u16 = (v) => { buffer.writeUInt16LE(v, at); at += 2; };
  text('RIFF'); u32(buffer.length - 8); text('WAVE');
  text('fmt '); u32(fmtBytes);
  u16(extensible ? 0xfffe : code); u16(channels); u32(rate); u32(rate * channels * bytesPerSample);
  u16(channels * bytesPerSample); u16(bits);
  if (extensible) {
    u16(22); u16(bits); u32(0);
    u16(code); buffer.write('\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71', at, 'latin1'); at += 14;
  }
  text('data'); u32(dataBytes);
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      const v = Math.max(-1, Math.min(1, channelsData[c][i]));
      if (code === 3 && bits === 32) buffer.writeFloatLE(v, at);
      else if (code === 3) buffer.writeDoubleLE(v, at);
      else if (bits === 8) buffer.writeUInt8(Math.min(255, Math.round(v * 128) + 128), at);
      else {
        const scale = 2 ** (bits - 1);
        buffer.writeIntLE(Math.max(-scale, Math.min(scale - 1, Math.round(v * scale))), at, bytesPerSample);
      }
      at += bytesPerSample;
    }
  }
  return new Uint8Array(buffer);
}

// An opaque picture: colour ramps, a bright disc and thin lines, as RGBA pixels.
export function picturePixels(width, height) {
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = 4 * (y * width + x);
      const inDisc = (x - width * 0.6) ** 2 + (y - height * 0.4) ** 2 < (Math.min(width, height) * 0.2) ** 2;
      const onLine = x % 17 === 0;
      rgba[i] = inDisc ? 250 : Math.round((255 * x) / width);
      rgba[i + 1] = onLine ? 0 : Math.round((255 * y) / height);
      rgba[i + 2] = inDisc ? 40 : Math.round(255 * (1 - x / width) * (y / height));
      rgba[i + 3] = 255;
    }
  }
  return rgba;
}

function crc32(bytes) {
  return zlib.crc32(bytes) >>> 0;
}

// PNG file bytes (8-bit RGBA, no gamma or colour profile chunks) for RGBA pixels.
export function pngBytes(rgba, width, height) {
  const rows = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; y++) {
    rows[y * (1 + width * 4)] = 0;
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(rows, y * (1 + width * 4) + 1);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return new Uint8Array(Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0)),
  ]));
}
