// The page around the player: Start and Stop buttons, the speed list, the screen, the speaker
// through Web Audio, keys, the status line with its progress bar, and `window.vexo` for tests.
// The query ?adapter=cga|hercules&autostart=1 starts a run without a click; &speed=K runs the
// emulator K times faster than real time (the speed list's choice otherwise), after &realtime=S
// emulated seconds at real time (none unless given); &record=1 keeps the sound for
// `window.vexo.sound`.
import { GRAPHICS_SIZES, runProgram } from "./player.js";
import { emulatorKey } from "./keys.js";
import { drawStill } from "./still.js";
import { PLAY_SECONDS } from "./layout.js";

const FILES = { cga: ["vexo.exe", "vexo.cga"], hercules: ["vexo.exe", "vexo.hgc"] };
// A second of sound counts as audible when its sample-to-sample changes exceed this (RMS, full
// scale 1): that passes any tone or click and leaves out the speaker's slow fade to rest.
const AUDIBLE_CHANGE_RMS = 1e-3;
const MAX_SPEED = 16;
// A browser that has not started the sound this long after Start (no sound device, or sound
// held back) has the program run without it.
const SOUND_WAIT_MS = 3000;
const ADAPTER_NAMES = { cga: "CGA", hercules: "Hercules" };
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
const played = document.getElementById("played");
const speedInput = document.getElementById("speed");
const canvas = document.getElementById("screen");
const buttons = [...document.querySelectorAll("button[data-adapter]")];
const stopButton = document.getElementById("stop");
const stillStart = document.getElementById("still-start");
const controls = document.querySelector(".controls");

const vexo = {
  phase: "loading",  // loading, running, key, ended (by the program), stopped (by Stop)
  adapter: null,
  exitCode: null,
  loudSeconds: 0,
  seconds: 0,        // emulated seconds since the run started, by the sound's samples
  speed: 1,          // how much faster than real time the emulator runs now
  picture: false,    // the program's picture is up: the music plays and no key is read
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
  const speed = Number(query.get("speed") ?? speedInput.value);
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
// Resolves to the worklet's node, or to null when the browser gives no sound within
// SOUND_WAIT_MS (its context is then closed, so that it cannot start later, out of step).
async function startAudio(rate, onLevel) {
  let context;
  try {
    context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
  } catch {
    vexo.audio.state = "unavailable";
    return null;
  }
  let givenUp = false;
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, SOUND_WAIT_MS, null)));
  const node = await Promise.race([late, openSpeaker(context, onLevel, () => givenUp)]).catch(() => null);
  clearTimeout(timer);
  if (node === null) {
    givenUp = true;
    context.close().catch(() => {});
    vexo.audio.state = "unavailable";
  }
  return node;
}

// `givenUp()`: the page runs without this context, whose news is no longer the speaker's.
async function openSpeaker(context, onLevel, givenUp) {
  const report = () => givenUp() || (vexo.audio.state = context.state);
  await context.audioWorklet.addModule("sound-worklet.js");
  const node = new AudioWorkletNode(context, "speaker-player", {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1], processorOptions: { targetSeconds: BUFFER_SECONDS },
  });
  node.connect(context.destination);
  node.port.onmessage = (event) => {
    Object.assign(vexo.audio, event.data);
    report();
    onLevel(event.data);
  };
  context.onstatechange = report;
  if (context.state === "suspended") await context.resume();
  report();
  return node;
}

// One of the page's files from dos/ (the program and its screen image files), as bytes of the
// caller's own; each is fetched once.
const fetched = new Map();
export async function fetchFile(name) {
  if (!fetched.has(name)) {
    const bytes = fetch(`dos/${name}`).then(async (response) => {
      if (!response.ok) throw new Error(`dos/${name}: ${response.status} ${response.statusText}`);
      return new Uint8Array(await response.arrayBuffer());
    });
    fetched.set(name, bytes);
    bytes.catch(() => fetched.delete(name));
  }
  return (await fetched.get(name)).slice();
}

// The seconds go to the progress bar and the text beside it, which no screen reader reads out
// as they change; the status line (a live region) changes only when a listener needs to know.
function showPlayed(seconds) {
  progress.value = seconds;
  played.textContent = `${seconds} s of about ${PLAY_SECONDS} s`;
}

function showStatus() {
  const seconds = Math.min(Math.round(vexo.seconds), PLAY_SECONDS);
  if (progress.value !== seconds) showPlayed(seconds);
  const name = ADAPTER_NAMES[vexo.adapter];
  const silent = vexo.audio.state === "unavailable" ? ", without sound: this browser did not start it" : "";
  const text = {
    running: vexo.picture ? `The picture is up and the music plays (about four minutes) on the ${name}${silent}.`
      : `The program runs on the ${name}${silent}.`,
    key: "The music is over: press a key (or tap the screen) to end the program.",
    ended: `The program ended with exit status ${vexo.exitCode}.`,
    stopped: "Stopped.",
  }[vexo.phase];
  if (text !== undefined && status.textContent !== text) status.textContent = text;
}

// `focusStart`: the focus was on Stop, which is now off, so it goes to the run's Start button.
function runEnded(focusStart = document.activeElement === stopButton) {
  buttons.forEach((b) => (b.disabled = false));
  stopButton.disabled = true;
  if (focusStart) buttons.find((b) => b.dataset.adapter === vexo.adapter)?.focus();
}

// One run: its speaker and its emulator, as far as they have come, and `end()`, which ends
// both whatever state the run is in (a newer run, Stop or the program's own end).
class Session {
  constructor() {
    this.speaker = null;
    this.run = null;
    this.ended = false;
    this.exited = false;
    this.pace = null;  // sets the emulator's clock rate from the sound buffer's level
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
// `focus`: the screen takes the focus (and comes into view) once the program runs.
async function start(adapter, pacing, files = null, focus = true) {
  canvas.classList.remove("still");
  stillStart.hidden = true;
  buttons.forEach((b) => (b.disabled = true));
  stopButton.disabled = true;
  await current?.end();
  const session = new Session();
  current = session;
  // What a run that was ended meanwhile still sends is not this run's.
  const live = () => current === session && !session.ended;
  Object.assign(vexo, { phase: "loading", adapter, exitCode: null, loudSeconds: 0, seconds: 0, recorded: 0, picture: false });
  vexo.audio.state = "none";
  status.classList.remove("error");
  status.textContent = `Loading the emulator for the ${ADAPTER_NAMES[adapter]}…`;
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
  session.pace = pace;
  session.speaker = await startAudio(rate, pace);
  if (!live()) return session.speaker?.context.close();
  const [pictureWidth, pictureHeight] = GRAPHICS_SIZES[adapter];
  const run = await runProgram(emulators, files, adapter, canvas, {
    phase: (phase) => {
      if (!live()) return;
      vexo.phase = phase;
      showStatus();
    },
    frameSize: (width, height) => {
      if (!live() || vexo.phase !== "running") return;
      vexo.picture = width === pictureWidth && height === pictureHeight;
      showStatus();
    },
    sound: (samples, soundRate) => {
      if (!live()) return;
      vexo.soundRate = soundRate;
      vexo.seconds += samples.length / soundRate;
      meter(samples, soundRate);
      if (keepSound) record(samples);
      session.speaker?.port.postMessage(samples, [samples.buffer]);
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
  if (!focus) return;
  controls.scrollIntoView({ block: "start" });
  canvas.focus({ preventScroll: true });
}

// Stop: the run ends where it is, and the Start buttons can start a new one.
async function stop() {
  if (current === null || current.run === null || current.ended) return;
  const focused = document.activeElement === stopButton;
  stopButton.disabled = true;
  await current.end();
  vexo.phase = "stopped";
  showStatus();
  runEnded(focused);
}

// Keys reach the program only while its screen has focus, and Tab always leaves the screen.
// Only plain keys go to it, and none while the music plays (it reads none then): the function
// keys and anything with Ctrl, Alt or Meta stay the browser's (reload, find, full screen...).
// A key held as the focus leaves is let go, so that the emulator does not see it held on.
const held = new Set();
function onKey(event) {
  const run = current?.run;
  const code = emulatorKey(event.code);
  if (!run || current.ended || code === undefined || event.code === "Tab") return;
  const pressed = event.type === "keydown";
  const plain = !(event.ctrlKey || event.altKey || event.metaKey || /^F[0-9]+$/.test(event.code));
  const musicPlays = vexo.phase === "running" && vexo.picture;
  if (pressed ? !plain || musicPlays : !held.has(code)) return;
  event.preventDefault();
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
// The speed list changes it, and the run going on with it.
let pagePacing = { speed: 1, realtime: 0 };
// `focus` as start's.
export function startProgram(adapter, files, focus = true) {
  return start(adapter, pagePacing, files, focus).catch((e) => fail(`The run failed: ${e.message}`));
}

// Before the first run the screen shows the program's picture with a Start button on it.
async function showStill() {
  try {
    const bytes = await fetchFile("vexo.cga");
    if (!canvas.classList.contains("still")) return;
    drawStill(canvas, bytes);
    stillStart.hidden = false;
  } catch {
    // Without its picture the screen stays black; Start says what is wrong.
  }
}

function main() {
  progress.max = PLAY_SECONDS;
  showPlayed(0);
  // emulators/folder.js names the folder the emulator loads its parts from.
  if (typeof emulators === "undefined" || !emulators.pathPrefix) {
    fail("The emulator (emulators/emulators.js) did not load: the page was built without it.");
    return;
  }
  try {
    pagePacing = pacingFromQuery();
  } catch (e) {
    fail(e.message);
    return;
  }
  if (query.has("speed") && ![...speedInput.options].some((o) => Number(o.value) === pagePacing.speed))
    speedInput.append(new Option(`${pagePacing.speed}x`, pagePacing.speed));
  speedInput.value = pagePacing.speed;
  speedInput.addEventListener("change", () => {
    pagePacing.speed = Number(speedInput.value);
    current?.pace?.({ queued: 1, target: 1 });
  });
  const run = (adapter) => startProgram(adapter, null);
  buttons.forEach((b) => b.addEventListener("click", () => run(b.dataset.adapter)));
  stopButton.addEventListener("click", stop);
  stillStart.addEventListener("click", () => run("cga"));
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
  else showStill();
}

main();
