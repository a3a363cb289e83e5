// Menu paths in the model's answers set right against the program's own menus: a path that
// starts at Add, Node or a node category and ends at a node is rewritten to that node's true
// category > section > node. Code, indented and quoted lines, inline code and quoted texts are
// left as written, and so is a path whose middle parts are not sections of its category.
import { CATALOGUE, CATEGORIES, SECTIONS, breadcrumb, categoryLabel, type CatalogueEntry } from '../graph/catalogue';

const CATEGORY_LABELS = CATEGORIES.filter((c) => c.id !== 'group').map((c) => c.label);
const MARKERS = new Set(['Add', 'Node', ...CATEGORY_LABELS]);

interface NodeName {
  name: string;
  entry: CatalogueEntry;
}

/** Node names by length, longest first: display names and type ids written as words. */
const NAMES: readonly NodeName[] = CATALOGUE.filter((e) => e.section !== undefined)
  .flatMap((e) => [
    { name: e.name.toLowerCase(), entry: e },
    { name: e.type.replace(/^tervix\./, '').replace(/_/g, ' ').toLowerCase(), entry: e },
  ])
  .sort((a, b) => b.name.length - a.name.length);

const sectionsOfCategory = (label: string) => new Set(SECTIONS.filter((s) => categoryLabel(s.family) === label).map((s) => s.label.toLowerCase()));

function nodeAtStart(text: string): { entry: CatalogueEntry; rest: string } | null {
  const lower = text.toLowerCase();
  for (const n of NAMES) {
    if (lower.startsWith(n.name) && !/[a-z0-9]/i.test(text.charAt(n.name.length))) return { entry: n.entry, rest: text.slice(n.name.length) };
  }
  return null;
}

/** One run of parts joined by ">" set right, or null when it is left as written. */
function fixChain(chain: string): string | null {
  const parts = chain.split('>');
  const first = parts[0];
  const firstWords = first.trimEnd().split(/\s+/);
  const marker = firstWords[firstWords.length - 1];
  if (!MARKERS.has(marker)) return null;
  const lastRaw = parts[parts.length - 1];
  const lead = /^\s*/.exec(lastRaw)![0];
  const node = nodeAtStart(lastRaw.slice(lead.length));
  if (!node) return null;
  const trueCrumb = breadcrumb(node.entry.type);
  if (!trueCrumb) return null;
  const middle = parts.slice(1, -1).map((p) => p.trim());
  const category = CATEGORY_LABELS.includes(marker) ? marker : middle.shift();
  // A category alone, or middle parts that are not sections of the written category.
  if (category === undefined || !CATEGORY_LABELS.includes(category) || middle.length === 0) return null;
  const sections = sectionsOfCategory(category);
  if (!middle.every((m) => sections.has(m.toLowerCase()))) return null;
  const prefix = first.slice(0, first.trimEnd().length - marker.length);
  const truePath = marker === 'Add' || marker === 'Node' ? `${marker} > ${trueCrumb}` : trueCrumb;
  const fixed = `${prefix}${truePath}${node.rest}`;
  const written = `${first.trimEnd().slice(first.trimEnd().length - marker.length)}${parts.slice(1).join('>')}`;
  return written.replace(/\s*>\s*/g, ' > ').trim() === `${truePath}${node.rest}`.trim() ? null : fixed;
}

const CHAIN = /[^.,;:!?()\n>`"]+(?:>[^.,;:!?()\n>`"]+)+/g;

/** A line's text outside inline code and quoted texts, with its paths set right. */
function fixLine(line: string): string {
  return line
    .split(/(`[^`]*`|"[^"]*"|\u201c[^\u201d]*\u201d)/g)
    .map((piece, i) => (i % 2 === 1 ? piece : piece.replace(CHAIN, (chain) => fixChain(chain) ?? chain)))
    .join('');
}

export function correctMenuPaths(text: string): string {
  let fenced = false;
  return text
    .split('\n')
    .map((line) => {
      if (/^\s*(```|~~~)/.test(line)) {
        fenced = !fenced;
        return line;
      }
      if (fenced || /^( {4}|\t)/.test(line) || /^\s*>/.test(line)) return line;
      return fixLine(line);
    })
    .join('\n');
}
