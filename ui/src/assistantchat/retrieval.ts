// Ranked full-text retrieval over the user guide: the guide's chapters cut into sections at their
// headings, an index of stemmed terms and neighbouring pairs, and a BM25 score per section with
// synonyms and a workspace factor for the graph chapters; chapters rank by their best sections.
import type { Chapter } from './citations';

const STOP = new Set(
  ('the a an and or but to of in on at for with from by is are was were be been it this that these those how what when where why which who do does did can ' +
    'could should would will my me you your we our its as if then than so not no yes into about tervix use using get make there here have has had any some all ' +
    'more most like just want need way please thing things also only one each other them they their very too much many out off without rest else whole').split(' '),
);

/** One word cut to its stem. */
export function stem(word: string): string {
  let w = word;
  if (w.length < 4) return w;
  if (w.endsWith('ies') && w.length > 4) w = `${w.slice(0, -3)}y`;
  else if (/(sses|xes|ches|shes)$/.test(w)) w = w.slice(0, -2);
  else if (w.length > 3 && /[^su]s$/.test(w)) w = w.slice(0, -1);
  if (w.endsWith('ing') && w.length > 5) w = w.slice(0, -3);
  else if (w.endsWith('ed') && w.length > 4) w = w.slice(0, -2);
  else if (w.endsWith('ion') && w.length > 6) w = w.slice(0, -3);
  else if (w.endsWith('ly') && w.length > 5) w = w.slice(0, -2);
  if (w.endsWith('e') && w.length > 4) w = w.slice(0, -1);
  if (w.length >= 6 && /[^aeiou]en$/.test(w)) w = w.slice(0, -2);
  return w;
}

const rawWords = (text: string) => text.toLowerCase().replace(/'s\b/g, '').match(/[a-z0-9]+/g) ?? [];

/** The retrieval tokens of a text. */
export function tokens(text: string): string[] {
  return rawWords(text)
    .filter((w) => w.length >= 2 && !STOP.has(w))
    .map(stem);
}

export interface Section {
  file: string;
  chapterTitle: string;
  heading: string;
  order: number;
  text: string;
}

/** A chapter cut at headings of levels 2 to 4 (headings inside fenced code do not count). */
export function sectionsOf(chapter: Chapter): Section[] {
  const out: Section[] = [];
  let heading = '';
  let lines: string[] = [];
  let fenced = false;
  const close = () => {
    const text = lines.join('\n').trim();
    if (text !== '' || heading !== '') out.push({ file: chapter.file, chapterTitle: chapter.title, heading, order: out.length, text });
    lines = [];
  };
  for (const line of chapter.text.split('\n')) {
    if (/^\s*(```|~~~)/.test(line)) fenced = !fenced;
    const m = fenced ? null : /^(#{1,4})\s+(.*)$/.exec(line);
    if (m) {
      if (m[1].length === 1) {
        if (lines.some((l) => l.trim() !== '')) close();
        else lines = [];
        heading = '';
        continue;
      }
      close();
      heading = m[2].replace(/[`*]/g, '').trim();
      continue;
    }
    lines.push(line);
  }
  close();
  return out;
}

const withPairs = (t: readonly string[]) => [...t, ...t.slice(1).map((x, i) => `${t[i]} ${x}`)];
const count = (terms: readonly string[]) => {
  const m = new Map<string, number>();
  for (const t of terms) m.set(t, (m.get(t) ?? 0) + 1);
  return m;
};

interface IndexedSection extends Section {
  title: Map<string, number>;
  head: Map<string, number>;
  body: Map<string, number>;
  length: number;
}

export interface GuideIndex {
  sections: IndexedSection[];
  df: Map<string, number>;
  average: number;
}

export function buildIndex(chapters: readonly Chapter[]): GuideIndex {
  const sections: IndexedSection[] = [];
  const df = new Map<string, number>();
  for (const c of chapters) {
    for (const s of sectionsOf(c)) {
      const bodyTokens = tokens(s.text);
      const entry = { ...s, title: count(withPairs(tokens(c.title))), head: count(withPairs(tokens(s.heading))), body: count(withPairs(bodyTokens)), length: bodyTokens.length };
      sections.push(entry);
      for (const t of new Set([...entry.title.keys(), ...entry.head.keys(), ...entry.body.keys()])) df.set(t, (df.get(t) ?? 0) + 1);
    }
  }
  const average = sections.length === 0 ? 0 : sections.reduce((a, s) => a + s.length, 0) / sections.length;
  return { sections, df, average };
}

// Both sides meet the stemmed words: a word on the left matches as written or as its stem
// ("monochrome" is "monochrom"), the terms on the right are stems as the index holds them.
const SYNONYMS: ReadonlyArray<[readonly string[], readonly string[]]> = [
  [['bw', 'mono', 'monochrome', 'grayscale', 'greyscale'], ['black', 'whit']],
  [['iso', 'grainy', 'denois'], ['nois']],
  [['crook', 'tilt'], ['straight']],
  [['horizon'], ['straight', 'level']],
  [['bokeh'], ['depth', 'field']],
  [['undo', 'revert', 'earlier', 'previous'], ['history']],
  [['retouch'], ['remov', 'heal']],
  [['dust'], ['heal', 'clon']],
  [['distract'], ['remov', 'object']],
  [['face'], ['local', 'smart']],
  [['person'], ['local', 'subject']],
  [['select'], ['smart']],
  [['subject'], ['smart', 'select']],
  [['cutout'], ['select', 'mask']],
  [['stitch', 'pano'], ['panorama']],
  [['hdr'], ['stack']],
  [['bracket'], ['stack', 'hdr']],
  [['jpg'], ['jpeg']],
  [['red', 'yellow', 'green', 'cyan', 'blue', 'purpl', 'magenta', 'pink'], ['hue', 'family', 'recolor']],
  [['temperatur', 'warm'], ['temp']],
  [['orang'], ['temp', 'whit balanc']],
];

/** The weighted terms of a question. */
export function queryTerms(question: string): Map<string, number> {
  const t = tokens(question);
  const q = new Map<string, number>();
  for (const x of t) q.set(x, 1);
  for (let i = 1; i < t.length; i += 1) if (!q.has(`${t[i - 1]} ${t[i]}`)) q.set(`${t[i - 1]} ${t[i]}`, 0.6);
  for (let i = 1; i < t.length; i += 1) {
    const joined = stem(t[i - 1] + t[i]);
    if (!q.has(joined)) q.set(joined, 1);
  }
  for (const x of t) {
    for (const [from, to] of SYNONYMS) if (from.some((f) => f === x || stem(f) === x)) for (const s of to) if (!q.has(s)) q.set(s, 0.5);
  }
  return q;
}

export type Workspace = 'Develop' | 'Graph' | 'Canvas' | null;

function graphFactor(question: string, workspace: Workspace): number {
  const q = question.toLowerCase();
  if (workspace === 'Graph' || workspace === 'Canvas') return /\b(develop|adjustments?|finish|sections?|sliders?|layers?)\b/.test(q) ? 1 : 3;
  if (workspace === 'Develop') return /\b(graph|nodes?|wires?|wiring|ports?)\b/.test(q) ? 1 : 0.5;
  return 1;
}

export interface Scored {
  section: Section;
  score: number;
}

const K1 = 1.2;
const B = 0.75;

/** Every section with its score, best first (then by file name and order). */
export function scoreSections(index: GuideIndex, question: string, workspace: Workspace = null): Scored[] {
  const q = queryTerms(question);
  const n = index.sections.length;
  const factor = graphFactor(question, workspace);
  const out = index.sections.map((s) => {
    let score = 0;
    for (const [term, weight] of q) {
      const f = 2.5 * (s.title.get(term) ?? 0) + 3 * (s.head.get(term) ?? 0) + (s.body.get(term) ?? 0);
      if (f === 0) continue;
      const df = index.df.get(term) ?? 0;
      const idf = Math.log(1 + (n - df + 0.5) / (df + 0.5));
      const norm = index.average > 0 ? s.length / index.average : 1;
      score += (weight * idf * (f * (K1 + 1))) / (f + K1 * (1 - B + B * norm));
    }
    if (s.file.startsWith('graph/')) score *= factor;
    const { title: _t, head: _h, body: _b, length: _l, ...section } = s;
    return { section, score };
  });
  return out.sort((a, b) => b.score - a.score || (a.section.file < b.section.file ? -1 : a.section.file > b.section.file ? 1 : 0) || a.section.order - b.section.order);
}

/** Chapters by their best section plus half their second best; ties by file name. */
export function rankChapters(scored: readonly Scored[]): Array<{ file: string; score: number }> {
  const best = new Map<string, number[]>();
  for (const s of scored) {
    const list = best.get(s.section.file) ?? [];
    if (list.length < 2) list.push(s.score);
    best.set(s.section.file, list);
  }
  return [...best]
    .map(([file, [a = 0, b = 0]]) => ({ file, score: a + b / 2 }))
    .sort((x, y) => y.score - x.score || (x.file < y.file ? -1 : x.file > y.file ? 1 : 0));
}
