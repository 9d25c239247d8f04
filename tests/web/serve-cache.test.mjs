// The page's server sending precompressed copies and letting browsers keep what they fetched
// (web/serve-cache.mjs, web/precompress.mjs): a folder compressed by precompress.mjs, then raw
// requests with each kind of Accept-Encoding, conditional requests and HEAD.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync, gunzipSync } from "node:zlib";

const web = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../web");

const page = fs.mkdtempSync(path.join(os.tmpdir(), "vexo-serve-cache-"));
test.after(() => fs.rmSync(page, { recursive: true, force: true }));
const script = Buffer.from("export const words = [" + Array.from({ length: 800 }, (_, i) => `"w${i % 37}"`).join(",") + "];\n");
const noise = randomBytes(4096);
const put = (name, bytes) => {
  fs.mkdirSync(path.dirname(path.join(page, name)), { recursive: true });
  fs.writeFileSync(path.join(page, name), bytes);
};
put("index.html", "<p>home</p>\n");
put("app.js", script);
put("stale.js", script);
put("noise.wasm", noise);
put("0123456789abcdef/core.wasm", script);
put("gone.js.br", "left from a file since removed");

// Copies made once by the build's own script, then stale.js changed after its copies.
execFileSync(process.execPath, [path.join(web, "precompress.mjs"), page]);
const later = new Date(Date.now() + 5000);
fs.utimesSync(path.join(page, "stale.js"), later, later);

function start() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(web, "serve.mjs"), page, "0"], { stdio: ["ignore", "pipe", "inherit"] });
    child.on("exit", (code) => reject(new Error(`the server ended (exit ${code})`)));
    child.stdout.once("data", (data) => resolve({ url: data.toString().trim(), stop: () => child.kill() }));
  });
}

// fetch() would undo the coding itself: node's http gives the bytes as they came.
async function get(url, headers = {}, method = "GET") {
  const { request } = await import("node:http");
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
    req.end();
  });
}

const DECODE = { br: brotliDecompressSync, gzip: gunzipSync, undefined: (bytes) => bytes };

test("precompress.mjs: copies where they save, none for small or incompressible files, stale ones dropped", () => {
  const has = (name) => fs.existsSync(path.join(page, name));
  assert.ok(has("app.js.br") && has("app.js.gz"), "a script gets both copies");
  assert.ok(!has("index.html.br"), "a file under 1 KB gets none");
  assert.ok(!has("noise.wasm.br") && !has("noise.wasm.gz"), "bytes that do not compress get none");
  assert.ok(!has("gone.js.br"), "a copy whose file has gone is removed");
});

test("the copy Accept-Encoding takes, whole, with Vary and an ETag of its own", async () => {
  const server = await start();
  try {
    // [Accept-Encoding, the coding sent]
    const cases = [
      ["br, gzip", "br"],
      ["gzip, deflate", "gzip"],
      ["gzip;q=0.5, br;q=1.0", "br"],
      ["br;q=0, gzip", "gzip"],
      ["br;q=0, gzip;q=0", undefined],
      ["*", "br"],
      ["br;q=0, *", "gzip"],
      ["identity", undefined],
      [undefined, undefined],
    ];
    const tags = new Map();
    for (const [accept, coding] of cases) {
      const answer = await get(new URL("app.js", server.url), accept === undefined ? {} : { "Accept-Encoding": accept });
      assert.equal(answer.status, 200, accept);
      assert.equal(answer.headers["content-encoding"], coding, accept);
      assert.equal(answer.headers.vary, "Accept-Encoding", accept);
      assert.equal(Number(answer.headers["content-length"]), answer.body.length, accept);
      assert.ok(DECODE[coding](answer.body).equals(script), `${accept}: the same script`);
      if (tags.has(coding)) assert.equal(answer.headers.etag, tags.get(coding), `${accept}: the same copy, the same tag`);
      tags.set(coding, answer.headers.etag);
    }
    assert.equal(new Set(tags.values()).size, 3, "one tag per coding");

    const stale = await get(new URL("stale.js", server.url), { "Accept-Encoding": "br, gzip" });
    assert.equal(stale.headers["content-encoding"], undefined, "a copy older than its file is not sent");
    assert.ok(stale.body.equals(script));
    const small = await get(new URL("index.html", server.url), { "Accept-Encoding": "br" });
    assert.equal(small.headers.vary, undefined, "a file without copies does not vary");

    const head = await get(new URL("app.js", server.url), { "Accept-Encoding": "br" }, "HEAD");
    assert.equal(Number(head.headers["content-length"]), fs.statSync(path.join(page, "app.js.br")).size, "HEAD: the copy's length");
    assert.equal(head.body.length, 0);
  } finally {
    server.stop();
  }
});

test("304 for the copy the browser holds, and how long it may keep files", async () => {
  const server = await start();
  try {
    const url = new URL("app.js", server.url);
    const first = await get(url, { "Accept-Encoding": "br" });
    const { etag } = first.headers;
    const modified = first.headers["last-modified"];
    assert.equal(first.headers["cache-control"], "no-cache", "a file that may change is asked about each time");
    // [what, request headers, status]
    const cases = [
      ["its ETag", { "If-None-Match": etag }, 304],
      ["its ETag, weak", { "If-None-Match": `W/${etag}` }, 304],
      ["its ETag among others", { "If-None-Match": `"other", ${etag}` }, 304],
      ["any", { "If-None-Match": "*" }, 304],
      ["another coding's ETag", { "If-None-Match": (await get(url, { "Accept-Encoding": "gzip" })).headers.etag }, 200],
      ["another ETag, though not modified since", { "If-None-Match": '"other"', "If-Modified-Since": modified }, 200],
      ["not modified since", { "If-Modified-Since": modified }, 304],
      ["modified since", { "If-Modified-Since": new Date(Date.parse(modified) - 60000).toUTCString() }, 200],
      ["a date that is none", { "If-Modified-Since": "yesterday" }, 200],
    ];
    for (const [what, headers, status] of cases) {
      const answer = await get(url, { "Accept-Encoding": "br", ...headers });
      assert.equal(answer.status, status, what);
      if (status === 304) {
        assert.equal(answer.body.length, 0, `${what}: no body`);
        assert.equal(answer.headers.etag, etag, `${what}: the tag again`);
        assert.match(answer.headers["content-security-policy"] ?? "", /default-src 'self'/, `${what}: the policy`);
      }
    }
    const hashed = await get(new URL("0123456789abcdef/core.wasm", server.url), { "Accept-Encoding": "br" });
    assert.equal(hashed.headers["cache-control"], "public, max-age=31536000, immutable", "a file in a folder named by its hash is kept");
    assert.equal(hashed.headers["content-type"], "application/wasm");
  } finally {
    server.stop();
  }
});
