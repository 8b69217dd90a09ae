import { test } from "node:test";
import assert from "node:assert/strict";
import {
  parsePlan,
  labelFor,
  stepText,
  stepValue,
  withScheme,
  askPrompt,
  planPrompt,
  fmtTime,
  auditRows,
} from "../../dist/browser_logic.mjs";

test("parsePlan cuts the array out of the model's answer", () => {
  const cases = [
    [
      'Here is the plan:\n[{"action":"fill","ref":2,"value":"Ada","why":"name"},{"action":"click","ref":5}]\nLet me know.',
      [
        { action: "fill", ref: 2, value: "Ada", why: "name" },
        { action: "click", ref: 5 },
      ],
    ],
    ["[]", []],
    ["  []  ", []],
    ["no steps here", []],
    ["] backwards [", []],
    ["[ not json ]", []],
    // A "[" in the prose before the array widens the cut-out and breaks the JSON.
    ['Use the [Send] button: [{"action":"click","ref":1}]', []],
    ['{"action":"click","ref":1}', []],
    [null, []],
    [undefined, []],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(parsePlan(text), expected, String(text));
  }
});

test("parsePlan drops steps with unknown actions or non-integer refs", () => {
  const text = JSON.stringify([
    { action: "click", ref: 0 },
    { action: "Click", ref: 1 },
    { action: "type", ref: 2, value: "x" },
    { action: "submit", ref: "3" },
    { action: "fill", ref: 1.5, value: "x" },
    { action: "fill", ref: 4 },
    { action: "click" },
    null,
    "click 5",
    [{ action: "click", ref: 6 }],
    { action: "submit", ref: 7, why: "send it" },
  ]);
  assert.deepEqual(parsePlan(text), [
    { action: "click", ref: 0 },
    { action: "fill", ref: 4 },
    { action: "submit", ref: 7, why: "send it" },
  ]);
});

test("labelFor prefers label, then name, then tag, and always names the ref", () => {
  const elements = [
    { ref: 0, tag: "button", type: "submit", label: "Send", name: "go" },
    { ref: 1, tag: "input", type: "email", label: "", name: "email" },
    { ref: 2, tag: "a", type: "a", label: "", name: "" },
    { ref: 3, tag: "input", type: "text", label: "<b>x</b>", name: "" },
  ];
  const cases = [
    [0, "Send #0"],
    [1, "email #1"],
    [2, "a #2"],
    [3, "<b>x</b> #3"],
    [9, " #9"],
  ];
  for (const [ref, expected] of cases) assert.equal(labelFor(ref, elements), expected);
  assert.equal(labelFor(0, []), " #0");
});

test("step texts and values", () => {
  const elements = [{ ref: 4, tag: "input", type: "text", label: "Full name", name: "n" }];
  const cases = [
    [{ action: "fill", ref: 4, value: 'Ada "A" L' }, 'fill Full name #4 = "Ada \\"A\\" L"', 'Ada "A" L'],
    [{ action: "fill", ref: 4 }, 'fill Full name #4 = ""', null],
    [{ action: "fill", ref: 4, value: null }, 'fill Full name #4 = ""', null],
    [{ action: "fill", ref: 4, value: 7 }, "fill Full name #4 = 7", "7"],
    [{ action: "click", ref: 4 }, "click Full name #4", null],
    [{ action: "submit", ref: 8, value: "ignored" }, "submit  #8", "ignored"],
  ];
  for (const [step, text, value] of cases) {
    assert.equal(stepText(step, elements), text);
    assert.equal(stepValue(step), value);
  }
});

test("addresses without http(s) get https:// in front; a typed scheme is kept as typed", () => {
  const cases = [
    ["example.com", "https://example.com"],
    ["HTTPS://Example.com/a", "HTTPS://Example.com/a"],
    ["Http://x.test", "Http://x.test"],
    ["ftp://x.test", "https://ftp://x.test"],
    ["localhost:8080/x", "https://localhost:8080/x"],
  ];
  for (const [typed, sent] of cases) assert.equal(withScheme(typed), sent);
});

test("prompts carry the question or instruction and the page", () => {
  assert.equal(
    askPrompt("What is it?", { title: "Shop", url: "https://s.test/", text: "Line 1\nLine 2" }),
    "What is it?\n\n--- PAGE: Shop (https://s.test/) ---\nLine 1\nLine 2"
  );
  assert.equal(
    planPrompt("log in", [{ ref: 0, tag: "button", type: "submit", label: "Go", name: "" }]),
    'log in\n\nACTIONABLE ELEMENTS (use these refs):\n[{"ref":0,"tag":"button","type":"submit","label":"Go","name":""}]'
  );
});

test("activity rows: last 60 entries, newest first", () => {
  const entries = Array.from({ length: 75 }, (_, i) => ({ ts_ms: i, action: "navigate", url: `u${i}` }));
  const rows = auditRows(entries);
  assert.equal(rows.length, 60);
  assert.equal(rows[0].url, "u74");
  assert.equal(rows[59].url, "u15");
  assert.deepEqual(auditRows(entries.slice(0, 2)).map((e) => e.url), ["u1", "u0"]);
  assert.deepEqual(auditRows(null), []);
  assert.equal(entries[0].url, "u0", "the fetched list is left in its order");
});

test("fmtTime gives hours, minutes and seconds, or nothing", () => {
  const ts = new Date(2024, 0, 2, 9, 5, 7).getTime();
  const shown = fmtTime(ts);
  assert.match(shown, /9/);
  assert.match(shown, /05/);
  assert.match(shown, /07/);
  assert.equal(fmtTime(NaN), "");
  assert.equal(fmtTime(8.64e15 + 1), "");
});
