// The strip under "Make your own"'s downloads: the play list drawn from start to end, each piece of it a
// band coloured by where in the song it comes from (the song's start red, its end violet), its
// repeats marked, rest left blank and the fade shaded, so that a person sees at a glance which
// part of the song plays when. The lines vexo-encode prints stay beside it as its text.

const SVG = "http://www.w3.org/2000/svg";
const WIDTH = 720, BAND = 28, AXIS = 16;

function clock(seconds) {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

function node(name, attributes, parent) {
  const n = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) n.setAttribute(key, value);
  parent?.append(n);
  return n;
}

// Each piece heard `times` times in a row, one by one.
function oneByOne(pieces) {
  return pieces.flatMap((p) => Array.from({ length: p.times }, (_, n) => {
    const span = (p.heardTo - p.heardFrom) / p.times;
    return { ...p, heardFrom: p.heardFrom + n * span, heardTo: p.heardFrom + (n + 1) * span, first: n === 0 };
  }));
}

// The strip as an SVG element for `report` ({ pieces, lines, seconds }), with a title per band
// and the whole told in its label.
export function timelineStrip(report) {
  const pieces = oneByOne(report.pieces);
  const end = pieces.length ? pieces.at(-1).heardTo : 1;
  const songSeconds = Math.max(report.seconds, 1e-9);
  const x = (t) => (t / end) * WIDTH;
  const svg = node("svg", { viewBox: `0 0 ${WIDTH} ${BAND + AXIS}`, width: "100%", role: "img", class: "timeline-strip" });
  node("title", {}, svg).textContent = `What the program plays, ${clock(end)} in all: ${report.lines.join("; ")}`;
  const defs = node("defs", {}, svg);
  const fade = node("linearGradient", { id: "timeline-fade" }, defs);
  node("stop", { offset: "0", "stop-color": "white", "stop-opacity": "0" }, fade);
  node("stop", { offset: "1", "stop-color": "white", "stop-opacity": "0.9" }, fade);
  node("rect", { x: 0, y: 0, width: WIDTH, height: BAND, fill: "none", stroke: "currentColor", "stroke-opacity": "0.4" }, svg);
  for (const p of pieces) {
    if (p.silent) continue;
    const from = x(p.heardFrom), width = Math.max(0.5, x(p.heardTo) - from);
    const hue = (p.songFrom / songSeconds) * 280;
    const band = node("rect", { x: from, y: 0, width, height: BAND, fill: `hsl(${hue} 70% ${p.again ? 62 : 48}%)` }, svg);
    node("title", {}, band).textContent =
      `${clock(p.heardFrom)}–${clock(p.heardTo)}: your ${clock(p.songFrom)}–${clock(p.songTo)}${p.again ? " again" : ""}${p.fadesOut ? ", fading out" : ""}`;
    // A repeat's start is a line; a band wide enough says where in the song it comes from.
    if (p.again) node("line", { x1: from, x2: from, y1: 0, y2: BAND, stroke: "black", "stroke-width": 1 }, svg);
    if (p.fadesOut) node("rect", { x: from, y: 0, width, height: BAND, fill: "url(#timeline-fade)" }, svg);
    if (width > 46) {
      const label = node("text", { x: from + 4, y: BAND / 2 + 4, "font-size": 11, fill: "black" }, svg);
      label.textContent = `your ${clock(p.songFrom)}`;
    }
  }
  for (let t = 0; t <= end; t += 60) {
    node("line", { x1: x(t), x2: x(t), y1: BAND, y2: BAND + 4, stroke: "currentColor" }, svg);
    const tick = node("text", { x: Math.min(x(t), WIDTH - 24), y: BAND + AXIS - 2, "font-size": 10, fill: "currentColor" }, svg);
    tick.textContent = clock(t);
  }
  return svg;
}
