// The user's recipe files: refreshing the list, running the store's queued saves, renames and
// removals one after another, importing and exporting, each with its notice.
import { loadNodeRecipes, saveNodeRecipes } from '../backend/wrappers/graphs';
import { recipeExport, recipeImport, recipeList, recipeRename, recipeSave, recipeTrash } from '../backend/wrappers/services';
import { DEFAULT_RECIPE_CATEGORY, recipeDocOf, recipeFileId, recipesFromList, type RecipeRecord } from '../graph/recipeDoc';
import { readRecipes } from '../store/branches/recipes';

export interface RecipeBackend {
  list(): Promise<unknown>;
  save(category: string, doc: string): Promise<unknown>;
  rename(path: string, name: string): Promise<unknown>;
  trash(path: string): Promise<unknown>;
  import(): Promise<unknown>;
  export(doc: string, name: string): Promise<unknown>;
  /** The older recipe list kept in the settings store (JSON text), and its writer. */
  loadSettings(): Promise<string | null>;
  saveSettings(json: string): Promise<unknown>;
}

export const recipeBackend: RecipeBackend = {
  list: recipeList,
  save: recipeSave,
  rename: recipeRename,
  trash: recipeTrash,
  import: recipeImport,
  export: recipeExport,
  loadSettings: loadNodeRecipes,
  saveSettings: saveNodeRecipes,
};

type Dispatch = (action: { type: string; [field: string]: unknown }) => void;

export interface RecipeOp {
  kind: 'save' | 'rename' | 'remove';
  recipe: RecipeRecord;
  name?: string;
}

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

/** The user's recipes: one runner per window, so refreshes and operations never cross. */
export class RecipeShelf {
  private refreshes = 0;
  private busy = false;
  /** Recipes kept only in the settings store, and those whose save failed. */
  settingsRecipes: RecipeRecord[] = [];
  notSaved: RecipeRecord[] = [];

  constructor(
    private readonly dispatch: Dispatch,
    private readonly backend: RecipeBackend = recipeBackend,
  ) {}

  /** Older ids that now mean a file recipe, by the file recipe's id. */
  aliases = new Map<string, string[]>();

  /** Moves the recipes of the older settings store into files, once at start: each one that
   * converts and writes is marked with where it went, and its old id becomes an alias of the new
   * one; one that cannot stays listed from the settings store. */
  async moveSettingsRecipesToFiles(stored?: string | null): Promise<boolean> {
    let list: unknown;
    try {
      list = JSON.parse((stored === undefined ? await this.backend.loadSettings() : stored) ?? 'null');
    } catch {
      return false;
    }
    if (!Array.isArray(list)) return false;
    const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;
    const alias = (newId: string, oldId: string) => this.aliases.set(newId, [...(this.aliases.get(newId) ?? []).filter((a) => a !== oldId), oldId]);
    let moved = false;
    const kept: RecipeRecord[] = [];
    const updated = [];
    for (const entry of list.slice(0, 10_000)) {
      const e = (typeof entry === 'object' && entry !== null ? entry : {}) as Record<string, unknown>;
      if (typeof e.movedTo === 'string') {
        const newId = typeof e.movedId === 'string' ? e.movedId : recipeFileId(DEFAULT_RECIPE_CATEGORY, fileName(e.movedTo));
        if (typeof e.id === 'string') alias(newId, e.id);
        updated.push(entry);
        continue;
      }
      const recipe = readRecipes([entry])[0] as RecipeRecord | undefined;
      if (!recipe) {
        updated.push(entry);
        continue;
      }
      // The file goes into the default category's folder; the document keeps the recipe's own
      // category (or none) as the settings store had it.
      const made = recipeDocOf(recipe);
      let path: unknown = null;
      if ('doc' in made) {
        try {
          path = await this.backend.save(DEFAULT_RECIPE_CATEGORY, JSON.stringify(made.doc));
        } catch {
          path = null;
        }
      }
      if (typeof path === 'string' && path !== '') {
        const movedId = recipeFileId(DEFAULT_RECIPE_CATEGORY, fileName(path));
        alias(movedId, recipe.id);
        updated.push({ ...e, movedTo: path, movedId });
        moved = true;
      } else {
        kept.push(recipe);
        updated.push(entry);
      }
    }
    this.settingsRecipes = kept;
    if (moved) await this.backend.saveSettings(JSON.stringify(updated)).catch(() => undefined);
    return moved;
  }

  /** Lists the files; only the newest refresh lands, and none while an operation runs. */
  async refresh(): Promise<void> {
    const n = ++this.refreshes;
    let files: unknown = [];
    try {
      files = await this.backend.list();
    } catch {
      files = [];
    }
    if (n !== this.refreshes || this.busy) return;
    const withAliases = recipesFromList(files).map((r) => (this.aliases.has(r.id) ? { ...r, aliases: this.aliases.get(r.id) } : r));
    this.dispatch({ type: 'set_user_recipes', recipes: [...withAliases, ...this.settingsRecipes, ...this.notSaved] });
  }

  /** Runs queued operations in order, then refreshes when anything changed. */
  async runOps(ops: readonly RecipeOp[]): Promise<void> {
    this.busy = true;
    let changed = false;
    try {
      for (const op of ops) changed = (await this.runOne(op)) || changed;
    } finally {
      this.busy = false;
    }
    if (changed) await this.refresh();
  }

  private notice(text: string) {
    this.dispatch({ type: 'set_notice', text });
  }

  private async runOne(op: RecipeOp): Promise<boolean> {
    const { recipe } = op;
    if (op.kind === 'save') {
      const made = recipeDocOf(recipe, recipe.category ?? DEFAULT_RECIPE_CATEGORY);
      if ('error' in made) {
        this.dispatch({ type: 'recipe_refused', id: recipe.id });
        this.notice(`Recipe "${recipe.name}" was not saved: ${made.error}`);
        return false;
      }
      try {
        await this.backend.save(recipe.category ?? DEFAULT_RECIPE_CATEGORY, JSON.stringify(made.doc));
        this.notSaved = this.notSaved.filter((r) => r.id !== recipe.id);
        this.notice(`Saved recipe "${recipe.name}": it is in the node palette under Recipes`);
        return true;
      } catch (e) {
        const message = errorText(e);
        const kept = { ...recipe, error: `Not saved: ${message}` };
        this.notSaved = [...this.notSaved.filter((r) => r.id !== recipe.id), kept];
        this.dispatch({ type: 'recipe_not_saved', recipe: kept });
        this.notice(`Recipe "${recipe.name}" was not saved: ${message}`);
        return false;
      }
    }
    try {
      if (op.kind === 'remove' && this.notSaved.some((r) => r.id === recipe.id)) {
        this.notSaved = this.notSaved.filter((r) => r.id !== recipe.id);
        return true;
      }
      if (!recipe.path) return false;
      if (op.kind === 'rename') await this.backend.rename(recipe.path, op.name ?? recipe.name);
      else await this.backend.trash(recipe.path);
      return true;
    } catch (e) {
      this.notice(`${recipe.name}: ${errorText(e)}`);
      return true;
    }
  }

  async importFiles(): Promise<void> {
    let answer: unknown;
    try {
      answer = await this.backend.import();
    } catch (e) {
      this.notice(`Not imported: ${errorText(e)}`);
      return;
    }
    const a = (answer ?? {}) as { imported?: unknown; failed?: unknown };
    const imported = typeof a.imported === 'number' ? a.imported : Array.isArray(a.imported) ? a.imported.length : 0;
    const failed = Array.isArray(a.failed) ? a.failed.filter((f): f is [string, string] => Array.isArray(f) && f.length === 2) : [];
    const parts: string[] = [];
    if (imported > 0) parts.push(`Imported ${imported} recipe${imported === 1 ? '' : 's'}`);
    if (failed.length > 0) parts.push(`Not imported: ${failed.map(([n, e]) => `${n}: ${e}`).join('; ')}`);
    if (parts.length > 0) this.notice(parts.join('. '));
    if (imported > 0) await this.refresh();
  }

  async exportRecipe(recipe: RecipeRecord): Promise<void> {
    const made = recipeDocOf(recipe);
    if ('error' in made) {
      this.notice(`${recipe.name} cannot be exported: ${made.error}`);
      return;
    }
    try {
      const path = await this.backend.export(JSON.stringify(made.doc), recipe.name);
      if (typeof path === 'string' && path !== '') this.notice(`Exported ${recipe.name} to ${path}`);
    } catch (e) {
      this.notice(`${recipe.name} was not exported: ${errorText(e)}`);
    }
  }
}
