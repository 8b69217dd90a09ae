// The Brain page's logic (dist/brain.html): how a note is listed, what a
// typed new-note name becomes, what a chat's end does to the open note and
// what a failed chat says. No DOM access, so it runs under node --test as it
// is.

// A time of today as the clock time, any other day as month and day.
export function formatTime(ms, now = new Date()) {
  if (!ms) return '';
  const when = new Date(ms);
  const today = when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() &&
    when.getDate() === now.getDate();
  return today
    ? when.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' })
    : when.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

// A row of the note list: a note in a folder shows its path, as its name
// alone would not tell it apart; a note at the top shows when it changed.
export function fileRow(entry, now = new Date()) {
  const rel = String(entry.rel);
  return {
    rel,
    name: String(entry.name),
    meta: rel.includes('/') ? rel : formatTime(Number(entry.modified_ms) || 0, now),
  };
}

// The file a typed new-note name creates: trimmed, ".md" added unless it
// ends so in any case; '' for a blank name.
export function newNoteName(typed) {
  const name = String(typed).trim();
  if (name === '') return '';
  return name.toLowerCase().endsWith('.md') ? name : name + '.md';
}

// What to do with the open note's text read again from disk after a chat.
// `base` is the text the page last read from or wrote to disk, `text` the
// editor's, `dirty` whether it holds unsaved edits. Gives
//   'reload'   put the disk text in the editor, clean: nothing of the user's
//              is lost (no unsaved edits, or the disk already holds them);
//   'keep'     leave the editor as it is: the disk did not change under the
//              user's unsaved edits;
//   'conflict' keep the user's text and let them choose: the note changed on
//              disk while they were editing it.
export function reconcileNote({ disk, base, text, dirty }) {
  if (disk === text) return dirty ? 'reload' : 'keep';
  if (!dirty) return 'reload';
  return disk === base ? 'keep' : 'conflict';
}

// A chat that failed without a word: the agent printed nothing, as when
// Claude Code is not installed. The page then asks whether it is.
export function failedSilently(result) {
  return !!result && result.ok === false && !errorText(result);
}

// The chat log's text for a chat's result, or null when it went well.
// `installed` is whether Claude Code was found; it matters only for a chat
// that failed without an error text.
export function chatFailure(result, installed) {
  if (!result || result.ok !== false) return null;
  const error = errorText(result);
  if (error) return '⚠ ' + error;
  return installed
    ? '⚠ The chat ended without an answer.'
    : '⚠ Claude Code is not installed. Install it and sign in, then ask again.';
}

function errorText(result) {
  return typeof result.error === 'string' && result.error.trim() !== '' ? result.error : '';
}
