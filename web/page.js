// The page around the player: Start and Stop buttons, the screen, the speaker through Web Audio,
// keys, the status line, and `window.vexo` for tests. The query ?adapter=cga|hercules&autostart=1
// starts a run without a click; &speed=K runs the emulator K times faster than real time, after
// &realtime=S emulated seconds at real time (none unless given); &record=1 keeps the sound for
// `window.vexo.sound`.
import { runProgram } from "./player.js";
import { emulatorKey } from "./keys.js";

const FILES = { cga: ["vexo.exe", "vexo.cga"], hercules: ["vexo.exe", "vexo.hgc"] };
const PLAY_SECONDS = 252;  // about what the program plays
// A second of sound counts as audible when its sample-to-sample changes exceed this (RMS, full
// scale 1): that passes any tone or click and leaves out the speaker's slow fade to rest.
const AUDIBLE_CHANGE_RMS = 1e-3;
const MAX_SPEED = 16;
// The player's sound buffer (sound-worklet.js): what it holds before it plays, and how hard the
// emulator's clock is pushed to keep it there at real time: a buffer off its target by all of it
// runs the clock PACE_SHARE faster or slower, and never more than that.
const BUFFER_SECONDS = 0.25;
const PACE_SHARE = 0.25;
// The key a tap or a click on the screen types.
const TAP_KEY = emulatorKey("Space");

const query = new URLSearchParams(location.search);
const status = document.getElementById("status");
const progress = document.getElementById("progress");
const canvas = document.getElementById("screen");
const buttons = [...document.querySelectorAll("button[data-adapter]")];
const stopButton = document.getElementById("stop");
const controls = document.querySelector(".controls");

const vexo = {
  phase: "loading",  // loading, running, key, ended (by the program), stopped (by Stop)
  adapter: null,
  exitCode: null,
  loudSeconds: 0,
  seconds: 0,        // emulated seconds since the run started, by the sound's samples
  speed: 1,          // how much faster than real time the emulator runs now
  error: null,
  audio: { state: "none", played: 0, dropped: 0, underruns: 0, queued: 0, target: 0 },
  soundRate: 0,
  recorded: 0,
  // Recorded samples [start, start + count) as base64 of 16-bit little-endian values.
  sound(start, count) {
    const part = new Uint8Array(recording.buffer, 2 * start, 2 * Math.max(0, Math.min(count, vexo.recorded - start)));
    let text = "";
    for (let i = 0; i < part.length; i += 0x8000) text += String.fromCharCode(...part.subarray(i, i + 0x8000));
    return btoa(text);
  },
};
window.vexo = vexo;

function fail(message) {
  vexo.error = message;
  status.textContent = message;
  status.classList.add("error");
  buttons.forEach((b) => (b.disabled = true));
  stopButton.disabled = true;
}

// { speed, realtime }: the emulator's speed, and the emulated seconds it first runs at real time.
function pacingFromQuery() {
  const speed = Number(query.get("speed") ?? 1);
  if (!(speed > 0 && speed <= MAX_SPEED)) throw new Error(`speed must be above 0 and at most ${MAX_SPEED}`);
  const realtime = Number(query.get("realtime") ?? 0);
  if (!(realtime >= 0)) throw new Error("realtime must be a number of seconds, 0 or more");
  return { speed, realtime };
}

let recording = new Int16Array(0);
function record(samples) {
  if (vexo.recorded + samples.length > recording.length) {
    const grown = new Int16Array(Math.max(2 * recording.length, vexo.recorded + samples.length, 1 << 20));
    grown.set(recording.subarray(0, vexo.recorded));
    recording = grown;
  }
  for (let i = 0; i < samples.length; i++)
    recording[vexo.recorded + i] = Math.round(Math.max(-1, Math.min(1, samples[i])) * 32767);
  vexo.recorded += samples.length;
}

// Counts audible seconds of emulated time, one second of samples at a time.
function loudnessMeter() {
  let count = 0, squares = 0, previous = 0;
  return (samples, rate) => {
    for (const x of samples) {
      squares += (x - previous) ** 2;
      previous = x;
      if (++count < rate) continue;
      if (Math.sqrt(squares / count) > AUDIBLE_CHANGE_RMS) vexo.loudSeconds++;
      count = squares = 0;
    }
  };
}

// The speaker: the player worklet behind its buffer; `onLevel` hears the buffer's reports.
async function startAudio(rate, onLevel) {
  const context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
  await context.audioWorklet.addModule("sound-worklet.js");
  const node = new AudioWorkletNode(context, "speaker-player", {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1], processorOptions: { targetSeconds: BUFFER_SECONDS },
  });
  node.connect(context.destination);
  node.port.onmessage = (event) => {
    Object.assign(vexo.audio, event.data, { state: context.state });
    onLevel(event.data);
  };
  context.onstatechange = () => (vexo.audio.state = context.state);
  if (context.state === "suspended") await context.resume();
  vexo.audio.state = context.state;
  return node;
}

// One of the page's files from dos/ (the program and its screen image files), as bytes.
export async function fetchFile(name) {
  const response = await fetch(`dos/${name}`);
  if (!response.ok) throw new Error(`dos/${name}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

function showStatus() {
  const played = Math.min(Math.round(vexo.seconds), PLAY_SECONDS);
  progress.value = played;
  const text = {
    running: `${vexo.adapter}: ${played} s played of about ${PLAY_SECONDS} s`,
    key: "The music is over: press a key (or tap the screen) to end the program.",
    ended: `The program ended with exit status ${vexo.exitCode}.`,
    stopped: "Stopped.",
  }[vexo.phase];
  if (text !== undefined && status.textContent !== text) status.textContent = text;
}

function runEnded() {
  buttons.forEach((b) => (b.disabled = false));
  stopButton.disabled = true;
}

// One run: its speaker and its emulator, as far as they have come, and `end()`, which ends
// both whatever state the run is in (a newer run, Stop or the program's own end).
class Session {
  constructor() {
    this.speaker = null;
    this.run = null;
    this.ended = false;
    this.exited = false;
  }

  async end() {
    if (this.ended) return;
    this.ended = true;
    this.speaker?.context.close();
    if (this.run !== null && !this.exited) await this.run.stop();
  }
}

// The run going on, if any.
let current = null;

// Runs `files` ({ name: bytes }, the program first), or the built program and its picture.
async function start(adapter, pacing, files = null) {
  buttons.forEach((b) => (b.disabled = true));
  stopButton.disabled = true;
  await current?.end();
  const session = new Session();
  current = session;
  // What a run that was ended meanwhile still sends is not this run's.
  const live = () => current === session && !session.ended;
  Object.assign(vexo, { phase: "loading", adapter, exitCode: null, loudSeconds: 0, seconds: 0, recorded: 0 });
  status.classList.remove("error");
  status.textContent = `Loading the emulator (${adapter})…`;
  const keepSound = query.get("record") === "1";
  const meter = loudnessMeter();
  if (files === null) {
    files = {};
    for (const name of FILES[adapter]) files[name] = await fetchFile(name);
  }
  // At real time the emulator's clock follows the audio clock through the buffer's level;
  // faster, it runs at its speed and the player drops what it has no room for.
  const pace = ({ queued, target }) => {
    if (!live()) return;
    vexo.speed = vexo.seconds < pacing.realtime ? 1 : pacing.speed;
    const off = vexo.speed === 1 ? (target - queued) / target : 0;
    session.run?.setClockRate(vexo.speed * (1 + PACE_SHARE * Math.max(-1, Math.min(1, off))));
  };
  // Browsers start sound only from a click or key, which the Start buttons are.
  const rate = 44100;
  session.speaker = await startAudio(rate, pace);
  if (!live()) return session.speaker.context.close();
  const run = await runProgram(emulators, files, adapter, canvas, {
    phase: (phase) => {
      if (!live()) return;
      vexo.phase = phase;
      showStatus();
    },
    sound: (samples, soundRate) => {
      if (!live()) return;
      vexo.soundRate = soundRate;
      vexo.seconds += samples.length / soundRate;
      meter(samples, soundRate);
      if (keepSound) record(samples);
      session.speaker.port.postMessage(samples, [samples.buffer]);
      showStatus();
    },
    exit: (code) => {
      session.exited = true;
      if (!live()) return;
      vexo.exitCode = code;
      showStatus();
      session.end();
      runEnded();
    },
  });
  session.run = run;
  if (!live()) return run.stop();
  // At its speed until the player reports, which it does only once the browser lets it play.
  pace({ queued: 1, target: 1 });
  stopButton.disabled = false;
  // The buttons and the status line at the window's top, the screen (capped to the window's
  // height by the style) below them, and the keys to the screen.
  controls.scrollIntoView({ block: "start" });
  canvas.focus({ preventScroll: true });
}

// Stop: the run ends where it is, and the Start buttons can start a new one.
async function stop() {
  if (current === null || current.run === null || current.ended) return;
  stopButton.disabled = true;
  await current.end();
  vexo.phase = "stopped";
  showStatus();
  runEnded();
}

// Keys reach the program only while its screen has focus, and Tab always leaves the screen.
// A key held as the focus leaves is let go, so that the emulator does not see it held on.
const held = new Set();
function onKey(event) {
  const run = current?.run;
  const code = emulatorKey(event.code);
  if (!run || current.ended || code === undefined || event.code === "Tab") return;
  event.preventDefault();
  const pressed = event.type === "keydown";
  if (pressed) held.add(code);
  else held.delete(code);
  run.sendKey(code, pressed);
}
function releaseKeys() {
  const run = current?.run;
  for (const code of held) if (run && !current.ended) run.sendKey(code, false);
  held.clear();
}
// A tap or a click on the screen is a key, for phones and for anyone without a keyboard.
function onTap(event) {
  canvas.focus();
  const run = current?.run;
  if (!run || current.ended) return;
  event.preventDefault();
  run.sendKey(TAP_KEY, true);
  run.sendKey(TAP_KEY, false);
}

// For the page's other parts: runs their own files, at the page's speed, in place of any run.
let pagePacing = { speed: 1, realtime: 0 };
export function startProgram(adapter, files) {
  return start(adapter, pagePacing, files).catch((e) => fail(`The run failed: ${e.message}`));
}

function main() {
  if (typeof emulators === "undefined") {
    fail("The emulator (emulators/emulators.js) did not load: the page was built without it.");
    return;
  }
  emulators.pathPrefix = "emulators/";
  try {
    pagePacing = pacingFromQuery();
  } catch (e) {
    fail(e.message);
    return;
  }
  const run = (adapter) => startProgram(adapter, null);
  buttons.forEach((b) => b.addEventListener("click", () => run(b.dataset.adapter)));
  stopButton.addEventListener("click", stop);
  canvas.addEventListener("keydown", onKey);
  canvas.addEventListener("keyup", onKey);
  canvas.addEventListener("blur", releaseKeys);
  canvas.addEventListener("pointerdown", onTap);
  const adapter = query.get("adapter");
  if (adapter !== null && !(adapter in FILES)) {
    fail(`adapter must be cga or hercules, not ${adapter}`);
    return;
  }
  status.textContent = "Press a Start button: the program shows its picture and plays about four minutes of music.";
  if (query.get("autostart") === "1") run(adapter ?? "cga");
}

main();
