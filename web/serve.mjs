// Serves a folder (the built page) over HTTP on the loopback address only, GET and HEAD,
// regular files whose real path lies inside the folder only, to requests naming this address;
// compressed, validated and cached as serve-cache.mjs says.
// Prints the page's address once it listens; ends with Ctrl-C or when the process that started
// it has gone.
// usage: node serve.mjs FOLDER [PORT]   (PORT 0, the default, picks a free port)
import { createServer } from "node:http";
import { constants, promises as fs } from "node:fs";
import path from "node:path";
import { pipeline } from "node:stream/promises";
import { listenGuarded, repeatedHeader, SERVER_OPTIONS } from "./request-guard.mjs";
import { notModified, precompressed } from "./serve-cache.mjs";

const TYPES = {
  ".html": "text/html; charset=utf-8", ".htm": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8", ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8", ".wasm": "application/wasm", ".png": "image/png",
  ".svg": "image/svg+xml", ".txt": "text/plain; charset=utf-8", ".json": "application/json",
};

// The page's scripts, workers and WebAssembly come from here only. The emulator evaluates the
// script text it fetched itself, hence 'unsafe-eval'; the made files are offered as blobs.
const POLICY = [
  "default-src 'self'", "script-src 'self' 'unsafe-eval'", "worker-src 'self' blob:", "connect-src 'self' blob:", "img-src 'self' data:",
  "object-src 'none'", "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'",
].join("; ");
const ALWAYS = { "X-Content-Type-Options": "nosniff", "Content-Security-Policy": POLICY, "Cache-Control": "no-cache" };
// A request that is not served ends its connection: what follows it cannot be trusted either.
const REFUSED = { ...ALWAYS, Connection: "close" };
// The first read happens before the answer's status is sent, so that a file that cannot be
// read gets 500 rather than a cut-off 200.
const FIRST_READ_BYTES = 64 * 1024;

const [folder, portText = "0"] = process.argv.slice(2);
if (!folder) {
  console.error("usage: node serve.mjs FOLDER [PORT]");
  process.exit(2);
}
const port = Number(portText);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`not a port: ${portText}`);
  process.exit(2);
}
let root;
try {
  root = await fs.realpath(folder);
} catch (error) {
  console.error(`${folder}: cannot serve it (${error.message})`);
  process.exit(1);
}
// Filled in once the port is known: the names a browser on this machine uses for the server.
// Any other Host is a page elsewhere reaching us through a name it made point here.
let hosts = new Set();

class Refusal extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

// The path part of an origin-form request target, decoded.
function requestedPath(target) {
  if (!target.startsWith("/")) throw new Refusal(400, "bad request");
  let decoded;
  try {
    decoded = decodeURIComponent(target.split(/[?#]/, 1)[0]);
  } catch {
    throw new Refusal(400, "bad request");
  }
  if (decoded.includes("\0")) throw new Refusal(400, "bad request");
  return decoded;
}

const inside = (real) => real === root || real.startsWith(root + path.sep);

// Opens the regular file the path names, following a folder to its index.html; null when there
// is none inside the folder. Links are followed only as far as their real path stays inside.
async function openFile(requested) {
  const named = path.join(root, path.posix.normalize("/" + requested));
  const real = await fs.realpath(named).catch(() => null);
  if (real === null || !inside(real)) return null;
  const stat = await fs.lstat(real).catch(() => null);
  if (stat?.isDirectory()) return openFile(path.posix.join(requested, "index.html"));
  if (!stat?.isFile()) return null;
  // O_NOFOLLOW and the check of the open file keep a link or FIFO swapped in since out.
  const handle = await fs.open(real, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK).catch(() => null);
  if (handle === null) return null;
  const opened = await handle.stat().catch(() => null);
  if (!opened?.isFile() || opened.ino !== stat.ino || opened.dev !== stat.dev) {
    await handle.close();
    return null;
  }
  return { real, handle, size: opened.size, stat: opened };
}

async function send(request, response, { handle, size, type, headers: caching }) {
  if (notModified(request.headers, caching)) {
    await handle.close();
    response.writeHead(304, { ...ALWAYS, ...caching }).end();
    return;
  }
  const headers = { ...ALWAYS, ...caching, "Content-Type": type ?? "application/octet-stream", "Content-Length": size };
  if (request.method === "HEAD") {
    await handle.close();
    response.writeHead(200, headers).end();
    return;
  }
  let first;
  try {
    first = Buffer.alloc(Math.min(size, FIRST_READ_BYTES));
    const { bytesRead } = await handle.read(first, 0, first.length, 0);
    if (bytesRead !== first.length) throw new Error("the file got shorter");
  } catch (error) {
    await handle.close();
    throw error;
  }
  response.writeHead(200, headers);
  if (size === first.length) {
    await handle.close();
    response.end(first);
    return;
  }
  response.write(first);
  // After the status has gone out a failure can only cut the answer off, and a file that got
  // shorter must not leave the client waiting for the bytes the length promised.
  let sent = first.length;
  await pipeline(handle.createReadStream({ start: first.length, end: size - 1 }), async function* (chunks) {
    for await (const chunk of chunks) {
      sent += chunk.length;
      yield chunk;
    }
    if (sent !== size) throw new Error("the file got shorter");
  }, response);
}

async function answer(request, response) {
  if (request.headers.host === undefined || repeatedHeader(request)) throw new Refusal(400, "bad request");
  if (!hosts.has(request.headers.host.toLowerCase())) throw new Refusal(403, "this server answers to its own address only");
  if (request.method !== "GET" && request.method !== "HEAD") {
    response.writeHead(405, { ...REFUSED, Allow: "GET, HEAD" }).end();
    return;
  }
  const found = await openFile(requestedPath(request.url));
  if (found === null) throw new Refusal(404, "not found");
  const relative = "/" + path.relative(root, found.real).split(path.sep).join("/");
  const sent = await precompressed(request.headers, found, relative, (suffix) => openFile(relative + suffix));
  await send(request, response, { ...sent, type: TYPES[path.extname(found.real).toLowerCase()] });
}

const server = createServer(SERVER_OPTIONS, (request, response) => {
  answer(request, response).catch((error) => {
    if (response.headersSent) {
      response.destroy();
      return;
    }
    const status = error instanceof Refusal ? error.status : 500;
    const text = error instanceof Refusal ? error.message : "the file cannot be read";
    if (status === 500) console.error(`${request.url}: ${error.message}`);
    response.writeHead(status, { ...REFUSED, "Content-Type": "text/plain; charset=utf-8" }).end(`${text}\n`);
  });
});

// A server left behind by a program that started it and died ends by itself.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 1000).unref();

const front = listenGuarded(server, port, "127.0.0.1", ALWAYS, () => {
  const listening = front.address().port;
  hosts = new Set([`127.0.0.1:${listening}`, `localhost:${listening}`]);
  console.log(`http://127.0.0.1:${listening}/`);
});
