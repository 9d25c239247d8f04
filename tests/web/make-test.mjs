// Drives the page's "Make your own" part in headless Chromium, as the `web` tests run it.
//   node make-test.mjs made WEB_DIR ENCODE PICTURE DISK OUT_DIR
//     makes a song (WAV) and a photo (PNG) here, has the page make vexo.exe, vexo.cga and
//     vexo.hgc from them and compares these, byte for byte, with what vexo-encode --exe and
//     vexo-picture make; checks the downloads (the zip holds the same three files, vexo.img is
//     the image vexo-disk makes of them); then lets the made program run on the CGA, saves
//     the canvas during playback (OUT/screen.png, with OUT/vexo.cga for the picture check) and
//     ends it with a key: exit code 0. On the way: the result and the downloads in view with the
//     focus on them, and a FLAC of the same song giving vexo-encode's vexo.exe too.
//   node make-test.mjs refusals WEB_DIR
//     bad songs and photos: each gets its message on the page, and nothing is made or offered.
//   node make-test.mjs screenshot WEB_DIR SONG PHOTO FILE
//     the whole page with the program made from SONG and PHOTO running (the README's picture).
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import {
  DEFAULT_SPEED, KEY_DELAY_SECONDS, SCREENSHOT_SECONDS, canvasPng, fail, requirePage, runMain, sleep, waitFor, withPage,
} from "./browser.mjs";
import { picturePixels, pngBytes, songSamples, wavBytes } from "../wasm/fixtures.mjs";

const MADE_FILES = ["vexo.exe", "vexo.cga", "vexo.hgc"];

// The page with its "Make your own" part, or a message that says what is missing.
function requireMakePage(webDir) {
  requirePage(webDir);
  for (const file of ["make/make.js", "make/worker.js"])
    if (!existsSync(path.join(webDir, file))) fail(`${path.join(webDir, file)} is missing: build the page (cmake --build build)`);
  for (const file of ["make/vexo-make.js", "make/vexo-make.wasm"])
    if (!existsSync(path.join(webDir, file)))
      fail(`${path.join(webDir, file)} is missing: the WebAssembly cores were not built (scripts/install-deps installs emscripten)`);
}

// What the page shows of its making and of the files it offers.
const making = (page) => page.evaluate(() => ({
  ...window.vexo.making,
  made: window.vexo.made !== null,
  links: [...document.querySelectorAll("#make-downloads a")].map((a) => a.download),
}));

async function make(page, songPath, photoPath, adapter = "cga") {
  await (await page.$("#song")).uploadFile(songPath);
  await (await page.$("#photo")).uploadFile(photoPath);
  await page.select("#make-adapter", adapter);
  await page.waitForSelector("#make:not([disabled])", { timeout: 0 });
  await page.click("#make");
  return waitForMaking(page);
}

// After Make the result and the downloads are in view once the made program has started, with
// the focus on the first download.
async function expectResultInView(page, what) {
  await page.waitForFunction(() => window.vexo.phase !== "loading", { timeout: 0, polling: 100 });
  const view = await page.evaluate(() => {
    const inView = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight;
    };
    return { status: inView("make-status"), downloads: inView("make-downloads"), focus: document.activeElement.id };
  });
  if (!view.status || !view.downloads || view.focus !== "download-vexo-zip")
    fail(`after ${what}: the result ${view.status ? "in" : "out of"} view, the downloads ${view.downloads ? "in" : "out of"} view, the focus on "${view.focus}"`);
  console.log(`after ${what} the result and the downloads are in view, the focus on the first download`);
}

// The made files as the page holds them, and the zip it offers, as bytes.
const madeFiles = (page) => page.evaluate(async () => {
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const files = Object.fromEntries(Object.entries(window.vexo.made).map(([name, bytes]) => [name, base64(bytes)]));
  const offered = async (id) => new Uint8Array(await (await fetch(document.getElementById(id).href)).arrayBuffer());
  return { files, zip: base64(await offered("download-vexo-zip")), image: base64(await offered("download-vexo-img")) };
});

async function made(webDir, encode, picture, disk, outDir) {
  requireMakePage(webDir);
  mkdirSync(outDir, { recursive: true });
  const work = mkdtempSync(path.join(os.tmpdir(), "vexo-make-"));
  try {
    const songPath = path.join(work, "song.wav");
    const photoPath = path.join(work, "photo.png");
    writeFileSync(songPath, wavBytes(songSamples(4, 44100, 2), 44100, "pcm16"));
    writeFileSync(photoPath, pngBytes(picturePixels(240, 180), 240, 180));
    const native = path.join(work, "native");
    mkdirSync(native);
    execFileSync(encode, [songPath, "-o", native, "--exe", path.join(webDir, "dos/vexo.exe"), "--no-preview", "-q"]);
    execFileSync(picture, [photoPath, "-o", native]);

    const flacPath = path.join(work, "song.flac");
    execFileSync("flac", ["-s", "-8", "-o", flacPath, songPath]);
    const nativeFlac = path.join(work, "native-flac");
    execFileSync(encode, [flacPath, "-o", nativeFlac, "--exe", path.join(webDir, "dos/vexo.exe"), "--no-preview", "-q"]);

    await withPage(webDir, async (page, url) => {
      await page.setViewport({ width: 1280, height: 800 });
      await page.goto(`${url}?speed=${DEFAULT_SPEED}`);
      // The first Make, from the still: the screen grows to its full size as the made program starts.
      const flac = await make(page, flacPath, photoPath);
      if (flac.phase !== "made") fail(`the page did not make the files from a FLAC: ${flac.message}`);
      await expectResultInView(page, "the first Make");
      const fromFlac = Buffer.from((await madeFiles(page)).files["vexo.exe"], "base64");
      if (!fromFlac.equals(readFileSync(path.join(nativeFlac, "vexo.exe")))) fail("the page's vexo.exe from a FLAC differs from vexo-encode's");
      console.log("vexo.exe from a FLAC: the same as vexo-encode's");

      const m = await make(page, songPath, photoPath);
      if (m.phase !== "made") fail(`the page did not make the files: ${m.message}`);
      console.log(m.message);
      // The timeline drawn as well as written: a band for each time a piece is heard, each one's
      // part of the song one that the written timeline names.
      const bands = await page.evaluate(() => [...document.querySelectorAll("#make-downloads + .timeline-strip > rect > title")]
        .map((t) => t.textContent));
      const written = m.message.split("; ").filter((line) => line.includes(" your ")).length;
      const unnamed = bands.filter((b) => !m.message.includes(b.slice(b.indexOf("your "), b.search(/( again)?(, fading out)?$/))));
      if (bands.length < written || unnamed.length) fail(`the strip has ${bands.length} bands for ${written} pieces written; not written: ${unnamed.join(", ")}`);
      console.log(`the strip draws ${bands.length} bands for the ${written} pieces written`);
      await expectResultInView(page, "a Make during a run");
      if (m.links.join() !== "vexo.zip,vexo.img,vexo.exe,vexo.cga,vexo.hgc") fail(`the page offers ${m.links.join(", ")}`);
      const { files, zip, image } = await madeFiles(page);
      for (const name of MADE_FILES) {
        const expected = readFileSync(path.join(native, name));
        if (!Buffer.from(files[name], "base64").equals(expected)) fail(`the page's ${name} differs from the native tools'`);
        console.log(`${name}: ${expected.length} bytes, the same as the native tools'`);
      }
      const zipPath = path.join(work, "vexo.zip");
      writeFileSync(zipPath, Buffer.from(zip, "base64"));
      const listing = execFileSync("python3", ["-c", `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
for i in z.infolist(): print(i.filename, z.read(i) == open(sys.argv[2] + "/" + i.filename, "rb").read())`, zipPath, native]).toString();
      if (listing.trim() !== MADE_FILES.map((n) => `${n} True`).join("\n")) fail(`the zip holds:\n${listing}`);
      console.log("vexo.zip holds the same three files");
      execFileSync(disk, [native, "-o", path.join(native, "vexo.img")]);
      if (!Buffer.from(image, "base64").equals(readFileSync(path.join(native, "vexo.img")))) fail("the page's vexo.img differs from vexo-disk's");
      console.log("vexo.img is the same as vexo-disk's");

      await waitFor(page, "the made program's picture", (s) => s.phase === "running" && s.seconds >= SCREENSHOT_SECONDS);
      writeFileSync(path.join(outDir, "screen.png"), await canvasPng(page));
      writeFileSync(path.join(outDir, "vexo.cga"), readFileSync(path.join(native, "vexo.cga")));
      const banner = await waitFor(page, "the banner", (s) => s.phase !== "running");
      if (banner.phase !== "key") fail(`after playback the phase is ${banner.phase}, expected key`);
      await waitFor(page, "the moment for the key", (s) => s.seconds >= banner.seconds + KEY_DELAY_SECONDS);
      await page.focus("#screen");
      await page.keyboard.press("Space");
      const end = await waitFor(page, "the end of the run", (s) => s.phase === "ended");
      if (end.exitCode !== 0) fail(`the made program ended with exit code ${end.exitCode}, expected 0`);
      console.log("the made program ended with exit code 0 after a key");
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// Bad input: [what, song file, photo file, what the page must say]. Files are made below.
const REFUSALS = [
  ["no song chosen", null, "photo.png", /Choose a song first/],
  ["no photo chosen", "song.wav", null, /Choose a photo first/],
  ["a WAV with no sound", "empty.wav", "photo.png", /empty\.wav: the WAV holds no sound/],
  ["a file named .mp3 that is no sound", "noise.mp3", "photo.png", /noise\.mp3 is not a sound file: it starts like no WAV, FLAC, MP3 or Ogg file does \(its first bytes are 00 49 92 db\)/],
  ["an MP3 cut after its first frame header", "cut.mp3", "photo.png", /cut\.mp3 starts as MP3 does, but this browser cannot decode it/],
  ["a song too short", "short.wav", "photo.png", /short\.wav: it lasts only 0\.50 s: a song of at least 1 s is needed/],
  ["a song too long", "long.wav", "photo.png", /long\.wav: the WAV lasts 1260\.0 s, more than the 1200 s taken here/],
  ["a photo of 65000 x 65000 pixels", "song.wav", "huge.png", /huge\.png is 65000 x 65000 pixels, more than the 52,000,000 pixels taken here/],
  ["a photo the browser cannot decode", "song.wav", "broken.png", /broken\.png: this browser cannot decode the picture/],
  ["a file that is no picture", "song.wav", "notes.txt", /notes\.txt is not a PNG or JPEG picture/],
];

function refusalFiles(dir) {
  const png = pngBytes(picturePixels(64, 48), 64, 48);
  const huge = png.slice(0, 33);
  new DataView(huge.buffer).setUint32(16, 65000);
  new DataView(huge.buffer).setUint32(20, 65000);
  const broken = png.slice(0, 60);  // the header and the start of the pixels only
  const emptyWav = wavBytes([new Float64Array(0)], 8000, "pcm16");
  const files = {
    "photo.png": png, "huge.png": huge, "broken.png": broken, "notes.txt": Buffer.from("not a picture"),
    "song.wav": wavBytes(songSamples(2, 8000, 1), 8000, "pcm16"), "empty.wav": emptyWav,
    "short.wav": wavBytes(songSamples(0.5, 8000, 1), 8000, "pcm16"),
    // 21 minutes of 8-bit silence at 4 kHz: 5 MB, longer than the page takes.
    "long.wav": wavBytes([new Float64Array(21 * 60 * 4000)], 4000, "pcm8"),
    "noise.mp3": Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 73) & 0xff)),
    // An ID3 tag, then one MPEG-1 layer III frame header and nothing of the frame.
    "cut.mp3": Buffer.from([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 0, 0xff, 0xfb, 0x90, 0x64]),
  };
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(dir, name), bytes);
}

async function refusals(webDir) {
  requireMakePage(webDir);
  const work = mkdtempSync(path.join(os.tmpdir(), "vexo-refusals-"));
  let failures = 0;
  try {
    refusalFiles(work);
    await withPage(webDir, async (page, url) => {
      for (const [what, song, photo, expected] of REFUSALS) {
        // A fresh page for each, so that no file chosen before is still selected.
        await page.goto(url);
        if (song) await (await page.$("#song")).uploadFile(path.join(work, song));
        if (photo) await (await page.$("#photo")).uploadFile(path.join(work, photo));
        await page.click("#make");
        const m = await waitForMaking(page);
        const ok = m.phase === "failed" && expected.test(m.message) && !m.made && m.links.length === 0;
        console.log(`${ok ? "ok" : "FAIL"}: ${what}: ${m.phase}: ${m.message}${m.made ? " (files made)" : ""}${m.links.length ? " (offered)" : ""}`);
        if (!ok) failures++;
      }
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  failures += await withoutCores(webDir, work);
  if (failures) fail(`${failures} of ${REFUSALS.length + 1} bad inputs were not refused as expected`);
}

// A page built without the WebAssembly cores (no emscripten) says so when asked to make files.
async function withoutCores(webDir, work) {
  const copy = path.join(work, "page-without-cores");
  cpSync(webDir, copy, { recursive: true, filter: (from) => !path.basename(from).startsWith("vexo-make.") });
  return withPage(copy, async (page, url) => {
    await page.goto(url);
    await (await page.$("#song")).uploadFile(path.join(work, "song.wav"));
    await (await page.$("#photo")).uploadFile(path.join(work, "photo.png"));
    await page.click("#make");
    const m = await waitForMaking(page);
    const ok = m.phase === "failed" && /built without its encoder \(make\/vexo-make\.js\)/.test(m.message) && !m.made;
    console.log(`${ok ? "ok" : "FAIL"}: a page built without its cores: ${m.phase}: ${m.message}`);
    return ok ? 0 : 1;
  });
}

async function waitForMaking(page) {
  for (;;) {
    const m = await making(page);
    if (m.phase === "made" || m.phase === "failed") return m;
    await sleep(100);
  }
}

async function screenshot(webDir, song, photo, file) {
  requireMakePage(webDir);
  await withPage(webDir, async (page, url) => {
    await page.setViewport({ width: 1000, height: 1000 });
    await page.goto(`${url}?speed=${DEFAULT_SPEED}`);
    const m = await make(page, song, photo);
    if (m.phase !== "made") fail(`the page did not make the files: ${m.message}`);
    await waitFor(page, "the made program's picture", (s) => s.phase === "running" && s.seconds >= SCREENSHOT_SECONDS);
    await page.screenshot({ path: file, fullPage: true });
    console.log(`page saved: ${file}`);
  });
}

runMain({
  made: ([webDir, encode, picture, disk, outDir]) => made(webDir, encode, picture, disk, outDir),
  refusals: ([webDir]) => refusals(webDir),
  screenshot: ([webDir, song, photo, file]) => screenshot(webDir, song, photo, file),
});
