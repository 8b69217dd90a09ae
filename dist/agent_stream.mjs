// The agent's stream events as the pages that show a chat read them. No DOM
// access, so it runs under node --test as it is.

// The content blocks of an assistant message, objects only; none for any
// other event or a malformed one.
export function assistantBlocks(payload) {
  if (!payload || payload.type !== 'assistant' || !payload.message || !Array.isArray(payload.message.content)) return [];
  return payload.message.content.filter((block) => block !== null && typeof block === 'object');
}
