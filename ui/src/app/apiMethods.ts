// The automation methods the main window answers from its store (the local API forwards them as
// "tervix-api" events). Each answers {data} or {error}; the newest state is read per request.
import { serializeGraph } from '../backend/wrappers/graphEntry';
import { scriptableAction, type ApiMethod } from '../events/automation';
import { FLAG_TEXT, RATING_TEXT, scriptRefusal, whenApplied, wholeStars } from './scriptCommands';
import { exportHotkeys, HOTKEY_IMPORT_INVALID, importHotkeys } from '../index/hotkeys';
import type { Action, AppState } from '../store';

export interface ApiDeps {
  state(): AppState;
  dispatch(action: Action): void;
  /** Writes one photograph's rating or flag to the catalog through the window's own commands;
   * rejects with the back end's text. */
  saveRating(imageId: string, stars: number): Promise<void>;
  saveFlag(imageId: string, flag: string): Promise<void>;
  /** Opens a folder in the library; answers its listing summary or null when there is none. */
  openFolder(path: string): Promise<{ path: string; name: string; images: number } | null>;
}

const ok = (data: unknown) => ({ data });
const fail = (error: string) => ({ error });

export const IMAGES_FILTER_TEXT = 'catalog.images lists the open folder here; a keyword or a collection filters it in batch mode (tervix -x)';

/** The flags a script may set; "none" and "" clear the flag. */
const SCRIPT_FLAGS: Readonly<Record<string, string>> = { pick: 'pick', reject: 'reject', none: '', '': '' };

/** A rating or flag command of a script, checked and normalised as the store takes it, with the
 * catalog writes that go with it; null for any other command. */
function catalogWrite(action: { type: string; [f: string]: unknown }, d: ApiDeps): { action: Action; ids: string[]; save: (id: string) => Promise<void> } | { error: string } | null {
  if (action.type !== 'set_rating' && action.type !== 'set_flag') return null;
  const ids = Array.isArray(action.ids) ? action.ids.filter((id): id is string => typeof id === 'string') : [];
  if (action.type === 'set_rating') {
    const stars = wholeStars(action.stars);
    if (stars === null || ids.length === 0) return fail(RATING_TEXT);
    return { action: { ...action, ids, stars }, ids, save: (id) => d.saveRating(id, stars) };
  }
  const flag = typeof action.flag === 'string' ? SCRIPT_FLAGS[action.flag] : undefined;
  if (flag === undefined || ids.length === 0) return fail(FLAG_TEXT);
  return { action: { ...action, ids, flag }, ids, save: (id) => d.saveFlag(id, flag) };
}

/** The methods by name. */
export function apiMethods(d: ApiDeps): Readonly<Record<string, ApiMethod>> {
  return {
    'app.state': () => {
      const s = d.state();
      return ok({ imageId: s.activeImage, imageName: s.images.find((i) => i.id === s.activeImage)?.name ?? null, mode: s.mode, tool: s.tool });
    },
    'graph.get': () => {
      const s = d.state();
      const nodes = s.nodes.map((n) => ({
        id: n.id,
        type: n.type,
        name: n.name,
        cat: n.cat,
        enabled: n.enabled,
        params: n.params,
        textParams: n.textParams ?? {},
        tint: n.tint ?? null,
        note: n.note ?? null,
        x: n.x,
        y: n.y,
        isGroup: n.type === 'tervix.group',
      }));
      return ok({ nodes, wires: s.wires, selection: s.selection });
    },
    'graph.serialize': () => {
      const s = d.state();
      return ok({ graph: serializeGraph(s), imageId: s.activeImage });
    },
    'graph.command': async (params) => {
      const read = scriptableAction(params);
      if ('error' in read) return read;
      // Ratings and flags are the catalog's: the answer waits until every one is written there.
      const write = catalogWrite(read.action, d);
      if (write && 'error' in write) return write;
      const refusal = scriptRefusal(d.state(), read.action);
      if (refusal !== null) return fail(refusal);
      d.dispatch(write ? write.action : read.action);
      const late = await whenApplied(d.state, read.action);
      if (late !== null) return fail(late);
      if (write) {
        try {
          for (const id of write.ids) await write.save(id);
        } catch (e) {
          return fail(String(e));
        }
      }
      return ok({ dispatched: read.action.type });
    },
    'graph.save': () => ok({ saved: d.state().activeImage, automatic: true }),
    'catalog.images': (params) => {
      // Listing the open folder under a filter it cannot apply would answer photographs the
      // script did not ask for.
      if ((params.keyword ?? null) !== null || (params.collection ?? null) !== null) return fail(IMAGES_FILTER_TEXT);
      return ok(d.state().images.map((i) => ({ id: i.id, name: i.name, stars: i.stars, flag: i.flag, edited: i.edited })));
    },
    'catalog.collections': () =>
      ok(
        d.state().collections.map((c) => {
          const r = c as { id: unknown; name: unknown; count: unknown; hasLook: unknown };
          return { id: r.id, name: r.name, count: r.count, hasLook: r.hasLook };
        }),
      ),
    'takes.list': () => {
      const s = d.state();
      const id = s.activeImage;
      const takes = s.takes[id];
      const list = takes && takes.length > 0 ? takes.map((t) => ({ id: t.id, name: t.name, note: t.note ?? null, rating: t.rating ?? 0 })) : [{ id: 'take_1', name: 'Take 1', note: null, rating: 0 }];
      return ok({ imageId: id, active: s.activeTakes[id] ?? 'take_1', takes: list });
    },
    'prefs.get': () => ok(d.state().prefs),
    'hotkeys.export': () => ok({ json: exportHotkeys(d.state().prefs.hotkeys) }),
    'hotkeys.import': (params) => {
      if (typeof params.json !== 'string') return fail('hotkeys.import needs { json: string }');
      let read: ReturnType<typeof importHotkeys>;
      try {
        read = importHotkeys(params.json);
      } catch {
        return fail(`hotkeys.import: ${HOTKEY_IMPORT_INVALID}`);
      }
      d.dispatch({ type: 'set_prefs', prefs: { hotkeys: { ...d.state().prefs.hotkeys, ...read.hotkeys } } });
      return ok({ imported: Object.keys(read.hotkeys).length, dropped: read.dropped });
    },
    'app.open_folder': async (params) => {
      if (typeof params.path !== 'string' || params.path === '') return fail('app.open_folder needs { path }');
      const opened = await d.openFolder(params.path);
      if (!opened) return fail(`no folder at ${params.path}`);
      return ok({ opened: opened.path, name: opened.name, images: opened.images });
    },
  };
}
