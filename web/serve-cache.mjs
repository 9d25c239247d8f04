// What the page's server adds to a file's answer so that a browser fetches it once and small:
// the copy precompressed at build time (precompress.mjs) that the request's Accept-Encoding
// takes, an ETag and Last-Modified with 304 for a copy the browser already holds, and how long
// it may keep it: files in a folder named by their content's hash (the build's emulator) never
// change and are kept for a year without asking; any other is asked about each time.

// Precompressed copies by the content coding a client names, best first.
const CODINGS = [
  { coding: "br", suffix: ".br" },
  { coding: "gzip", suffix: ".gz" },
];

// A folder named by 16 or more hex digits of its content's hash (copy-emulator.cmake).
const HASHED_FOLDER = /\/[0-9a-f]{16,}\//;
const FOREVER = "public, max-age=31536000, immutable";
const ASK_EACH_TIME = "no-cache";

// The codings an Accept-Encoding header takes (q above 0), "*" standing for any not named.
function acceptedCodings(header) {
  const named = new Map();
  for (const part of (header ?? "").split(",")) {
    const [name, ...parameters] = part.trim().toLowerCase().split(";");
    if (!name) continue;
    const q = parameters.map((p) => p.trim()).find((p) => p.startsWith("q="));
    named.set(name, q === undefined ? 1 : Number(q.slice(2)));
  }
  const takes = (coding) => (named.has(coding) ? named.get(coding) > 0 : (named.get("*") ?? 0) > 0);
  return new Set(CODINGS.map(({ coding }) => coding).filter(takes));
}

// The headers every answer for the file carries, whole or 304: its ETag (one per coding, each
// being other bytes), Last-Modified, Cache-Control and, when it has copies, Vary.
function validators(urlPath, stat, coding, hasCopies) {
  const tag = `"${stat.size.toString(36)}-${Math.floor(stat.mtimeMs).toString(36)}${coding ? `-${coding.coding}` : ""}"`;
  const headers = {
    ETag: tag,
    "Last-Modified": stat.mtime.toUTCString(),
    "Cache-Control": HASHED_FOLDER.test(urlPath) ? FOREVER : ASK_EACH_TIME,
  };
  if (hasCopies) headers.Vary = "Accept-Encoding";
  return headers;
}

// True when the request's If-None-Match (or, without one, If-Modified-Since) says that the
// browser holds this very copy.
export function notModified(requestHeaders, headers) {
  const tags = requestHeaders["if-none-match"];
  if (tags !== undefined) {
    return tags.split(",").map((t) => t.trim().replace(/^W\//, "")).some((t) => t === "*" || t === headers.ETag);
  }
  const since = Date.parse(requestHeaders["if-modified-since"] ?? "");
  return Number.isFinite(since) && Date.parse(headers["Last-Modified"]) <= since;
}

// The file as it is sent, { handle, size, headers }: its copy that the request's Accept-Encoding
// takes, or itself. `found` and what `openCopy(suffix)` gives are the server's open files
// ({ handle, size, stat }, or null for none); a copy older than the file is stale. Closes the
// handles it does not send from.
export async function precompressed(requestHeaders, found, urlPath, openCopy) {
  const copies = new Map();
  for (const { suffix } of CODINGS) {
    const copy = await openCopy(suffix);
    if (copy !== null && copy.stat.mtimeMs >= found.stat.mtimeMs) copies.set(suffix, copy);
    else await copy?.handle.close();
  }
  const accepted = acceptedCodings(requestHeaders["accept-encoding"]);
  const coding = CODINGS.find((c) => accepted.has(c.coding) && copies.has(c.suffix)) ?? null;
  const chosen = coding ? copies.get(coding.suffix) : found;
  for (const file of [found, ...copies.values()]) if (file !== chosen) await file.handle.close();
  const headers = validators(urlPath, found.stat, coding, copies.size > 0);
  if (coding) headers["Content-Encoding"] = coding.coding;
  return { handle: chosen.handle, size: chosen.size, headers };
}
