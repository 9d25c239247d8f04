// The page around the player: Start buttons, the screen, the speaker through Web Audio, keys,
// the status line, and `window.vexo` for tests. The query ?adapter=cga|hercules&autostart=1
// starts a run without a click; &speed=K runs the emulator K times faster than real time (it
// paces itself by performance.now()); &record=1 keeps the sound for `window.vexo.sound`.
import { runProgram } from "./player.js";
import { emulatorKey } from "./keys.js";

const FILES = { cga: ["vexo.exe", "vexo.cga"], hercules: ["vexo.exe", "vexo.hgc"] };
const PLAY_SECONDS = 252;  // about what the program plays
// A second of sound counts as audible when its sample-to-sample changes exceed this (RMS, full
// scale 1): that passes any tone or click and leaves out the speaker's slow fade to rest.
const AUDIBLE_CHANGE_RMS = 1e-3;
const MAX_SPEED = 16;

const query = new URLSearchParams(location.search);
const status = document.getElementById("status");
const progress = document.getElementById("progress");
const canvas = document.getElementById("screen");
const buttons = [...document.querySelectorAll("button[data-adapter]")];

const vexo = {
  phase: "loading",
  adapter: null,
  exitCode: null,
  loudSeconds: 0,
  seconds: 0,        // emulated seconds since the run started, by the sound's samples
  error: null,
  audio: { state: "none", played: 0, dropped: 0 },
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
}

function speedFromQuery() {
  const speed = Number(query.get("speed") ?? 1);
  if (!(speed > 0 && speed <= MAX_SPEED)) throw new Error(`speed must be above 0 and at most ${MAX_SPEED}`);
  return speed;
}

// The emulator reads only performance.now() for its pacing: a faster clock runs it faster.
let clockSpeed = 1;
function speedUpClock(speed) {
  if (speed === 1 || clockSpeed !== 1) return;
  clockSpeed = speed;
  const realNow = performance.now.bind(performance);
  const origin = realNow();
  performance.now = () => origin + (realNow() - origin) * speed;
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

async function startAudio(rate) {
  const context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
  await context.audioWorklet.addModule("sound-worklet.js");
  const node = new AudioWorkletNode(context, "speaker-player", { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1] });
  node.connect(context.destination);
  node.port.onmessage = (event) => Object.assign(vexo.audio, event.data, { state: context.state });
  context.onstatechange = () => (vexo.audio.state = context.state);
  if (context.state === "suspended") await context.resume();
  vexo.audio.state = context.state;
  return node;
}

async function fetchFile(name) {
  const response = await fetch(`dos/${name}`);
  if (!response.ok) throw new Error(`dos/${name}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

function showStatus() {
  const played = Math.min(Math.round(vexo.seconds), PLAY_SECONDS);
  progress.value = played;
  if (vexo.phase === "running") status.textContent = `${vexo.adapter}: ${played} s played of about ${PLAY_SECONDS} s`;
  else if (vexo.phase === "key") status.textContent = "The music is over: press a key to end the program.";
  else if (vexo.phase === "ended") status.textContent = `The program ended with exit status ${vexo.exitCode}.`;
}

// The run going on, so that a new one (the made program) can end it first.
let current = null;

// Runs `files` ({ name: bytes }, the program first), or the built program and its picture.
async function start(adapter, speed, files = null) {
  buttons.forEach((b) => (b.disabled = true));
  await current?.end();
  Object.assign(vexo, { phase: "loading", adapter, exitCode: null, loudSeconds: 0, seconds: 0, recorded: 0 });
  status.textContent = `Loading the emulator (${adapter})…`;
  const keepSound = query.get("record") === "1";
  const meter = loudnessMeter();
  if (files === null) {
    files = {};
    for (const name of FILES[adapter]) files[name] = await fetchFile(name);
  }
  // Browsers start sound only from a click or key, which the Start buttons are.
  const rate = 44100;
  const speaker = await startAudio(rate);
  speedUpClock(speed);
  const run = await runProgram(emulators, files, adapter, canvas, {
    phase: (phase) => {
      vexo.phase = phase;
      showStatus();
    },
    sound: (samples, soundRate) => {
      vexo.soundRate = soundRate;
      vexo.seconds += samples.length / soundRate;
      meter(samples, soundRate);
      if (keepSound) record(samples);
      speaker.port.postMessage(samples);
      showStatus();
    },
    exit: (code) => {
      vexo.exitCode = code;
      showStatus();
      run.stop();
    },
  });
  const onKey = (event) => {
    const code = emulatorKey(event.code);
    if (code === undefined || vexo.phase === "ended") return;
    event.preventDefault();
    run.sendKey(code, event.type === "keydown");
  };
  window.addEventListener("keydown", onKey);
  window.addEventListener("keyup", onKey);
  canvas.focus();
  current = {
    end: async () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keyup", onKey);
      speaker.context.close();
      if (vexo.phase !== "ended") await run.stop();
    },
  };
}

// For the page's other parts: runs their own files, at the page's speed, in place of any run.
let pageSpeed = 1;
export function startProgram(adapter, files) {
  return start(adapter, pageSpeed, files).catch((e) => fail(`The run failed: ${e.message}`));
}

function main() {
  if (typeof emulators === "undefined") {
    fail("The emulator (emulators/emulators.js) did not load: the page was built without it.");
    return;
  }
  emulators.pathPrefix = "emulators/";
  let speed;
  try {
    speed = pageSpeed = speedFromQuery();
  } catch (e) {
    fail(e.message);
    return;
  }
  const run = (adapter) => start(adapter, speed).catch((e) => fail(`The run failed: ${e.message}`));
  buttons.forEach((b) => b.addEventListener("click", () => run(b.dataset.adapter)));
  const adapter = query.get("adapter");
  if (adapter !== null && !(adapter in FILES)) {
    fail(`adapter must be cga or hercules, not ${adapter}`);
    return;
  }
  status.textContent = "Press a Start button: the program shows its picture and plays about four minutes of music.";
  if (query.get("autostart") === "1") run(adapter ?? "cga");
}

main();
