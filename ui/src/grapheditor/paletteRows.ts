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

export function paletteRows(query: string, cat: string | null, recents: readonly string[], recentMax: number, recipes: readonly PaletteRecipe[]): PaletteList {
  const q = query.trim();
  const inCat = (e: CatalogueEntry) => cat === null || e.cat === cat;
  let nodes: CatalogueEntry[];
  let heading: string;
  if (q === '') {
    const recent = recents
      .slice(0, Math.max(0, recentMax))
      .map((t) => catalogueEntry(t))
      .filter((e): e is CatalogueEntry => !!e && e.section !== undefined && inCat(e));
    const rest = offered.filter((e) => inCat(e) && !recent.includes(e)).sort((a, b) => a.name.localeCompare(b.name));
    nodes = [...recent, ...rest];
    heading = cat !== null ? categoryLabel(cat) : recent.length > 0 ? 'Recent' : 'Nodes';
  } else {
    nodes = searchCatalogue(q, offered.filter(inCat));
    heading = cat !== null ? categoryLabel(cat) : 'Nodes';
  }
  const lower = q.toLowerCase();
  const shown = recipes.filter((r) => (lower === '' || r.name.toLowerCase().includes(lower)) && (cat === null || cat === 'group' || (r.group?.cat ?? 'group') === cat));
  return { heading, nodes, recipes: shown };
}

/** The rows the arrow keys move over: nodes then recipes; failed recipes are skipped. */
export function pickable(list: PaletteList): Array<{ kind: 'node'; entry: CatalogueEntry } | { kind: 'recipe'; recipe: PaletteRecipe }> {
  return [...list.nodes.map((entry) => ({ kind: 'node' as const, entry })), ...list.recipes.filter((r) => typeof r.error !== 'string').map((recipe) => ({ kind: 'recipe' as const, recipe }))];
}
