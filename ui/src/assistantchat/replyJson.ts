// Reading JSON out of a model's reply: the first object or array in the text, found by a flat
// scan (no recursion, nesting bounded), after code fences are taken out. Replies are outside
// input: they are cut to a bounded length before anything is read.

export const MAX_REPLY_CHARS = 64 * 1024;
export const MAX_DEPTH = 32;

export type JsonRead = { ok: true; value: unknown } | { ok: false; reason: 'no JSON in the reply' | "the reply's JSON does not parse" };

/** The text of the first balanced object or array, or null. */
function firstBalanced(text: string): string | null {
  const start = text.search(/[[{]/);
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i += 1) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i += 1;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === '{' || c === '[') {
      depth += 1;
      if (depth > MAX_DEPTH) return null;
    } else if (c === '}' || c === ']') {
      depth -= 1;
      if (depth === 0) return text.slice(start, i + 1);
    }
  }
  return null;
}

/** The first JSON object or array of a reply; with `lenient`, a second try drops trailing commas
 * before closing brackets. */
export function readReplyJson(reply: string, lenient = false): JsonRead {
  const text = reply.slice(0, MAX_REPLY_CHARS).replace(/```[a-zA-Z]*\n?/g, '');
  const found = firstBalanced(text);
  if (found === null) return { ok: false, reason: 'no JSON in the reply' };
  try {
    return { ok: true, value: JSON.parse(found) };
  } catch {
    if (lenient) {
      try {
        return { ok: true, value: JSON.parse(found.replace(/,\s*([}\]])/g, '$1')) };
      } catch {
        /* falls through */
      }
    }
    return { ok: false, reason: "the reply's JSON does not parse" };
  }
}

/** The chapters a routing reply chose: its object's `chapters` or its array, known guide paths
 * only (a leading "./" or "/" removed), each once, at most 3. */
export function routedChapters(reply: string, known: ReadonlySet<string>): string[] {
  const read = readReplyJson(reply);
  if (!read.ok) return [];
  const v = read.value;
  const list = Array.isArray(v) ? v : typeof v === 'object' && v !== null && Array.isArray((v as { chapters?: unknown }).chapters) ? (v as { chapters: unknown[] }).chapters : [];
  const out: string[] = [];
  for (const item of list) {
    if (typeof item !== 'string') continue;
    const path = item.trim().replace(/^\.?\//, '');
    if (known.has(path) && !out.includes(path)) out.push(path);
    if (out.length === 3) break;
  }
  return out;
}
