import { test } from "node:test";
import assert from "node:assert/strict";
import {
  navQuery,
  resolveNavPath,
  menuItems,
  filterMenuItems,
  menuRows,
  modelPillText,
  wrapIndex,
} from "../../dist/pim_logic.mjs";

test("navQuery encodes members in order, skips null/undefined, spaces as +", () => {
  const cases = [
    [{ stage: "won", owner: null, tag: undefined, q: "call back" }, "?stage=won&q=call+back"],
    [{ n: 0, ok: false, e: "" }, "?n=0&ok=false&e="],
    [{ "a b": "x&y=z" }, "?a+b=x%26y%3Dz"],
    [{ owner: null }, ""],
    [{}, ""],
    [null, ""],
    [undefined, ""],
    ["stage=won", ""],
    [42, ""],
  ];
  for (const [input, expected] of cases) {
    assert.equal(navQuery(input), expected, JSON.stringify(input));
  }
});

test("resolveNavPath turns directives into paths", () => {
  const cases = [
    // [tool name, input, expected {path,label,auto} or null]
    [
      "navigate",
      { target: "deals", record_id: 42, filters: { stage: "won", owner: null } },
      { path: "/crm/deals/42?stage=won", label: "deals", auto: false },
    ],
    [
      "mcp__orvaneos__navigate",
      { target: " deals ", record_id: 42, filters: { stage: "won" }, auto: true },
      { path: "/crm/deals/42?stage=won", label: "deals", auto: true },
    ],
    ["navigate", { target: "deals", auto: "true" }, { path: "/crm/deals", label: "deals", auto: false }],
    ["navigate", { target: "inbox", record_id: 0 }, { path: "/inbox", label: "inbox", auto: false }],
    ["navigate", { target: "inbox", record_id: false }, { path: "/inbox", label: "inbox", auto: false }],
    ["navigate", { target: "inbox", record_id: "" }, { path: "/inbox", label: "inbox", auto: false }],
    ["navigate", { target: "inbox", record_id: null }, { path: "/inbox", label: "inbox", auto: false }],
    ["navigate", { target: "inbox", record_id: "abc" }, { path: "/inbox/abc", label: "inbox", auto: false }],
    [
      "navigate",
      { target: "/jobs/board", filters: { tab: "open" }, auto: true },
      { path: "/jobs/board?tab=open", label: "/jobs/board", auto: true },
    ],
    ["navigate", { target: "jobs" }, null],
    ["navigate", { target: "" }, null],
    ["navigate", {}, null],
    ["navigate", { target: "constructor" }, null],
    ["set_filter", { surface: "crm/deals" }, { path: "/crm/deals", label: "crm/deals", auto: true }],
    [
      "mcp__orvaneos__set_filter",
      { surface: "/crm/contacts", filters: { city: "New York" } },
      { path: "/crm/contacts?city=New+York", label: "/crm/contacts", auto: true },
    ],
    ["set_filter", { surface: "   " }, null],
    ["set_filter", { filters: { a: 1 } }, null],
    [
      "open_form",
      { form_type: "contact", prefill: { note: "call back" } },
      { path: "/crm/contacts/new?note=call+back", label: "contact form", auto: true },
    ],
    [
      "open_form",
      { form_type: "workflow" },
      { path: "/settings/workflows/new", label: "workflow form", auto: true },
    ],
    ["open_form", { form_type: "invoice" }, null],
    ["open_form", { form_type: "toString" }, null],
    ["list_deals", { target: "deals" }, null],
    ["mcp__other__navigate", { target: "deals" }, null],
  ];
  for (const [name, input, expected] of cases) {
    assert.deepEqual(resolveNavPath(name, input), expected, `${name} ${JSON.stringify(input)}`);
  }
});

test("resolveNavPath treats a missing or non-object input as empty", () => {
  assert.equal(resolveNavPath("navigate", undefined), null);
  assert.equal(resolveNavPath("set_filter", null), null);
  assert.equal(resolveNavPath("open_form", "contact"), null);
  assert.equal(resolveNavPath(undefined, { target: "deals" }), null);
});

test("menu items list the Claude choices then one per local model", () => {
  const items = menuItems(["llama3.2", "qwen"]);
  assert.deepEqual(
    items.map((i) => [i.group, i.id, i.label, i.desc]),
    [
      ["claude", "default", "Default", "your Claude Code's setting"],
      ["claude", "opus", "Opus", "most capable"],
      ["claude", "sonnet", "Sonnet", "balanced"],
      ["claude", "haiku", "Haiku", "fastest"],
      ["ollama", "ollama:llama3.2", "llama3.2", "local · Ollama"],
      ["ollama", "ollama:qwen", "qwen", "local · Ollama"],
    ]
  );
});

test("menu filter matches lower-cased labels and ids", () => {
  const items = menuItems(["llama3.2", "Qwen2", "mistral"]);
  const ids = (text) => filterMenuItems(items, text).map((i) => i.id);
  const all = items.map((i) => i.id);
  const cases = [
    ["/model op", ["opus"]],
    ["/MODEL   OP", ["opus"]],
    ["/modelop", ["opus"]],
    ["/", all],
    ["/model", all],
    ["/model   ", all],
    ["", all],
    ["/son", ["sonnet"]],
    ["/qwen", ["ollama:Qwen2"]],
    ["/ollama:", ["ollama:llama3.2", "ollama:Qwen2", "ollama:mistral"]],
    ["/stral", ["ollama:mistral"]],
    ["/zzz", []],
    // Only one leading "/" is dropped.
    ["//op", []],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(ids(text), expected, text);
  }
});

test("menu rows: header, group rows before each group, hint when no local model", () => {
  const text = (rows) => rows.map((r) => (r.kind === "item" ? `item:${r.item.id}@${r.index}` : `${r.kind}:${r.text}`));

  const withLocal = menuItems(["llama3.2"]);
  assert.deepEqual(text(menuRows(filterMenuItems(withLocal, "/"), true)), [
    "header:Brain — what powers this chat",
    "group:On your Claude subscription",
    "item:default@0",
    "item:opus@1",
    "item:sonnet@2",
    "item:haiku@3",
    "group:Local · Ollama (no tools)",
    "item:ollama:llama3.2@4",
  ]);

  // Filtered down to local models only: no empty Claude group row.
  assert.deepEqual(text(menuRows(filterMenuItems(withLocal, "/llama"), true)), [
    "header:Brain — what powers this chat",
    "group:Local · Ollama (no tools)",
    "item:ollama:llama3.2@0",
  ]);

  // Nothing matches and no local model known: only the hint row remains.
  assert.deepEqual(text(menuRows(filterMenuItems(menuItems([]), "/zzz"), false)), [
    "header:Brain — what powers this chat",
    "group:Local · run Ollama to use a local model",
  ]);
});

test("active row wraps around in both directions", () => {
  assert.equal(wrapIndex(3, 1, 4), 0);
  assert.equal(wrapIndex(0, -1, 4), 3);
  assert.equal(wrapIndex(1, 1, 4), 2);
  assert.equal(wrapIndex(0, 1, 0), 0);
});

test("model pill names the model", () => {
  const cases = [
    ["sonnet", "model: sonnet"],
    ["default", "model: default"],
    ["opus", "model: opus"],
    ["ollama:llama3.2", "local: llama3.2"],
    ["gpt-x", "model: gpt-x"],
  ];
  for (const [id, expected] of cases) assert.equal(modelPillText(id), expected);
});
