// The Brain page's logic (dist/brain.html): how a note is listed and what a
// typed new-note name becomes. No DOM access, so it runs under node --test as
// it is.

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
