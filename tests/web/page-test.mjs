// Drives the built page in headless Chromium through puppeteer-core, as the `web` tests run it.
//   node page-test.mjs run WEB_DIR ADAPTER OUT_DIR [SPEED]
//     one whole run from the query's autostart, its first REALTIME_SECONDS at real time and the
//     rest at SPEED: saves the canvas during playback (OUT/screen.png), the sound the page
//     played (OUT/sound.wav, 16-bit mono) and 35 s of it at real time (OUT/realtime.wav); checks
//     the phases, that a key typed on the banner ends the run with exit code 0, that about
//     PLAY_SECONDS (scripts/layout-value) were audible and that Web Audio played.
//   node page-test.mjs controls WEB_DIR
//     the page's own messages: opened as a file, bad queries; and this driver's own refusal of
//     a page built without its parts (the buttons are use-test.mjs's).
//   node page-test.mjs screenshot WEB_DIR ADAPTER FILE
//     a screenshot of the whole page during playback (the README's picture of the page).
// The page is served by the project's own server (web/serve.mjs) on the loopback address.
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import {
  DEFAULT_SPEED, KEY_DELAY_SECONDS, SCREENSHOT_SECONDS, canvasPng, fail, requirePage, runMain, sleep, state, waitFor,
  withPage,
} from "./browser.mjs";
import { wavBytes } from "../wasm/fixtures.mjs";

const PLAY_SECONDS = Number(execFileSync(fileURLToPath(new URL("../../scripts/layout-value", import.meta.url)), ["PLAY_SECONDS"]));
// The engine's sound stalls now and then when the host is busy, which lengthens it a little.
const LOUD_TOLERANCE = 0.03 * PLAY_SECONDS;
// Text mode after the picture, as the emulator sends it.
const TEXT_SIZES = { cga: [640, 400], hercules: [640, 350] };

// Emulated seconds from the start that the run plays at real time, where the sound is measured
// against the goals of a person listening (after the first WARM_UP_SECONDS, in which a busy host
// still compiles the emulator and runs it in bursts: with the emulator's clock as it was before
// it moved in small steps, a run at a load of 47 had 51 changes too many in its first 2 s);
// the picture is saved within them.
const REALTIME_SECONDS = 40;
const WARM_UP_SECONDS = 5;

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
    await page.goto(`${url}?adapter=${adapter}&autostart=1&speed=${speed}&realtime=${REALTIME_SECONDS}&record=1`);
    await waitFor(page, "the emulator", (s) => s.phase === "running");
    console.log(`running ${((Date.now() - opened) / 1000).toFixed(2)} s after the page was opened`);
    await waitFor(page, "the picture", (s) => s.phase === "running" && s.seconds >= SCREENSHOT_SECONDS);
    writeFileSync(path.join(outDir, "screen.png"), await canvasPng(page));
    console.log(`screen saved at ${SCREENSHOT_SECONDS} s`);
    const playing = await state(page);
    if (playing.audio.state !== "running" || !(playing.audio.played > 0)) fail(`Web Audio does not play: ${JSON.stringify(playing.audio)}`);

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
    console.log(`audible: ${end.loudSeconds} s; Web Audio played ${end.audio.played} samples`);

    const sound = await recordedSound(page);
    writeFileSync(path.join(outDir, "sound.wav"), wavBytes([sound], end.soundRate, "pcm16"));
    const realtime = sound.subarray(Math.round(WARM_UP_SECONDS * end.soundRate), Math.round(REALTIME_SECONDS * end.soundRate));
    writeFileSync(path.join(outDir, "realtime.wav"), wavBytes([realtime], end.soundRate, "pcm16"));
    console.log(`sound saved: ${sound.length} samples at ${end.soundRate} Hz; ${WARM_UP_SECONDS}-${REALTIME_SECONDS} s at real time`);
    console.log(`player: ${end.audio.underruns} underruns, ${end.audio.dropped} samples dropped`);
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
    if (failures > 0) fail(`${failures} check(s) failed`);
  });
}

runMain({
  run: ([webDir, adapter, outDir, speed]) => {
    requirePage(webDir);
    return run(webDir, adapter, outDir, Number(speed ?? DEFAULT_SPEED));
  },
  controls: ([webDir]) => {
    requirePage(webDir);
    return controls(webDir);
  },
  screenshot: ([webDir, adapter, file]) => {
    requirePage(webDir);
    return screenshot(webDir, adapter, file);
  },
});
