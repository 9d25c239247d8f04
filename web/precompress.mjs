// Writes a Brotli (.br) and a gzip (.gz) copy beside each of the built page's larger files, for
// the page's server to send to browsers that take them (serve-cache.mjs): the emulator's
// WebAssembly shrinks to a third. A copy newer than its file is left as it is; one that would
// save too little is not kept, nor one whose file has gone.
// usage: node precompress.mjs FOLDER
import { readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

// Smaller files gain less than their headers cost; pictures and zips are compressed already.
const MIN_BYTES = 1024;
const KINDS = new Set([".html", ".js", ".mjs", ".css", ".wasm", ".json", ".svg", ".txt", ".conf", ".exe", ".cga", ".hgc"]);
// A copy is kept only when it saves at least this share of the file.
const MIN_SAVING = 0.1;

const COPIES = [
  { suffix: ".br", compress: (bytes) => brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }) },
  { suffix: ".gz", compress: (bytes) => gzipSync(bytes, { level: constants.Z_BEST_COMPRESSION }) },
];

function* filesIn(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) yield* filesIn(full);
    else if (entry.isFile()) yield full;
  }
}

const [folder] = process.argv.slice(2);
if (!folder) {
  console.error("usage: node precompress.mjs FOLDER");
  process.exit(2);
}
const mtime = (file) => statSync(file, { throwIfNoEntry: false })?.mtimeMs;
let written = 0;
for (const file of filesIn(folder)) {
  const copy = COPIES.find(({ suffix }) => file.endsWith(suffix));
  if (copy) {
    if (mtime(file.slice(0, -copy.suffix.length)) === undefined) rmSync(file);
    continue;
  }
  const stat = statSync(file);
  if (!KINDS.has(path.extname(file).toLowerCase()) || stat.size < MIN_BYTES) continue;
  let bytes = null;
  for (const { suffix, compress } of COPIES) {
    const target = file + suffix;
    if ((mtime(target) ?? -Infinity) >= stat.mtimeMs) continue;
    bytes ??= readFileSync(file);
    const compressed = compress(bytes);
    if (compressed.length <= bytes.length * (1 - MIN_SAVING)) {
      writeFileSync(target, compressed);
      written++;
    } else {
      rmSync(target, { force: true });
    }
  }
}
if (written > 0) console.log(`precompress: ${written} copies written in ${folder}`);
