// The page's server's guard on its connections and requests, before any file is looked for:
// how long a client may take and how many may be connected, a first line that is no HTTP/1
// request (HTTP/0.9) or a CONNECT answered and closed, and a request that names its host or its
// length twice, which a proxy in front might read the other way, refused.
import net from "node:net";

// Half-sent requests and idle connections are dropped within seconds; node looks at the clocks
// of its connections every connectionsCheckingInterval.
export const SERVER_OPTIONS = {
  headersTimeout: 5_000,
  requestTimeout: 10_000,
  keepAliveTimeout: 5_000,
  connectionsCheckingInterval: 1_000,
};
// A browser opens a handful; far more are a client holding the server's descriptors.
export const MAX_CONNECTIONS = 512;
// What node itself allows for a request's head.
const FIRST_LINE_MAX_BYTES = 16 * 1024;
// Headers that decide where a request goes or how long its body is: one of each at most.
const SINGLE_HEADERS = ["host", "content-length", "transfer-encoding"];
// Method, target and an HTTP/1 version; blank lines before it are allowed.
const REQUEST_LINE = /^(?:\r?\n)*[!#$%&'*+.^_`|~0-9A-Za-z-]+ \S+ HTTP\/1\.\d\r?\n/;
// Bytes no request line holds.
const CONTROL = /[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]/;

// The name of a header the request has more than once among SINGLE_HEADERS, or null.
export function repeatedHeader(request) {
  const seen = new Set();
  for (let i = 0; i < request.rawHeaders.length; i += 2) {
    const name = request.rawHeaders[i].toLowerCase();
    if (!SINGLE_HEADERS.includes(name)) continue;
    if (seen.has(name)) return request.rawHeaders[i];
    seen.add(name);
  }
  return null;
}

// Answers on the bare socket and closes it, for what never reaches the request handler.
function refuse(socket, status, reason, headers) {
  const lines = [`HTTP/1.1 ${status} ${reason}`, "Connection: close", "Content-Type: text/plain; charset=utf-8"];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  const body = `${reason.toLowerCase()}\n`;
  lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  socket.end(`${lines.join("\r\n")}\r\n\r\n${body}`);
  // What the client still sends is read and dropped until it closes its end, so that the answer
  // is not lost to a reset; one that never closes is cut off.
  socket.resume();
  const timer = setTimeout(() => socket.destroy(), SERVER_OPTIONS.keepAliveTimeout);
  socket.on("close", () => clearTimeout(timer));
}

// Hands the connection to the HTTP server once its first line reads as an HTTP/1 request.
function admit(socket, server, headers) {
  const onError = () => socket.destroy();
  socket.on("error", onError);
  let head = Buffer.alloc(0);
  const timer = setTimeout(() => socket.destroy(), SERVER_OPTIONS.headersTimeout);
  const onData = (chunk) => {
    head = Buffer.concat([head, chunk]);
    const text = head.toString("latin1");
    const start = text.search(/[^\r\n]/);
    const end = start < 0 ? -1 : text.indexOf("\n", start);
    // A control byte (a TLS greeting, binary) shows at once that no request line is coming.
    const binary = CONTROL.test(end < 0 ? text : text.slice(0, end));
    if (end < 0 && !binary && head.length < FIRST_LINE_MAX_BYTES) return;
    clearTimeout(timer);
    socket.removeListener("data", onData);
    if (end < 0 && !binary) {
      refuse(socket, 431, "Request Header Fields Too Large", headers);
    } else if (binary || !REQUEST_LINE.test(text.slice(0, end + 1))) {
      refuse(socket, 400, "Bad Request", headers);
    } else {
      // The bytes read go back for the HTTP server to read again, and its own error handling
      // takes over.
      socket.pause();
      socket.removeListener("error", onError);
      socket.unshift(head);
      server.emit("connection", socket);
      socket.resume();
    }
  };
  socket.on("data", onData);
  socket.on("close", () => clearTimeout(timer));
  socket.resume();
}

// Listens on port and address for `server` (made with SERVER_OPTIONS) behind the guard; every
// answer the guard gives carries `headers`. Returns the listening socket's server.
export function listenGuarded(server, port, address, headers, onListening) {
  server.on("connect", (request, socket) => refuse(socket, 405, "Method Not Allowed", { ...headers, Allow: "GET, HEAD" }));
  const front = net.createServer({ pauseOnConnect: true }, (socket) => admit(socket, server, headers));
  front.maxConnections = MAX_CONNECTIONS;
  // The HTTP server starts watching its connections' clocks when it hears that it listens; the
  // front listens for it.
  front.on("listening", () => server.emit("listening"));
  front.listen(port, address, onListening);
  return front;
}
