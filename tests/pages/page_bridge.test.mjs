// Each engine's bridge script run as the shell adds it to a document (its own
// part around the shared event part, as page_bridge_script puts them), in a
// context with that engine's transport faked: calls reach the shell, answers
// reach their callers, and events reach listeners as payloads or bytes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = (path) => readFileSync(new URL(`../../src/${path}`, import.meta.url), "utf8");
const script = (engine) => `(${source(engine)})(${source("app/page_events.js")});\n`;

function run(engine, window) {
  window.window = window;
  window.self = window;
  window.top = window;
  const context = vm.createContext(window);
  vm.runInContext(script(engine), context);
  return window;
}

// Objects made in the page's context have that context's prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));
const settle = () => new Promise((resolve) => setImmediate(resolve));

test("the WebView2 bridge: answers by id, events with bytes, taken once the listener settles", async () => {
  const posted = [];
  let onMessage;
  const webview = {
    postMessage: (m) => posted.push(m),
    addEventListener: (kind, handler) => kind === "message" && (onMessage = handler),
  };
  const page = run("platform/windows/web/bridge.js", {
    origin: "https://app.example",
    chrome: { webview },
    console,
    TextEncoder,
  });

  const answer = page.__ORVANE__.invoke("greet", { who: "me" });
  assert.deepEqual(plain(posted.at(-1)), { id: 1, cmd: "greet", args: { who: "me" }, origin: "https://app.example" });
  onMessage({ data: { id: 1, ok: true, value: "hi" } });
  assert.equal(await answer, "hi");

  const heard = [];
  let release;
  const listening = page.__ORVANE__.listen("out", (e) => {
    heard.push(e.payload);
    return new Promise((resolve) => (release = resolve));
  });
  assert.deepEqual(plain(posted.at(-1).args), { event: "out" });
  onMessage({ data: { id: posted.at(-1).id, ok: true } });
  const unlisten = await listening;

  onMessage({ data: { event: "out", bytes: "a\u0100\u00ff", seq: 7 } });
  assert.deepEqual([...heard[0]], [0x61, 0, 0xff]);
  const before = posted.length;
  await settle();
  assert.equal(posted.length, before, "taken before the listener settled");
  release();
  await settle();
  assert.deepEqual(plain(posted.at(-1)), { taken: 7 });

  onMessage({ data: { event: "out", payload: { n: 1 } } });
  assert.deepEqual(plain(heard[1]), { n: 1 });
  unlisten();
  assert.deepEqual(plain(posted.at(-1).args), { event: "out" });
  assert.equal(posted.at(-1).cmd, "event:unlisten");
});

test("the WebKitGTK bridge: calls as POST requests, events through __ORVANE_EMIT__", async () => {
  const requests = [];
  const page = run("platform/linux/web/bridge.js", {
    fetch: async (url, init) => {
      requests.push({ url, body: init.body });
      return { status: 200, text: async () => (url.endsWith("greet") ? '"hi"' : "") };
    },
    console,
    TextEncoder,
    encodeURIComponent,
  });
  assert.equal(await page.__ORVANE__.invoke("greet", { who: "me" }), "hi");
  assert.deepEqual(requests[0], { url: "ipc://localhost/greet", body: '{"who":"me"}' });

  const heard = [];
  await page.__ORVANE__.listen("out", (e) => heard.push(e.payload));
  assert.equal(requests[1].url, "ipc://localhost/event%3Alisten");
  assert.equal(page.__ORVANE_EMIT__("out", '{"n":1}', 0), undefined);
  page.__ORVANE_EMIT__("out", "", "\u0100b");
  assert.deepEqual(plain(heard[0]), { n: 1 });
  assert.deepEqual([...heard[1]], [0, 0x62]);
  // Nobody listens: the payload is not even read.
  assert.equal(page.__ORVANE_EMIT__("other", "not json", 0), undefined);
});
