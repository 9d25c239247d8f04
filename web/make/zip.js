// A zip file of a few files, stored without compression (the program's files barely compress
// and are small), so that the made folder downloads as one file. Plain ES module, no DOM.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const LOCAL_HEADER = 0x04034b50;
const CENTRAL_HEADER = 0x02014b50;
const END_OF_CENTRAL = 0x06054b50;
const VERSION = 20;  // 2.0: stored files in folders
const UTF8_NAMES = 0x0800;
// 2026-12-25 12:00, the time stamp of the same files on the page's diskette image (vexo-disk's).
const DOS_DATE = ((2026 - 1980) << 9) | (12 << 5) | 25;
const DOS_TIME = 12 << 11;
const MAX_ZIP_BYTES = 0xffffffff;  // without the 64-bit extension

// files: [{ name, bytes: Uint8Array }] -> Uint8Array of the zip file.
export function storedZip(files) {
  const encoder = new TextEncoder();
  const entries = files.map(({ name, bytes }) => ({ name: encoder.encode(name), bytes, crc: crc32(bytes) }));
  const size = entries.reduce((sum, e) => sum + 30 + e.name.length + e.bytes.length + 46 + e.name.length, 22);
  if (size > MAX_ZIP_BYTES) throw new Error("too much for a zip file");
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  const put = (bytes) => { out.set(bytes, at); at += bytes.length; };
  // The fields local and central headers share, from "version needed" to the name's length.
  const common = (e) => {
    u16(VERSION); u16(UTF8_NAMES); u16(0); u16(DOS_TIME); u16(DOS_DATE);
    u32(e.crc); u32(e.bytes.length); u32(e.bytes.length); u16(e.name.length);
  };
  for (const e of entries) {
    e.offset = at;
    u32(LOCAL_HEADER); common(e); u16(0); put(e.name); put(e.bytes);
  }
  const central = at;
  for (const e of entries) {
    u32(CENTRAL_HEADER); u16(VERSION); common(e);
    u16(0); u16(0); u16(0); u16(0); u32(0); u32(e.offset); put(e.name);
  }
  const centralBytes = at - central;
  u32(END_OF_CENTRAL); u16(0); u16(0); u16(entries.length); u16(entries.length);
  u32(centralBytes); u32(central); u16(0);
  return out;
}
