// Glob patterns of file names: * any run of characters, ? one character, case-insensitive.

/** A case-blind glob: * any run, ? one character. */
export function globMatcher(pattern: string): (text: string) => boolean {
  const body = pattern
    .trim()
    .split('')
    .map((c) => (c === '*' ? '.*' : c === '?' ? '.' : c.replace(/[\\^$.|+()[\]{}]/g, '\\$&')))
    .join('');
  if (body === '') return () => false;
  const re = new RegExp(pattern.includes('*') || pattern.includes('?') ? `^${body}$` : body, 'i');
  return (text) => re.test(text);
}
