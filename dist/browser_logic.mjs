// The browser control page's logic (dist/browser.html): the prompts for
// reading a page and planning steps on it, the checking of a proposed plan,
// and the texts of plan steps and activity rows. No DOM access, so it runs
// under node --test as it is.

export const BROWSE_SYS =
  "You are Pim, reading a web page for the user inside OrvaneOS. You're given the page's visible text. " +
  "Answer the user's question about it, or summarize it, accurately and concisely from what's actually on the page. " +
  "If the answer isn't in the page text, say so plainly. You are READ-ONLY here — you cannot click, type, or submit " +
  "anything; if the user wants an action taken on the page, tell them that isn't available yet (it's a later, " +
  "approval-gated step). No markdown headers; lead with the answer.";

export const PLAN_SYS =
  "You are Pim, operating a web page on the user's behalf inside OrvaneOS — ONLY with their explicit approval. " +
  "You are given the page's actionable elements (each with a numeric ref) and the user's instruction. " +
  "Output ONLY a JSON array of steps to accomplish the instruction, using ONLY the listed refs. Each step is " +
  '{"action":"click"|"fill"|"submit","ref":<number>,"value":<string, fill only>,"why":<short>}' +
  ". Keep it minimal. NEVER propose a financial, destructive, or irreversible action (purchases, payments, " +
  "deletions, sending money/messages) — if the instruction requires one, output exactly [] and nothing else. " +
  "Output ONLY the JSON array, no prose.";

export const CHIPS = [
  { label: "Summarize", question: "Summarize this page in a few bullet points." },
  { label: "Key facts", question: "What are the key facts, names, dates, and numbers on this page?" },
  { label: "What's the ask?", question: "What is this page asking me to do, and what should I watch out for?" },
];

export const MODEL = "sonnet";
export const TIMEOUT_SECS = 240;
export const STEP_PAUSE_MS = 450;
const AUDIT_ROWS = 60;
const PLAN_ACTIONS = ["click", "fill", "submit"];

export function withScheme(address) {
  return /^https?:\/\//i.test(address) ? address : "https://" + address;
}

export function askPrompt(question, page) {
  return question + "\n\n--- PAGE: " + page.title + " (" + page.url + ") ---\n" + page.text;
}

export function planPrompt(instruction, elements) {
  return instruction + "\n\nACTIONABLE ELEMENTS (use these refs):\n" + JSON.stringify(elements);
}

// The steps of a model answer: the outermost [...] cut-out, parsed, keeping only
// well-formed click/fill/submit steps with an integer ref.
export function parsePlan(text) {
  const s = typeof text === "string" ? text : "";
  const start = s.indexOf("[");
  const end = s.lastIndexOf("]");
  if (start < 0 || end < 0 || end < start) return [];
  let value;
  try {
    value = JSON.parse(s.slice(start, end + 1));
  } catch (_) {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter(
    (step) =>
      step !== null &&
      typeof step === "object" &&
      !Array.isArray(step) &&
      PLAN_ACTIONS.includes(step.action) &&
      Number.isInteger(step.ref)
  );
}

export function labelFor(ref, elements) {
  const el = Array.isArray(elements) ? elements.find((e) => e && e.ref === ref) : undefined;
  const name = el ? el.label || el.name || el.tag || "" : "";
  return String(name) + " #" + ref;
}

export function stepText(step, elements) {
  const label = labelFor(step.ref, elements);
  if (step.action === "fill") {
    const value = step.value === undefined || step.value === null ? "" : step.value;
    return "fill " + label + " = " + JSON.stringify(value);
  }
  return step.action + " " + label;
}

export function stepValue(step) {
  return step.value === undefined || step.value === null ? null : String(step.value);
}

export function fmtTime(ms) {
  try {
    const d = new Date(ms);
    if (!Number.isFinite(d.getTime())) return "";
    return d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit", second: "2-digit" });
  } catch (_) {
    return "";
  }
}

// Newest first, at most the last AUDIT_ROWS entries.
export function auditRows(entries) {
  return (Array.isArray(entries) ? entries : []).slice(-AUDIT_ROWS).reverse();
}

export function asText(v) {
  return v === null || v === undefined ? "" : String(v);
}
