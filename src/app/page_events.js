// The page side of events, whichever engine carries them: made by each
// engine's bridge with its own `invoke`, it keeps the page's listeners and
// hands them what the shell emits. An engine's bridge script is a function
// of this one (see page_bridge_script).
(invoke) => {
  'use strict';
  const listeners = new Map();
  const encoder = new TextEncoder();

  async function listen(event, callback) {
    const name = String(event);
    await invoke('event:listen', { event: name });
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { callback };
    set.add(entry);
    return () => {
      set.delete(entry);
      invoke('event:unlisten', { event: name }).catch(() => {});
    };
  }

  // One character per byte, as the shell sends byte events (0 comes as U+0100).
  // The byte values reach listeners as a Uint8Array: a plain array of them
  // costs several times as much to build and to copy again, which is what
  // limits a fast stream of output.
  function byteValues(text) {
    // Text output is mostly ASCII, whose UTF-8 form is the bytes themselves,
    // and the engine's own encoder is many times faster than a loop.
    const ascii = encoder.encode(text);
    if (ascii.length === text.length) return ascii;
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  }

  // An event for the page's listeners: `readPayload()` gives its payload,
  // or for byte events `bytes` has the bytes as text. Answers a promise when
  // a listener answered with one: a listener that cannot take more yet does,
  // and the shell counts the event as taken once it settles.
  function emit(name, readPayload, bytes) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return undefined;
    const payload = typeof bytes === 'string' ? byteValues(bytes) : readPayload();
    const waits = [];
    for (const { callback } of [...set]) {
      try {
        const answer = callback({ event: name, payload });
        if (answer && typeof answer.then === 'function') waits.push(answer);
      } catch (e) {
        console.error(e);
      }
    }
    if (waits.length) return Promise.allSettled(waits).then(() => undefined);
    return undefined;
  }

  return { listen, emit };
}
