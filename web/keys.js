// The emulator's key codes for the browser's KeyboardEvent.code names (the emulator numbers
// keys as GLFW does: printable keys by their ASCII code, the others from 256 up).
const NAMED = {
  Space: 32, Quote: 39, Comma: 44, Minus: 45, Period: 46, Slash: 47, Semicolon: 59, Equal: 61,
  BracketLeft: 91, Backslash: 92, BracketRight: 93, Backquote: 96,
  Escape: 256, Enter: 257, Tab: 258, Backspace: 259, Insert: 260, Delete: 261,
  ArrowRight: 262, ArrowLeft: 263, ArrowDown: 264, ArrowUp: 265, PageUp: 266, PageDown: 267,
  Home: 268, End: 269, CapsLock: 280, ScrollLock: 281, NumLock: 282, Pause: 284,
  NumpadDecimal: 330, NumpadDivide: 331, NumpadMultiply: 332, NumpadSubtract: 333,
  NumpadAdd: 334, NumpadEnter: 335,
  ShiftLeft: 340, ControlLeft: 341, AltLeft: 342, ShiftRight: 344, ControlRight: 345, AltRight: 346,
};
const F1 = 290, NUMPAD_0 = 320;

// The emulator's code for a KeyboardEvent.code, or undefined for a key it has no code for.
export function emulatorKey(code) {
  if (code in NAMED) return NAMED[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^F([1-9]|1[0-2])$/.exec(code);
  if (m) return F1 + Number(m[1]) - 1;
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return NUMPAD_0 + Number(m[1]);
  return undefined;
}
