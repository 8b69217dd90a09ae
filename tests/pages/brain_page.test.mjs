// The Brain page driven through a fake bridge: choosing the vault, the file
// list, opening, editing and saving notes, new notes and the chat strip.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, deferred, type, key } from "./fake_dom.mjs";

const EMPTY_LINE = "No notes yet. Create one with ＋ New note, or ask Pim below to capture something.";

// The page asks through the global confirm(); each test says what the user answers.
let confirms = [];
let answer = true;
beforeEach(() => {
  confirms = [];
  answer = true;
  globalThis.confirm = (text) => {
    confirms.push(text);
    return answer;
  };
});

const READY = { path: "/home/me/Notes", installed: true };

function page(handlers) {
  return loadPage("brain.html", { vault_status: () => READY, vault_list: () => [], ...handlers });
}

function rows(p) {
  return p.$("files").children.map((row) =>
    row.className === "empty" ? ["empty", row.textContent] : [row.className, ...row.children.map((c) => c.textContent)]
  );
}

function chat(p) {
  return p.$("chatlog").children.map((c) => [c.className, c.textContent]);
}

test("no vault shows the setup panel; choosing a folder switches to the notes", async () => {
  let chosen = null;
  const p = page({
    vault_status: (_, i) => (i === 0 ? Promise.reject("broken") : { path: chosen, installed: false }),
    "dialog:open": () => "/home/me/Vault",
    vault_set_path: ({ path }) => (chosen = path),
    vault_list: () => [
      { rel: "b.md", name: "b.md", size: 1, modified_ms: 0 },
      { rel: "Daily/today.md", name: "today.md", size: 1, modified_ms: 0 },
    ],
  });
  assert.equal(p.$("status").textContent, "…");
  assert.equal(p.$("setup").hidden, true, "neither view before the first refresh");
  assert.equal(p.$("app").hidden, true);
  await settle();
  assert.equal(p.$("status").textContent, "Claude Code not found");
  assert.equal(p.$("setup").hidden, false);
  assert.equal(p.$("app").hidden, true);

  p.$("pick").click();
  await settle();
  assert.deepEqual(p.callsOf("dialog:open")[0].args, { title: "Choose your vault folder" });
  assert.deepEqual(p.callsOf("vault_set_path")[0].args, { path: "/home/me/Vault" });
  assert.equal(p.$("setup").hidden, true);
  assert.equal(p.$("app").hidden, false);
  assert.equal(p.$("vpath").textContent, "/home/me/Vault");
  assert.equal(p.$("vpath").title, "/home/me/Vault");
  // in the order received; a sub-folder note shows its path as the second line
  assert.deepEqual(rows(p), [
    ["file", "b.md", ""],
    ["file", "today.md", "Daily/today.md"],
  ]);
});

test("folder choice failures and a cancelled picker", async () => {
  let pick = null;
  const p = page({
    vault_status: () => ({ path: null, installed: true }),
    "dialog:open": () => pick,
    vault_set_path: () => {
      throw "That isn't a folder.";
    },
  });
  await settle();
  assert.equal(p.$("status").textContent, "ready · your subscription");
  p.$("pick").click();
  await settle();
  assert.equal(p.callsOf("vault_set_path").length, 0, "cancelled: nothing recorded");
  pick = "/etc/passwd";
  p.$("pick").click();
  await settle();
  assert.equal(p.$("setup-err").textContent, "That isn't a folder.");
  assert.equal(p.$("setup").hidden, false);
});

test("the second line is the time today and the date on other days", async () => {
  const now = new Date();
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 9, 5).getTime();
  const earlier = new Date(2021, 2, 7, 23, 59).getTime();
  const p = page({
    vault_list: () => [
      { rel: "a.md", name: "a.md", size: 1, modified_ms: today },
      { rel: "b.md", name: "b.md", size: 1, modified_ms: earlier },
    ],
  });
  await settle();
  const [a, b] = rows(p);
  assert.equal(a[2], new Date(today).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }));
  assert.match(a[2], /05/);
  assert.equal(b[2], new Date(earlier).toLocaleDateString(undefined, { month: "short", day: "numeric" }));
  assert.match(b[2], /7/);
});

test("an empty or failing list shows the empty line", async () => {
  for (const list of [() => [], () => Promise.reject("The chosen vault folder no longer exists.")]) {
    const p = page({ vault_list: list });
    await settle();
    assert.deepEqual(rows(p), [["empty", EMPTY_LINE]]);
  }
});

function notesPage(extra = {}) {
  const disk = new Map([
    ["a.md", "alpha"],
    ["Daily/a.md", "daily alpha"],
  ]);
  const p = page({
    vault_list: () => [...disk.keys()].map((rel) => ({ rel, name: rel.split("/").pop(), size: 1, modified_ms: 0 })),
    vault_read: ({ rel }) => {
      if (!disk.has(rel)) throw "No such file or directory";
      return disk.get(rel);
    },
    vault_write: ({ rel, content }) => {
      disk.set(rel, content);
      return null;
    },
    ...extra,
  });
  return { p, disk };
}

test("opening, editing and saving a note", async () => {
  const { p, disk } = notesPage();
  await settle();
  assert.equal(p.$("fname").textContent, "No note open");
  assert.equal(p.$("editor").disabled, true);
  assert.equal(p.$("save").disabled, true);

  p.$("files").children[1].click();
  await settle();
  assert.equal(p.$("fname").textContent, "Daily/a.md");
  assert.equal(p.$("editor").value, "daily alpha");
  assert.equal(p.$("editor").disabled, false);
  // only the open note's row, not another note of the same name
  assert.deepEqual(
    rows(p).map((r) => r[0]),
    ["file", "file active"]
  );

  type(p.$("editor"), "daily alpha!");
  assert.equal(p.$("saved").textContent, "unsaved");
  assert.equal(p.$("save").disabled, false);
  p.$("save").click();
  await settle();
  assert.deepEqual(p.callsOf("vault_write")[0].args, { rel: "Daily/a.md", content: "daily alpha!" });
  assert.equal(disk.get("Daily/a.md"), "daily alpha!");
  assert.equal(p.$("saved").textContent, "saved");
  assert.equal(p.$("save").disabled, true);
  assert.equal(p.callsOf("vault_list").length, 2, "the list is loaded again after saving");
  type(p.$("editor"), "daily alpha!!");
  assert.equal(p.$("saved").textContent, "unsaved");

  // unsaved edits: "no" keeps the note and its text, "yes" opens the other
  answer = false;
  p.$("files").children[0].click();
  await settle();
  assert.deepEqual(confirms, ["Discard unsaved changes?"]);
  assert.equal(p.$("fname").textContent, "Daily/a.md");
  assert.equal(p.$("editor").value, "daily alpha!!");
  answer = true;
  p.$("files").children[0].click();
  await settle();
  assert.equal(p.$("fname").textContent, "a.md");
  assert.equal(p.$("editor").value, "alpha");
  assert.equal(p.$("saved").textContent, "");
});

test("a note row opens from the keyboard and tells which note is open", async () => {
  const { p } = notesPage();
  await settle();
  const [first, second] = p.$("files").children;
  assert.deepEqual([first.getAttribute("role"), first.tabIndex], ["button", 0]);
  const current = () => p.$("files").children.map((r) => r.getAttribute("aria-current"));
  assert.deepEqual(current(), [null, null]);
  for (const [row, keyName, opened] of [
    [second, "Tab", "No note open"],
    [second, "Enter", "Daily/a.md"],
    [first, " ", "a.md"],
  ]) {
    const event = row.dispatch("keydown", { key: keyName });
    await settle();
    assert.equal(p.$("fname").textContent, opened, keyName);
    assert.equal(event.defaultPrevented, keyName !== "Tab", keyName);
  }
  assert.deepEqual(current(), ["true", null]);
  // The list loaded again keeps the mark on the open note.
  type(p.$("editor"), "alpha!");
  p.$("save").click();
  await settle();
  assert.equal(p.callsOf("vault_list").length, 2);
  assert.deepEqual(current(), ["true", null]);
});

test("read and save failures show alerts and keep the edits", async () => {
  const { p, disk } = notesPage({
    vault_write: () => {
      throw "Permission denied";
    },
  });
  await settle();
  disk.delete("a.md");
  p.$("files").children[0].click();
  await settle();
  assert.deepEqual(p.alerts, ["No such file or directory"]);
  assert.equal(p.$("fname").textContent, "No note open");

  p.$("files").children[1].click();
  await settle();
  type(p.$("editor"), "changed");
  p.$("save").click();
  await settle();
  assert.deepEqual(p.alerts, ["No such file or directory", "Permission denied"]);
  assert.equal(p.$("editor").value, "changed");
  assert.equal(p.$("saved").textContent, "unsaved");
  assert.equal(p.$("save").disabled, false);
});

test("new notes: .md added when missing, kept in any case, refusals alerted", async () => {
  const { p, disk } = notesPage({
    vault_create: ({ rel }) => {
      if (disk.has(rel)) throw "A note with that name already exists.";
      disk.set(rel, `# ${rel.replace(/\.md$/i, "")}\n\n`);
      return rel;
    },
  });
  await settle();
  const input = p.$("newname");
  assert.equal(input.hidden, true);
  p.$("new").click();
  assert.equal(input.hidden, false);
  assert.equal(p.$("new").hidden, true);
  assert.equal(p.doc.activeElement, input);

  type(input, "draft");
  key(input, "x");
  assert.equal(input.value, "draft");
  key(input, "Escape");
  assert.equal(input.value, "");
  assert.equal(input.hidden, true);
  assert.equal(p.$("new").hidden, false);
  assert.equal(p.doc.activeElement, p.$("new"), "the focus goes back to the button, not lost");

  p.$("new").click();
  type(input, "   ");
  key(input, "Enter");
  await settle();
  assert.equal(input.hidden, true);
  assert.equal(p.callsOf("vault_create").length, 0);
  assert.equal(p.doc.activeElement, p.$("new"));

  p.$("new").click();
  type(input, "  Idea ");
  key(input, "Enter");
  await settle();
  assert.deepEqual(p.callsOf("vault_create")[0].args, { rel: "Idea.md" });
  assert.equal(input.hidden, true);
  assert.equal(p.$("fname").textContent, "Idea.md");
  assert.equal(p.$("editor").value, "# Idea\n\n");
  assert.equal(p.doc.activeElement, p.$("editor"));
  assert.ok(rows(p).some((r) => r[1] === "Idea.md" && r[0] === "file active"));

  p.$("new").click();
  type(input, "Other.MD");
  key(input, "Enter");
  await settle();
  assert.deepEqual(p.callsOf("vault_create")[1].args, { rel: "Other.MD" });

  p.$("new").click();
  type(input, "Idea");
  key(input, "Enter");
  await settle();
  assert.deepEqual(p.alerts, ["A note with that name already exists."]);
  assert.equal(input.hidden, false);
  assert.equal(input.value, "Idea");
});

test("chat: one at a time, streamed blocks, session kept, a clean note reloaded afterwards", async () => {
  const turns = [];
  const { p, disk } = notesPage({
    vault_chat: () => {
      const d = deferred();
      turns.push(d);
      return d.promise;
    },
  });
  await settle();
  p.$("files").children[0].click();
  await settle();

  assert.equal(p.$("chatlog").hidden, true);
  p.$("ask").value = "  capture: buy milk  ";
  const enter = key(p.$("ask"), "Enter");
  assert.equal(enter.defaultPrevented, true);
  await settle();
  assert.deepEqual(p.callsOf("vault_chat")[0].args, { message: "capture: buy milk", sessionId: null, model: "sonnet" });
  assert.equal(p.$("chatlog").hidden, false);
  assert.deepEqual(chat(p), [
    ["msg me", "capture: buy milk"],
    ["msg pim", "working…"],
  ]);
  assert.equal(p.$("send").disabled, true);

  p.$("ask").value = "second";
  key(p.$("ask"), "Enter");
  await settle();
  assert.equal(p.callsOf("vault_chat").length, 1);
  assert.equal(p.$("ask").value, "second");

  p.emit("vault://event", { type: "system", subtype: "init" });
  p.emit("vault://event", { type: "assistant", message: { content: "not blocks" } });
  assert.equal(chat(p).length, 2);
  p.emit("vault://event", {
    type: "assistant",
    message: {
      content: [
        { type: "text", text: "Looking…" },
        { type: "tool_use", name: "Write", input: {} },
        { type: "text", text: "   " },
        { type: "tool_use" },
        { type: "text", text: "Saved to\nInbox.md" },
      ],
    },
  });
  assert.deepEqual(chat(p), [
    ["msg me", "capture: buy milk"],
    ["msg pim", "Looking…"],
    ["tool", "🛠 Write"],
    ["tool", "🛠 tool"],
    ["msg pim", "Saved to\nInbox.md"],
  ]);

  disk.set("a.md", "alpha, as the agent left it");
  turns[0].resolve({ session_id: "s-1", ok: true, error: null });
  await settle();
  assert.equal(p.$("send").disabled, false);
  assert.equal(p.doc.activeElement, p.$("ask"));
  // no unsaved edits: the note as the agent left it, without a word
  assert.equal(p.$("editor").value, "alpha, as the agent left it");
  assert.equal(p.$("save").disabled, true);
  assert.equal(p.$("ondisk").hidden, true);
  assert.equal(p.callsOf("vault_list").length, 2);

  // the next chat resumes the session; a time-out shows its text
  p.$("ask").value = "more";
  p.$("send").click();
  await settle();
  assert.equal(p.callsOf("vault_chat")[1].args.sessionId, "s-1");
  turns[1].resolve({ session_id: null, ok: false, error: "The notes turn timed out." });
  await settle();
  assert.deepEqual(chat(p).slice(-2), [
    ["msg me", "more"],
    ["msg pim", "⚠ The notes turn timed out."],
  ]);

  // a rejection
  p.$("ask").value = "again";
  p.$("send").click();
  await settle();
  assert.equal(p.callsOf("vault_chat")[2].args.sessionId, "s-1");
  turns[2].reject("No vault chosen yet.");
  await settle();
  assert.deepEqual(chat(p).slice(-1), [["msg pim", "⚠ No vault chosen yet."]]);
  assert.equal(p.callsOf("vault_chat").length, 3);
});

test("a chat that fails without an error text says why, from whether Claude Code is found", async () => {
  const cases = [
    [() => READY, "ready · your subscription", "⚠ The chat ended without an answer."],
    [
      () => ({ path: "/home/me/Notes", installed: false }),
      "Claude Code not found",
      "⚠ Claude Code is not installed. Install it and sign in, then ask again.",
    ],
    [
      () => Promise.reject("broken"),
      "Claude Code not found",
      "⚠ Claude Code is not installed. Install it and sign in, then ask again.",
    ],
  ];
  for (const [status, line, said] of cases) {
    // Found at load, so only the probe after the chat tells.
    const p = page({
      vault_status: (_, i) => (i === 0 ? READY : status()),
      vault_chat: () => ({ session_id: null, ok: false, error: null }),
    });
    await settle();
    p.$("ask").value = "capture this";
    p.$("send").click();
    await settle();
    assert.deepEqual(chat(p), [
      ["msg me", "capture this"],
      ["msg pim", said],
    ]);
    assert.equal(p.$("status").textContent, line, "the status line follows the probe");
    assert.equal(p.$("send").disabled, false);
  }
  // A blank error text tells nothing either; an error text needs no probe.
  for (const [result, said, probes] of [
    [{ session_id: null, ok: false, error: "  " }, "⚠ The chat ended without an answer.", 2],
    [{ session_id: null, ok: false, error: "Boom" }, "⚠ Boom", 1],
    [{ session_id: "s", ok: true, error: null }, null, 1],
  ]) {
    const p = page({ vault_chat: () => result });
    await settle();
    p.$("ask").value = "go";
    p.$("send").click();
    await settle();
    assert.deepEqual(chat(p).slice(1), said === null ? [] : [["msg pim", said]], JSON.stringify(result));
    assert.equal(p.callsOf("vault_status").length, probes, JSON.stringify(result));
  }
});

// A note open with a chat that may rewrite it on disk; `chatDone` ends the
// chat, `agentWrites` is what the agent leaves in a.md (undefined: untouched).
async function chatOverNote() {
  const turns = [];
  const { p, disk } = notesPage({
    vault_chat: () => {
      const d = deferred();
      turns.push(d);
      return d.promise;
    },
  });
  await settle();
  p.$("files").children[0].click();
  await settle();
  const chatDone = async (agentWrites) => {
    p.$("ask").value = "tidy up";
    p.$("send").click();
    await settle();
    if (agentWrites !== undefined) disk.set("a.md", agentWrites);
    turns.at(-1).resolve({ session_id: "s", ok: true, error: null });
    await settle();
  };
  const view = () => ({
    editor: p.$("editor").value,
    saved: p.$("saved").textContent,
    save: !p.$("save").disabled,
    notice: p.$("ondisk").hidden ? null : p.$("ondisk-text").textContent,
  });
  return { p, disk, chatDone, view };
}

const NOTICE = "This note changed on disk while you were editing.";

test("after a chat, unsaved edits are kept; a note changed under them raises the notice", async () => {
  const cases = [
    // what the user typed (null: nothing), what the agent left, what shows
    [null, "alpha by agent", { editor: "alpha by agent", saved: "", save: false, notice: null }],
    ["alpha mine", undefined, { editor: "alpha mine", saved: "unsaved", save: true, notice: null }],
    ["alpha mine", "alpha mine", { editor: "alpha mine", saved: "", save: false, notice: null }],
    ["alpha mine", "alpha by agent", { editor: "alpha mine", saved: "unsaved", save: true, notice: NOTICE }],
  ];
  for (const [typed, agentWrites, shown] of cases) {
    const { p, disk, chatDone, view } = await chatOverNote();
    if (typed !== null) type(p.$("editor"), typed);
    await chatDone(agentWrites);
    assert.deepEqual(view(), shown, `${typed} / ${agentWrites}`);
    assert.equal(disk.get("a.md"), agentWrites ?? "alpha", "nothing written unasked");
    assert.deepEqual(confirms, []);
  }
});

test("the notice shows the disk version and lets the user choose", async () => {
  // Use the disk version: it replaces the edits, clean.
  {
    const { p, chatDone, view } = await chatOverNote();
    type(p.$("editor"), "alpha mine");
    await chatDone("alpha by agent");
    assert.equal(p.$("diskpane").hidden, true);
    const show = p.$("disk-show");
    assert.deepEqual([show.textContent, show.getAttribute("aria-expanded")], ["Show disk version", "false"]);
    show.click();
    assert.equal(p.$("diskpane").hidden, false);
    assert.equal(p.$("disktext").value, "alpha by agent");
    assert.deepEqual([show.textContent, show.getAttribute("aria-expanded")], ["Hide disk version", "true"]);
    assert.equal(view().editor, "alpha mine", "showing it changes nothing");
    show.click();
    assert.equal(p.$("diskpane").hidden, true);
    show.click();
    p.$("use-disk").focus();
    p.$("use-disk").click();
    assert.deepEqual(view(), { editor: "alpha by agent", saved: "", save: false, notice: null });
    assert.equal(p.$("diskpane").hidden, true);
    assert.equal(p.doc.activeElement, p.$("editor"), "the focus is not left on a hidden button");
    type(p.$("editor"), "alpha by agent, then mine");
    assert.deepEqual(view(), { editor: "alpha by agent, then mine", saved: "unsaved", save: true, notice: null });
  }
  // Keep mine: the edits stay unsaved; the notice comes back only when the
  // disk changes again, and saving writes the user's text.
  {
    const { p, disk, chatDone, view } = await chatOverNote();
    type(p.$("editor"), "alpha mine");
    await chatDone("alpha by agent");
    p.$("disk-show").click();
    p.$("keep-mine").click();
    const kept = { editor: "alpha mine", saved: "unsaved", save: true, notice: null };
    assert.deepEqual(view(), kept);
    assert.equal(p.$("diskpane").hidden, true);
    assert.equal(p.$("disk-show").textContent, "Show disk version");
    await chatDone(undefined);
    assert.deepEqual(view(), kept, "the same disk version asks no more");
    await chatDone("alpha by agent, twice");
    assert.deepEqual(view(), { ...kept, notice: NOTICE });
    p.$("disk-show").click();
    assert.equal(p.$("disktext").value, "alpha by agent, twice");
    p.$("save").click();
    await settle();
    assert.equal(disk.get("a.md"), "alpha mine");
    assert.deepEqual(view(), { editor: "alpha mine", saved: "saved", save: false, notice: null });
    assert.equal(p.$("diskpane").hidden, true);
  }
  // An unanswered notice follows the disk, and goes with the note.
  {
    const { p, chatDone, view } = await chatOverNote();
    type(p.$("editor"), "alpha mine");
    await chatDone("alpha by agent");
    await chatDone("alpha by agent, twice");
    assert.equal(view().notice, NOTICE);
    assert.equal(p.$("disktext").value, "alpha by agent, twice");
    await chatDone("alpha");
    assert.equal(view().notice, null, "back as the edits began from: nothing to choose");
    await chatDone("alpha by agent");
    p.$("files").children[1].click();
    await settle();
    assert.deepEqual(confirms, ["Discard unsaved changes?"]);
    assert.deepEqual(view(), { editor: "daily alpha", saved: "", save: false, notice: null });
  }
});

test("a note that cannot be read after a chat stays as it was", async () => {
  const { p, disk, chatDone, view } = await chatOverNote();
  type(p.$("editor"), "alpha mine");
  disk.delete("a.md");
  await chatDone(undefined);
  assert.deepEqual(view(), { editor: "alpha mine", saved: "unsaved", save: true, notice: null });
  assert.equal(p.$("fname").textContent, "a.md");
});

test("changing folder asks before unsaved edits go; no keeps the note and the folder", async () => {
  let pick = "/other";
  const { p } = notesPage({ "dialog:open": () => pick, vault_set_path: ({ path }) => path });
  await settle();
  p.$("files").children[0].click();
  await settle();
  const open = () => [p.$("fname").textContent, p.$("editor").value, p.$("editor").disabled, p.$("saved").textContent];
  const change = async () => {
    p.$("change").dispatch("click");
    await settle();
  };

  type(p.$("editor"), "unsaved text");
  pick = null;
  await change();
  assert.deepEqual(confirms, [], "a cancelled picker asks nothing");
  pick = "/other";
  answer = false;
  await change();
  assert.deepEqual(confirms, ["Discard unsaved changes?"]);
  assert.equal(p.callsOf("vault_set_path").length, 0, "the folder stays");
  assert.deepEqual(open(), ["a.md", "unsaved text", false, "unsaved"]);
  assert.equal(p.$("save").disabled, false);

  answer = true;
  await change();
  assert.equal(confirms.length, 2);
  assert.deepEqual(p.callsOf("vault_set_path")[0].args, { path: "/other" });
  assert.deepEqual(open(), ["No note open", "", true, ""]);

  // Nothing unsaved: no question.
  p.$("files").children[0].click();
  await settle();
  await change();
  assert.equal(confirms.length, 2);
  assert.equal(p.callsOf("vault_set_path").length, 2);
  assert.deepEqual(open(), ["No note open", "", true, ""]);
});
