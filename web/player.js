// Runs a DOS program with its screen image files in the page's DOSBox (the emulators package's
// WebAssembly build, in a Web Worker of its own so that nothing on the page holds it up): writes
// the DOSBox config and a batch file, draws the frames on a canvas, hands the sound to a
// listener, takes keys, sets the emulator's clock rate, and reports the run's phase and exit code.
// `runProgram` knows nothing of the page around it, so any page part can run its own files.

// What the run is doing, in order: the emulator loads, the program plays, the program waits
// for its key (it has gone back to text after its picture), the batch file saw it end.
export const PHASES = ["loading", "running", "key", "ended"];

// The screen each adapter shows while the picture is up, as the emulator sends it.
export const GRAPHICS_SIZES = { cga: [320, 200], hercules: [720, 348] };

// Emulator settings: a 386 at the fixed speed the DOSBox tests use, and the sound devices of
// every DOSBox run of the project (`soundConf`: the speaker alone at the mixer's rate).
function dosboxConf(adapter, soundConf) {
  return `[dosbox]
machine=${adapter}
[cpu]
core=normal
cputype=386
cycles=fixed 3000
${soundConf}[mixer]
nosound=false
[autoexec]
@echo off
mount c .
c:
call session.bat
`;
}

// The program's exit code reaches the page through a file: DOS batch has no arithmetic, so a
// ladder of `if errorlevel N` (true for N and above) leaves the exact code in RC.
function sessionBatch(program) {
  const lines = ["@echo off", program, "set RC=0"];
  for (let n = 1; n <= 255; n++) lines.push(`if errorlevel ${n} set RC=${n}`);
  lines.push("echo %RC%> rc.txt");
  return lines.join("\r\n") + "\r\n";
}

const EXIT_FILE = "rc.txt";
const EXIT_POLL_MS = 250;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// DOSBox writes new files in upper case: find one without regard to case.
function fileNamed(tree, name) {
  return (tree.nodes ?? []).find((node) => node.name.toLowerCase() === name && node.nodes === null)?.name;
}

// Runs `files` ({ name: Uint8Array }, the first one being the program) on `adapter` ('cga' or
// 'hercules'). `canvas` receives the frames; `on` holds optional listeners:
//   phase(phase), frameSize(width, height), sound(Float32Array samples, rate), exit(code).
// Returns { ci, sendKey(code, pressed), setClockRate(rate), stop() } once the emulator runs;
// the clock rate is how fast emulated time runs against real time (emulator-clock.js).
export async function runProgram(emulators, files, adapter, canvas, on = {}) {
  if (!(adapter in GRAPHICS_SIZES)) throw new Error(`unknown adapter: ${adapter}`);
  const names = Object.keys(files);
  const program = names[0].toLowerCase();
  const entries = names.map((name) => ({ path: name.toLowerCase(), contents: files[name] }));
  entries.push({ path: "session.bat", contents: new TextEncoder().encode(sessionBatch(program)) });
  const sound = await fetch(new URL("dosbox-sound.conf", import.meta.url));
  if (!sound.ok) throw new Error(`dosbox-sound.conf: ${sound.status} ${sound.statusText}`);
  entries.push({ dosboxConf: dosboxConf(adapter, await sound.text()), jsdosConf: { version: "8" } });

  let phase = "loading";
  const setPhase = (next) => {
    if (PHASES.indexOf(next) <= PHASES.indexOf(phase)) return;
    phase = next;
    on.phase?.(next);
  };

  const ci = await emulators.dosboxWorker(entries);
  const events = ci.events();
  const context = canvas.getContext("2d");
  let image = null;
  let sawGraphics = false;
  const [graphicsWidth, graphicsHeight] = GRAPHICS_SIZES[adapter];

  const resize = (width, height) => {
    canvas.width = width;
    canvas.height = height;
    image = context.createImageData(width, height);
    image.data.fill(255);  // opaque: only the colours are copied from each frame
    if (width === graphicsWidth && height === graphicsHeight) sawGraphics = true;
    else if (sawGraphics) setPhase("key");  // back to text after the picture: the banner
    on.frameSize?.(width, height);
  };
  events.onFrameSize(resize);
  // The emulator sends every change of the screen; it is drawn once per frame of the display.
  let frame = null;
  let drawing = 0;
  const draw = () => {
    drawing = 0;
    if (image === null || image.width !== ci.width() || image.height !== ci.height()) resize(ci.width(), ci.height());
    const pixels = image.data;
    if (frame.rgba !== null) pixels.set(frame.rgba);
    else for (let i = 0, j = 0, rgb = frame.rgb; i < rgb.length; i += 3, j += 4) {
      pixels[j] = rgb[i];
      pixels[j + 1] = rgb[i + 1];
      pixels[j + 2] = rgb[i + 2];
    }
    context.putImageData(image, 0, 0);
  };
  events.onFrame((rgb, rgba) => {
    frame = { rgb, rgba };
    if (drawing === 0) drawing = requestAnimationFrame(draw);
  });
  events.onSoundPush((samples) => on.sound?.(samples, ci.soundFrequency()));

  // The exit file is looked for only while the program is not running (the batch file's start
  // and end): the emulator's whole file tree is too dear to read four times a second.
  let stopped = false;
  const watchExit = async () => {
    while (!stopped) {
      await sleep(EXIT_POLL_MS);
      if (stopped) return;
      if ((await ci.getRunningProgram()).toLowerCase().endsWith(program)) continue;
      const found = stopped ? undefined : fileNamed(await ci.fsTree(), EXIT_FILE);
      if (found === undefined) continue;
      const text = new TextDecoder().decode(await ci.fsReadFile(found));
      const code = Number.parseInt(text.trim(), 10);
      setPhase("ended");
      on.exit?.(code);
      return;
    }
  };
  setPhase("running");
  watchExit();

  return {
    ci,
    sendKey: (code, pressed) => ci.sendKeyEvent(code, pressed),
    // The worker's own message, which the emulator leaves alone (its own begin with "wc-").
    setClockRate: (rate) => ci.transport.sendMessageToServer("vexo-clock", { rate }),
    stop: async () => {
      stopped = true;
      cancelAnimationFrame(drawing);
      await ci.exit();
    },
  };
}
