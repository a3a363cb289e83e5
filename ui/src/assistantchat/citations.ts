// The chapters an answer cites: guide paths written in it, in order, and the titles listed on its
// closing "Sources:" line, which is taken out of the text shown.

export interface Chapter {
  file: string;
  title: string;
  text: string;
}

export interface Cited {
  text: string;
  cites: Array<{ file: string; title: string }>;
}

const SOURCES_LINE = /^[*_\s]*(Sources|Source|Chapters used|Chapters|References|Reference|From the guide)[*_\s]*:(.*)$/i;

export function takeCitations(reply: string, chapters: readonly Chapter[]): Cited {
  const byFile = new Map(chapters.map((c) => [c.file, c]));
  const byTitle = new Map(chapters.map((c) => [c.title.toLowerCase(), c]));
  const cited: Chapter[] = [];
  const cite = (c: Chapter | undefined) => c && !cited.includes(c) && cited.push(c);
  for (const m of reply.matchAll(/[A-Za-z0-9_./-]+\.md\b/g)) cite(byFile.get(m[0].replace(/^\.?\//, '')));
  const kept: string[] = [];
  for (const line of reply.split('\n')) {
    const m = SOURCES_LINE.exec(line);
    if (!m) {
      kept.push(line);
      continue;
    }
    const listed = m[2].replace(/\([^)]*\)/g, '').split(/,|;|\band\b/);
    for (const name of listed) cite(byTitle.get(name.replace(/[*_`]/g, '').trim().toLowerCase()));
  }
  return { text: kept.join('\n').trim(), cites: cited.map((c) => ({ file: c.file, title: c.title })) };
}
