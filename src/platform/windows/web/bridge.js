// The invoke and listen bridges of the Windows engine, added at the start of
// every document. Only a main document calls: the engine runs this in inline
// frames too, where it installs nothing (their messages would go to a frame's
// own event, which the shell does not take). Calls go to the shell as web
// messages; the engine adds the sending document's address, which a page
// cannot forge, and the shell compares its origin with the one read here
// before any script of the page ran (a sandboxed document has "null").
// Run with the shared event part as `pageEvents`.
(pageEvents) => {
  'use strict';
  if (window !== window.top) return;
  if (Object.prototype.hasOwnProperty.call(window, '__ORVANE__')) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const origin = String(self.origin);
  if (origin === 'null') {
    // A sandboxed document: the shell refuses its calls by the origin sent
    // here, and its own scripts are not left the engine's channel to post
    // something else.
    try {
      delete window.chrome.webview;
    } catch (e) {}
    return;
  }
  const post = webview.postMessage.bind(webview);
  const listenTo = webview.addEventListener.bind(webview);
  const pending = new Map();
  const stringify = JSON.stringify;
  let nextId = 1;

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post({ id, cmd: String(name), args: args === undefined ? {} : JSON.parse(stringify(args)), origin });
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  const { listen, emit } = pageEvents(invoke);

  listenTo('message', (message) => {
    const data = message.data;
    if (!data || typeof data !== 'object') return;
    if (typeof data.event === 'string') {
      const done = emit(data.event, () => data.payload, data.bytes);
      if (typeof data.seq === 'number') {
        const taken = () => post({ taken: data.seq });
        if (done) done.then(taken); else taken();
      }
      return;
    }
    const waiting = pending.get(data.id);
    if (!waiting) return;
    pending.delete(data.id);
    if (data.ok) waiting.resolve(data.value === undefined ? null : data.value);
    else waiting.reject(String(data.error));
  });

  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
}
