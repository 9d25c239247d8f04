// The page's "Make your own" part: a song and a photo in; vexo.exe, vexo.cga and vexo.hgc out,
// made by the encoder's and the picture converter's cores in a Web Worker (worker.js), run at
// once in the page's DOSBox on the chosen adapter, and offered for download, as a zip, on a
// diskette image (vexo.img) or one by one. `window.vexo.made` holds the made files for tests;
// `window.vexo.making` tells how far it got.
import { fetchFile, startProgram } from "../page.js";
import { looksLikeWav, pictureHeader, songKind, songRate } from "./headers.js";
import { timelineStrip } from "./timeline-strip.js";
import { storedZip } from "./zip.js";

// Larger song files are refused before they are read: decoded, they would not fit the tab's
// memory. The length limits themselves come from the cores (worker.js).
const MAX_SONG_BYTES = 400 << 20;
const ADAPTER_FILE = { cga: "vexo.cga", hercules: "vexo.hgc" };

const element = (id) => document.getElementById(id);
const songInput = element("song");
const photoInput = element("photo");
const adapterInput = element("make-adapter");
const makeButton = element("make");
const progress = element("make-progress");
const status = element("make-status");
const downloads = element("make-downloads");

const vexo = window.vexo;
vexo.made = null;
vexo.making = { phase: "idle", message: "" };  // idle, working, made, failed

// A failure the user can act on, shown as it is; `about` names the input it concerns when the
// message does not.
class Refusal extends Error {
  constructor(message, about) {
    super(message);
    this.about = about;
  }
}

function say(phase, message) {
  vexo.making = { phase, message };
  status.textContent = message;
  status.classList.toggle("error", phase === "failed");
}

const seconds = (s) => `${s.toFixed(1)} s`;

// The song as the worker takes it: a WAV's or a FLAC's own bytes (the core reads them to the
// very samples the command-line tool reads), or what the browser decoded of a lossy file, at
// the file's own rate where it says (close to the tool's samples, not the same: decoders of
// lossy formats differ in their last bits).
async function readSong(file, limits) {
  if (file.size > MAX_SONG_BYTES) throw new Refusal(`${file.name} is larger than ${MAX_SONG_BYTES >> 20} MB.`);
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (looksLikeWav(bytes)) return { wav: bytes };
  const kind = songKind(bytes);
  if (kind === "FLAC") return { flac: bytes };
  if (kind === null) {
    const start = [...bytes.subarray(0, 4)].map((b) => b.toString(16).padStart(2, "0")).join(" ");
    throw new Refusal(`${file.name} is not a sound file: it starts like no WAV, FLAC, MP3 or Ogg file does (its first bytes are ${start || "none: it is empty"}).`);
  }
  const rate = songRate(bytes) ?? 44100;
  let buffer;
  try {
    buffer = await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes.buffer);
  } catch {
    throw new Refusal(`${file.name} starts as ${kind} does, but this browser cannot decode it: it may be damaged or cut short.`);
  }
  if (buffer.duration > limits.maxSongSeconds) {
    throw new Refusal(`${file.name}: it lasts ${seconds(buffer.duration)}, more than the ${limits.maxSongSeconds / 60} minutes taken here.`);
  }
  const planar = new Float32Array(buffer.length * buffer.numberOfChannels);
  for (let c = 0; c < buffer.numberOfChannels; c++) planar.set(buffer.getChannelData(c), c * buffer.length);
  return { planar, channels: buffer.numberOfChannels, rate: buffer.sampleRate };
}

// The photo's pixels, decoded by the browser with no colour management (as the command-line
// tool reads them) after its header has shown that it is not too large to decode.
async function readPhoto(file, limits) {
  const head = pictureHeader(new Uint8Array(await file.slice(0, 1 << 16).arrayBuffer()));
  if (head.kind === null) throw new Refusal(`${file.name} is not a PNG or JPEG picture.`);
  if (head.width * head.height > limits.maxPicturePixels) {
    throw new Refusal(`${file.name} is ${head.width} x ${head.height} pixels, more than the ${limits.maxPicturePixels.toLocaleString("en")} pixels taken here.`);
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  } catch {
    throw new Refusal(`${file.name}: this browser cannot decode the picture (damaged or cut short?).`);
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height, { colorSpace: "srgb" });
  // Transparency goes onto black, as the command-line tool flattens it.
  for (let i = 0; i < data.length; i += 4) {
    const alpha = data[i + 3];
    if (alpha === 255) continue;
    for (let c = 0; c < 3; c++) data[i + c] = Math.round((data[i + c] * alpha) / 255);
    data[i + 3] = 255;
  }
  return { rgba: new Uint8Array(data.buffer), width: bitmap.width, height: bitmap.height };
}

// The cores in a worker of their own for one job, which ends with it (so a failure inside the
// WebAssembly cannot leave a broken worker behind). `ready` resolves to the cores' limits.
class MakeWorker {
  constructor() {
    this.worker = new Worker("make/worker.js");
    this.ready = new Promise((resolve, reject) => {
      this.settle = { resolve, reject };
      this.worker.onmessage = ({ data }) => (data.ready ? resolve(data.ready) : this.finish(data));
      this.worker.onerror = (event) => this.finish({ error: event.message || "the worker failed" });
    });
  }

  finish(data) {
    this.worker.terminate();
    if (data.error !== undefined) this.settle.reject(new Refusal(data.error, data.about));
    else this.settle.resolve(data);
  }

  // Resolves to { made, image, report }, reporting progress on the way.
  make(job) {
    return new Promise((resolve, reject) => {
      this.settle = { resolve, reject };
      this.worker.onmessage = ({ data }) => {
        if (data.progress === undefined) return this.finish(data);
        progress.value = data.progress;
        say("working", `${data.stage}…`);
      };
      this.worker.postMessage(job, [job.photo.rgba.buffer, (job.song.wav ?? job.song.flac ?? job.song.planar).buffer]);
    });
  }

  stop() {
    this.worker.terminate();
  }
}

function offerDownloads(made, image) {
  downloads.replaceChildren();
  const link = (name, bytes, text) => {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    a.download = name;
    a.textContent = text;
    a.id = `download-${name.replace(".", "-")}`;
    return a;
  };
  const files = Object.entries(made).map(([name, bytes]) => ({ name, bytes }));
  downloads.append(link("vexo.zip", storedZip(files), "Download all three (vexo.zip)"), ", on a 720 KB diskette image (",
    link("vexo.img", image, "vexo.img"), ") or one by one: ");
  files.forEach(({ name, bytes }, i) => downloads.append(i ? ", " : "", link(name, bytes, name)));
  downloads.hidden = false;
}

function clearStrip() {
  downloads.parentElement.querySelector(".timeline-strip")?.remove();
}

function clearDownloads() {
  for (const a of downloads.querySelectorAll("a")) URL.revokeObjectURL(a.href);
  downloads.replaceChildren();
  downloads.hidden = true;
}

async function make() {
  let worker = null;
  makeButton.disabled = true;
  vexo.made = null;
  clearDownloads();
  clearStrip();
  progress.value = 0;
  try {
    const [songFile, photoFile] = [songInput.files[0], photoInput.files[0]];
    if (!songFile) throw new Refusal("Choose a song first.");
    if (!photoFile) throw new Refusal("Choose a photo first.");
    say("working", "Reading the song and the photo…");
    worker = new MakeWorker();
    const limits = await worker.ready;
    const song = await readSong(songFile, limits);
    const photo = await readPhoto(photoFile, limits);
    const { made, image, report } = await worker.make({ song, photo, program: await fetchFile("vexo.exe") });
    vexo.made = made;
    offerDownloads(made, image);
    progress.value = 1;
    // What will be heard, as vexo-encode prints it: a piece of the song, its time, a piece at a time;
    // and what vexo-encode warns of (a truncated file), in its words.
    const warning = report.warning ? ` Note: ${songFile.name}: ${report.warning}.` : "";
    // The timeline's first line, when it is not a piece, says what was found in the song.
    const found = /^\d/.test(report.timeline[0]) ? "" : ` (${report.timeline[0]})`;
    const heard = found ? report.timeline.slice(1) : report.timeline;
    say("made", `Made from ${seconds(report.seconds)} of your song${found}, heard as ${heard.join("; ")}. Your vexo.exe starts above.${warning}`);
    // And drawn under the downloads: the play list with the song's parts on it.
    downloads.after(timelineStrip({ pieces: report.pieces, lines: report.timeline, seconds: report.seconds }));
    const adapter = adapterInput.value;
    // Copies, which the emulator may take over, so that the made files stay whole. Make is on
    // again while the run starts (startProgram says itself what went wrong, if anything does).
    const picture = ADAPTER_FILE[adapter];
    startProgram(adapter, { "vexo.exe": made["vexo.exe"].slice(), [picture]: made[picture].slice() }, false);
    // What was made and where to get it, in view, with the focus on the first download; after
    // the run has begun, since the screen grows from the still to its full size as it does.
    downloads.scrollIntoView({ block: "nearest" });
    status.scrollIntoView({ block: "nearest" });
    downloads.querySelector("a").focus({ preventScroll: true });
  } catch (error) {
    worker?.stop();
    vexo.made = null;
    clearDownloads();
    clearStrip();
    progress.value = 0;
    // The cores do not know the files' names: they come first here.
    const file = { song: songInput.files[0], photo: photoInput.files[0] }[error.about];
    const message = file ? `${file.name}: ${error.message}` : error.message;
    say("failed", error instanceof Refusal ? message : `Making failed: ${error.message}`);
  } finally {
    makeButton.disabled = false;
  }
}

makeButton.addEventListener("click", make);
