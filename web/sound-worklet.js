// Plays the emulator's sound: chunks of samples arrive from the page and are played in order,
// one channel, at the context's rate. What arrives while the queue is full (the emulator runs
// faster than real time) is dropped; when the queue runs dry the output is silent.
const QUEUE_SECONDS = 1;
const REPORT_BLOCKS = 100;

class SpeakerPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = new Float32Array(Math.ceil(sampleRate * QUEUE_SECONDS));
    this.read = 0;
    this.length = 0;
    this.played = 0;
    this.dropped = 0;
    this.blocks = 0;
    this.port.onmessage = (event) => this.push(event.data);
  }

  push(samples) {
    const room = this.queue.length - this.length;
    const taken = Math.min(room, samples.length);
    let write = (this.read + this.length) % this.queue.length;
    for (let i = 0; i < taken; i++) {
      this.queue[write] = samples[i];
      write = write + 1 === this.queue.length ? 0 : write + 1;
    }
    this.length += taken;
    this.dropped += samples.length - taken;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const n = Math.min(out.length, this.length);
    for (let i = 0; i < n; i++) {
      out[i] = this.queue[this.read];
      this.read = this.read + 1 === this.queue.length ? 0 : this.read + 1;
    }
    out.fill(0, n);
    this.length -= n;
    this.played += n;
    if (++this.blocks % REPORT_BLOCKS === 0) this.port.postMessage({ played: this.played, dropped: this.dropped });
    return true;
  }
}

registerProcessor("speaker-player", SpeakerPlayer);
