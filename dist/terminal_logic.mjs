// The terminal page's logic (dist/terminal.html): the emulator's settings and
// the queue that holds output back while the emulator is behind. No DOM
// access, so it runs under node --test as it is.

export const ERROR_SGR = '\x1b[38;2;217;106;96m';
export const EXIT_SGR = '\x1b[38;2;150;140;128m';
export const RESET_SGR = '\x1b[0m';

// The shell reloads a local page whose web process ended with "?recovered"
// on its address; the shell that page ran ended with it.
export const LOST_LINE = '— the page stopped and was reloaded: the previous shell was lost, this is a new one —';
export function reloadedAfterCrash(search) {
  return new URLSearchParams(search).has('recovered');
}

// A fresh object each time: the emulator is given options it may keep.
export function terminalOptions() {
  return {
    fontFamily: "'JetBrainsMono Nerd Font','CaskaydiaCove Nerd Font','FiraCode Nerd Font','JBMono NF Bundled','Cascadia Mono','Cascadia Code',Consolas,'Courier New',monospace",
    fontSize: 13,
    lineHeight: 1.12,
    cursorBlink: true,
    cursorStyle: 'bar',
    scrollback: 5000,
    allowProposedApi: true,
    overviewRuler: { width: 10 },
    theme: {
      background: '#1c1714',
      foreground: '#ece4d6',
      cursor: '#c2554a',
      cursorAccent: '#1c1714',
      selectionBackground: 'rgba(194,85,74,0.30)',
      scrollbarSliderBackground: '#3a322c',
      scrollbarSliderHoverBackground: '#3a322c',
      scrollbarSliderActiveBackground: '#3a322c',
      overviewRulerBorder: '#1c1714',
      black: '#2a231f',
      brightBlack: '#5a5048',
      red: '#c0524a',
      brightRed: '#d96a60',
      green: '#7d9061',
      brightGreen: '#97ab78',
      yellow: '#c79a4e',
      brightYellow: '#dab565',
      blue: '#5f8194',
      brightBlue: '#79a0b4',
      magenta: '#9a6e8c',
      brightMagenta: '#b88aa8',
      cyan: '#6fa097',
      brightCyan: '#8cc0b5',
      white: '#d8cfc0',
      brightWhite: '#f4ece0',
    },
  };
}

// The emulator throws writes away once some 50 MB wait to be parsed, and
// output can arrive faster than it parses. Beyond what the emulator parses in
// a frame or two, output waits here, in order, until the emulator catches up;
// while it waits, the listener answers with a promise, and the shell holds the
// rest of the output back in the terminal, so nothing piles up without end.
//
// Every byte the emulator holds delays the next key and its echo: under a
// flood, with a megabyte in the emulator, a key reached the page about half a
// second after it was pressed. So for TYPING_MS after each key the emulator
// is given only TYPING_HIGH_WATER (a few milliseconds of parsing). HIGH_WATER,
// while nobody types, is what the first key after a pause meets; more of it
// did not show output faster (what keeps the emulator busy is how much the
// shell's reader lets run ahead of the page).
export const HIGH_WATER = 256 * 1024;
export const TYPING_HIGH_WATER = 64 * 1024;
export const TYPING_MS = 1000;

export class OutputQueue {
  #write;
  #highWater;
  #typingHighWater;
  #typingMs;
  #now;
  #typedAt = -Infinity;
  #parsing = 0; // bytes handed to the emulator and not yet parsed
  #backlog = [];
  #backlogAt = 0;
  #caughtUp = null; // { promise, resolve } while output waits here

  // write(data, parsed) hands data to the emulator, which calls parsed() once
  // it has parsed it. now() is a clock in milliseconds.
  constructor(
    write,
    {
      highWater = HIGH_WATER,
      typingHighWater = TYPING_HIGH_WATER,
      typingMs = TYPING_MS,
      now = () => performance.now(),
    } = {},
  ) {
    this.#write = write;
    this.#highWater = highWater;
    this.#typingHighWater = typingHighWater;
    this.#typingMs = typingMs;
    this.#now = now;
  }

  // The user typed a key into the terminal.
  typed() {
    this.#typedAt = this.#now();
  }

  #limit() {
    return this.#now() - this.#typedAt < this.#typingMs ? this.#typingHighWater : this.#highWater;
  }

  // Undefined when the data went to the emulator, else a promise that
  // settles once everything waiting has gone there.
  show(data) {
    if (this.#backlogAt < this.#backlog.length || this.#parsing > this.#limit()) {
      this.#backlog.push(data);
      if (!this.#caughtUp) {
        let resolve;
        const promise = new Promise((r) => (resolve = r));
        this.#caughtUp = { promise, resolve };
      }
      return this.#caughtUp.promise;
    }
    this.#hand(data);
    return undefined;
  }

  // Drops the output still waiting (an old shell's, when a new one starts)
  // and lets its sender go on.
  clear() {
    this.#backlog = [];
    this.#backlogAt = 0;
    this.#release();
  }

  #hand(data) {
    this.#parsing += data.length;
    this.#write(data, () => {
      this.#parsing -= data.length;
      const limit = this.#limit();
      while (this.#backlogAt < this.#backlog.length && this.#parsing <= limit) {
        const next = this.#backlog[this.#backlogAt];
        this.#backlog[this.#backlogAt++] = null;
        this.#hand(next);
      }
      if (this.#backlogAt === this.#backlog.length) {
        this.#backlog = [];
        this.#backlogAt = 0;
        this.#release();
      }
    });
  }

  #release() {
    if (this.#caughtUp) {
      this.#caughtUp.resolve();
      this.#caughtUp = null;
    }
  }
}
