// The invoke and listen bridges, injected at the start of every document in
// every frame. Calls go to the shell as POST requests on the ipc scheme; the
// engine adds the calling document's Origin, which a page cannot forge.
// Run with the shared event part as `pageEvents`.
(pageEvents) => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ORVANE__')) return;
  const endpoint = 'ipc://localhost/';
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

  const { listen, emit } = pageEvents(invoke);

  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
  Object.defineProperty(window, '__ORVANE_EMIT__', {
    // Called by the shell with the event name and its payload: JSON text, or
    // for byte events the bytes as text in `bytes`.
    value: (name, payloadJson, bytes) => emit(name, () => parse(payloadJson), bytes),
    enumerable: false,
    configurable: false,
    writable: false,
  });
}
