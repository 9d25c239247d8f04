// Serves a folder (the built page) over HTTP on the loopback address only, GET and HEAD,
// files inside the folder only. Prints the page's address once it listens; ends with Ctrl-C or
// when the process that started it has gone.
// usage: node serve.mjs FOLDER [PORT]   (PORT 0, the default, picks a free port)
import { createServer } from "node:http";
import { createReadStream, promises as fs } from "node:fs";
import path from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm", ".png": "image/png", ".txt": "text/plain; charset=utf-8",
  ".json": "application/json",
};

const [folder, portText = "0"] = process.argv.slice(2);
if (!folder) {
  console.error("usage: node serve.mjs FOLDER [PORT]");
  process.exit(2);
}
const root = path.resolve(folder);
const port = Number(portText);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`not a port: ${portText}`);
  process.exit(2);
}

async function fileFor(urlPath) {
  let relative;
  try {
    relative = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  const file = path.resolve(root, "." + path.posix.normalize("/" + relative));
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  const stat = await fs.stat(file).catch(() => null);
  if (stat?.isDirectory()) return fileFor(path.posix.join(urlPath, "index.html"));
  return stat?.isFile() ? { file, size: stat.size } : null;
}

const server = createServer(async (request, response) => {
  if (request.method !== "GET" && request.method !== "HEAD") {
    response.writeHead(405, { Allow: "GET, HEAD" }).end();
    return;
  }
  const found = await fileFor(new URL(request.url, "http://localhost").pathname);
  if (found === null) {
    response.writeHead(404, { "Content-Type": "text/plain" }).end("not found\n");
    return;
  }
  response.writeHead(200, {
    "Content-Type": TYPES[path.extname(found.file)] ?? "application/octet-stream",
    "Content-Length": found.size,
    "Cache-Control": "no-cache",
  });
  if (request.method === "HEAD") response.end();
  else createReadStream(found.file).pipe(response);
});

// A server left behind by a program that started it and died ends by itself.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 1000).unref();

server.listen(port, "127.0.0.1", () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
