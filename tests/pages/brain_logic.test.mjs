// The Brain page's decisions without a page: note-list times against a fixed
// clock, what a chat's end does to the open note, and what a failed chat says.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chatFailure, failedSilently, formatTime, reconcileNote } from "../../dist/brain_logic.mjs";

const time = (d) => d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
const date = (d) => d.toLocaleDateString(undefined, { month: "short", day: "numeric" });

test("formatTime: the clock time on the same calendar day, else the date", () => {
  const now = new Date(2026, 4, 15, 0, 1);
  const cases = [
    [new Date(2026, 4, 15, 0, 0), time],
    [new Date(2026, 4, 15, 23, 59), time],
    [new Date(2026, 4, 14, 23, 59), date],
    [new Date(2026, 3, 15, 0, 1), date],
    [new Date(2025, 4, 15, 0, 1), date],
  ];
  for (const [when, shown] of cases) {
    assert.equal(formatTime(when.getTime(), now), shown(when), when.toString());
  }
  assert.equal(formatTime(0, now), "", "no time known");
});

test("reconcileNote: unsaved edits are never replaced by a changed disk", () => {
  // base: as last read or written; text: the editor's
  const cases = [
    [{ disk: "a", base: "a", text: "a", dirty: false }, "keep"],
    [{ disk: "b", base: "a", text: "a", dirty: false }, "reload"],
    [{ disk: "a", base: "a", text: "mine", dirty: true }, "keep"],
    [{ disk: "b", base: "a", text: "mine", dirty: true }, "conflict"],
    [{ disk: "mine", base: "a", text: "mine", dirty: true }, "reload"],
    // typed back to what it was: still the user's unsaved edit
    [{ disk: "b", base: "a", text: "a", dirty: true }, "conflict"],
    [{ disk: "", base: "a", text: "mine", dirty: true }, "conflict"],
    [{ disk: "", base: "a", text: "a", dirty: false }, "reload"],
  ];
  for (const [state, outcome] of cases) {
    assert.equal(reconcileNote(state), outcome, JSON.stringify(state));
  }
});

test("chatFailure: the error text, else why from whether Claude Code is found", () => {
  const NO_ANSWER = "⚠ The chat ended without an answer.";
  const NOT_INSTALLED = "⚠ Claude Code is not installed. Install it and sign in, then ask again.";
  const cases = [
    [{ ok: true, error: null }, true, null, false],
    [{ ok: true, error: null }, false, null, false],
    [{ ok: false, error: "The notes turn timed out." }, false, "⚠ The notes turn timed out.", false],
    [{ ok: false, error: null }, true, NO_ANSWER, true],
    [{ ok: false, error: null }, false, NOT_INSTALLED, true],
    [{ ok: false }, false, NOT_INSTALLED, true],
    [{ ok: false, error: "" }, true, NO_ANSWER, true],
    [{ ok: false, error: " \n" }, true, NO_ANSWER, true],
    [null, false, null, false],
  ];
  for (const [result, installed, said, silent] of cases) {
    const what = JSON.stringify([result, installed]);
    assert.equal(chatFailure(result, installed), said, what);
    assert.equal(failedSilently(result), silent, what);
  }
});
