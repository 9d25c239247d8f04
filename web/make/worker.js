// The Web Worker that makes the files: it runs the encoder's and the picture converter's cores
// (WebAssembly) away from the page, so that the page stays responsive, and reports progress.
// Out first: { ready: limits } once the cores are loaded (the song's and the photo's limits,
// for the page to check before it decodes anything), or { error }.
// In: { song: { wav } | { flac } | { planar, channels, rate }, photo: { rgba, width, height }, program }.
// Out: { progress, stage } messages, then { made: { name: bytes }, image, report } (image: the
// three on a diskette image, vexo.img) or { error, about },
// about naming the input a refusal is about ("song", "photo" or "program").
/* global importScripts, createVexoMake */
let cores;
try {
  importScripts("vexo-make.js");
  cores = createVexoMake();
} catch {
  cores = Promise.reject(new Error("this page was built without its encoder (make/vexo-make.js): the build needs emscripten"));
}
cores.then((m) => postMessage({ ready: m.limits() }), (error) => postMessage({ error: `The page cannot make files: ${error.message ?? error}` }));

// Shares of the whole job, by the time each part takes (the song is most of it).
const PARTS = [
  { stage: "Converting the photo for the CGA", to: 0.04 },
  { stage: "Converting the photo for the Hercules card", to: 0.12 },
  { stage: "Encoding the song", to: 0.98 },
  { stage: "Putting the recording into vexo.exe", to: 1 },
];

// A refusal from the cores, marked with the input it is about; the page makes it a Refusal.
function failed(result, about) {
  if (result && result.error !== undefined) throw Object.assign(new Error(result.error), { about });
  return result;
}

function make(m, { song, photo, program }) {
  let from = 0;
  const part = (index) => {
    const { stage, to } = PARTS[index];
    const start = from;
    from = to;
    const report = (share) => postMessage({ progress: start + (to - start) * share, stage });
    report(0);
    return report;
  };
  part(0);
  const cga = failed(m.convertPhoto(photo.rgba, photo.width, photo.height, "cga"), "photo");
  part(1);
  const hgc = failed(m.convertPhoto(photo.rgba, photo.width, photo.height, "hgc"), "photo");
  const onProgress = part(2);
  const recording = failed(song.wav ? m.encodeWav(song.wav, onProgress)
    : song.flac ? m.encodeFlac(song.flac, onProgress)
    : m.encodeChannels(song.planar, song.channels, song.rate, onProgress), "song");
  part(3);
  const exe = failed(m.buildProgram(program, recording.blocks), "program");
  const image = failed(m.diskette(exe, cga, hgc), "program");
  const { seconds, timeline, pieces, warning } = recording;
  return { made: { "vexo.exe": exe, "vexo.cga": cga, "vexo.hgc": hgc }, image, report: { seconds, timeline, pieces, warning } };
}

onmessage = async (event) => {
  try {
    const result = make(await cores, event.data);
    postMessage(result, [...Object.values(result.made), result.image].map((bytes) => bytes.buffer));
  } catch (error) {
    postMessage({ error: error.message || String(error), about: error.about });
  }
};
