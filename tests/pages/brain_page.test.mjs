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

test("chat: one at a time, streamed blocks, session kept, note reloaded afterwards", async () => {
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
  type(p.$("editor"), "edited meanwhile");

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
  assert.equal(p.$("editor").value, "alpha, as the agent left it");
  assert.equal(p.$("save").disabled, true);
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

  // a rejection, then an unsuccessful chat with no error text adds nothing
  p.$("ask").value = "again";
  p.$("send").click();
  await settle();
  assert.equal(p.callsOf("vault_chat")[2].args.sessionId, "s-1");
  turns[2].reject("No vault chosen yet.");
  await settle();
  assert.deepEqual(chat(p).slice(-1), [["msg pim", "⚠ No vault chosen yet."]]);
  p.$("ask").value = "last";
  p.$("send").click();
  await settle();
  turns[3].resolve({ session_id: "", ok: false, error: null });
  await settle();
  assert.deepEqual(chat(p).slice(-1), [["msg me", "last"]]);
  assert.equal(p.callsOf("vault_chat").length, 4);
});

test("changing folder closes the open note without asking", async () => {
  const { p } = notesPage({ "dialog:open": () => "/other", vault_set_path: ({ path }) => path });
  await settle();
  p.$("files").children[0].click();
  await settle();
  type(p.$("editor"), "unsaved text");
  p.$("change").dispatch("click");
  await settle();
  assert.deepEqual(confirms, []);
  assert.equal(p.$("fname").textContent, "No note open");
  assert.equal(p.$("editor").value, "");
  assert.equal(p.$("editor").disabled, true);
});
