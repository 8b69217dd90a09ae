// The terminal's output queue against a scripted emulator whose parsing the
// test finishes by hand: output passes straight through until the emulator is
// behind, then waits in order, and the sender is held until it has all gone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { OutputQueue, terminalOptions } from "../../dist/terminal_logic.mjs";

function emulator() {
  const handed = [];
  const unparsed = [];
  return {
    handed,
    write: (data, parsed) => {
      handed.push(data);
      unparsed.push(parsed);
    },
    // Finishes parsing the oldest write still being parsed.
    parseOne: () => unparsed.shift()(),
    get unparsed() {
      return unparsed.length;
    },
  };
}

const settled = async (promise) => {
  let done = false;
  promise.then(() => (done = true));
  await new Promise((resolve) => setImmediate(resolve));
  return done;
};

test("output goes straight to the emulator until it is behind, then waits in order", async () => {
  const emu = emulator();
  const queue = new OutputQueue(emu.write, { highWater: 4 });
  assert.equal(queue.show("abc"), undefined);
  assert.equal(queue.show("de"), undefined, "at the mark the emulator still takes more");
  const held = queue.show("f");
  assert.ok(held instanceof Promise, "past the mark the sender is held");
  assert.equal(queue.show("g"), held, "one wait for everything queued");
  assert.deepEqual(emu.handed, ["abc", "de"]);

  emu.parseOne(); // 2 bytes left in the emulator: "f" and "g" go in, in order
  assert.deepEqual(emu.handed, ["abc", "de", "f", "g"]);
  assert.equal(await settled(held), true, "the sender goes on once nothing waits");
  assert.equal(queue.show("h"), undefined);
});

test("queued output goes in as the emulator catches up, never overtaking older output", async () => {
  const emu = emulator();
  const queue = new OutputQueue(emu.write, { highWater: 2 });
  queue.show("abc");
  const held = queue.show("d");
  queue.show("ef");
  queue.show("ghi");
  emu.parseOne(); // "d" and "ef" go in; past the mark again, "ghi" waits
  assert.deepEqual(emu.handed, ["abc", "d", "ef"]);
  assert.equal(queue.show("j"), held, "new output queues behind the waiting output");
  emu.parseOne(); // "d" parsed: at the mark, "ghi" goes in
  assert.deepEqual(emu.handed, ["abc", "d", "ef", "ghi"]);
  emu.parseOne();
  assert.equal(await settled(held), false, "the sender waits while output does");
  emu.parseOne();
  assert.deepEqual(emu.handed, ["abc", "d", "ef", "ghi", "j"]);
  assert.equal(await settled(held), true);
});

test("clear drops the waiting output and lets the sender go on", async () => {
  const emu = emulator();
  const queue = new OutputQueue(emu.write, { highWater: 1 });
  queue.show("old shell");
  const held = queue.show("more of the old shell");
  queue.clear();
  assert.equal(await settled(held), true);
  emu.parseOne();
  assert.deepEqual(emu.handed, ["old shell"], "nothing of the old shell follows");
  assert.equal(queue.show("new shell"), undefined);
  assert.deepEqual(emu.handed, ["old shell", "new shell"]);
});

test("for a while after each key the emulator is given less, so the echo waits behind little", async () => {
  const emu = emulator();
  let clock = 0;
  const queue = new OutputQueue(emu.write, { highWater: 8, typingHighWater: 2, typingMs: 1000, now: () => clock });
  queue.show("abcde"); // nobody typed: up to 8 bytes go in
  assert.equal(queue.show("fg"), undefined);
  queue.typed();
  const held = queue.show("h");
  assert.ok(held instanceof Promise, "just after a key, 7 bytes in the emulator are too many");
  emu.parseOne(); // 2 bytes left: at the typing mark, "h" goes in
  assert.deepEqual(emu.handed, ["abcde", "fg", "h"]);
  assert.equal(await settled(held), true);
  assert.ok(queue.show("ij") instanceof Promise, "still within the second after the key");
  clock = 1000; // a second later the deep limit is back
  emu.parseOne();
  assert.deepEqual(emu.handed, ["abcde", "fg", "h", "ij"]);
  assert.equal(queue.show("klmn"), undefined);
});

test("each terminal gets options of its own", () => {
  const a = terminalOptions();
  a.theme.background = "#fff";
  assert.notEqual(terminalOptions().theme.background, "#fff");
});
