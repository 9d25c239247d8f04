// The page's zip writer, read back by Python's zipfile (an independent reader), and its CRC
// against zlib's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import zlib from 'node:zlib';

import { crc32, storedZip } from '../../web/make/zip.js';

test('crc32 is zlib\'s', () => {
  for (const bytes of [new Uint8Array(0), new TextEncoder().encode('vexo'), Uint8Array.from({ length: 70000 }, (_, i) => i * 7)]) {
    assert.equal(crc32(bytes), zlib.crc32(bytes) >>> 0);
  }
});

test('a zip of the program\'s files reads back whole in another reader', () => {
  const files = [
    { name: 'vexo.exe', bytes: Uint8Array.from({ length: 330000 }, (_, i) => (i * 31) & 0xff) },
    { name: 'vexo.cga', bytes: new Uint8Array(16384).fill(0x55) },
    { name: 'vexo.hgc', bytes: new Uint8Array(0) },
    { name: 'ünïcode name.txt', bytes: new TextEncoder().encode('x') },
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexo-zip-'));
  try {
    const zipPath = path.join(dir, 'made.zip');
    fs.writeFileSync(zipPath, storedZip(files));
    // testzip() checks every CRC; then each member's name and bytes are printed as hex.
    const script = `import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, i.compress_type, z.read(i).hex(), i.date_time] for i in z.infolist()]))`;
    const members = JSON.parse(execFileSync('python3', ['-c', script, zipPath], { maxBuffer: 1 << 24 }).toString());
    assert.deepEqual(members.map((m) => m[0]), files.map((f) => f.name));
    members.forEach(([, method, hex, time], i) => {
      assert.equal(method, 0, 'stored');
      assert.deepEqual(time, [2026, 12, 25, 12, 0, 0], 'dated as on the diskette image');
      assert.equal(hex, Buffer.from(files[i].bytes).toString('hex'));
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
