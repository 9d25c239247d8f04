// What a song's or a photo's first bytes tell before anything is decoded: the photo's kind and
// size (so that a huge one is refused before the browser tries it), a song's kind (so that a
// file that is none says so), and a compressed song's sample rate (so that the browser decodes
// it at its own rate instead of resampling it).

function bigEndian(bytes, at, count) {
  let v = 0;
  for (let i = 0; i < count; i++) v = v * 256 + bytes[at + i];
  return v;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
// JPEG start-of-frame markers (baseline, progressive, lossless...), not DHT, JPG or DAC.
const isStartOfFrame = (marker) => marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);

// { kind: "png" | "jpeg", width, height }, or { kind: null } for neither or a damaged header.
export function pictureHeader(bytes) {
  if (bytes.length >= 24 && PNG_SIGNATURE.every((b, i) => bytes[i] === b)) {
    return { kind: "png", width: bigEndian(bytes, 16, 4), height: bigEndian(bytes, 20, 4) };
  }
  if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) {
    for (let at = 2; at + 9 <= bytes.length;) {
      if (bytes[at] !== 0xff) break;
      const marker = bytes[at + 1];
      if (marker === 0xff) { at++; continue; }  // fill bytes
      if (isStartOfFrame(marker)) {
        return { kind: "jpeg", width: bigEndian(bytes, at + 7, 2), height: bigEndian(bytes, at + 5, 2) };
      }
      at += 2 + bigEndian(bytes, at + 2, 2);
    }
    return { kind: null };
  }
  return { kind: null };
}

const text = (bytes, at, s) => [...s].every((c, i) => bytes[at + i] === c.charCodeAt(0));
// MPEG audio sample rates by version (bits 19-20 of the frame header) and rate index.
const MPEG_RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

// A WAV file, which the cores read themselves, exactly as the command-line tool does.
export const looksLikeWav = (bytes) => bytes.length >= 12 && text(bytes, 0, "RIFF") && text(bytes, 8, "WAVE");

// "WAV", "FLAC", "Ogg" or "MP3" by what a song file starts with, or null for none of them (an
// MP3 starts with an ID3 tag or straight with the sync bits of its first frame).
export function songKind(bytes) {
  if (looksLikeWav(bytes)) return "WAV";
  if (bytes.length >= 4 && text(bytes, 0, "fLaC")) return "FLAC";
  if (bytes.length >= 4 && text(bytes, 0, "OggS")) return "Ogg";
  if (bytes.length >= 10 && text(bytes, 0, "ID3")) {
    // Some writers put an ID3 tag before a FLAC stream too: its size is in 7-bit bytes.
    const after = 10 + bytes.subarray(6, 10).reduce((size, b) => size * 128 + (b & 0x7f), 0) + (bytes[5] & 0x10 ? 10 : 0);
    return bytes.length >= after + 4 && text(bytes, after, "fLaC") ? "FLAC" : "MP3";
  }
  if (bytes.length >= 4 && bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0 && ((bytes[1] >> 1) & 3) !== 0) return "MP3";
  return null;
}

// The sample rate a compressed song is stored at (FLAC, Ogg Vorbis or Opus, MP3), or null.
export function songRate(bytes) {
  if (bytes.length >= 42 && text(bytes, 0, "fLaC")) {
    // STREAMINFO, the first metadata block: 20 bits of sample rate at byte 18 of its body.
    return bigEndian(bytes, 18, 3) >> 4 || null;
  }
  if (bytes.length >= 44 && text(bytes, 0, "OggS")) {
    const body = 27 + bytes[26];  // after the page header and its segment table
    if (text(bytes, body, "\x01vorbis")) return new DataView(bytes.buffer, bytes.byteOffset).getUint32(body + 12, true) || null;
    if (text(bytes, body, "OpusHead")) return 48000;  // Opus always decodes at 48 kHz
    return null;
  }
  let at = 0;
  if (bytes.length >= 10 && text(bytes, 0, "ID3")) {
    // The tag's size is 4 x 7 bits after 6 bytes; 10 header bytes before it.
    at = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
  }
  // The first MPEG audio frame header, where the file (or its tag) ends.
  if (at + 4 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) return null;
  const version = (bytes[at + 1] >> 3) & 3;
  const layer = (bytes[at + 1] >> 1) & 3;
  const index = (bytes[at + 2] >> 2) & 3;
  return version !== 1 && layer !== 0 && index !== 3 ? MPEG_RATES[version][index] : null;
}
