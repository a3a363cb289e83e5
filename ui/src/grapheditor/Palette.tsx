// The node palette: a search over the node types and the user's recipes that adds the chosen one
// at the palette's point, and the runner of the store's queued recipe operations.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore, useSelect, type AppStore } from '../store/appStore';
import type { CatalogueEntry } from '../graph/catalogue';
import type { RecipeRecord } from '../graph/recipeDoc';
import { paletteRows, pickable, type PaletteRecipe } from './paletteRows';
import { RECIPE_IMPORT_HINT } from '../graph/recipeDoc';
import { newNodeId } from '../graph/edit';
import { RecipeShelf, type RecipeOp } from './recipeOps';
import { lastPointer } from './pointer';

const shelves = new WeakMap<AppStore, RecipeShelf>();

/** The window's one recipe shelf. */
export function recipeShelf(store: AppStore): RecipeShelf {
  let shelf = shelves.get(store);
  if (!shelf) {
    shelf = new RecipeShelf(store.dispatch);
    shelves.set(store, shelf);
  }
  return shelf;
}

/** Takes the store's queued recipe operations and runs them. */
export function RecipeRunner() {
  const store = useAppStore();
  const ops = useSelect((s) => s.recipeOps);

  useEffect(() => {
    if (ops.length === 0) return;
    const taken = ops as unknown as RecipeOp[];
    store.dispatch({ type: 'take_recipe_ops', count: taken.length });
    void recipeShelf(store).runOps(taken);
  }, [ops, store]);
  return null;
}

interface Point {
  x: number;
  y: number;
}

/** Where the palette adds: its own point, else the last pointer position over the graph, else a
 * spot near the view's top left. */
function dropPoint(palette: { x?: unknown; y?: unknown }, view: { x: number; y: number; zoom: number }): Point {
  if (typeof palette.x === 'number' && typeof palette.y === 'number') return { x: palette.x, y: palette.y };
  if (lastPointer.at) return { x: Math.round(lastPointer.at.x), y: Math.round(lastPointer.at.y) };
  return { x: Math.round((200 - view.x) / view.zoom), y: Math.round((140 - view.y) / view.zoom) };
}

export function NodePalette() {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const palette = useSelect((s) => s.palette) as { x?: unknown; y?: unknown; cat?: unknown } | null;
  if (!palette) return null;
  return <PaletteBody key={JSON.stringify(palette)} palette={palette} store={store} dispatch={dispatch} />;
}

function PaletteBody({ palette, store, dispatch }: { palette: { x?: unknown; y?: unknown; cat?: unknown }; store: AppStore; dispatch: AppStore['dispatch'] }) {
  const [query, setQuery] = useState('');
  const [at, setAt] = useState(0);
  const recents = useSelect((s) => s.recentNodes);
  const recentMax = useSelect((s) => s.prefs.paletteRecents);
  const recipes = useSelect((s) => s.userRecipes) as unknown as PaletteRecipe[];
  const [renaming, setRenaming] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const cat = typeof palette.cat === 'string' ? palette.cat : null;
  const list = useMemo(() => paletteRows(query, cat, recents, recentMax, recipes), [query, cat, recents, recentMax, recipes]);
  const rows = useMemo(() => pickable(list), [list]);

  useEffect(() => {
    field.current?.focus();
    void recipeShelf(store).refresh();
  }, [store]);

  const close = () => dispatch({ type: 'close_palette' });
  const listBox = useRef<HTMLDivElement>(null);
  /** Closes the rename field and gives the focus back to the button that opened it. */
  const closeRename = () => {
    const id = renaming;
    setRenaming(null);
    if (id === null) return;
    const i = list.recipes.findIndex((r) => r.id === id);
    requestAnimationFrame(() => listBox.current?.querySelector<HTMLElement>(`[data-testid="palette-recipe-rename-${i}"]`)?.focus());
  };
  const addNode = (entry: CatalogueEntry) => {
    const p = dropPoint(palette, store.getState().graphView);
    dispatch({ type: 'add_node', node: { id: newNodeId(entry.type), type: entry.type, name: entry.name, cat: entry.cat, x: p.x, y: p.y }, place: 'free' });
    dispatch({ type: 'note_recent_node', nodeType: entry.type });
    close();
  };
  const addRecipe = (recipe: PaletteRecipe) => {
    if (typeof recipe.error === 'string') return;
    const p = dropPoint(palette, store.getState().graphView);
    dispatch({ type: 'add_recipe', recipe, x: p.x, y: p.y });
    close();
  };
  const choose = (i: number) => {
    const row = rows[i];
    if (!row) return;
    if (row.kind === 'node') addNode(row.entry);
    else addRecipe(row.recipe);
  };
  const highlighted = rows[at];
  const isOn = (r: { kind: 'node'; entry: CatalogueEntry } | { kind: 'recipe'; recipe: PaletteRecipe }) =>
    highlighted !== undefined && (highlighted.kind === 'node' && r.kind === 'node' ? highlighted.entry === r.entry : highlighted.kind === 'recipe' && r.kind === 'recipe' && highlighted.recipe === r.recipe);

  return (
    <div className="palette-backdrop" onPointerDown={close}>
      <div className="node-palette" data-testid="node-palette" onPointerDown={(e) => e.stopPropagation()}>
        <input
          ref={field}
          data-testid="palette-search"
          placeholder="Add a node…"
          aria-label="Add a node"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setAt(0);
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Escape') close();
            else if (e.key === 'Enter') {
              e.preventDefault();
              choose(at);
            } else if (e.key === 'ArrowDown') {
              e.preventDefault();
              setAt((i) => Math.min(rows.length - 1, i + 1));
            } else if (e.key === 'ArrowUp') {
              e.preventDefault();
              setAt((i) => Math.max(0, i - 1));
            }
          }}
        />
        <div className="palette-list" ref={listBox}>
          <div className="palette-heading">{list.heading}</div>
          {list.nodes.length === 0 && list.recipes.length === 0 && <div className="palette-empty">{`Nothing matches “${query}”`}</div>}
          {list.nodes.map((entry) => (
            <div
              key={entry.type}
              className={`palette-row${isOn({ kind: 'node', entry }) ? ' on' : ''}`}
              data-testid={`palette-item-${entry.type}`}
              onClick={() => addNode(entry)}
            >
              <span>{entry.name}</span>
              <span className="blurb">{entry.blurb}</span>
            </div>
          ))}
          <div className="palette-heading">
            <span>Recipes</span>
            <button data-testid="palette-recipe-import" data-hint={RECIPE_IMPORT_HINT} onClick={() => void recipeShelf(store).importFiles()}>
              Import…
            </button>
          </div>
          {recipes.length === 0 && (
            <div className="palette-empty" data-testid="palette-recipes-none">
              None saved yet
            </div>
          )}
          {list.recipes.map((recipe, i) => {
            const broken = typeof recipe.error === 'string';
            const user = recipe.builtin !== true;
            return (
              <div
                key={recipe.id}
                className={`palette-row${broken ? ' broken' : ''}${isOn({ kind: 'recipe', recipe }) ? ' on' : ''}`}
                data-testid={`palette-recipe-${i}`}
                data-hint={broken ? recipe.error : recipe.blurb}
                onClick={() => addRecipe(recipe)}
              >
                {renaming === recipe.id ? (
                  <input
                    autoFocus
                    aria-label="Recipe name"
                    defaultValue={recipe.name}
                    onClick={(e) => e.stopPropagation()}
                    onKeyDown={(e) => {
                      e.stopPropagation();
                      const name = (e.target as HTMLInputElement).value.trim();
                      if (e.key === 'Enter' && name !== '') {
                        dispatch({ type: 'rename_recipe', id: recipe.id, name });
                        setRenaming(null);
                      } else if (e.key === 'Escape') closeRename();
                    }}
                    onBlur={closeRename}
                  />
                ) : (
                  <span>{recipe.name}</span>
                )}
                <span className="blurb">{broken ? recipe.error : recipe.blurb}</span>
                {!broken && (
                  <button
                    data-testid={`palette-recipe-export-${i}`}
                    data-hint="Save this recipe as a .tervixrecipe file to share or edit by hand"
                    onClick={(e) => {
                      e.stopPropagation();
                      void recipeShelf(store).exportRecipe(recipe as unknown as RecipeRecord);
                    }}
                  >
                    Export…
                  </button>
                )}
                {user && !broken && (
                  <button data-testid={`palette-recipe-rename-${i}`} data-hint="Rename this recipe" onClick={(e) => (e.stopPropagation(), setRenaming(recipe.id))}>
                    Rename
                  </button>
                )}
                {user && (
                  <button
                    data-testid={`palette-recipe-remove-${i}`}
                    data-hint="Take this recipe off the list (its file moves to the recipes folder's .trash); groups already dropped stay in their graphs"
                    onClick={(e) => {
                      e.stopPropagation();
                      dispatch({ type: 'remove_recipe', id: recipe.id });
                    }}
                  >
                    Remove
                  </button>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
