// A small stand-in for the browser: enough DOM for the local pages' scripts, a
// scripted invoke/listen bridge that records every call, and a clock whose timers
// fire at once but remember the delays they were given.
import { IMPORTS, pageImports, pageScript, readPage } from "./page_script.mjs";

class FakeText {
  constructor(text) {
    this.nodeType = 3;
    this.textContent = String(text);
    this.parent = null;
  }
  remove() {
    if (this.parent) this.parent.removeChild(this);
  }
}

class FakeElement {
  constructor(doc, tag, attrs = {}) {
    this.ownerDocument = doc;
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.id = attrs.id || "";
    this.className = attrs.class || "";
    this.hidden = "hidden" in attrs;
    this.disabled = "disabled" in attrs;
    this.checked = "checked" in attrs;
    this.placeholder = attrs.placeholder || "";
    this.title = attrs.title || "";
    this.value = "";
    this.dataset = {};
    this.attributes = { ...attrs };
    this.tabIndex = -1;
    this.children = [];
    this.parent = null;
    this.listeners = {};
    this.scrollTop = 0;
    this.scrollHeight = 0;
    const el = this;
    this.classList = {
      add: (c) => el.contains_(c) || (el.className = (el.className + " " + c).trim()),
      remove: (c) => (el.className = el.classes_().filter((x) => x !== c).join(" ")),
      toggle: (c, on) => {
        const want = on === undefined ? !el.contains_(c) : on;
        if (want) el.classList.add(c);
        else el.classList.remove(c);
        return want;
      },
      contains: (c) => el.contains_(c),
    };
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  getAttribute(name) {
    return name in this.attributes ? this.attributes[name] : null;
  }
  removeAttribute(name) {
    delete this.attributes[name];
  }
  classes_() {
    return this.className.split(/\s+/).filter(Boolean);
  }
  contains_(c) {
    return this.classes_().includes(c);
  }
  get textContent() {
    return this.children.map((c) => c.textContent).join("");
  }
  set textContent(v) {
    this.replaceChildren();
    if (v !== "" && v !== null && v !== undefined) this.appendChild(new FakeText(v));
  }
  set innerHTML(_) {
    throw new Error("innerHTML must not be used");
  }
  set outerHTML(_) {
    throw new Error("outerHTML must not be used");
  }
  insertAdjacentHTML() {
    throw new Error("insertAdjacentHTML must not be used");
  }
  appendChild(node) {
    if (node.parent) node.parent.removeChild(node);
    node.parent = this;
    this.children.push(node);
    return node;
  }
  append(...nodes) {
    for (const n of nodes) this.appendChild(typeof n === "string" ? new FakeText(n) : n);
  }
  replaceChildren(...nodes) {
    for (const c of this.children) c.parent = null;
    this.children = [];
    this.append(...nodes);
  }
  removeChild(node) {
    this.children = this.children.filter((c) => c !== node);
    node.parent = null;
  }
  remove() {
    if (this.parent) this.parent.removeChild(this);
  }
  get isConnected() {
    let n = this;
    while (n.parent) n = n.parent;
    return n === this.ownerDocument.body || this.ownerDocument.byId.get(this.id) === this;
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  dispatch(type, props = {}) {
    const event = {
      type,
      target: this,
      isComposing: false,
      defaultPrevented: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      ...props,
    };
    for (const fn of this.listeners[type] || []) fn(event);
    return event;
  }
  click() {
    if (!this.disabled) this.dispatch("click");
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  scrollIntoView() {}
  elements_() {
    const out = [];
    const walk = (n) => {
      for (const c of n.children) {
        if (c.nodeType === 1) {
          out.push(c);
          walk(c);
        }
      }
    };
    walk(this);
    return out;
  }
  // Class selectors only (".a", ".a.b"): all the pages use.
  querySelectorAll(selector) {
    const wanted = selector.split(".").filter(Boolean);
    return this.elements_().filter((e) => wanted.every((c) => e.contains_(c)));
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] || null;
  }
}

function parseAttrs(text) {
  const attrs = {};
  for (const m of text.matchAll(/([\w-]+)(?:="([^"]*)")?/g)) attrs[m[1]] = m[2] === undefined ? "" : m[2];
  return attrs;
}

// Every element of the page that has an id, with its starting hidden/disabled state
// and the text written between its tags when that holds no further markup.
function staticElements(doc, html) {
  const body = html.slice(html.indexOf("<body>"), html.indexOf("<script"));
  for (const m of body.matchAll(/<(\w+)\s([^>]*\bid="[^"]+"[^>]*)>/g)) {
    const attrs = parseAttrs(m[2]);
    const el = new FakeElement(doc, m[1], attrs);
    const rest = body.slice(m.index + m[0].length);
    const inner = rest.match(/^([^<]*)<\//);
    if (inner && inner[1]) el.textContent = inner[1].replace(/&amp;/g, "&");
    doc.byId.set(attrs.id, el);
    doc.body.appendChild(el);
  }
}

export function flush() {
  return new Promise((resolve) => setImmediate(resolve));
}

export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await flush();
}

// Loads a page. `handlers` maps a command name to a function (args, callIndex) that
// returns a value, a Promise, or throws a string to reject. Unknown commands reject.
// `listenGate`, when given, is a promise the subscription waits for.
export function loadPage(page, handlers = {}, { storage = {}, expose = [], listenGate = null } = {}) {
  const html = readPage(page);
  const doc = {
    byId: new Map(),
    activeElement: null,
    getElementById: (id) => doc.byId.get(id) || null,
    createElement: (tag) => new FakeElement(doc, tag),
    createTextNode: (text) => new FakeText(text),
  };
  doc.body = new FakeElement(doc, "body");
  staticElements(doc, html);

  const calls = [];
  const listeners = {};
  const alerts = [];
  const delays = [];
  const store = new Map(Object.entries(storage));

  const bridge = {
    invoke(name, args) {
      const index = calls.filter((c) => c.name === name).length;
      calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) return Promise.reject(`no handler for ${name}`);
      try {
        return Promise.resolve(handler(args, index));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, callback) {
      (listeners[event] ||= []).push(callback);
      return Promise.resolve(listenGate).then(() => () => {});
    },
  };
  const window = { __ORVANE__: bridge };
  const localStorage = {
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => store.set(k, String(v)),
  };
  const alert = (text) => alerts.push(text);
  const setTimeout = (fn, ms) => {
    delays.push(ms);
    return setImmediate(fn);
  };

  const script = pageScript(page);
  const run = new Function(
    "window",
    "document",
    "localStorage",
    "alert",
    "setTimeout",
    IMPORTS,
    `${script}\nreturn { ${expose.map((n) => `get ${n}() { return ${n}; }`).join(", ")} };`
  );
  const state = run(window, doc, localStorage, alert, setTimeout, pageImports());

  return {
    doc,
    state,
    calls,
    alerts,
    delays,
    store,
    $: (id) => doc.byId.get(id),
    callsOf: (name) => calls.filter((c) => c.name === name),
    emit(event, payload) {
      for (const cb of listeners[event] || []) cb({ event, payload });
    },
    listening: (event) => (listeners[event] || []).length > 0,
  };
}

// A promise whose settling the test controls.
export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Types into an input the way a user does: value changes, then "input" fires.
export function type(el, text) {
  el.value = text;
  el.dispatch("input");
}

export function key(el, name) {
  return el.dispatch("keydown", { key: name });
}
