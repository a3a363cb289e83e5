// The Layer menu (Develop workspace) and the Node menu (Graph and Canvas workspaces).
import { RECIPE_IMPORT_HINT } from '../../graph/recipeDoc';
import { newNodeId } from '../../graph/edit';
import { paletteTree, type CatalogueEntry } from '../../graph/catalogue';
import { addImageLayerFromFile, bakeWarpFlow, layersFromFile, setMaskOff } from '../../sectionface/finish/flows';
import { MASK_KEYS, layerMenuItems, maskIsOff } from '../../sectionface/finish/layerMenu';
import { adjustmentMaskOf } from '../../store/branches/selections';
import { ART_KINDS, FROM_CATALOG_LINE, FROM_FILE_LINE, MASK_KINDS, OBJECT_MASK_KIND, UTILITY_KINDS, adjustmentLine } from '../../sectionface/finish/layerKinds';
import { LAYER_KINDS } from '../../store/finish/stack';
import { actRow, heading, sep, submenu, type Menu, type MenuItem } from '../../chrome/menus/model';
import { cmdRow, dispatchRow, type MenuEnv } from './env';
import { FINISH_TAB, hasLiveSelection } from './select';

export const DRAW_SELECTION = 'Draw a selection first.';

export { MASK_KINDS };

const ADJUSTMENT_ROWS = Object.entries(LAYER_KINDS).filter(([, k]) => k.adjustment === true);

function hasObjectIds(env: MenuEnv): boolean {
  const passes = env.state.filePasses as { objectIds?: unknown; passes?: unknown } | null;
  if (!passes) return false;
  if (passes.objectIds === true) return true;
  return Array.isArray(passes.passes) && passes.passes.some((p) => typeof p === 'string' && /object/i.test(p));
}

/** A row of the FINISH panel's layer menu retagged for the menu bar, its submenus too. */
function retagged(item: MenuItem): MenuItem {
  const testid = item.testid.replace(/^art-menu-/, 'menu-layer-active-');
  return item.items ? { ...item, testid, items: item.items.map(retagged) } : { ...item, testid };
}

export const PICK_ADJUSTMENT_LAYER = 'Select an adjustment layer in the Layers list first.';

/** Outside the FINISH tab the mask switch works on the active Develop adjustment layer's mask. */
function developMaskRow(env: MenuEnv, row: MenuItem): MenuItem {
  const finish = env.flows.finish;
  const layer = /^layer_\d+_/.test(env.state.activeLayer ?? '');
  const mask = adjustmentMaskOf(env.state) ?? null;
  const why = !layer ? PICK_ADJUSTMENT_LAYER : mask ? null : 'This layer has no mask yet. Add one first.';
  const off = maskIsOff(mask);
  return actRow(off ? 'Enable Layer Mask' : 'Disable Layer Mask', row.testid, mask && finish ? () => setMaskOff(finish, mask.id, !off) : undefined, { hint: row.hint, why, keys: MASK_KEYS });
}

/** The FINISH panel's layer menu for the active layer, without Rename (that is done on the row). */
function activeLayerRows(env: MenuEnv): MenuItem[] {
  const finish = env.flows.finish;
  const rows = layerMenuItems(env.state, null, {
    dispatch: env.dispatch,
    ...(finish ? { bakeWarp: (id: string) => void bakeWarpFlow(finish, id), setMaskOff: (maskId: string, off: boolean) => setMaskOff(finish, maskId, off) } : {}),
  });
  const shown = rows.filter((r) => r.testid !== 'art-menu-rename').map(retagged);
  if (env.state.panelTab === 'layers') return shown;
  // Outside the FINISH tab the mask switch is the Develop adjustment layer's, whatever the stack holds.
  const at = shown.findIndex((r) => r.testid === 'menu-layer-active-mask-disable');
  const develop = developMaskRow(env, at >= 0 ? shown[at] : { kind: 'item', label: '', testid: 'menu-layer-active-mask-disable', disabled: true });
  if (at >= 0) return shown.map((r, i) => (i === at ? develop : r));
  const del = shown.findIndex((r) => r.testid === 'menu-layer-active-delete');
  return del >= 0 ? [...shown.slice(0, del), develop, ...shown.slice(del)] : [...shown, develop];
}

export function layerMenu(env: MenuEnv): Menu {
  const s = env.state;
  const finish = env.flows.finish;
  const line = (kind: string, table: typeof ART_KINDS) => table.find(([k]) => k === kind)?.[2];
  const addArt = (kind: string, label: string, testid: string, hint?: string) => dispatchRow(env, label, testid, { type: 'art_add_layer', kind }, { hint: hint ?? line(kind, ART_KINDS) });
  const content = [addArt('paint', 'Pixel Layer', 'menu-layer-new-pixel'), addArt('gradient', 'Gradient Layer', 'menu-layer-new-gradient'), addArt('fill', 'Fill Layer', 'menu-layer-new-fill')];
  const adjustment: MenuItem[] = [
    ...ADJUSTMENT_ROWS.map(([kind, k]) => addArt(kind, k.label, `menu-layer-adjust-${kind}`, adjustmentLine(k.label))),
    heading('UTILITY', 'menu-layer-utility'),
    dispatchRow(env, 'Smart Layer', 'menu-layer-new-smart', { type: 'art_add_smart_layer' }, { hint: line('smart', UTILITY_KINDS) }),
    addArt('warp', 'Warp Layer', 'menu-layer-new-warp', line('warp', UTILITY_KINDS)),
  ];
  const image = [
    actRow('From File…', 'menu-layer-image-file', finish ? () => void addImageLayerFromFile(finish) : undefined, { hint: FROM_FILE_LINE }),
    dispatchRow(env, 'From Catalog…', 'menu-layer-image-catalog', { type: 'open_catalog_layer_pick' }, { hint: FROM_CATALOG_LINE }),
  ];
  const live = hasLiveSelection(s);
  const masks: MenuItem[] = [...(hasObjectIds(env) ? [OBJECT_MASK_KIND] : []), ...MASK_KINDS].map(([maskType, label, hint]) => {
    const cmd = `layer.${maskType}`;
    const row = dispatchRow(env, label, `menu-layer-mask-${maskType}`, { type: 'add_layer', maskType }, { hint });
    return maskType === 'object' ? row : { ...row, cmd };
  });
  const items: MenuItem[] = [
    ...activeLayerRows(env),
    sep(),
    submenu('New Finish Layer…', 'menu-layer-new-finish', [...content, submenu('Adjustment Layer…', 'menu-layer-new-adjustment', adjustment), submenu('Image Layer…', 'menu-layer-new-image', image)]),
    actRow('Layers from File…', 'menu-layers-from-file', finish ? () => void layersFromFile(finish) : undefined, { hint: 'Pick an image file and make a layer of each of its passes.' }),
    cmdRow(env, 'layer.via_copy', 'New Layer via Copy', { why: s.panelTab !== 'layers' ? FINISH_TAB : live ? null : DRAW_SELECTION }),
    sep(),
    submenu('New Adjustment Layer…', 'menu-layer-new-adjust-layer', masks, 'A Develop layer that grades only where its mask says.'),
  ];
  return { id: 'layer', label: 'Layer', items };
}

/** Where a menu places a new node: 200 x 140 screen pixels into the graph view, in graph units. */
export function menuDropPoint(view: { x: number; y: number; zoom: number }): { x: number; y: number } {
  const zoom = view.zoom > 0 && Number.isFinite(view.zoom) ? view.zoom : 1;
  return { x: Math.round((200 - view.x) / zoom), y: Math.round((140 - view.y) / zoom) };
}

export function addNodeFromMenu(env: MenuEnv, entry: CatalogueEntry): void {
  const at = menuDropPoint(env.state.graphView);
  const node = { id: newNodeId(entry.type, env.flows.random), type: entry.type, name: entry.name, cat: entry.cat, x: at.x, y: at.y };
  const viewport = env.flows.graphViewport?.() ?? null;
  env.dispatch({ type: 'add_node', node, viewport, place: 'beside' });
  env.dispatch({ type: 'note_recent_node', nodeType: entry.type });
}

interface RecipeLike {
  name?: unknown;
  error?: unknown;
  [field: string]: unknown;
}

function recipeRows(env: MenuEnv, list: unknown, prefix: string): MenuItem[] {
  if (!Array.isArray(list)) return [];
  return (list as RecipeLike[]).map((r, i) => {
    const name = typeof r?.name === 'string' ? r.name : `Recipe ${i + 1}`;
    const error = typeof r?.error === 'string' ? r.error : null;
    return actRow(name, `menu-recipe-${prefix}-${i}`, () => {
      const at = menuDropPoint(env.state.graphView);
      env.dispatch({ type: 'add_recipe', recipe: r, x: at.x, y: at.y });
    }, { why: error, hint: 'Add the recipe\'s nodes to the graph.' });
  });
}

/** The user's recipes: import, then one row per recipe that adds it, with its export, rename and
 * removal on the row's own small menu. */
export function customRecipeRows(env: MenuEnv): MenuItem[] {
  const list = Array.isArray(env.state.userRecipes) ? (env.state.userRecipes as RecipeLike[]) : [];
  const adds = recipeRows(env, list, 'custom');
  const rows = adds.map((row, i) => {
    const r = list[i];
    const id = typeof r?.id === 'string' ? r.id : '';
    const readable = typeof r?.error !== 'string';
    const items: MenuItem[] = [];
    if (readable) {
      items.push(actRow('Export…', `menu-recipe-export-${i}`, env.flows.exportRecipe ? () => env.flows.exportRecipe!(r) : undefined, { hint: 'Save this recipe as a .tervixrecipe file to share or edit by hand.' }));
      items.push({
        kind: 'field',
        label: 'Rename',
        testid: `menu-recipe-rename-${i}`,
        hint: 'Type the new name and press Enter.',
        field: {
          placeholder: 'Recipe name',
          note: () => '',
          apply: (text) => {
            const name = text.trim();
            if (name === '') return false;
            env.dispatch({ type: 'rename_recipe', id, name });
            return true;
          },
        },
      });
    }
    items.push(dispatchRow(env, 'Remove', `menu-recipe-remove-${i}`, { type: 'remove_recipe', id }, { hint: "Take this recipe off the list; its file moves to the recipes folder's trash." }));
    return { ...row, context: { title: row.label.toUpperCase(), items } };
  });
  return [
    actRow('Import…', 'menu-recipes-import', env.flows.importRecipes ? () => env.flows.importRecipes!() : undefined, { hint: RECIPE_IMPORT_HINT }),
    sep(),
    ...(rows.length > 0 ? rows : [actRow('None saved yet', 'menu-recipes-custom-none', undefined, { why: 'Save a selection of nodes as a recipe first.' })]),
  ];
}

export function nodeMenu(env: MenuEnv): Menu {
  const families = paletteTree().map((fam) =>
    submenu(
      fam.family.label,
      `menu-node-family-${fam.family.id}`,
      fam.sections.map((sec) =>
        submenu(
          sec.section.label,
          `menu-node-section-${sec.section.id}`,
          sec.entries.map((entry) => actRow(entry.name, `menu-node-${entry.type.replace(/^tervix\./, '')}`, () => addNodeFromMenu(env, entry), entry.blurb ? { hint: `${entry.blurb}.` } : {})),
        ),
      ),
    ),
  );
  const builtIn = recipeRows(env, env.flows.builtinRecipes?.() ?? [], 'builtin');
  const items: MenuItem[] = [
    cmdRow(env, 'node.palette', 'Find a Node…', { hint: 'Search every node type by name.' }),
    sep(),
    ...families,
    sep(),
    submenu('Recipes', 'menu-node-recipes', [
      ...(builtIn.length > 0 ? builtIn : [actRow('No recipes', 'menu-recipes-none', undefined, { why: '' })]),
      submenu('Custom', 'menu-node-recipes-custom', customRecipeRows(env)),
    ]),
  ];
  return { id: 'node', label: 'Node', items };
}
