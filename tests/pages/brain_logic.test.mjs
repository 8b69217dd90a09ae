// The Brain page's note-list times against a fixed clock: only the same
// calendar day shows the clock time.
import { test } from "node:test";
import assert from "node:assert/strict";
import { formatTime } from "../../dist/brain_logic.mjs";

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
