// The browser control page driven through a fake bridge: open, ask, plan, run,
// the allow checkbox and the activity list.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, deferred, key } from "./fake_dom.mjs";

const NOTHING_READABLE = "⚠ Nothing readable on that page yet (still loading, or it's blank).";
const NO_SAFE_STEPS =
  "Pim proposed no safe steps — it may need a financial or irreversible action. Do that one yourself.";

function page(handlers) {
  return loadPage(
    "browser.html",
    {
      browse_audit: () => [],
      browse_current: () => ({ url: "", domain: "", act_allowed: false }),
      ...handlers,
    },
    { expose: ["busy", "plan", "elements"] }
  );
}

const steps = (p) => p.$("plan-list").children.map((l) => l.textContent);

test("open puts https:// in front of a bare host and reports failures in the status line", async () => {
  const p = page({
    browse_open: ({ url }) => {
      if (url.startsWith("https://ftp")) throw "Only http/https addresses are allowed.";
      return null;
    },
  });
  await settle();
  const before = { audit: p.callsOf("browse_audit").length, current: p.callsOf("browse_current").length };
  assert.deepEqual(before, { audit: 1, current: 1 });
  assert.equal(p.$("cur").textContent, "No page open");

  p.$("url").value = "  example.com ";
  key(p.$("url"), "Enter");
  await settle();
  assert.deepEqual(p.callsOf("browse_open")[0].args, { url: "https://example.com" });
  assert.equal(p.$("cur").textContent, "Opening https://example.com …");
  assert.equal(p.doc.activeElement, p.$("q"));

  p.$("url").value = "HTTP://Example.COM/x";
  p.$("go").click();
  await settle();
  assert.deepEqual(p.callsOf("browse_open")[1].args, { url: "HTTP://Example.COM/x" });

  p.$("url").value = "ftp.example.com";
  p.$("go").click();
  await settle();
  assert.equal(p.$("cur").textContent, "⚠ Only http/https addresses are allowed.");
  assert.equal(p.callsOf("browse_audit").length, 4);
  assert.equal(p.callsOf("browse_current").length, 4);

  p.$("url").value = "   ";
  p.$("go").click();
  await settle();
  assert.equal(p.callsOf("browse_open").length, 3);
});

test("ask reads the page, asks for an answer and serialises with busy", async () => {
  const completion = deferred();
  const p = page({
    browse_read: () => ({ url: "https://shop.test/", title: "", text: "Price: $5\nIn stock" }),
    brain_complete: () => completion.promise,
  });
  await settle();

  p.$("q").value = "  How much?  ";
  key(p.$("q"), "Enter");
  await settle();
  assert.equal(p.$("q").value, "");
  assert.equal(p.$("cur").textContent, "Read: https://shop.test/");
  assert.equal(p.$("answer").textContent, "Thinking…");
  assert.equal(p.$("ask").disabled, true);
  assert.equal(p.$("go").disabled, true);
  const call = p.callsOf("brain_complete")[0].args;
  assert.match(call.systemPrompt, /^You are Pim, reading a web page/);
  assert.equal(call.userPrompt, "How much?\n\n--- PAGE:  (https://shop.test/) ---\nPrice: $5\nIn stock");
  assert.equal(call.model, "sonnet");
  assert.equal(call.timeoutSecs, 240);

  // A chip while busy does nothing.
  p.$("chips").children[0].click();
  await settle();
  assert.equal(p.callsOf("browse_read").length, 1);

  completion.resolve({ ok: true, text: "$5 <script>x</script>", input_tokens: 9, output_tokens: 3, error: null });
  await settle();
  assert.equal(p.$("answer").textContent, "$5 <script>x</script>");
  assert.equal(p.$("ask").disabled, false);
  assert.equal(p.$("go").disabled, false);
  assert.equal(p.callsOf("browse_audit").length, 2);
});

test("chips ask their own question and leave the question field alone", async () => {
  const p = page({
    browse_read: () => ({ url: "https://a.test/", title: "A page", text: "hello" }),
    brain_complete: () => ({ ok: true, text: "ok", error: null }),
  });
  await settle();
  assert.deepEqual(
    p.$("chips").children.map((c) => c.textContent),
    ["Summarize", "Key facts", "What's the ask?"]
  );
  p.$("q").value = "draft";
  const questions = [];
  for (const chip of p.$("chips").children) {
    chip.click();
    await settle();
    questions.push(p.callsOf("brain_complete").at(-1).args.userPrompt.split("\n\n")[0]);
  }
  assert.deepEqual(questions, [
    "Summarize this page in a few bullet points.",
    "What are the key facts, names, dates, and numbers on this page?",
    "What is this page asking me to do, and what should I watch out for?",
  ]);
  assert.equal(p.$("q").value, "draft");
  assert.equal(p.$("cur").textContent, "Read: A page");
});

test("ask failures", async () => {
  const cases = [
    [{ browse_read: () => { throw "Open a page first."; } }, "⚠ Open a page first."],
    [{ browse_read: () => ({ url: "https://a.test/", title: "t", text: " \n " }) }, NOTHING_READABLE],
    [
      {
        browse_read: () => ({ url: "https://a.test/", title: "t", text: "x" }),
        brain_complete: () => ({ ok: false, text: "", error: "Local generation timed out after 240s." }),
      },
      "⚠ Local generation timed out after 240s.",
    ],
    [
      {
        browse_read: () => ({ url: "https://a.test/", title: "t", text: "x" }),
        brain_complete: () => ({ ok: false, text: "", error: null }),
      },
      "⚠ Couldn't get an answer.",
    ],
    [
      {
        browse_read: () => ({ url: "https://a.test/", title: "t", text: "x" }),
        brain_complete: () => { throw "Empty prompt."; },
      },
      "⚠ Empty prompt.",
    ],
  ];
  for (const [handlers, expected] of cases) {
    const p = page(handlers);
    await settle();
    p.$("q").value = "what?";
    p.$("ask").click();
    await settle();
    assert.equal(p.$("answer").textContent, expected);
    assert.equal(p.state.busy, false);
    assert.equal(p.$("ask").disabled, false);
  }
});

const ELEMENTS = [
  { ref: 0, tag: "input", type: "email", label: "", name: "email" },
  { ref: 1, tag: "input", type: "password", label: "Password", name: "pw" },
  { ref: 2, tag: "button", type: "submit", label: "<b>Sign in</b>", name: "" },
];
const PLAN_TEXT =
  'Sure:\n[{"action":"fill","ref":0,"value":"me@x.test","why":"<i>email</i>"},' +
  '{"action":"type","ref":1},{"action":"fill","ref":1},{"action":"click","ref":2,"why":"log in"}]\nDone.';

test("plan shows the filtered steps as text; run needs acting allowed", async () => {
  let allowed = false;
  const p = page({
    browse_elements: () => ELEMENTS,
    brain_complete: () => ({ ok: true, text: PLAN_TEXT, error: null }),
    browse_current: () => ({ url: "https://x.test/login", domain: "x.test", act_allowed: allowed }),
    browse_allow: ({ allow }) => {
      allowed = allow;
      return allow;
    },
  });
  await settle();
  assert.equal(p.$("plansec").hidden, true);
  assert.equal(p.$("dom").textContent, "x.test");

  p.$("cmd").value = " log me in ";
  key(p.$("cmd"), "Enter");
  await settle();
  assert.equal(p.$("cmd").value, " log me in ", "the instruction stays in its field");
  const call = p.callsOf("brain_complete")[0].args;
  assert.match(call.systemPrompt, /^You are Pim, operating a web page/);
  assert.equal(call.userPrompt, "log me in\n\nACTIONABLE ELEMENTS (use these refs):\n" + JSON.stringify(ELEMENTS));
  assert.equal(p.$("plansec").hidden, false);
  assert.deepEqual(steps(p), [
    "1. fill email #0 = \"me@x.test\" — <i>email</i>",
    "2. fill Password #1 = \"\"",
    "3. click <b>Sign in</b> #2 — log in",
  ]);
  const first = p.$("plan-list").children[0];
  assert.ok(first.children[0].classList.contains("num"));
  assert.ok(first.children.at(-1).classList.contains("why"));
  assert.equal(p.$("run").disabled, true);
  assert.equal(p.$("plan").disabled, false);

  p.$("allow").checked = true;
  p.$("allow").dispatch("change");
  await settle();
  assert.deepEqual(p.callsOf("browse_allow")[0].args, { domain: "x.test", allow: true });
  assert.equal(p.$("allow").checked, true);
  assert.equal(p.$("run").disabled, false);

  p.$("allow").checked = false;
  p.$("allow").dispatch("change");
  await settle();
  assert.equal(p.$("run").disabled, true);

  p.$("discard").click();
  assert.equal(p.$("plansec").hidden, true);
  assert.equal(p.$("plan-list").children.length, 0);
  assert.deepEqual(p.state.plan, []);
});

test("plan failures and empty plans", async () => {
  const cases = [
    [{ browse_elements: () => ELEMENTS, brain_complete: () => ({ ok: true, text: "[]", error: null }) }, NO_SAFE_STEPS],
    [
      { browse_elements: () => ELEMENTS, brain_complete: () => ({ ok: true, text: "I'd rather [not]", error: null }) },
      NO_SAFE_STEPS,
    ],
    [{ browse_elements: () => ELEMENTS, brain_complete: () => ({ ok: false, text: "", error: null }) }, "⚠ couldn't plan"],
    [{ browse_elements: () => ELEMENTS, brain_complete: () => null }, "⚠ couldn't plan"],
    [
      { browse_elements: () => ELEMENTS, brain_complete: () => ({ ok: false, text: "", error: "Not logged in" }) },
      "⚠ Not logged in",
    ],
    [{ browse_elements: () => { throw "Open a page first."; } }, "⚠ Open a page first."],
  ];
  for (const [handlers, expected] of cases) {
    const p = page({
      ...handlers,
      browse_current: () => ({ url: "https://x.test/", domain: "x.test", act_allowed: true }),
    });
    await settle();
    p.$("cmd").value = "buy it";
    p.$("plan").click();
    await settle();
    assert.deepEqual(steps(p), [expected]);
    assert.deepEqual(p.state.plan, []);
    assert.equal(p.$("run").disabled, true);
    assert.equal(p.$("plan").disabled, false);
    assert.equal(p.state.busy, false);
  }
});

test("run acts step by step, pausing after each success, and stops at a refusal", async () => {
  const p = page({
    browse_elements: () => ELEMENTS,
    brain_complete: () => ({
      ok: true,
      text: JSON.stringify([
        { action: "fill", ref: 0, value: "me@x.test" },
        { action: "fill", ref: 1, value: 1234 },
        { action: "click", ref: 2 },
        { action: "submit", ref: 2 },
      ]),
      error: null,
    }),
    browse_current: () => ({ url: "https://x.test/", domain: "x.test", act_allowed: true }),
    browse_act: ({ elRef }) => {
      if (elRef === 2) throw "element not found (re-scan)";
      return true;
    },
  });
  await settle();
  p.$("cmd").value = "log in";
  p.$("plan").click();
  await settle();
  assert.equal(p.$("run").disabled, false);
  const audits = p.callsOf("browse_audit").length;
  p.delays.length = 0;

  p.$("run").click();
  assert.equal(p.$("run").disabled, true);
  assert.equal(p.$("plan").disabled, true);
  await settle(40);
  assert.deepEqual(p.callsOf("browse_act").map((c) => c.args), [
    { elRef: 0, kind: "fill", value: "me@x.test" },
    { elRef: 1, kind: "fill", value: "1234" },
    { elRef: 2, kind: "click", value: null },
  ]);
  assert.deepEqual(p.delays, [450, 450]);
  const lines = p.$("plan-list").children;
  assert.deepEqual(steps(p), [
    '1. fill email #0 = "me@x.test" ✓',
    "2. fill Password #1 = 1234 ✓",
    "3. click <b>Sign in</b> #2 ⚠ element not found (re-scan)",
    "4. submit <b>Sign in</b> #2",
  ]);
  assert.deepEqual(lines.map((l) => l.classList.contains("done")), [true, true, false, false]);
  assert.equal(p.state.busy, false);
  assert.equal(p.$("plan").disabled, false);
  assert.equal(p.$("run").disabled, false, "acting still allowed, so run is offered again");
  assert.equal(p.callsOf("browse_audit").length, audits + 1);

  // Running again appends further marks.
  p.$("run").click();
  await settle(40);
  assert.equal(steps(p)[0], '1. fill email #0 = "me@x.test" ✓ ✓');
});

test("a full successful run pauses after the last step too", async () => {
  const p = page({
    browse_elements: () => ELEMENTS,
    brain_complete: () => ({ ok: true, text: '[{"action":"click","ref":2}]', error: null }),
    browse_current: () => ({ url: "https://x.test/", domain: "x.test", act_allowed: true }),
    browse_act: () => true,
  });
  await settle();
  p.$("cmd").value = "go";
  p.$("plan").click();
  await settle();
  p.delays.length = 0;
  p.$("run").click();
  await settle(40);
  assert.deepEqual(p.delays, [450]);
  assert.deepEqual(steps(p), ["1. click <b>Sign in</b> #2 ✓"]);
});

test("allow checkbox before any page stays unchecked; a rejection alerts", async () => {
  const p = page({ browse_allow: ({ domain }) => domain.trim() !== "" });
  await settle();
  assert.equal(p.$("dom").textContent, "this site");
  p.$("allow").checked = true;
  p.$("allow").dispatch("change");
  await settle();
  assert.deepEqual(p.callsOf("browse_allow")[0].args, { domain: "", allow: true });
  assert.equal(p.$("allow").checked, false);

  const q = page({
    browse_current: () => ({ url: "https://x.test/", domain: "x.test", act_allowed: false }),
    browse_allow: () => {
      throw "argument error";
    },
  });
  await settle();
  q.$("allow").checked = true;
  q.$("allow").dispatch("change");
  await settle();
  assert.deepEqual(q.alerts, ["argument error"]);
  assert.equal(q.$("allow").checked, false);
});

test("a failing browse_current leaves the act section as it was", async () => {
  let fail = false;
  const p = page({
    browse_current: () => {
      if (fail) throw "gone";
      return { url: "https://x.test/", domain: "x.test", act_allowed: true };
    },
    browse_open: () => null,
  });
  await settle();
  fail = true;
  p.$("url").value = "y.test";
  p.$("go").click();
  await settle();
  assert.equal(p.$("dom").textContent, "x.test");
  assert.equal(p.$("allow").checked, true);
});

test("activity list: last 60 newest first, blocked in oxblood, failures show it empty", async () => {
  const base = new Date(2024, 4, 6, 14, 3, 9).getTime();
  let entries = Array.from({ length: 70 }, (_, i) => ({
    ts_ms: base + i * 1000,
    action: i === 69 ? "blocked" : i === 68 ? "act-blocked" : "navigate",
    url: `https://s.test/${i}`,
  }));
  const p = page({ browse_audit: () => entries, browse_open: () => null });
  await settle();
  const rows = p.$("audit").children;
  assert.equal(rows.length, 60);
  const [action, where] = rows[0].children;
  assert.equal(action.textContent, "blocked");
  assert.ok(action.classList.contains("blocked"));
  assert.ok(where.textContent.startsWith("https://s.test/69  ·  "));
  assert.match(where.textContent, /2:04:18|14:04:18/);
  assert.equal(rows[1].children[0].textContent, "act-blocked");
  assert.ok(!rows[1].children[0].classList.contains("blocked"));
  assert.ok(rows[59].children[1].textContent.startsWith("https://s.test/10  ·  "));

  entries = { not: "a list" };
  p.$("url").value = "s.test";
  p.$("go").click();
  await settle();
  assert.equal(p.$("audit").children.length, 0);
});
