// The page's server (web/serve.mjs) against a hostile client: raw requests written to a socket,
// links and odd files in the folder, reads that fail, floods of connections.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const webSource = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../web");
const serveScript = path.join(webSource, "serve.mjs");
const { MAX_CONNECTIONS, SERVER_OPTIONS } = await import(path.join(webSource, "request-guard.mjs"));

// work/page is served; work/secret.txt lies beside it, outside.
const work = fs.mkdtempSync(path.join(os.tmpdir(), "vexo-serve-"));
const page = path.join(work, "page");
const big = Buffer.alloc(200_000, "b");
fs.mkdirSync(path.join(page, "sub"), { recursive: true });
fs.writeFileSync(path.join(page, "index.html"), "<p>home</p>\n");
fs.writeFileSync(path.join(page, "sub", "index.html"), "<p>sub</p>\n");
fs.writeFileSync(path.join(page, "picture.svg"), "<svg xmlns='http://www.w3.org/2000/svg'/>\n");
fs.writeFileSync(path.join(page, "old.htm"), "<p>old</p>\n");
fs.writeFileSync(path.join(page, "big.bin"), big);
fs.writeFileSync(path.join(work, "secret.txt"), "secret\n");
fs.symlinkSync("/etc", path.join(page, "etcdir"));
fs.symlinkSync(path.join(work, "secret.txt"), path.join(page, "secret-link.txt"));
fs.symlinkSync("index.html", path.join(page, "home-link.html"));
execFileSync("mkfifo", [path.join(page, "pipe.txt")]);
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// Starts the server, under `wrapper` (a command line to put in front) when given.
function start(wrapper = [], env = process.env) {
  return new Promise((resolve, reject) => {
    const command = [...wrapper, process.execPath, serveScript, page, "0"];
    const child = spawn(command[0], command.slice(1), { stdio: ["ignore", "pipe", "pipe"], env });
    let errors = "";
    child.stderr.on("data", (data) => (errors += data));
    child.on("exit", (code) => reject(new Error(`the server ended (exit ${code}): ${errors}`)));
    child.stdout.once("data", (data) => {
      const url = new URL(data.toString().trim());
      resolve({ port: Number(url.port), child, stop: () => child.kill("SIGKILL"), alive: () => child.exitCode === null && child.signalCode === null });
    });
  });
}

// Sends bytes as they are and reads until the server closes: { status, headers, body }.
function raw(port, bytes, { waitMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    const chunks = [];
    const timer = setTimeout(() => socket.destroy(new Error(`no end within ${waitMs} ms`)), waitMs);
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("error", (error) => (clearTimeout(timer), reject(error)));
    socket.on("close", () => {
      clearTimeout(timer);
      const all = Buffer.concat(chunks);
      const split = all.indexOf("\r\n\r\n");
      const head = all.subarray(0, split < 0 ? all.length : split).toString("latin1").split("\r\n");
      const headers = {};
      for (const line of head.slice(1)) {
        const colon = line.indexOf(":");
        headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      resolve({ status: Number(head[0].split(" ")[1]), headers, body: split < 0 ? Buffer.alloc(0) : all.subarray(split + 4) });
    });
    socket.write(bytes);
  });
}

const get = (target, host, method = "GET") => `${method} ${target} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`;
// The same, asking to keep the connection.
const kept = (target, host, method = "GET") => `${method} ${target} HTTP/1.1\r\nHost: ${host}\r\n\r\n`;

test("requests good and bad", async () => {
  const server = await start();
  try {
    const own = `127.0.0.1:${server.port}`;
    // [name, request, status, body it starts with, header it has, or whether node answers itself]
    const cases = [
      ["the page", get("/", own), 200, { body: "<p>home</p>", type: "text/html; charset=utf-8" }],
      ["a folder's index", get("/sub/", own), 200, { body: "<p>sub</p>" }],
      ["localhost by name", get("/", `LocalHost:${server.port}`), 200, { body: "<p>home</p>" }],
      ["a query", get("/index.html?x=1#y", own), 200, { body: "<p>home</p>" }],
      ["svg", get("/picture.svg", own), 200, { type: "image/svg+xml" }],
      ["htm", get("/old.htm", own), 200, { type: "text/html; charset=utf-8" }],
      ["a link inside the folder", get("/home-link.html", own), 200, { body: "<p>home</p>" }],
      ["an unparsable absolute target", `GET http://[ HTTP/1.1\r\nHost: ${own}\r\nConnection: close\r\n\r\n`, 400],
      ["an absolute target", get(`http://${own}/`, own), 400],
      ["an asterisk target", get("*", own), 400],
      ["bad percent escape", get("/%zz", own), 400],
      ["a NUL byte", get("/index.html%00.png", own), 400],
      ["no Host", "GET / HTTP/1.0\r\n\r\n", 400],
      // A proxy in front may route by the other one.
      ["two Hosts, ours first", `GET / HTTP/1.1\r\nHost: ${own}\r\nHost: attacker.example\r\nConnection: close\r\n\r\n`, 400],
      ["our Host twice", `GET / HTTP/1.1\r\nHost: ${own}\r\nHost: ${own}\r\nConnection: close\r\n\r\n`, 400],
      ["two Transfer-Encodings", `GET / HTTP/1.1\r\nHost: ${own}\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n`, 400],
      ["two Content-Lengths", `GET / HTTP/1.1\r\nHost: ${own}\r\nContent-Length: 1\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx`, 400, { byNode: true }],
      // Requests it cannot serve are answered, never left waiting.
      ["HTTP/0.9", "GET /\r\n", 400],
      ["HTTP/0.9 after blank lines", "\r\n\r\nGET /index.html\r\n", 400],
      ["an HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400],
      ["a TLS greeting", Buffer.from([0x16, 0x03, 0x01, 0x00, 0xa5, 0x01, 0x00, 0x00, 0xa1, 0x03, 0x03]), 400],
      ["CONNECT", `CONNECT ${own} HTTP/1.1\r\nHost: ${own}\r\n\r\n`, 405, { allow: "GET, HEAD" }],
      ["OPTIONS", get("*", own, "OPTIONS"), 405],
      // A request that is refused ends its connection, kept-alive or not.
      ["a 404 on a kept connection", kept("/nothing.js", own), 404, { close: true }],
      ["a 403 on a kept connection", kept("/", "attacker.example"), 403, { close: true }],
      ["a 405 on a kept connection", kept("/", own, "PUT"), 405, { close: true }],
      ["a foreign Host", get("/", `attacker.example:${server.port}`), 403],
      ["our address on another port", get("/", "127.0.0.1:1"), 403],
      ["a Host without port", get("/", "localhost"), 403],
      ["dot-dot", get("/../secret.txt", own), 404],
      ["escaped dot-dot", get("/%2e%2e/secret.txt", own), 404],
      ["escaped slash", get("/..%2fsecret.txt", own), 404],
      ["dot-dot through a folder", get("/sub/../../secret.txt", own), 404],
      ["a linked folder outside", get("/etcdir/passwd", own), 404],
      ["a linked file outside", get("/secret-link.txt", own), 404],
      ["a FIFO", get("/pipe.txt", own), 404],
      ["missing", get("/nothing.js", own), 404],
      ["POST", get("/", own, "POST"), 405, { allow: "GET, HEAD" }],
      ["DELETE", get("/index.html", own, "DELETE"), 405],
      ["a huge target", get("/" + "a".repeat(20_000), own), 431, { byNode: true }],
      ["a huge first line without its end", "GET /" + "a".repeat(20_000), 431],
    ];
    for (const [name, request, status, expected = {}] of cases) {
      const answer = await raw(server.port, request);
      assert.equal(answer.status, status, name);
      if (expected.body) assert.ok(answer.body.toString().startsWith(expected.body), `${name}: ${answer.body}`);
      if (expected.type) assert.equal(answer.headers["content-type"], expected.type, name);
      if (expected.allow) assert.equal(answer.headers.allow, expected.allow, name);
      if (expected.close) assert.equal(answer.headers.connection, "close", name);
      // Node itself answers what it cannot parse; everything else carries the headers.
      if (!expected.byNode) {
        assert.equal(answer.headers["x-content-type-options"], "nosniff", name);
        assert.match(answer.headers["content-security-policy"] ?? "", /default-src 'self'/, name);
      }
      assert.ok(!answer.body.includes("secret"), `${name} gave the outside file away`);
    }
    assert.ok(server.alive(), "the server is still up");
  } finally {
    server.stop();
  }
});

test("whole files, and HEAD without a body", async () => {
  const server = await start();
  try {
    const own = `127.0.0.1:${server.port}`;
    const whole = await raw(server.port, get("/big.bin", own));
    assert.equal(whole.status, 200);
    assert.equal(whole.headers["content-length"], String(big.length));
    assert.ok(whole.body.equals(big));
    const head = await raw(server.port, get("/big.bin", own, "HEAD"));
    assert.equal(head.status, 200);
    assert.equal(head.headers["content-length"], String(big.length));
    assert.equal(head.body.length, 0);
  } finally {
    server.stop();
  }
});

test("many parallel requests and slow connections", async () => {
  const server = await start();
  const slow = [];
  try {
    const own = `127.0.0.1:${server.port}`;
    // Connections that send half a request and wait.
    for (let i = 0; i < 300; ++i) {
      const socket = net.connect(server.port, "127.0.0.1");
      socket.on("error", () => {});
      socket.write("GET / HTTP/1.1\r\nHost: ");
      slow.push(socket);
    }
    const answers = await Promise.all(Array.from({ length: 200 }, () => raw(server.port, get("/big.bin", own), { waitMs: 30_000 })));
    for (const answer of answers) {
      assert.equal(answer.status, 200);
      assert.equal(answer.body.length, big.length);
    }
  } finally {
    for (const socket of slow) socket.destroy();
    server.stop();
  }
});

test("a request in pieces, and two on one connection", async () => {
  const server = await start();
  try {
    const own = `127.0.0.1:${server.port}`;
    const socket = net.connect(server.port, "127.0.0.1");
    let answers = "";
    socket.on("data", (chunk) => (answers += chunk.toString("latin1")));
    const closed = new Promise((resolve) => socket.on("close", resolve));
    const pieces = ["GE", `T / HTTP/1.1\r\nHo`, `st: ${own}\r\n\r\n${get("/sub/", own)}`];
    for (const piece of pieces) {
      socket.write(piece);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await closed;
    assert.deepEqual(answers.match(/^HTTP\/1\.1 \d+/gm), ["HTTP/1.1 200", "HTTP/1.1 200"]);
    assert.ok(answers.includes("<p>home</p>") && answers.includes("<p>sub</p>"), answers);
  } finally {
    server.stop();
  }
});

test("idle and half-sent connections are dropped, past its cap at once", async () => {
  const server = await start();
  try {
    const own = `127.0.0.1:${server.port}`;
    // Far longer than the server's limits, far shorter than node's own defaults (a minute and more).
    const patienceMs = 4 * (SERVER_OPTIONS.headersTimeout + SERVER_OPTIONS.connectionsCheckingInterval);
    const opened = MAX_CONNECTIONS + 200;
    const closed = [];
    for (let i = 0; i < opened; ++i) {
      const socket = net.connect(server.port, "127.0.0.1");
      socket.on("error", () => {});
      socket.resume();  // the answers are read, so that the server's end is seen
      // Half a request, a first line only, or a served request on a connection kept open.
      socket.write(i % 3 === 0 ? "GET / HTTP/1.1\r\nHost: " : i % 3 === 1 ? "GET / HT" : kept("/", own));
      closed.push(new Promise((resolve) => socket.on("close", resolve)));
    }
    let timer;
    const gaveUp = new Promise((resolve) => (timer = setTimeout(() => resolve("still open"), patienceMs)));
    const all = Promise.all(closed).then(() => "all closed");
    assert.equal(await Promise.race([all, gaveUp]), "all closed", `the server held connections open past ${patienceMs} ms`);
    clearTimeout(timer);
    const after = await raw(server.port, get("/", own));
    assert.equal(after.status, 200, "the server answers afterwards");
  } finally {
    server.stop();
  }
});

const straceProblem = (() => {
  const probe = spawnSync("strace", ["-f", "-o", "/dev/null", "-e", "inject=getpid:retval=1", "true"]);
  return probe.status === 0 ? "" : `strace cannot inject faults here: ${probe.error?.message ?? probe.stderr}`;
})();

// Reads of big.bin fail with EIO from the `when`-th on. strace counts only the calls on that
// file, and counts them per thread: one thread does the server's reads.
async function withFailingReads(when, body) {
  const file = path.join(page, "big.bin");
  const strace = ["strace", "-f", "-o", "/dev/null", "-P", file, "-e", `inject=read,pread64,preadv:error=EIO:when=${when}`];
  const server = await start(strace, { ...process.env, UV_THREADPOOL_SIZE: "1" });
  try {
    await body(server, `127.0.0.1:${server.port}`);
    const after = await raw(server.port, get("/", `127.0.0.1:${server.port}`));
    assert.equal(after.status, 200, "the server answers after the failure");
    assert.ok(server.alive(), "the server is still up");
  } finally {
    server.stop();
  }
}

test("a read that fails before anything is sent gives 500", { skip: straceProblem || false }, () =>
  withFailingReads("1+", async (server, own) => {
    const answer = await raw(server.port, get("/big.bin", own));
    assert.equal(answer.status, 500);
    assert.ok(!answer.body.includes("b".repeat(100)), "no part of the file");
  }));

test("a read that fails halfway cuts the answer off", { skip: straceProblem || false }, () =>
  withFailingReads("2+", async (server, own) => {
    const answer = await raw(server.port, get("/big.bin", own));
    assert.equal(answer.status, 200);
    assert.ok(answer.body.length < big.length, `${answer.body.length} bytes arrived`);
  }));
