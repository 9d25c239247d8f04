// What the page adds to the emulator's Web Worker, put in front of the emulator's script by the
// build (copy-emulator.cmake); it does nothing outside a worker.
// - Its clock. The emulator schedules its ticks and pulls its sound by performance.now(); this
//   clock runs at the rate the page sends ({ name: "vexo-clock", props: { rate } }): the
//   page's speed, nudged at real time to keep the player's sound buffer at its target. A step
//   of more than MAX_STEP_MS (the worker was not scheduled for a while) counts as that much
//   only: emulated time then falls behind for a moment, which the page's buffer covers and the
//   rate makes up, instead of the emulator pulling sound it has not made. Nor does the clock
//   run more than AHEAD_MS past the emulator's last sound: an emulator too slow for the clock
//   (a busy host, the code not yet compiled in full) would otherwise find its sound short, skip
//   a pull, and then drop what it made meanwhile, a jump in the sound.
// - Its yields. Between its slices of work the emulator sleeps by a message to the page that
//   the page sends straight back ("ws-sync-sleep", "wc-sync-sleep"), thousands of times a
//   second; that round trip stays inside the worker here, so that the page's thread neither
//   spends its time on it nor holds the emulator up while it is busy.
if (typeof importScripts === "function") {
  (() => {
    const toPage = self.postMessage.bind(self);
    const wakeUps = new MessageChannel();
    wakeUps.port1.onmessage = ({ data }) => self.dispatchEvent(new MessageEvent("message", { data }));
    // The sound's pulls come every 512 samples (11.6 ms at 44.1 kHz); the mixer keeps 20 ms made
    // ahead of them ([mixer] prebuffer).
    const AHEAD_MS = 32;
    const MAX_STEP_MS = 8;
    const realNow = performance.now.bind(performance);
    let real = realNow(), clock = real, rate = 1, lastSound = Infinity;
    self.postMessage = (message, transfer) => {
      if (message?.name === "ws-sync-sleep") return wakeUps.port2.postMessage({ name: "wc-sync-sleep", props: message.props });
      if (message?.name === "ws-sound-push") lastSound = clock;
      toPage(message, transfer);
    };

    self.addEventListener("message", ({ data }) => {
      if (data?.name === "vexo-clock" && data.props.rate > 0) rate = data.props.rate;
    });
    performance.now = () => {
      const now = realNow();
      clock = Math.min(clock + Math.min(now - real, MAX_STEP_MS) * rate, Math.max(clock, lastSound + AHEAD_MS));
      real = now;
      return clock;
    };
  })();
}
