// The page in each browser engine: Chromium, and Firefox (Debian's firefox-esr, over WebDriver
// BiDi) through puppeteer-core; WebKit through WebKitWebDriver under Xvfb (webdriver.mjs).
//   node browsers-test.mjs chromium|firefox|webkit WEB_DIR SCREEN_CHECK ENCODE PICTURE OUT
// Before a run the screen shows the program's picture as a still with Start on it (saved as
// OUT/still.png and checked pixel for pixel against the picture's file by SCREEN_CHECK,
// dosbox-screen-check); a run whose sound the browser holds back (its AudioContext never resumes)
// goes on without sound after a few seconds and says so; while the music plays the status line
// announces at most twice in 10 s and the browser's shortcuts pass through the screen; Stop
// pressed from the keyboard leaves the focus on Start and every button usable; a run with the
// browser's own sound (or without, where it has none) reaches the program's key, which the
// screen takes, and the program's end; Make from a FLAC and a PNG gives the files that ENCODE
// (vexo-encode) and PICTURE (vexo-picture) make of them. Each check prints ok or FAIL; any FAIL
// fails the test.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import { KEY_DELAY_SECONDS, fail, launch, loadPuppeteer, programPath, requirePage, runMain, serve, sleep } from "./browser.mjs";
import { launchWebKit } from "./webdriver.mjs";
import { pngBytes, picturePixels, songSamples, wavBytes } from "../wasm/fixtures.mjs";

// Fast enough that a whole run is short, on any host (limits follow emulated time).
const SPEED = 16;
const POLL_MS = 250;
// Emulated time may stand still this long (the emulator loading on a slow, busy host).
const STALL_MS = 180000;
const MUSIC_SECONDS = 10;
const MAX_ANNOUNCEMENTS = 2;
// Keys the browser keeps while the music plays: [what, KeyboardEvent fields].
const SHORTCUTS = [
  ["F5", { code: "F5", key: "F5" }],
  ["Ctrl+F", { code: "KeyF", key: "f", ctrlKey: true }],
  ["Ctrl+R", { code: "KeyR", key: "r", ctrlKey: true }],
  ["F11", { code: "F11", key: "F11" }],
  ["Ctrl+L", { code: "KeyL", key: "l", ctrlKey: true }],
  ["Space (the program reads no key now)", { code: "Space", key: " " }],
];

let failures = 0;
function check(what, ok, detail = "") {
  console.log(`${ok ? "ok" : "FAIL"}: ${what}${detail ? `: ${detail}` : ""}`);
  if (!ok) failures++;
}

// Chromium and Firefox through puppeteer-core, with the verbs webdriver.mjs gives WebKit.
async function launchPuppeteer(which) {
  const browser = which === "chromium" ? await launch() : await loadPuppeteer().launch({
    // A slow, busy host may take long to start it.
    browser: "firefox", executablePath: programPath("firefox-esr", "FIREFOX"), headless: true, protocolTimeout: 0, timeout: STALL_MS,
  });
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.log(`page error: ${error.message}`));
  return {
    name: await browser.version(),
    goto: (url) => page.goto(url),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    click: (selector) => page.click(selector),
    upload: async (selector, file) => (await page.$(selector)).uploadFile(file),
    pressEnter: async (selector) => {
      await page.focus(selector);
      await page.keyboard.press("Enter");
    },
    close: () => browser.close(),
  };
}

const LAUNCHERS = { chromium: () => launchPuppeteer("chromium"), firefox: () => launchPuppeteer("firefox"), webkit: launchWebKit };

const pageState = (browser) => browser.evaluate(() => ({
  phase: vexo.phase, seconds: vexo.seconds, picture: vexo.picture, adapter: vexo.adapter, exitCode: vexo.exitCode,
  error: vexo.error, sound: vexo.audio.state, status: document.getElementById("status").textContent,
  focus: document.activeElement?.id || document.activeElement?.dataset.adapter || document.activeElement?.tagName,
  enabled: [...document.querySelectorAll("button")].filter((b) => !b.disabled && !b.hidden).map((b) => b.id || b.dataset.adapter),
}));

// Polls until `done(state)` holds; fails on the page's error or when emulated time stands still.
async function waitFor(browser, what, done) {
  let last = -1, lastChange = Date.now();
  for (;;) {
    const s = await pageState(browser);
    if (s.error) fail(`the page says: ${s.error}`);
    if (done(s)) return s;
    if (s.seconds !== last) last = s.seconds, lastChange = Date.now();
    else if (Date.now() - lastChange > STALL_MS) fail(`emulated time stood still at ${s.seconds.toFixed(1)} s waiting for ${what} (phase ${s.phase}, "${s.status}")`);
    await sleep(POLL_MS);
  }
}

// Polls `probe` in the page until it gives something true (a hang guard, not a time limit).
async function until(browser, what, probe) {
  for (const begun = Date.now(); ; await sleep(POLL_MS)) {
    const value = await browser.evaluate(probe);
    if (value) return value;
    if (Date.now() - begun > STALL_MS) fail(`no ${what} after ${STALL_MS / 1000} s`);
  }
}

// The page loaded, and ready once it asks for a Start.
async function open(browser, url) {
  await browser.goto(`${url}?speed=${SPEED}`);
  await until(browser, "request for a Start", () => /^Press a Start button/.test(document.getElementById("status").textContent));
}

async function still(browser, { url, webDir, screenCheck, out }) {
  await open(browser, url);
  const png = await until(browser, "Start on the screen", () =>
    !document.getElementById("still-start").hidden && document.getElementById("screen").toDataURL("image/png"));
  const file = path.join(out, "still.png");
  writeFileSync(file, Buffer.from(png.slice(png.indexOf(",") + 1), "base64"));
  let verdict;
  try {
    verdict = { ok: true, text: execFileSync(screenCheck, ["--adapter", "cga", path.join(webDir, "dos/vexo.cga"), file]).toString() };
  } catch (error) {
    verdict = { ok: false, text: `${error.stdout ?? ""}${error.message}` };
  }
  check("the still is the program's picture, pixel for pixel", verdict.ok, verdict.text.trim().split("\n").pop());
}

async function withoutSound(browser, { url }) {
  await open(browser, url);
  await browser.evaluate(() => {
    // A browser that holds the sound back: the context stays suspended and resume() never settles.
    window.AudioContext = class extends AudioContext {
      get state() { return "suspended"; }
      resume() { return new Promise(() => {}); }
    };
    // What a screen reader would read: each change of the status line, at its emulated second.
    const status = document.getElementById("status");
    window.announced = [];
    new MutationObserver(() => announced.push(vexo.seconds)).observe(status, { childList: true, characterData: true, subtree: true });
  });
  await browser.click('button[data-adapter="cga"]');
  const up = await waitFor(browser, "the picture", (s) => s.phase === "running" && s.picture);
  check("without sound the program runs and says so", /without sound/.test(up.status) && up.sound === "unavailable", `"${up.status}" (sound ${up.sound})`);
  check("a run gives the screen the focus", up.focus === "screen", up.focus);
  check("during a run without sound Stop is on", up.enabled.includes("stop"), up.enabled.join(", "));
  await waitFor(browser, `${MUSIC_SECONDS} s of music`, (s) => s.seconds >= up.seconds + MUSIC_SECONDS);
  const during = await browser.evaluate((from, to) => announced.filter((s) => s >= from && s <= to).length, up.seconds, up.seconds + MUSIC_SECONDS);
  check(`at most ${MAX_ANNOUNCEMENTS} announcements in ${MUSIC_SECONDS} s of music`, during <= MAX_ANNOUNCEMENTS, `${during}`);
  for (const [what, fields] of SHORTCUTS) {
    const passed = await browser.evaluate((init) => document.getElementById("screen").dispatchEvent(
      new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true })), fields);
    check(`${what} on the screen during the music is left to the browser`, passed);
  }
  await browser.pressEnter("#stop");
  const stopped = await waitFor(browser, "Stop", (s) => s.phase === "stopped");
  check("Stop from the keyboard leaves the focus on the run's Start", stopped.focus === "cga", stopped.focus);
  const all = ["cga", "hercules", "make"];
  check("after Stop the Start buttons and Make are on, Stop off",
    all.every((b) => stopped.enabled.includes(b)) && !stopped.enabled.includes("stop"), stopped.enabled.join(", "));
}

async function toTheEnd(browser, { url }) {
  await open(browser, url);
  await browser.click('button[data-adapter="hercules"]');
  const up = await waitFor(browser, "the picture", (s) => s.phase === "running" && s.picture);
  console.log(`the browser's sound: ${up.sound}`);
  const banner = await waitFor(browser, "the program's key", (s) => s.phase !== "running");
  check("the music ends and the program waits for its key", banner.phase === "key", banner.phase);
  await waitFor(browser, "the moment for the key", (s) => s.seconds >= banner.seconds + KEY_DELAY_SECONDS);
  const taken = await browser.evaluate(() => {
    const screen = document.getElementById("screen");
    const key = (type) => !screen.dispatchEvent(new KeyboardEvent(type, { code: "Space", key: " ", bubbles: true, cancelable: true }));
    return [key("keydown"), key("keyup")];
  });
  check("the screen takes the key the program waits for", taken.every(Boolean), JSON.stringify(taken));
  const end = await waitFor(browser, "the program's end", (s) => s.phase === "ended");
  check("the program ends with exit status 0", end.exitCode === 0, `${end.exitCode}`);
}

// Make from a FLAC and a PNG: the files vexo-encode and vexo-picture make of them, in view
// with the focus on the first download.
async function makes(browser, { url, webDir, encode, picture, out }) {
  const song = path.join(out, "song.flac");
  const photo = path.join(out, "photo.png");
  const wav = path.join(out, "song.wav");
  writeFileSync(wav, wavBytes(songSamples(4, 44100, 2), 44100, "pcm16"));
  execFileSync("flac", ["-s", "-f", "-5", "-o", song, wav]);
  writeFileSync(photo, pngBytes(picturePixels(240, 180), 240, 180));
  const native = path.join(out, "native");
  mkdirSync(native, { recursive: true });
  execFileSync(encode, [song, "-o", native, "--exe", path.join(webDir, "dos/vexo.exe"), "--no-preview", "-q"]);
  execFileSync(picture, [photo, "-o", native]);

  await open(browser, url);
  await browser.upload("#song", song);
  await browser.upload("#photo", photo);
  await browser.click("#make");
  const making = await until(browser, "end of Make", () => ["made", "failed"].includes(vexo.making?.phase) && vexo.making);
  check("Make makes the files from a FLAC and a PNG", making.phase === "made", making.message);
  if (making.phase !== "made") return;
  const made = await browser.evaluate(() => {
    const base64 = (bytes) => {
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    };
    return {
      files: Object.fromEntries(Object.entries(vexo.made).map(([name, bytes]) => [name, base64(bytes)])),
      focus: document.activeElement.id,
    };
  });
  for (const name of ["vexo.exe", "vexo.cga", "vexo.hgc"]) {
    const same = Buffer.from(made.files[name], "base64").equals(readFileSync(path.join(native, name)));
    check(`the page's ${name} is the command-line tools'`, same);
  }
  check("after Make the focus is on the first download", made.focus === "download-vexo-zip", made.focus);
}

async function browsers(which, webDir, screenCheck, encode, picture, out) {
  requirePage(webDir);
  mkdirSync(out, { recursive: true });
  const server = await serve(webDir);
  try {
    const browser = await LAUNCHERS[which]();
    try {
      console.log(browser.name);
      const context = { url: server.url, webDir, screenCheck, encode, picture, out };
      for (const part of [still, withoutSound, toTheEnd, makes]) await part(browser, context);
    } finally {
      await browser.close();
    }
  } finally {
    server.stop();
  }
  if (failures > 0) fail(`${failures} check(s) failed`);
}

runMain(Object.fromEntries(Object.keys(LAUNCHERS).map((which) => [which, (rest) => browsers(which, ...rest)])));
