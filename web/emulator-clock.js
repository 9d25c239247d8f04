// The clock the emulator reads in its Web Worker, put in front of the emulator's script by the
// build (copy-emulator.cmake). The emulator schedules its ticks and pulls its sound by
// performance.now(); this clock runs at the rate the page sends ({ name: "vexo-clock", props:
// { rate } }): the page's speed, nudged at speed 1 to keep the player's sound buffer at its
// target. A step of more than MAX_STEP_MS (the worker was not scheduled for a while) counts as
// that much only: emulated time then falls behind for a moment, which the page's buffer covers
// and the rate makes up, instead of the emulator pulling sound it has not made.
if (typeof importScripts === "function") {
  (() => {
    const MAX_STEP_MS = 8;
    const realNow = performance.now.bind(performance);
    let real = realNow(), clock = real, rate = 1;
    self.addEventListener("message", ({ data }) => {
      if (data?.name === "vexo-clock" && data.props.rate > 0) rate = data.props.rate;
    });
    performance.now = () => {
      const now = realNow();
      clock += Math.min(now - real, MAX_STEP_MS) * rate;
      real = now;
      return clock;
    };
  })();
}
