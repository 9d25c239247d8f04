// The headless-browser side of the `web` tests: the built page served by the project's own
// server (web/serve.mjs) on the loopback address, in Chromium driven by puppeteer-core, and the
// waits and checks that every page test uses (Firefox and WebKit: browsers-test.mjs).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webSource = path.join(here, "../../web");


export const SCREENSHOT_SECONDS = 30;  // emulated seconds into the run: the picture is up
export const KEY_DELAY_SECONDS = 5;    // emulated seconds the banner waits before the key
const POLL_MS = 250;
// How much faster than real time the page runs its emulator where real time is not the point:
// measured on a busy host (load 11-14), twice real time played the whole run within 0.01 %.
export const DEFAULT_SPEED = 2;

export class Failure extends Error {}
export const fail = (message) => { throw new Failure(message); };
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the tests need, or a message that says what is missing.
export function requirePage(webDir) {
  for (const file of ["index.html", "page.js", "player.js", "dos/vexo.exe", "dos/vexo.cga", "dos/vexo.hgc"])
    if (!existsSync(path.join(webDir, file))) fail(`${path.join(webDir, file)} is missing: build the page (cmake --build build)`);
  for (const file of ["emulators/emulators.js", "emulators/folder.js"])
    if (!existsSync(path.join(webDir, file)))
      fail(`${path.join(webDir, file)} is missing: npm ci in web/ failed or was not run (scripts/install-deps runs it), then rebuild`);
}

export function loadPuppeteer() {
  try {
    return createRequire(path.join(webSource, "package.json"))("puppeteer-core");
  } catch {
    fail("puppeteer-core is missing from web/node_modules: npm ci in web/ failed or was not run (scripts/install-deps runs it)");
  }
}

// A program from the setting `envName`, else the first `name` on PATH; `debian` names the
// package that brings it.
export function programPath(name, envName, debian = name) {
  if (process.env[envName]) return process.env[envName];
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(dir, name);
    if (existsSync(candidate)) return candidate;
  }
  fail(`${name} is not installed (scripts/install-deps installs ${debian}) and ${envName} is not set`);
}

export async function launch() {
  const puppeteer = loadPuppeteer();
  const args = [
    "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
    // The run starts from the query, without the click a browser wants before it plays sound.
    "--autoplay-policy=no-user-gesture-required",
  ];
  // Chromium will not start as root with its sandbox; users are not root, so only then.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: programPath("chromium", "CHROMIUM"), headless: true, args, protocolTimeout: 0 });
}

// Starts web/serve.mjs on a free port; resolves to { url, stop }. The server shares none of
// this process's output, so that nothing waiting for that output waits for the server too.
export function serve(webDir) {
  return new Promise((resolve, reject) => {
    const server = spawn(process.execPath, [path.join(webSource, "serve.mjs"), webDir, "0"], { stdio: ["ignore", "pipe", "pipe"] });
    server.stderr.on("data", (data) => process.stderr.write(data));
    server.on("error", reject);
    server.on("exit", (code) => reject(new Failure(`the page's server ended (exit ${code})`)));
    server.stdout.once("data", (data) => resolve({ url: data.toString().trim(), stop: () => server.kill() }));
  });
}

export async function withPage(webDir, body) {
  const server = await serve(webDir);
  try {
    const browser = await launch();
    try {
      const page = await browser.newPage();
      page.on("pageerror", (error) => console.log(`page error: ${error.message}`));
      // Whatever the server's Content-Security-Policy blocks fails the test.
      const blocked = [];
      await page.evaluateOnNewDocument(() => document.addEventListener("securitypolicyviolation",
        (event) => console.log(`blocked by the policy: ${event.effectiveDirective} ${event.blockedURI} (${event.sourceFile}:${event.lineNumber})`)));
      page.on("console", (message) => message.text().startsWith("blocked by the policy") && blocked.push(message.text()));
      const result = await body(page, server.url);
      if (blocked.length > 0) fail(blocked.join("; "));
      return result;
    } finally {
      await browser.close();
    }
  } finally {
    server.stop();
  }
}

export const state = (page) => page.evaluate(() => ({ ...window.vexo, sound: undefined, made: undefined, status: document.getElementById("status").textContent }));

// Polls the page until `done(state)` holds, failing on a page error message or when the
// emulated clock stands still (the run hung): limits come from emulated time, not wall time.
export async function waitFor(page, what, done, stallMs = 60000) {
  let last = -1, lastChange = Date.now();
  for (;;) {
    const s = await state(page);
    if (s.error) fail(`the page says: ${s.error}`);
    if (done(s)) return s;
    if (s.seconds !== last) last = s.seconds, lastChange = Date.now();
    else if (Date.now() - lastChange > stallMs) fail(`emulated time stood still at ${s.seconds.toFixed(1)} s waiting for ${what} (phase ${s.phase})`);
    await sleep(POLL_MS);
  }
}

export async function canvasPng(page) {
  const url = await page.evaluate(() => document.getElementById("screen").toDataURL("image/png"));
  return Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
}

// Runs the mode the first argument names with the rest of them, printing "passed" or the
// failure, which exits non-zero for ctest.
export async function runMain(modes) {
  const [mode, ...rest] = process.argv.slice(2);
  try {
    if (!(mode in modes)) fail(`usage: ${path.basename(process.argv[1])} ${Object.keys(modes).join(" | ")} ...`);
    await modes[mode](rest);
    console.log("passed");
  } catch (error) {
    console.log(error instanceof Failure ? `FAIL: ${error.message}` : `FAIL: ${error.stack}`);
    process.exit(1);
  }
}
