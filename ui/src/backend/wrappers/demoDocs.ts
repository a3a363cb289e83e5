// The small built-in guide that the documentation wrappers answer with in a plain browser.

/** Guide pages by path: a contents page, the library, export, adjustments with exposure and
 * curves, one page that no contents page links, and the legal pages. */
const GUIDE: Readonly<Record<string, string>> = {
  'README.md': [
    '# Tervix User Guide',
    '',
    'Tervix keeps your photographs in a catalog and develops them without touching the originals.',
    '',
    '- [The library](library.md)',
    '- [Exporting](export.md)',
    '- [Adjustments](adjustments/README.md)',
    '- [Legal documents](legal/README.md)',
  ].join('\n'),
  'library.md': [
    '# Library',
    '',
    'Open a folder to see its photographs. Ratings, flags and keywords are kept in the catalog.',
  ].join('\n'),
  'export.md': ['# Export', '', 'Export writes finished pictures with their metadata. Your edits stay as they are.'].join('\n'),
  'adjustments/README.md': [
    '# Adjustments',
    '',
    'The Develop panel edits the photograph through sections.',
    '',
    '- [Exposure](exposure.md)',
    '- [Curves](curves.md)',
  ].join('\n'),
  'adjustments/exposure.md': [
    '# Exposure',
    '',
    'Exposure brightens or darkens the whole picture in stops.',
    '',
    '## Stops',
    '',
    'One stop doubles the light; half a stop is the step most photographs need.',
  ].join('\n'),
  'adjustments/curves.md': [
    '# Curves',
    '',
    'Curves reshape the tones: drag a point up to brighten the tones around it.',
    '',
    'For the whole picture at once, use [Exposure in stops](../adjustments/exposure.md#stops) first.',
  ].join('\n'),
  'shortcuts.md': ['# Keyboard Shortcuts', '', 'Every command with a key is listed in Preferences, Hotkeys.'].join('\n'),
  'legal/README.md': [
    '# Legal Documents',
    '',
    '- [License](license.md)',
    '- [Privacy](privacy.md)',
    '- [Third-party notices](third-party-notices.md)',
  ].join('\n'),
  'legal/license.md': ['# License', '', 'This demonstration guide stands in for the license of the desktop app.'].join('\n'),
  'legal/privacy.md': ['# Privacy', '', 'Tervix runs on this computer; nothing is sent anywhere unless you ask for it.'].join('\n'),
  'legal/third-party-notices.md': ['# Third-Party Notices', '', 'The desktop app lists the notices of the libraries it uses here.'].join('\n'),
};

/** A page's title: its first line that begins "# ", else its path. */
function titleOf(file: string, text: string): string {
  const line = text.split('\n').find((l) => l.startsWith('# '));
  return line ? line.slice(2).trim() : file;
}

/** The guide's pages as {file, title}, sorted by path. */
export function demoDocList(): Array<{ file: string; title: string }> {
  return Object.keys(GUIDE)
    .sort()
    .map((file) => ({ file, title: titleOf(file, GUIDE[file]) }));
}

/** A guide page's Markdown, or null. */
export function demoDoc(file: string): string | null {
  return Object.prototype.hasOwnProperty.call(GUIDE, file) ? GUIDE[file] : null;
}
