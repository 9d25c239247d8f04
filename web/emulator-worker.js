// What the page adds to the emulator's Web Worker, put in front of the emulator's script by the
// build (copy-emulator.cmake); it does nothing outside a worker.
// - Its clock. The emulator schedules its ticks and pulls its sound by performance.now(); this
//   clock runs at the rate the page sends ({ name: "vexo-clock", props: { rate } }): the
//   page's speed, nudged at real time to keep the player's sound buffer at its target.
//   It moves on by at most STEP_MS at each reading, and real time beyond that is owed and paid
//   at the next readings. The emulator reads the clock once per emulated millisecond (its mixer)
//   and a few times per pass of its loop, and at the mixer pulls the sound due since its last pull;
//   its mixer keeps 20 ms made ahead of the pulls ([mixer] prebuffer) and, once a pull finds
//   less than that, makes up the shortfall by making more samples per emulated millisecond: the
//   music slows by up to a few per cent. A clock that jumped by the time the worker was not
//   scheduled (up to 8 ms at once, before) had the next pull find the emulator that far behind:
//   recorded at real time with 4 browsers on 2 cores, 11 of 12 runs had stretches of 20-40 ms
//   slowed by 2-3 %, their changes off by a tick (3 to 287 changes in 40 s). In small steps the
//   emulator stays within a tick of the clock (none of 12 such runs). Time owed beyond
//   MAX_OWED_MS (the worker stopped for long) is let go, which the page's buffer covers and its
//   rate makes up. Nor does the clock run more than AHEAD_MS past the emulator's last sound: an
//   emulator too slow for the clock (a busy host, the code not yet compiled in full) would
//   otherwise find its sound short, skip a pull, and then drop what it made meanwhile, a jump
//   in the sound.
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
    // Measured: the emulator reads the clock about four times per emulated millisecond, so
    // half a millisecond a reading keeps it within a tick and still lets it run 16 times faster
    // than real time (the page's fastest: 15.99 times over 60 s).
    const STEP_MS = 0.5;
    const MAX_OWED_MS = 100;
    const realNow = performance.now.bind(performance);
    let real = realNow(), clock = real, owed = 0, rate = 1, lastSound = Infinity;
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
      owed = Math.min(owed + (now - real) * rate, MAX_OWED_MS);
      real = now;
      const step = Math.max(0, Math.min(owed, STEP_MS, lastSound + AHEAD_MS - clock));
      clock += step;
      owed -= step;
      return clock;
    };
  })();
}
