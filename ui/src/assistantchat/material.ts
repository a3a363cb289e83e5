// What of the user guide goes to the model: the guide material for an answer (the chosen
// chapters' sections within their shares of the budget, then the best sections of other
// chapters) and the table of contents the model routes from (lean, or full with the chapters'
// level-2 headings).
import type { Chapter } from './citations';
import type { Scored, Section } from './retrieval';

/** The least room a section is taken into. */
const MIN_PIECE = 300;
/** Extra sections of chapters that were not chosen: in all, per chapter, and each at most. */
const EXTRA_SECTIONS = 8;
const EXTRA_PER_CHAPTER = 2;
const EXTRA_CHARS = 1500;
const SHORTENED = '\n[shortened]';

export const NO_MATERIAL = 'No part of the guide matched this question.';
export const MATERIAL_HEADING = 'THE GUIDE MATERIAL';
export const MATERIAL_END = '--- END OF GUIDE ---';

/** A text cut to `limit` characters: at the last paragraph break past half the limit, else at the
 * later of the last ". " and 80 % of the limit; marked "[shortened]". */
export function shorten(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const head = text.slice(0, limit);
  const para = head.lastIndexOf('\n\n');
  const cut = para > limit / 2 ? para : Math.max(head.lastIndexOf('. ') + 1, Math.floor(limit * 0.8));
  return `${head.slice(0, cut).trimEnd()}${SHORTENED}`;
}

/** A section as the model reads it: its heading over its text. */
const sectionText = (s: Section) => (s.heading === '' ? s.text : `## ${s.heading}\n\n${s.text}`);

interface Taken {
  section: Section;
  text: string;
}

/**
 * The guide material for a character budget: the routed chapters (else the two best-ranked) share
 * half the budget in turn, each taking its first section, then its sections by score, while the
 * chapter's share and the whole remainder are both at least 300 characters (a later section with
 * no score that is longer than the share is skipped); then up to 8 sections of other chapters
 * (at most 2 each, none legal), best first, each at most 1500 characters, while they score at
 * least a quarter of the best and 300 characters remain. Every piece costs its length + 2.
 */
export function guideMaterial(
  guide: readonly Chapter[],
  scored: readonly Scored[],
  chosenFiles: readonly string[],
  budget: number,
): { text: string; chapters: Chapter[] } {
  const byFile = new Map(guide.map((c) => [c.file, c]));
  const chosen = chosenFiles.filter((f, i) => byFile.has(f) && chosenFiles.indexOf(f) === i);
  const scoreOf = new Map(scored.map((s) => [`${s.section.file}\n${s.section.order}`, s.score]));
  const score = (s: Section) => scoreOf.get(`${s.file}\n${s.order}`) ?? 0;
  const sectionsBy = new Map<string, Section[]>();
  for (const { section } of scored) sectionsBy.set(section.file, [...(sectionsBy.get(section.file) ?? []), section]);

  const taken = new Map<string, Taken[]>();
  const take = (section: Section, text: string) => taken.set(section.file, [...(taken.get(section.file) ?? []), { section, text }]);
  let left = budget;
  let halfLeft = Math.floor(budget / 2);
  chosen.forEach((file, i) => {
    const share = Math.floor(halfLeft / (chosen.length - i));
    let chapterLeft = share;
    const sections = [...(sectionsBy.get(file) ?? [])].sort((a, b) => a.order - b.order);
    const first = sections[0];
    const rest = sections.slice(1).sort((a, b) => score(b) - score(a) || a.order - b.order);
    for (const s of first ? [first, ...rest] : []) {
      if (chapterLeft < MIN_PIECE || left < MIN_PIECE) break;
      const whole = sectionText(s);
      if (s !== first && score(s) === 0 && whole.length > share) continue;
      const text = shorten(whole, Math.min(chapterLeft, left));
      take(s, text);
      chapterLeft -= text.length + 2;
      halfLeft -= text.length + 2;
      left -= text.length + 2;
    }
  });

  const best = scored[0]?.score ?? 0;
  const perChapter = new Map<string, number>();
  let extras = 0;
  for (const { section, score: sc } of scored) {
    if (extras >= EXTRA_SECTIONS || sc <= 0 || sc < best / 4 || left < MIN_PIECE) break;
    if (chosen.includes(section.file) || section.file.startsWith('legal/')) continue;
    const count = perChapter.get(section.file) ?? 0;
    if (count >= EXTRA_PER_CHAPTER) continue;
    const text = shorten(sectionText(section), Math.min(EXTRA_CHARS, left));
    take(section, text);
    perChapter.set(section.file, count + 1);
    extras += 1;
    left -= text.length + 2;
  }

  const files = [...chosen.filter((f) => taken.has(f)), ...[...taken.keys()].filter((f) => !chosen.includes(f))];
  if (files.length === 0) return { text: NO_MATERIAL, chapters: [] };
  const chapters = files.map((file) => {
    const chapter = byFile.get(file)!;
    const pieces = [...taken.get(file)!].sort((a, b) => a.section.order - b.section.order);
    return { ...chapter, text: pieces.map((p) => p.text).join('\n\n') };
  });
  const blocks = chapters.map((c) => `--- CHAPTER ${c.file} (${c.title}) ---\n${c.text}`);
  return { text: [MATERIAL_HEADING, ...blocks, MATERIAL_END].join('\n\n'), chapters };
}

// ---- The table of contents ----

const SUMMARY_CHARS = 55;
const SUMMARY_CHARS_FULL = 100;
const SUMMARY_MIN = 25;
const HEADINGS_CHARS = 60;
/** Level-2 headings that say nothing about what a chapter covers. */
const DULL_HEADINGS: ReadonlySet<string> = new Set(['controls', 'notes', 'keys', 'reset', 'edges', "the lines' color", 'order', 'pages', 'effects', 'method']);
const CONTENTS_PAGES: ReadonlySet<string> = new Set(['README.md', 'index.md', 'contents.md']);

/** A text cut to `limit` characters at a word boundary, ending "..."; whole when it fits. */
function cutAtWord(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const head = text.slice(0, limit - 3);
  const space = head.lastIndexOf(' ');
  return `${(space > 0 ? head.slice(0, space) : head).replace(/[\s,;:.]+$/, '')}...`;
}

/** The chapter's first plain paragraph, without links, images and emphasis, on one line. */
function firstParagraph(text: string): string {
  let fenced = false;
  for (const block of text.split(/\n\s*\n/)) {
    const lines = block.split('\n');
    if (lines.some((l) => /^\s*(```|~~~)/.test(l))) {
      if (lines.filter((l) => /^\s*(```|~~~)/.test(l)).length % 2 === 1) fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    const first = lines[0].trim();
    if (first === '' || /^(#|[-*+] |\d+[.)] |>|\||<|!\[)/.test(first)) continue;
    const plain = block
      .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(/(\*\*|__|\*|_|`)/g, '')
      .replace(/\s+/g, ' ')
      .trim();
    if (plain !== '') return plain;
  }
  return '';
}

/** What a chapter covers, as its line of the table says it; empty when too short to help. */
function summaryOf(chapter: Chapter, full: boolean): string {
  let text = firstParagraph(chapter.text);
  if (!full) text = /^.*?[.!?](?=\s|$)/.exec(text)?.[0] ?? text;
  text = text.replace(/^(a|an|the)\s+/i, '');
  if (chapter.title !== '' && text.toLowerCase().startsWith(chapter.title.toLowerCase())) text = text.slice(chapter.title.length);
  text = text.replace(/^[\s,;:.-]+/, '');
  text = cutAtWord(text, full ? SUMMARY_CHARS_FULL : SUMMARY_CHARS);
  return text.length < SUMMARY_MIN ? '' : text;
}

/** The chapter's level-2 headings worth listing, in square brackets, or empty. */
function headingsOf(chapter: Chapter): string {
  let fenced = false;
  const found: string[] = [];
  for (const line of chapter.text.split('\n')) {
    if (/^\s*(```|~~~)/.test(line)) fenced = !fenced;
    const m = fenced ? null : /^##\s+(.*)$/.exec(line);
    if (!m) continue;
    const heading = m[1].replace(/[`*]/g, '').trim();
    if (heading !== '' && !DULL_HEADINGS.has(heading.toLowerCase())) found.push(heading);
  }
  return found.length === 0 ? '' : `[${cutAtWord(found.join(', '), HEADINGS_CHARS)}]`;
}

const words = (s: string) => s.toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();

/** Scripting reference and legal pages: listed by path and title only, but their contents pages. */
function referencePage(file: string): boolean {
  const parts = file.split('/');
  return parts.length > 1 && (parts[0] === 'scripting' || parts[0] === 'legal') && !CONTENTS_PAGES.has(parts[parts.length - 1]);
}

/** One line per chapter: its path, its title when it differs from the path's name, and what it
 * covers (in full mode also its level-2 headings). */
export function tableOfContents(guide: readonly Chapter[], full: boolean): string {
  return guide
    .map((c) => {
      const name = (c.file.split('/').pop() ?? c.file).replace(/\.md$/i, '');
      const parts = [c.file];
      if (words(c.title) !== words(name)) parts.push(c.title);
      if (!referencePage(c.file)) {
        const summary = summaryOf(c, full);
        if (summary !== '') parts.push(summary);
      }
      const line = parts.join(': ');
      const headings = full && !referencePage(c.file) ? headingsOf(c) : '';
      return headings === '' ? line : `${line} ${headings}`;
    })
    .join('\n');
}
