// Node recipes (a group saved for reuse, dropped into the graph as a fresh copy) and the controls
// a group publishes on its card.
import { freeSpot } from '../../graph/edit';
import { copyWithFreshIds, publishParam, unpublishParam } from '../../graph/groups';
import { isLayerToolKind } from '../../graph/layerTools';
import { isGroupNode, type GraphNode, type PublishedControl } from '../../graph/model';
import { clampToSignDomain, fillMissingParams } from '../../graph/params';
import { sanitizeNode } from '../../graph/sanitize';
import { freshNodeId } from '../ids';
import { finite, isRecord, text, updateTopNode, withNotice, type Branch } from '../helpers';
import type { AppState } from '../state';

export interface Recipe {
  schema: 1;
  id: string;
  name: string;
  blurb: string;
  keywords?: string;
  builtin: boolean;
  group: GraphNode;
}

/** A stored recipe list read leniently: malformed entries are skipped, malformed text gives an
 * empty list. */
export function readRecipes(raw: unknown): Recipe[] {
  let value = raw;
  if (typeof raw === 'string') {
    try {
      value = JSON.parse(raw);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(value)) return [];
  const recipes: Recipe[] = [];
  for (const r of value) {
    if (!isRecord(r) || r.schema !== 1 || typeof r.id !== 'string' || typeof r.name !== 'string' || typeof r.blurb !== 'string') continue;
    if ((r.keywords !== undefined && typeof r.keywords !== 'string') || r.movedTo !== undefined) continue;
    const g = r.group;
    if (!isRecord(g) || !Array.isArray(g.groupNodes) || !Array.isArray(g.groupWires) || (g.groupBoundary !== undefined && !Array.isArray(g.groupBoundary))) continue;
    const group = sanitizeNode({ id: 'recipe', type: 'tervix.group', ...g });
    if (group) recipes.push({ ...(r as unknown as Recipe), group });
  }
  return recipes;
}

const recipeList = (state: AppState): Recipe[] => state.userRecipes as Recipe[];

const addRecipe: Branch = (state, action, ctx) => {
  if (state.openedGroup !== null) return withNotice(state, 'Recipes drop into the main graph: leave this group first', ctx.ids);
  const recipe = readRecipes([action.recipe])[0];
  if (!recipe) return state;
  const taken = new Set(state.nodes.map((n) => n.id));
  const wanted = text(action.id);
  const fresh = (type: string, used: ReadonlySet<string>) => freshNodeId(ctx.ids, type, used);
  const freshId = wanted !== null && !taken.has(wanted) ? (type: string, used: ReadonlySet<string>) => (used.has(wanted) ? fresh(type, used) : wanted) : fresh;
  let group = copyWithFreshIds({ ...recipe.group, type: recipe.group.type ?? 'tervix.group' }, freshId, taken);
  group = {
    ...group,
    isGroup: true,
    recipe: recipe.id,
    groupNodes: (group.groupNodes ?? []).map((n) => ({ ...n, params: fillMissingParams(n.type, n.params, true) })),
  };
  const at = freeSpot({ x: finite(action.x) ? action.x : 0, y: finite(action.y) ? action.y : 0 }, state.nodes);
  group = { ...group, x: at.x, y: at.y };
  return { ...state, nodes: [...state.nodes, group], selection: [group.id] };
};

/** A group the user may save as a recipe. */
function isUserGroup(node: GraphNode | undefined): node is GraphNode {
  return (
    !!node &&
    isGroupNode(node) &&
    (node.groupNodes ?? []).length > 0 &&
    !isLayerToolKind(node.tool) &&
    node.id !== 'art' &&
    !node.id.startsWith('art_') &&
    !node.id.startsWith('layer_')
  );
}

const saveRecipe: Branch = (state, action, ctx) => {
  const group = state.nodes.find((n) => n.id === action.id);
  if (!isUserGroup(group)) return state;
  const name = (text(action.name) ?? '').trim() || group.name || 'Recipe';
  const id = text(action.recipeId) ?? `user_${Math.max(0, Math.floor(ctx.ids.now())).toString(36)}${ctx.ids.digits(3)}`;
  const count = (group.groupNodes ?? []).length;
  const copy: GraphNode = { ...structuredClone(group), x: 0, y: 0, name };
  delete copy.tool;
  const recipe: Recipe = {
    schema: 1,
    id,
    name,
    blurb: group.note ?? `Your recipe: ${count} ${count === 1 ? 'node' : 'nodes'}`,
    builtin: false,
    group: copy,
  };
  const recipes = recipeList(state).filter((r) => r.id !== id);
  return { ...state, userRecipes: [...recipes, recipe], recipeOps: [...state.recipeOps, { kind: 'save', recipe }] };
};

const renameRecipe: Branch = (state, action) => {
  const name = (text(action.name) ?? '').trim();
  const recipe = recipeList(state).find((r) => r.id === action.id);
  if (!recipe || name === '' || name === recipe.name) return state;
  const renamed: Recipe = { ...recipe, name, group: { ...recipe.group, name } };
  return {
    ...state,
    userRecipes: recipeList(state).map((r) => (r.id === recipe.id ? renamed : r)),
    recipeOps: [...state.recipeOps, { kind: 'rename', recipe: renamed, name }],
  };
};

const removeRecipe: Branch = (state, action) => {
  const recipe = recipeList(state).find((r) => r.id === action.id);
  if (!recipe) return state;
  return { ...state, userRecipes: recipeList(state).filter((r) => r !== recipe), recipeOps: [...state.recipeOps, { kind: 'remove', recipe }] };
};

const takeRecipeOps: Branch = (state, action) => {
  if (!finite(action.count) || action.count <= 0 || state.recipeOps.length === 0) return state;
  return { ...state, recipeOps: state.recipeOps.slice(Math.floor(action.count)) };
};

const recipeRefused: Branch = (state, action) => {
  const recipes = recipeList(state).filter((r) => r.id !== action.id);
  return recipes.length === state.userRecipes.length ? state : { ...state, userRecipes: recipes };
};

const recipeNotSaved: Branch = (state, action) => {
  const recipe = readRecipes([action.recipe])[0];
  if (!recipe || recipeList(state).some((r) => r.id === recipe.id)) return state;
  return { ...state, userRecipes: [...recipeList(state), recipe] };
};

// ---- Published controls ----

function withControls(state: AppState, groupId: string, published: PublishedControl[]): AppState {
  return updateTopNode(state, groupId, (g) => ({ ...g, published }));
}

const groupOf = (state: AppState, id: unknown) => {
  const g = state.nodes.find((n) => n.id === id);
  return g && isGroupNode(g) ? g : undefined;
};

const publish: Branch = (state, action, ctx) => {
  const group = groupOf(state, action.id);
  const nodeId = text(action.node);
  const param = text(action.param);
  if (!group || nodeId === null || param === null) return state;
  const inner = (group.groupNodes ?? []).find((n) => n.id === nodeId);
  const result = publishParam(group, inner, nodeId, param, text(action.label) ?? '');
  if ('refusal' in result) return withNotice(state, result.refusal, ctx.ids);
  return withControls(state, group.id, result.published);
};

const unpublish: Branch = (state, action) => {
  const group = groupOf(state, action.id);
  const label = text(action.label);
  if (!group || label === null) return state;
  const next = unpublishParam(group.published ?? [], label, text(action.node) ?? undefined, text(action.param) ?? undefined);
  return next === null ? state : withControls(state, group.id, next);
};

const renamePublished: Branch = (state, action, ctx) => {
  const group = groupOf(state, action.id);
  const label = text(action.label);
  const to = (text(action.to) ?? '').trim();
  const controls = group?.published ?? [];
  if (!group || label === null || to === '' || to === label || !controls.some((c) => c.label === label)) return state;
  if (controls.some((c) => c.label === to)) return withNotice(state, `${group.name ?? group.id} already has a control called ${to}`, ctx.ids);
  return withControls(state, group.id, controls.map((c) => (c.label === label ? { ...c, label: to } : c)));
};

const movePublished: Branch = (state, action) => {
  const group = groupOf(state, action.id);
  const controls = group?.published ?? [];
  const from = controls.findIndex((c) => c.label === action.label);
  if (!group || from < 0 || !finite(action.to)) return state;
  const to = Math.min(controls.length - 1, Math.max(0, Math.round(action.to)));
  if (to === from) return state;
  const next = controls.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return withControls(state, group.id, next);
};

const setPublishedRange: Branch = (state, action, ctx) => {
  const group = groupOf(state, action.id);
  const controls = group?.published ?? [];
  const control = controls.find((c) => c.label === action.label);
  if (!group || !control || control.options) return state;
  const next: PublishedControl = { ...control };
  if (action.range !== undefined) {
    const r = action.range;
    if (!Array.isArray(r) || r.length !== 2 || !finite(r[0]) || !finite(r[1])) return state;
    if (r[0] >= r[1]) return withNotice(state, `${control.label}'s low end must sit below its high end`, ctx.ids);
    next.range = [r[0], r[1]];
  }
  if (action.default === null) delete next.default;
  else if (action.default !== undefined) {
    if (!finite(action.default)) return state;
    next.default = action.default;
  }
  return withControls(state, group.id, controls.map((c) => (c === control ? next : c)));
};

/** The group with inner values written: numbers into `params` (kept in their sign domain), texts
 * into `textParams`. */
function writeInner(group: GraphNode, writes: ReadonlyArray<{ node: string; param: string; value: number | string }>): GraphNode {
  let inner = group.groupNodes ?? [];
  for (const w of writes) {
    inner = inner.map((n) => {
      if (n.id !== w.node) return n;
      if (typeof w.value === 'string') return n.textParams?.[w.param] === w.value ? n : { ...n, textParams: { ...n.textParams, [w.param]: w.value } };
      const value = clampToSignDomain(w.param, n.type, w.value);
      return n.params?.[w.param] === value ? n : { ...n, params: { ...n.params, [w.param]: value } };
    });
  }
  return inner === group.groupNodes ? group : { ...group, groupNodes: inner };
}

const setPublished: Branch = (state, action) => {
  const group = groupOf(state, action.id);
  const control = group?.published?.find((c) => c.label === action.label);
  if (!group || !control || !finite(action.value)) return state;
  const value = action.value;
  const writes = [{ node: control.node, param: control.param, value }, ...(control.also ?? []).map((a) => ({ ...a, value }))];
  const next = writeInner(group, writes);
  return next === group ? state : updateTopNode(state, group.id, () => next);
};

const setPublishedChoice: Branch = (state, action) => {
  const group = groupOf(state, action.id);
  const control = group?.published?.find((c) => c.label === action.label);
  if (!group || !control?.options) return state;
  const option = finite(action.choice) ? control.options[Math.round(action.choice)] : control.options.find((o) => o.label === action.choice);
  if (!option) return state;
  const next = writeInner(group, option.writes);
  return next === group ? state : updateTopNode(state, group.id, () => next);
};

export const RECIPE_BRANCHES: Readonly<Record<string, Branch>> = {
  add_recipe: addRecipe,
  save_recipe: saveRecipe,
  rename_recipe: renameRecipe,
  remove_recipe: removeRecipe,
  take_recipe_ops: takeRecipeOps,
  recipe_refused: recipeRefused,
  recipe_not_saved: recipeNotSaved,
  set_user_recipes: (state, action) => ({ ...state, userRecipes: readRecipes(action.recipes) }),
  publish_param: publish,
  unpublish_param: unpublish,
  rename_published: renamePublished,
  move_published: movePublished,
  set_published_range: setPublishedRange,
  set_published: setPublished,
  set_published_choice: setPublishedChoice,
};
