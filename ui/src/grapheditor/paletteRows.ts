// What the node palette lists for a query: node types (recent first while the query is empty,
// one category when one is given) and the recipes whose name matches.
import { CATALOGUE, catalogueEntry, categoryLabel, searchCatalogue, type CatalogueEntry } from '../graph/catalogue';

export interface PaletteRecipe {
  id: string;
  name: string;
  blurb?: string;
  error?: string;
  category?: string;
  path?: string;
  builtin?: boolean;
  group?: { cat?: string };
}

export interface PaletteList {
  heading: string;
  nodes: CatalogueEntry[];
  recipes: PaletteRecipe[];
}

const offered = CATALOGUE.filter((e) => e.section !== undefined);

/** How many nodes the palette lists for an empty query: the setting rounded and held to 5..20,
 * 10 when it is not a number. */
export function paletteCount(setting: unknown): number {
  return typeof setting === 'number' && Number.isFinite(setting) ? Math.min(20, Math.max(5, Math.round(setting))) : 10;
}

const byName = (a: CatalogueEntry, b: CatalogueEntry) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base' });

/** The palette's list: with a category, all of its node types by name (or its search results);
 * without one, the search results, or for an empty query the recent node types first, filled up
 * with the others by name and cut to the count. */
export function paletteRows(query: string, cat: string | null, recents: readonly string[], recentMax: unknown, recipes: readonly PaletteRecipe[]): PaletteList {
  const q = query.trim();
  const inCat = (e: CatalogueEntry) => cat === null || e.cat === cat;
  const count = paletteCount(recentMax);
  let nodes: CatalogueEntry[];
  let heading: string;
  if (q !== '') {
    nodes = searchCatalogue(q, offered.filter(inCat));
    heading = cat !== null ? categoryLabel(cat) : 'Nodes';
  } else if (cat !== null) {
    nodes = offered.filter(inCat).sort(byName);
    heading = categoryLabel(cat);
  } else {
    const recent: CatalogueEntry[] = [];
    for (const t of recents) {
      const e = catalogueEntry(t);
      if (e && e.section !== undefined && !recent.includes(e) && recent.length < count) recent.push(e);
    }
    const rest = offered.filter((e) => !recent.includes(e)).sort(byName);
    nodes = [...recent, ...rest].slice(0, count);
    heading = recent.length > 0 ? 'Recent' : 'Nodes';
  }
  const lower = q.toLowerCase();
  const shown = recipes.filter((r) => (lower === '' || r.name.toLowerCase().includes(lower)) && (cat === null || cat === 'group' || (r.group?.cat ?? 'group') === cat));
  return { heading, nodes, recipes: shown };
}

/** The rows the arrow keys move over: nodes then recipes; failed recipes are skipped. */
export function pickable(list: PaletteList): Array<{ kind: 'node'; entry: CatalogueEntry } | { kind: 'recipe'; recipe: PaletteRecipe }> {
  return [...list.nodes.map((entry) => ({ kind: 'node' as const, entry })), ...list.recipes.filter((r) => typeof r.error !== 'string').map((recipe) => ({ kind: 'recipe' as const, recipe }))];
}
