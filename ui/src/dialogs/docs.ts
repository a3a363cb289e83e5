// The user guide's rules: links resolved inside the guide (never outside it), the contents tree
// built from the pages' own links, the search over every page, and the small Markdown subset the
// viewer renders. Page text only ever becomes text nodes: nothing here produces HTML.

export interface DocPage {
  file: string;
  title: string;
}

export interface ContentsNode {
  file: string;
  title: string;
  children: ContentsNode[];
}

/** A page text is cut at this many characters before it is read. */
export const DOC_TEXT_LIMIT = 1024 * 1024;
export const CONTENTS_DEPTH = 5;
export const EXCERPT_LIMIT = 150;

const dirOf = (file: string) => (file.includes('/') ? file.slice(0, file.lastIndexOf('/') + 1) : '');

/** A path inside the guide, resolved against the folder of the page `from` ("." and ".."
 * handled, a leading "/" meaning the guide root); null when it is an address of its own or leaves
 * the guide. */
export function resolveInGuide(from: string, path: string): string | null {
  if (path === '' || /^[a-z][a-z0-9+.-]*:/i.test(path) || path.startsWith('//') || path.includes('\\')) return null;
  const parts = (path.startsWith('/') ? path.slice(1) : dirOf(from) + path).split('/');
  const out: string[] = [];
  for (const p of parts) {
    if (p === '' || p === '.') continue;
    if (p === '..') {
      if (out.length === 0) return null;
      out.pop();
    } else out.push(p);
  }
  return out.length === 0 ? null : out.join('/');
}

/** A link of a page: the page it opens and the anchor, or null when it leaves the guide or is not
 * a guide page; "#part" alone is the same page. */
export function resolveDocLink(from: string, target: string): { file: string; anchor: string | null } | null {
  const t = target.trim();
  if (/^[a-z][a-z0-9+.-]*:/i.test(t) || t.startsWith('//')) return null;
  const hash = t.indexOf('#');
  const path = hash < 0 ? t : t.slice(0, hash);
  const anchor = hash < 0 ? null : t.slice(hash + 1) || null;
  if (path === '') return anchor === null ? null : { file: from, anchor };
  if (!path.toLowerCase().endsWith('.md')) return null;
  const file = resolveInGuide(from, path);
  return file === null ? null : { file, anchor };
}

const LINK = /\[([^\]]*)\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g;

/** The guide pages a page links to, in order, each once. */
export function pageLinks(from: string, text: string): string[] {
  const out: string[] = [];
  for (const m of text.slice(0, DOC_TEXT_LIMIT).matchAll(LINK)) {
    if (m.index !== undefined && m.index > 0 && text[m.index - 1] === '!') continue;
    const r = resolveDocLink(from, m[2]);
    if (r && r.file !== from && !out.includes(r.file)) out.push(r.file);
  }
  return out;
}

export const cleanTitle = (title: string) => title.replace(/[`*]/g, '');

/** The contents tree: the root page and its children at the top; folder indexes expand their own
 * links (same folder or below, each page once, at most five levels); pages no link reaches are
 * put under their folder's top-level index, or at the top. */
export function buildContents(pages: readonly DocPage[], textOf: (file: string) => string | null): ContentsNode[] {
  const byFile = new Map(pages.map((p) => [p.file, p]));
  const node = (file: string): ContentsNode => ({ file, title: cleanTitle(byFile.get(file)?.title ?? file), children: [] });
  const placed = new Set<string>();
  const top: ContentsNode[] = [];
  if (byFile.has('README.md')) {
    const root = node('README.md');
    placed.add('README.md');
    // Breadth first on an explicit queue: a page linked from two indexes lands under the first.
    const queue: Array<{ n: ContentsNode; depth: number }> = [{ n: root, depth: 0 }];
    while (queue.length > 0) {
      const { n, depth } = queue.shift()!;
      if (depth >= CONTENTS_DEPTH) continue;
      const base = dirOf(n.file);
      for (const file of pageLinks(n.file, textOf(n.file) ?? '')) {
        if (!byFile.has(file) || placed.has(file) || !file.startsWith(base)) continue;
        placed.add(file);
        const child = node(file);
        n.children.push(child);
        if (file.endsWith('README.md')) queue.push({ n: child, depth: depth + 1 });
      }
    }
    top.push({ ...root, children: [] }, ...root.children);
  }
  const rest = pages.filter((p) => !placed.has(p.file)).sort((a, b) => (a.file < b.file ? -1 : a.file > b.file ? 1 : 0));
  for (const p of rest) {
    const folder = p.file.split('/')[0];
    const index = p.file.includes('/') ? top.find((t) => t.file === `${folder}/README.md`) : undefined;
    if (index && index.file !== p.file) index.children.push(node(p.file));
    else top.push(node(p.file));
  }
  return top;
}

/** The folder indexes above a page in the tree, to expand when it is chosen. */
export function pathTo(tree: readonly ContentsNode[], file: string): string[] {
  const work: Array<{ n: ContentsNode; trail: string[] }> = tree.map((n) => ({ n, trail: [] }));
  while (work.length > 0) {
    const { n, trail } = work.pop()!;
    if (n.file === file) return trail;
    for (const c of n.children) work.push({ n: c, trail: [...trail, n.file] });
  }
  return [];
}

export interface DocHit {
  file: string;
  title: string;
  excerpt: string;
  byTitle: boolean;
}

export const nothingMatched = (query: string) => `Nothing matched "${query}". Search covers every page title and every word in the guide.`;

function excerpt(line: string): string {
  const t = line.replace(/[*`>|]/g, '').trim();
  return t.length > EXCERPT_LIMIT ? `${t.slice(0, EXCERPT_LIMIT)}…` : t;
}

/** Pages whose title or a line that is not a heading holds the query (any case); title matches
 * first, then by path. */
export function searchDocs(pages: readonly DocPage[], textOf: (file: string) => string | null, query: string): DocHit[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const hits: DocHit[] = [];
  for (const p of pages) {
    const title = cleanTitle(p.title);
    const lines = (textOf(p.file) ?? '').slice(0, DOC_TEXT_LIMIT).split('\n');
    const line = lines.find((l) => !/^\s*#/.test(l) && l.toLowerCase().includes(q));
    const byTitle = title.toLowerCase().includes(q);
    if (byTitle || line !== undefined) hits.push({ file: p.file, title, excerpt: line === undefined ? '' : excerpt(line), byTitle });
  }
  return hits.sort((a, b) => Number(b.byTitle) - Number(a.byTitle) || (a.file < b.file ? -1 : a.file > b.file ? 1 : 0));
}

// ---- The Markdown subset ----

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'bold'; text: string }
  | { kind: 'italic'; text: string }
  | { kind: 'link'; text: string; target: string }
  | { kind: 'image'; alt: string; file: string };

export type Block =
  | { kind: 'code'; text: string }
  | { kind: 'note'; inlines: Inline[] }
  | { kind: 'table'; head: Inline[][]; rows: Inline[][][] }
  | { kind: 'heading'; level: 1 | 2 | 3; id: string; inlines: Inline[] }
  | { kind: 'list'; ordered: boolean; items: Inline[][] }
  | { kind: 'para'; inlines: Inline[] };

/** A heading's anchor: "doc-" and its text without "`", "*" and "_", lower case, other runs as "-". */
export function headingId(text: string): string {
  const slug = text
    .replace(/[`*_]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `doc-${slug}`;
}

const INLINE = /(!\[([^\]]*)\]\(([^)\s]+)\))|(\[([^\]]*)\]\(([^)\s]+)\))|(`([^`]+)`)|(\*\*([^*]+)\*\*)|(\*([^*]+)\*)/g;

/** The inline pieces of a line of text. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let at = 0;
  for (const m of text.matchAll(INLINE)) {
    const i = m.index ?? 0;
    if (i > at) out.push({ kind: 'text', text: text.slice(at, i) });
    if (m[1]) out.push({ kind: 'image', alt: m[2], file: m[3] });
    else if (m[4]) out.push({ kind: 'link', text: m[5], target: m[6] });
    else if (m[7]) out.push({ kind: 'code', text: m[8] });
    else if (m[9]) out.push({ kind: 'bold', text: m[10] });
    else if (m[11]) out.push({ kind: 'italic', text: m[12] });
    at = i + m[0].length;
  }
  if (at < text.length) out.push({ kind: 'text', text: text.slice(at) });
  return out;
}

const plain = (inlines: readonly Inline[]) => inlines.map((i) => ('text' in i ? i.text : i.alt)).join('');
const cells = (line: string) =>
  line
    .trim()
    .replace(/^\||\|$/g, '')
    .split('|')
    .map((c) => parseInline(c.trim()));
const TABLE_RULE = /^\|[\s|:-]+$/;
const LIST_ITEM = /^(\s*)([-*]|\d+\.)\s+(.*)$/;

/** The blocks of a page, read line by line (the text is cut at the size limit first). */
export function parseMarkdown(source: string): Block[] {
  const lines = source.slice(0, DOC_TEXT_LIMIT).replace(/\r\n?/g, '\n').split('\n');
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.startsWith('```')) {
      const body: string[] = [];
      i += 1;
      for (; i < lines.length && !lines[i].startsWith('```'); i += 1) body.push(lines[i]);
      i += 1;
      blocks.push({ kind: 'code', text: body.join('\n') });
      continue;
    }
    if (line.trim() === '') {
      i += 1;
      continue;
    }
    const heading = /^(#{1,3})\s+(.*)$/.exec(line);
    if (heading) {
      const inlines = parseInline(heading[2].trim());
      blocks.push({ kind: 'heading', level: heading[1].length as 1 | 2 | 3, id: headingId(heading[2]), inlines });
      i += 1;
      continue;
    }
    if (line.startsWith('>')) {
      const body: string[] = [];
      for (; i < lines.length && lines[i].startsWith('>'); i += 1) body.push(lines[i].replace(/^>\s?/, ''));
      blocks.push({ kind: 'note', inlines: parseInline(body.join(' ').trim()) });
      continue;
    }
    if (line.startsWith('|') && i + 1 < lines.length && TABLE_RULE.test(lines[i + 1].trim())) {
      const head = cells(line);
      i += 2;
      const rows: Inline[][][] = [];
      for (; i < lines.length && lines[i].startsWith('|'); i += 1) rows.push(cells(lines[i]));
      blocks.push({ kind: 'table', head, rows });
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      const ordered = /\d/.test(item[2]);
      const items: string[] = [];
      while (i < lines.length) {
        const m = LIST_ITEM.exec(lines[i]);
        if (m && /\d/.test(m[2]) !== ordered) break;
        if (m) {
          items.push(m[3]);
          i += 1;
        } else if (items.length > 0 && /^\s+\S/.test(lines[i])) {
          items[items.length - 1] += ` ${lines[i].trim()}`;
          i += 1;
        } else break;
      }
      blocks.push({ kind: 'list', ordered, items: items.map(parseInline) });
      continue;
    }
    const para: string[] = [];
    for (; i < lines.length && lines[i].trim() !== '' && !/^(#{1,3}\s|>|```|\|)/.test(lines[i]) && !LIST_ITEM.test(lines[i]); i += 1) para.push(lines[i].trim());
    if (para.length === 0) {
      // A line that starts like a table without its rule: read as a paragraph of its own.
      para.push(lines[i].trim());
      i += 1;
    }
    blocks.push({ kind: 'para', inlines: parseInline(para.join(' ')) });
  }
  return blocks;
}

/** The title of a page: its first heading, else its file name. */
export function pageTitle(file: string, text: string): string {
  const h = parseMarkdown(text.slice(0, 4096)).find((b) => b.kind === 'heading');
  return h && h.kind === 'heading' ? plain(h.inlines) : file;
}
