// The program's CGA picture drawn from its screen image file (a copy of mode 04h's video memory),
// for the screen to show as a still before the first run.

// Mode 04h as the BIOS leaves it: palette 1 with intensity, as the emulator shows it.
const COLOURS = [[0x00, 0x00, 0x00], [0x55, 0xff, 0xff], [0xff, 0x55, 0xff], [0xff, 0xff, 0xff]];
const WIDTH = 320, HEIGHT = 200, BYTES_PER_LINE = 80, BANK_BYTES = 0x2000;

// Draws `bytes` (vexo.cga) on `canvas` at the screen's own 320 x 200.
export function drawStill(canvas, bytes) {
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  const context = canvas.getContext("2d");
  const image = context.createImageData(WIDTH, HEIGHT);
  for (let y = 0; y < HEIGHT; y++) {
    // Even lines in the first bank, odd ones in the second; four pixels a byte, the first highest.
    const line = (y & 1) * BANK_BYTES + (y >> 1) * BYTES_PER_LINE;
    for (let x = 0; x < WIDTH; x++) {
      const colour = COLOURS[(bytes[line + (x >> 2)] >> (6 - 2 * (x & 3))) & 3];
      image.data.set([...colour, 255], 4 * (y * WIDTH + x));
    }
  }
  context.putImageData(image, 0, 0);
}
