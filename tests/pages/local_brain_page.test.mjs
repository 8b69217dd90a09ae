// The local assistant page driven through a fake bridge: start-up, sending in both
// modes, streamed events, navigation directives, the "/" menu and the update offer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, deferred, type, key } from "./fake_dom.mjs";

const MODEL_KEY = "orvaneos.localbrain.model";
const CLAUDE_READY = { installed: true, version: "2.1.0 (Claude Code)", token_saved: true };
const NO_CLAUDE = { installed: false, version: null, token_saved: false };
const NO_OLLAMA = { running: false, base: "http://localhost:11434", models: [] };
const OLLAMA = (models) => ({ running: true, base: "http://localhost:11434", models });

const LOCAL_GREETING =
  "Hey — I'm running on your local model via Ollama, fully on your machine. (No OrvaneOS tools in local mode — switch the brain with / for those.) What's on your mind?";
const CLAUDE_GREETING =
  "Hey — I'm running on your own AI subscription now. Same tools, same approvals, your compute. What do you need?";

function page(handlers, options = {}) {
  return loadPage(
    "index.html",
    { check_update: () => null, ...handlers },
    { expose: ["model", "sessionId", "ollamaHistory", "busy"], ...options }
  );
}

function log(p) {
  return p.$("chat").children.map((c) => [c.className, c.textContent]);
}

test("start with no Claude Code and Ollama running picks the first local model", async () => {
  const p = page({ harness_status: () => NO_CLAUDE, ollama_status: () => OLLAMA(["llama3.2", "qwen"]) });
  assert.ok(p.listening("local-pim://event"));
  await settle();
  assert.equal(p.state.model, "ollama:llama3.2");
  assert.equal(p.store.get(MODEL_KEY), "ollama:llama3.2");
  assert.equal(p.$("model-pill").textContent, "local: llama3.2");
  assert.equal(p.$("status-pill").textContent, "local model · your machine");
  assert.equal(
    p.$("note").textContent,
    "Powered by your local model via Ollama · everything stays on your machine · no OrvaneOS tools in local mode"
  );
  assert.equal(p.$("cli-state").textContent, "NOT FOUND");
  assert.equal(p.$("setup").hidden, true);
  for (const id of ["chat", "composer", "note"]) assert.equal(p.$(id).hidden, false, id);
  assert.deepEqual(log(p), [["pim", LOCAL_GREETING]]);
});

test("setup card until the tools token is saved, then one Claude greeting", async () => {
  let saved = false;
  const p = page({
    harness_status: () => ({ installed: true, version: "2.1.0", token_saved: saved }),
    ollama_status: () => NO_OLLAMA,
    save_mcp_token: ({ token }) => {
      if (!token.trim().startsWith("orv_")) throw "That doesn't look like a OrvaneOS connection token (orv_…).";
      saved = true;
      return null;
    },
  });
  assert.equal(p.$("token").placeholder, "orv_…");
  assert.equal(p.$("app-host").textContent, "app.orvaneos.example");
  await settle();
  assert.equal(p.$("setup").hidden, false);
  assert.equal(p.$("chat").hidden, true);
  assert.equal(p.$("cli-state").textContent, "installed (2.1.0)");
  assert.equal(p.$("status-pill").textContent, "needs tools token");
  assert.equal(p.$("model-pill").textContent, "model: sonnet");

  p.$("token").value = "bad-token";
  p.$("save-token").click();
  await settle();
  assert.equal(p.$("err").textContent, "That doesn't look like a OrvaneOS connection token (orv_…).");
  assert.equal(p.$("token").value, "bad-token", "a refused token stays in the field");
  assert.equal(p.callsOf("harness_status").length, 1);

  p.$("token").value = "  orv_0123456789abcdefghij ";
  p.$("save-token").click();
  await settle();
  assert.deepEqual(p.callsOf("save_mcp_token")[1].args, { token: "  orv_0123456789abcdefghij " });
  assert.equal(p.$("err").textContent, "");
  assert.equal(p.$("token").value, "");
  assert.equal(p.callsOf("harness_status").length, 2);
  assert.equal(p.$("setup").hidden, true);
  assert.equal(p.$("status-pill").textContent, "ready · your subscription");
  assert.deepEqual(log(p), [["pim", CLAUDE_GREETING]]);

  // A later readiness check never greets again.
  p.$("token").value = "orv_0123456789abcdefghij";
  p.$("save-token").click();
  await settle();
  assert.equal(log(p).length, 1);
});

test("status before the readiness check, and a rejected harness_status", async () => {
  const status = deferred();
  const p = page({ harness_status: () => status.promise, ollama_status: () => NO_OLLAMA });
  await settle();
  assert.equal(p.$("status-pill").textContent, "Claude Code not installed");
  status.reject("boom");
  await settle();
  for (const id of ["setup", "chat", "composer", "note"]) assert.equal(p.$(id).hidden, true, id);
  assert.equal(p.callsOf("ollama_status").length, 0);
});

test("the readiness check waits for the event subscription", async () => {
  for (const outcome of ["resolve", "reject"]) {
    const gate = deferred();
    const p = page(
      { harness_status: () => CLAUDE_READY, ollama_status: () => NO_OLLAMA },
      { listenGate: gate.promise }
    );
    await settle();
    assert.equal(p.callsOf("harness_status").length, 0);
    assert.equal(p.callsOf("check_update").length, 1, "the update offer does not wait");
    gate[outcome]("event:listen refused");
    await settle();
    assert.equal(p.$("chat").hidden, false, outcome);
  }
});

test("the stored model is applied at start", async () => {
  const p = page(
    { harness_status: () => CLAUDE_READY, ollama_status: () => NO_OLLAMA },
    { storage: { [MODEL_KEY]: "haiku" } }
  );
  await settle();
  assert.equal(p.$("model-pill").textContent, "model: haiku");
  p.$("box").value = "hi";
  p.$("send").click();
  await settle();
  assert.equal(p.callsOf("send_turn")[0].args.model, "haiku");
});

test("Claude turns keep the session id, show errors and allow one message at a time", async () => {
  const turns = [];
  const p = page({
    harness_status: () => CLAUDE_READY,
    ollama_status: () => NO_OLLAMA,
    send_turn: (args) => {
      const d = deferred();
      turns.push(d);
      return d.promise;
    },
  });
  await settle();

  p.$("box").value = "  what's in my pipeline?  ";
  key(p.$("box"), "Enter");
  await settle();
  assert.deepEqual(p.callsOf("send_turn")[0].args, {
    message: "what's in my pipeline?",
    sessionId: null,
    model: "sonnet",
  });
  assert.equal(p.$("box").value, "");
  assert.equal(p.$("send").disabled, true);
  assert.deepEqual(log(p).slice(1), [
    ["me", "what's in my pipeline?"],
    ["pim think", "thinking…"],
  ]);

  // While busy a second message is ignored.
  p.$("box").value = "second";
  p.$("send").click();
  await settle();
  assert.equal(p.callsOf("send_turn").length, 1);
  assert.equal(p.$("box").value, "second");

  // Stream text replaces the pending bubble; blank text is ignored.
  p.emit("local-pim://event", {
    type: "assistant",
    message: {
      content: [
        { type: "text", text: "   " },
        { type: "text", text: "  Three open deals.\n<b>Acme</b>" },
      ],
    },
  });
  assert.deepEqual(log(p).slice(1), [
    ["me", "what's in my pipeline?"],
    ["pim", "  Three open deals.\n<b>Acme</b>"],
  ]);

  turns[0].resolve({ session_id: "s-1", ok: true, error: null });
  await settle();
  assert.equal(p.state.sessionId, "s-1");
  assert.equal(p.$("send").disabled, false);
  assert.equal(p.doc.activeElement, p.$("box"));

  p.$("box").value = "more";
  p.$("send").click();
  await settle();
  assert.equal(p.callsOf("send_turn")[1].args.sessionId, "s-1");
  turns[1].resolve({ session_id: null, ok: false, error: "Credit balance is too low" });
  await settle();
  assert.equal(p.state.sessionId, "s-1", "a null session id keeps the previous one");
  assert.deepEqual(log(p).slice(-1), [["pim", "⚠ Credit balance is too low"]]);
  assert.ok(!log(p).some(([cls]) => cls.includes("think")));

  // ok false without error: the pending bubble just goes away.
  p.$("box").value = "again";
  p.$("send").click();
  await settle();
  turns[2].resolve({ session_id: "s-2", ok: false, error: null });
  await settle();
  assert.equal(p.state.sessionId, "s-2");
  assert.deepEqual(log(p).slice(-1), [["me", "again"]]);

  // A rejected call.
  p.$("box").value = "x";
  p.$("send").click();
  await settle();
  turns[3].reject("Connect your OrvaneOS tools first (paste a connection token).");
  await settle();
  assert.deepEqual(log(p).slice(-1), [["pim", "⚠ Connect your OrvaneOS tools first (paste a connection token)."]]);
  assert.equal(p.state.busy, false);

  // Blank input sends nothing.
  p.$("box").value = "   ";
  p.$("send").click();
  await settle();
  assert.equal(p.callsOf("send_turn").length, 4);
});

test("local chats send the system message and history; a failure leaves the history as before", async () => {
  const replies = [
    { ok: true, text: "Hello there.", error: null },
    { ok: false, text: "", error: "Couldn't reach Ollama at http://localhost:11434 — is it running? (refused)" },
    { ok: false, text: "", error: null },
    "reject",
  ];
  const p = page({
    harness_status: () => CLAUDE_READY,
    ollama_status: () => OLLAMA(["llama3.2"]),
    ollama_chat: (args, i) => {
      if (replies[i] === "reject") throw "bad args";
      return replies[i];
    },
  }, { storage: { [MODEL_KEY]: "ollama:llama3.2" } });
  await settle();
  assert.deepEqual(log(p), [["pim", LOCAL_GREETING]]);

  const say = async (text) => {
    p.$("box").value = text;
    p.$("send").click();
    await settle();
  };
  await say("hi");
  const first = p.callsOf("ollama_chat")[0].args;
  assert.equal(first.model, "llama3.2");
  assert.equal(first.messages[0].role, "system");
  assert.match(first.messages[0].content, /^You are Pim, a helpful assistant running LOCALLY/);
  assert.deepEqual(first.messages.slice(1), [{ role: "user", content: "hi" }]);
  const afterFirst = [
    { role: "user", content: "hi" },
    { role: "assistant", content: "Hello there." },
  ];
  assert.deepEqual(p.state.ollamaHistory, afterFirst);
  assert.deepEqual(log(p).slice(-1), [["pim", "Hello there."]]);

  await say("and now?");
  assert.deepEqual(p.callsOf("ollama_chat")[1].args.messages.slice(1), [
    ...afterFirst,
    { role: "user", content: "and now?" },
  ]);
  assert.deepEqual(p.state.ollamaHistory, afterFirst);
  assert.deepEqual(log(p).slice(-1), [
    ["pim", "⚠ Couldn't reach Ollama at http://localhost:11434 — is it running? (refused)"],
  ]);

  await say("third");
  assert.deepEqual(log(p).slice(-1), [["pim", "⚠ Local model failed."]]);
  assert.deepEqual(p.state.ollamaHistory, afterFirst);

  await say("fourth");
  assert.deepEqual(log(p).slice(-1), [["pim", "⚠ bad args"]]);
  assert.deepEqual(p.state.ollamaHistory, afterFirst);
  assert.equal(p.callsOf("send_turn").length, 0);
  assert.ok(!log(p).some(([cls]) => cls.includes("think")));
});

test("tool use lines and navigation directives", async () => {
  const p = page({
    harness_status: () => CLAUDE_READY,
    ollama_status: () => NO_OLLAMA,
    app_navigate: ({ path }) => {
      if (path.startsWith("/web")) throw "Main window not available.";
      return null;
    },
  });
  await settle();
  const toolLines = () => log(p).filter(([cls]) => cls.startsWith("tool"));
  const use = (block) => p.emit("local-pim://event", { type: "assistant", message: { content: [block] } });

  use({ type: "tool_use", name: "mcp__orvaneos__list_deals", input: {} });
  use({ type: "tool_use" });
  use({
    type: "tool_use",
    name: "mcp__orvaneos__navigate",
    input: { target: "deals", record_id: 42, filters: { stage: "won", owner: null }, auto: true },
  });
  await settle();
  assert.deepEqual(p.callsOf("app_navigate").map((c) => c.args), [{ path: "/crm/deals/42?stage=won" }]);
  assert.deepEqual(toolLines(), [
    ["tool", "🛠 list_deals"],
    ["tool", "🛠 tool"],
    ["tool", "🛠 navigate"],
    ["tool", "→ Opened deals"],
  ]);

  // Without auto: an offer that opens when clicked.
  use({ type: "tool_use", name: "mcp__orvaneos__navigate", input: { target: "deals", record_id: 42 } });
  await settle();
  assert.equal(p.callsOf("app_navigate").length, 1);
  const offer = p.$("chat").children.at(-1);
  assert.equal(offer.textContent, "↗ Open deals");
  assert.ok(offer.classList.contains("tool"));
  assert.ok(offer.classList.contains("open-link"));
  offer.click();
  await settle();
  assert.deepEqual(p.callsOf("app_navigate")[1].args, { path: "/crm/deals/42" });
  assert.deepEqual(toolLines().slice(-1), [["tool", "→ Opened deals"]]);

  // The same offer followed from the keyboard: a focusable link that Enter opens.
  use({ type: "tool_use", name: "mcp__orvaneos__navigate", input: { target: "contacts" } });
  const keyed = p.$("chat").children.at(-1);
  assert.equal(keyed.textContent, "↗ Open contacts");
  assert.equal(keyed.getAttribute("role"), "link");
  assert.equal(keyed.tabIndex, 0);
  keyed.dispatch("keydown", { key: "Tab" });
  await settle();
  assert.equal(p.callsOf("app_navigate").length, 2);
  keyed.dispatch("keydown", { key: "Enter" });
  await settle();
  assert.deepEqual(p.callsOf("app_navigate")[2].args, { path: "/crm/contacts" });
  assert.deepEqual(toolLines().slice(-1), [["tool", "→ Opened contacts"]]);

  use({ type: "tool_use", name: "mcp__orvaneos__open_form", input: { form_type: "contact", prefill: { note: "call back" } } });
  use({ type: "tool_use", name: "set_filter", input: { surface: "crm/deals" } });
  use({ type: "tool_use", name: "navigate", input: { target: "studio", auto: true } });
  use({ type: "tool_use", name: "navigate", input: { target: "nowhere", auto: true } });
  await settle();
  assert.deepEqual(p.callsOf("app_navigate").slice(3).map((c) => c.args.path), [
    "/crm/contacts/new?note=call+back",
    "/crm/deals",
    "/web/studio",
  ]);
  const last = toolLines().slice(-7).map(([, t]) => t);
  assert.deepEqual(last.filter((t) => !t.startsWith("🛠")), [
    "→ Opened contact form",
    "→ Opened crm/deals",
    "⚠ couldn't open: Main window not available.",
  ]);

  // Other payloads are ignored.
  const before = log(p).length;
  p.emit("local-pim://event", { type: "result", result: "done" });
  p.emit("local-pim://event", { type: "assistant", message: { content: "text" } });
  p.emit("local-pim://event", null);
  assert.equal(log(p).length, before);
});

test("the / menu: filtering, keys, choosing and closing", async () => {
  const p = page({ harness_status: () => CLAUDE_READY, ollama_status: () => OLLAMA(["llama3.2", "qwen"]) });
  await settle();
  const menu = p.$("cmd-menu");
  const box = p.$("box");
  const items = () => menu.querySelectorAll(".menu-item").map((r) => r.textContent);
  const active = () => menu.querySelector(".menu-item.active")?.textContent;
  // What assistive technology is told: open or not, and which row the box names.
  const announced = () => {
    const id = box.getAttribute("aria-activedescendant");
    const row = menu.querySelectorAll(".menu-item").find((r) => r.id === id);
    const selected = menu.querySelectorAll(".menu-item").filter((r) => r.getAttribute("aria-selected") === "true");
    return [box.getAttribute("aria-expanded"), row ? row.textContent : id, selected.map((r) => r.textContent)];
  };
  assert.equal(menu.hidden, true);
  assert.deepEqual(announced(), ["false", null, []]);

  type(box, "/");
  assert.equal(menu.hidden, false);
  assert.equal(menu.children[0].textContent, "Brain — what powers this chat");
  assert.deepEqual(items(), [
    "Defaultyour Claude Code's setting",
    "Opusmost capable",
    "✓Sonnetbalanced",
    "Haikufastest",
    "llama3.2local · Ollama",
    "qwenlocal · Ollama",
  ]);
  assert.equal(active(), "Defaultyour Claude Code's setting");
  key(box, "ArrowUp");
  assert.equal(active(), "qwenlocal · Ollama");
  assert.deepEqual(announced(), ["true", "qwenlocal · Ollama", ["qwenlocal · Ollama"]]);
  key(box, "ArrowDown");
  key(box, "ArrowDown");
  assert.equal(active(), "Opusmost capable");

  // Narrowing the list past the active row returns it to the first.
  type(box, "/model q");
  assert.deepEqual(items(), ["qwenlocal · Ollama"]);
  assert.equal(active(), "qwenlocal · Ollama");

  type(box, "/model op");
  assert.deepEqual(items(), ["Opusmost capable"]);
  const enter = key(box, "Enter");
  assert.ok(enter.defaultPrevented);
  assert.equal(menu.hidden, true);
  assert.equal(box.value, "");
  assert.equal(p.state.model, "opus");
  assert.equal(p.store.get(MODEL_KEY), "opus");
  assert.equal(p.$("model-pill").textContent, "model: opus");
  assert.equal(p.callsOf("send_turn").length, 0, "Enter in the menu sends nothing");

  // Escape closes and empties a "/" text.
  type(box, "/xyz");
  assert.deepEqual(items(), []);
  assert.deepEqual(announced(), ["true", null, []]);
  key(box, "Escape");
  assert.equal(menu.hidden, true);
  assert.equal(box.value, "");
  assert.deepEqual(announced(), ["false", null, []]);

  // Enter with nothing listed just closes.
  type(box, "/xyz");
  key(box, "Enter");
  assert.equal(menu.hidden, true);
  assert.equal(box.value, "");
  assert.equal(p.state.model, "opus");

  // Text that stops beginning with "/" closes without clearing.
  type(box, "/");
  type(box, "hello");
  assert.equal(menu.hidden, true);
  assert.equal(box.value, "hello");

  // The slash button opens with every item and closes again.
  p.$("slash").click();
  assert.equal(menu.hidden, false);
  assert.equal(items().length, 6);
  assert.equal(p.doc.activeElement, box);
  p.$("slash").click();
  assert.equal(menu.hidden, true);
  assert.equal(box.value, "hello");

  // Pointing makes a row active; clicking chooses a local model.
  type(box, "/");
  const rows = menu.querySelectorAll(".menu-item");
  rows[4].dispatch("mouseenter");
  assert.equal(active(), "llama3.2local · Ollama");
  rows[4].click();
  assert.equal(menu.hidden, true);
  assert.equal(box.value, "");
  assert.equal(p.$("model-pill").textContent, "local: llama3.2");
  assert.equal(p.$("status-pill").textContent, "local model · your machine");
});

test("menu without local models ends with the run-Ollama row", async () => {
  const p = page({ harness_status: () => CLAUDE_READY, ollama_status: () => NO_OLLAMA });
  await settle();
  type(p.$("box"), "/zzz");
  const rows = p.$("cmd-menu").children.map((r) => r.textContent);
  assert.deepEqual(rows, ["Brain — what powers this chat", "Local · run Ollama to use a local model"]);
});

test("update offer: banner, install, retry after a rejection", async () => {
  const p = page({
    harness_status: () => CLAUDE_READY,
    ollama_status: () => NO_OLLAMA,
    check_update: () => ({ version: "0.2.0", current: "0.1.2", notes: null }),
    install_update: () => {
      throw "Download request failed with status: 404 Not Found";
    },
  });
  await settle();
  const banner = p.$("update-banner");
  assert.equal(banner.hidden, false);
  const [text, btn] = banner.children;
  assert.equal(text.textContent, "Update available — v0.2.0 (you're on v0.1.2)");
  assert.equal(btn.textContent, "Update & restart");
  btn.click();
  assert.equal(btn.disabled, true);
  assert.equal(btn.textContent, "Updating…");
  await settle();
  assert.equal(btn.disabled, false);
  assert.equal(btn.textContent, "Retry update");
  assert.equal(text.textContent, "⚠ Download request failed with status: 404 Not Found");
  btn.click();
  await settle();
  assert.equal(p.callsOf("install_update").length, 2);
  assert.equal(p.callsOf("check_update").length, 1);
});

test("no update, or a failing check, shows nothing", async () => {
  for (const check of [() => null, () => { throw "offline"; }]) {
    const p = page({ harness_status: () => CLAUDE_READY, ollama_status: () => NO_OLLAMA, check_update: check });
    await settle();
    assert.equal(p.$("update-banner").hidden, true);
    assert.equal(p.$("update-banner").children.length, 0);
  }
});
