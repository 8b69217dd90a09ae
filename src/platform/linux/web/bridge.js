// The invoke and listen bridges, injected at the start of every document in
// every frame. Calls go to the shell as POST requests on the ipc scheme; the
// engine adds the calling document's Origin, which a page cannot forge.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ORVANE__')) return;
  const endpoint = 'ipc://localhost/';
  const listeners = new Map();
  const post = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const encoder = new TextEncoder();

  async function invoke(name, args) {
    let response;
    try {
      // A plain-text body keeps the request simple: no preflight.
      response = await post(endpoint + encodeURIComponent(String(name)), {
        method: 'POST',
        body: stringify(args === undefined ? {} : args),
        cache: 'no-store',
      });
    } catch (e) {
      throw String(e);
    }
    const text = await response.text();
    if (response.status === 200) return text === '' ? null : parse(text);
    throw text;
  }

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

  // Called by the shell with the event name and its payload: JSON text, or for
  // byte events the bytes as text in `bytes`.
  function emit(name, payloadJson, bytes) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    const payload = typeof bytes === 'string' ? byteValues(bytes) : parse(payloadJson);
    const waits = [];
    for (const { callback } of [...set]) {
      try {
        const answer = callback({ event: name, payload });
        if (answer && typeof answer.then === 'function') waits.push(answer);
      } catch (e) {
        console.error(e);
      }
    }
    // A listener that cannot take more yet answers with a promise; the shell
    // counts the event as taken once it settles.
    if (waits.length) return Promise.allSettled(waits).then(() => undefined);
    return undefined;
  }

  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
  Object.defineProperty(window, '__ORVANE_EMIT__', {
    value: emit,
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
