// Plays the emulator's sound through a jitter buffer: chunks of samples arrive from the page and
// are queued; playback starts once the queue holds its target and, whenever it runs dry, waits
// until it holds the target again, so that a late burst from the emulator costs one short gap
// rather than a crackle of many. What arrives while the queue is full (the emulator runs faster
// than real time) is dropped. The queue's level goes back to the page every few blocks, for it
// to pace the emulator by.
const CAPACITY_SECONDS = 2;
const REPORT_BLOCKS = 8;  // about every 23 ms at 44.1 kHz

class SpeakerPlayer extends AudioWorkletProcessor {
  constructor({ processorOptions }) {
    super();
    this.queue = new Float32Array(Math.ceil(sampleRate * CAPACITY_SECONDS));
    this.target = Math.round(sampleRate * processorOptions.targetSeconds);
    this.read = 0;
    this.length = 0;
    this.playing = false;
    this.played = 0;
    this.dropped = 0;
    this.underruns = 0;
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
    if (this.length >= this.target) this.playing = true;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let n = 0;
    if (this.playing) {
      n = Math.min(out.length, this.length);
      for (let i = 0; i < n; i++) {
        out[i] = this.queue[this.read];
        this.read = this.read + 1 === this.queue.length ? 0 : this.read + 1;
      }
      this.length -= n;
      this.played += n;
      if (n < out.length) this.playing = false, this.underruns++;
    }
    out.fill(0, n);
    if (++this.blocks % REPORT_BLOCKS === 0) {
      const { played, dropped, underruns, length: queued, target } = this;
      this.port.postMessage({ played, dropped, underruns, queued, target });
    }
    return true;
  }
}

registerProcessor("speaker-player", SpeakerPlayer);
