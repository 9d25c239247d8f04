// Drives the built page in headless Chromium through puppeteer-core, as the `web` tests run it.
//   node page-test.mjs run WEB_DIR ADAPTER OUT_DIR [SPEED]
//     one whole run from the query's autostart: saves the canvas during playback
//     (OUT/screen.png) and the sound the page played (OUT/sound.wav, 16-bit mono), and checks
//     the phases, that a key typed on the banner ends the run with exit code 0, that about 252
//     seconds were audible and that Web Audio played.
//   node page-test.mjs controls WEB_DIR
//     the page's own messages: opened as a file, bad queries; a Start button starting a run;
//     and this driver's own refusal of a page built without its parts.
//   node page-test.mjs screenshot WEB_DIR ADAPTER FILE
//     a screenshot of the whole page during playback (the README's picture of the page).
// The page is served by the project's own server (web/serve.mjs) on the loopback address.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { wavBytes } from "../wasm/fixtures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const webSource = path.join(here, "../../web");

const PLAY_SECONDS = 252;
// The engine's sound stalls now and then when the host is busy, which lengthens it a little.
const LOUD_TOLERANCE = 0.03 * PLAY_SECONDS;
const SCREENSHOT_SECONDS = 30;  // emulated seconds into the run: the picture is up
const KEY_DELAY_SECONDS = 5;    // emulated seconds the banner waits before the key
const POLL_MS = 250;
// How much faster than real time the page runs its emulator: its sound lags behind when the
// host falls behind, and measured on a busy host twice real time lengthened it by 0.6 % (real
// time by 0.4 %, four times by 1.9 %).
const DEFAULT_SPEED = 2;
// Text mode after the picture, as the emulator sends it.
const TEXT_SIZES = { cga: [640, 400], hercules: [640, 350] };

class Failure extends Error {}
const fail = (message) => { throw new Failure(message); };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the tests need, or a message that says what is missing.
function requirePage(webDir) {
  for (const file of ["index.html", "page.js", "player.js", "dos/vexo.exe", "dos/vexo.cga", "dos/vexo.hgc"])
    if (!existsSync(path.join(webDir, file))) fail(`${path.join(webDir, file)} is missing: build the page (cmake --build build)`);
  for (const file of ["emulators/emulators.js", "emulators/wdosbox.wasm"])
    if (!existsSync(path.join(webDir, file)))
      fail(`${path.join(webDir, file)} is missing: npm ci in web/ failed or was not run (scripts/install-deps runs it), then rebuild`);
}

function loadPuppeteer() {
  try {
    return createRequire(path.join(webSource, "package.json"))("puppeteer-core");
  } catch {
    fail("puppeteer-core is missing from web/node_modules: npm ci in web/ failed or was not run (scripts/install-deps runs it)");
  }
}

// Chromium from the setting CHROMIUM, else the first `chromium` on PATH.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(dir, "chromium");
    if (existsSync(candidate)) return candidate;
  }
  fail("chromium is not installed (scripts/install-deps installs it) and CHROMIUM is not set");
}

async function launch() {
  const puppeteer = loadPuppeteer();
  const args = [
    "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
    // The run starts from the query, without the click a browser wants before it plays sound.
    "--autoplay-policy=no-user-gesture-required",
  ];
  // Chromium will not start as root with its sandbox; users are not root, so only then.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, protocolTimeout: 0 });
}

// Starts web/serve.mjs on a free port; resolves to { url, stop }.
function serve(webDir) {
  return new Promise((resolve, reject) => {
    const server = spawn(process.execPath, [path.join(webSource, "serve.mjs"), webDir, "0"], { stdio: ["ignore", "pipe", "inherit"] });
    server.on("error", reject);
    server.on("exit", (code) => reject(new Failure(`the page's server ended (exit ${code})`)));
    server.stdout.once("data", (data) => resolve({ url: data.toString().trim(), stop: () => server.kill() }));
  });
}

async function withPage(webDir, body) {
  const server = await serve(webDir);
  const browser = await launch();
  try {
    const page = await browser.newPage();
    page.on("pageerror", (error) => console.log(`page error: ${error.message}`));
    return await body(page, server.url);
  } finally {
    await browser.close();
    server.stop();
  }
}

const state = (page) => page.evaluate(() => ({ ...window.vexo, sound: undefined, status: document.getElementById("status").textContent }));

// Polls the page until `done(state)` holds, failing on a page error message or when the
// emulated clock stands still (the run hung): limits come from emulated time, not wall time.
async function waitFor(page, what, done, stallMs = 60000) {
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

async function canvasPng(page) {
  const url = await page.evaluate(() => document.getElementById("screen").toDataURL("image/png"));
  return Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
}

async function recordedSound(page) {
  const total = await page.evaluate(() => window.vexo.recorded);
  const samples = new Float64Array(total);
  const part = 1 << 20;
  for (let at = 0; at < total; at += part) {
    const bytes = Buffer.from(await page.evaluate((a, n) => window.vexo.sound(a, n), at, part), "base64");
    for (let i = 0; 2 * i < bytes.length; i++) samples[at + i] = bytes.readInt16LE(2 * i) / 32768;
  }
  return samples;
}

async function run(webDir, adapter, outDir, speed) {
  if (!(adapter in TEXT_SIZES)) fail(`adapter must be cga or hercules, not ${adapter}`);
  mkdirSync(outDir, { recursive: true });
  await withPage(webDir, async (page, url) => {
    const opened = Date.now();
    await page.goto(`${url}?adapter=${adapter}&autostart=1&speed=${speed}&record=1`);
    await waitFor(page, "the emulator", (s) => s.phase === "running");
    console.log(`running ${((Date.now() - opened) / 1000).toFixed(2)} s after the page was opened`);
    await waitFor(page, "the picture", (s) => s.phase === "running" && s.seconds >= SCREENSHOT_SECONDS);
    writeFileSync(path.join(outDir, "screen.png"), await canvasPng(page));
    console.log(`screen saved at ${SCREENSHOT_SECONDS} s`);

    const banner = await waitFor(page, "the banner", (s) => s.phase !== "running");
    if (banner.phase !== "key") fail(`after playback the phase is ${banner.phase}, expected key`);
    console.log(`banner up after ${banner.seconds.toFixed(1)} s of emulated time`);
    const size = await page.evaluate(() => [document.getElementById("screen").width, document.getElementById("screen").height]);
    if (size.join("x") !== TEXT_SIZES[adapter].join("x")) fail(`the banner's screen is ${size.join("x")}, expected text mode ${TEXT_SIZES[adapter].join("x")}`);
    const early = await state(page);
    if (early.exitCode !== null) fail(`an exit code (${early.exitCode}) before any key was typed`);

    // The program waits for a key; one typed too soon after the banner may be emptied away.
    await waitFor(page, "the moment for the key", (s) => s.seconds >= banner.seconds + KEY_DELAY_SECONDS);
    await page.keyboard.press("Space");
    const end = await waitFor(page, "the end of the run", (s) => s.phase === "ended");
    console.log(`${end.status}`);
    if (end.exitCode !== 0) fail(`exit code ${end.exitCode}, expected 0`);
    if (Math.abs(end.loudSeconds - PLAY_SECONDS) > LOUD_TOLERANCE)
      fail(`${end.loudSeconds} s were audible, expected ${PLAY_SECONDS} +- ${LOUD_TOLERANCE}`);
    console.log(`audible: ${end.loudSeconds} s; Web Audio ${end.audio.state}, ${end.audio.played} samples played`);
    if (end.audio.state !== "running" || !(end.audio.played > 0)) fail("Web Audio did not play");

    const sound = await recordedSound(page);
    writeFileSync(path.join(outDir, "sound.wav"), wavBytes([sound], end.soundRate, "pcm16"));
    console.log(`sound saved: ${sound.length} samples at ${end.soundRate} Hz`);
  });
}

async function screenshot(webDir, adapter, file) {
  await withPage(webDir, async (page, url) => {
    await page.setViewport({ width: 1000, height: 1000 });
    await page.goto(`${url}?adapter=${adapter}&autostart=1&speed=${DEFAULT_SPEED}`);
    await waitFor(page, "the picture", (s) => s.phase === "running" && s.seconds >= SCREENSHOT_SECONDS);
    await page.screenshot({ path: file, fullPage: true });
    console.log(`page saved: ${file}`);
  });
}

// The page's refusals and its Start button: [query or file URL, what the status must say].
const MESSAGES = [
  ["file", /must be served/],
  ["?adapter=ega&autostart=1", /adapter must be cga or hercules/],
  ["?speed=0&autostart=1", /speed must be above 0/],
  ["?speed=fast", /speed must be above 0/],
];

// Pages built without some of their parts: [what is left out, what the refusal must say].
const INCOMPLETE_PAGES = [
  ["emulators", /npm ci in web\/ failed or was not run/],
  ["dos", /build the page/],
  ["index.html", /build the page/],
];

function checkRefusals(webDir) {
  let failures = 0;
  for (const [left_out, expected] of INCOMPLETE_PAGES) {
    const copy = mkdtempSync(path.join(os.tmpdir(), "vexo-page-"));
    try {
      cpSync(webDir, copy, { recursive: true, filter: (from) => path.relative(webDir, from) !== left_out });
      let message = "accepted";
      try {
        requirePage(copy);
      } catch (error) {
        message = error.message;
      }
      const ok = expected.test(message);
      console.log(`${ok ? "ok" : "FAIL"}: a page without ${left_out}: ${message}`);
      if (!ok) failures++;
    } finally {
      rmSync(copy, { recursive: true, force: true });
    }
  }
  return failures;
}

async function controls(webDir) {
  const refused = checkRefusals(webDir);
  await withPage(webDir, async (page, url) => {
    let failures = refused;
    for (const [where, expected] of MESSAGES) {
      await page.goto(where === "file" ? pathToFileURL(path.join(webDir, "index.html")).href : url + where);
      await sleep(500);
      const status = await page.evaluate(() => document.getElementById("status").textContent);
      const ok = expected.test(status);
      console.log(`${ok ? "ok" : "FAIL"}: ${where}: "${status}"`);
      if (!ok) failures++;
    }
    await page.goto(url);
    await page.click('button[data-adapter="hercules"]');
    const s = await waitFor(page, "the run to start", (v) => v.phase === "running" && v.seconds > 1);
    const ok = s.adapter === "hercules";
    console.log(`${ok ? "ok" : "FAIL"}: the Hercules button started a ${s.adapter} run`);
    if (!ok) failures++;
    if (failures > 0) fail(`${failures} check(s) failed`);
  });
}

try {
  const [mode, webDir, ...rest] = process.argv.slice(2);
  if (!webDir) fail("usage: page-test.mjs run WEB_DIR ADAPTER OUT_DIR [SPEED] | controls WEB_DIR | screenshot WEB_DIR ADAPTER FILE");
  requirePage(webDir);
  if (mode === "run") await run(webDir, rest[0], rest[1], Number(rest[2] ?? DEFAULT_SPEED));
  else if (mode === "controls") await controls(webDir);
  else if (mode === "screenshot") await screenshot(webDir, rest[0], rest[1]);
  else fail(`unknown mode: ${mode}`);
  console.log("passed");
} catch (error) {
  console.log(error instanceof Failure ? `FAIL: ${error.message}` : `FAIL: ${error.stack}`);
  process.exit(1);
}
