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

  // Called by the shell with the event name and its payload as JSON text.
  function emit(name, payloadJson) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    const payload = parse(payloadJson);
    for (const { callback } of [...set]) {
      try {
        callback({ event: name, payload });
      } catch (e) {
        console.error(e);
      }
    }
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
