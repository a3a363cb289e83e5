// The automation methods of the library's long jobs: batch export, stacks and panoramas. Each
// answers {data} or {error}; a back-end failure inside one sends no answer (the API's own wait
// limit answers the caller).
import type { LibraryEntry } from '../backend/call';
import { bakeCompiled, createPano, createStack, exportTo, panoInfo, stackInfo, updatePano, updateStack } from '../backend/wrappers';
import type { ApiMethod } from '../events/automation';
import { exportBatch } from '../export/batch';
import { EXPORT_EXTENSIONS } from '../export/naming';
import { tracker } from '../export/tracker';
import { graphFor } from '../export/graphChoice';
import { isPanoName, isStackName } from '../store/library';
import type { Action, AppState } from '../store';

export interface ApiLibraryDeps {
  state(): AppState;
  dispatch(action: Action): void;
  refreshThumbnail(id: string): void;
}

const ok = (data: unknown) => ({ data });
const fail = (error: string) => ({ error });
const FORMATS = Object.keys(EXPORT_EXTENSIONS);
const ids = (v: unknown): string[] | null => (Array.isArray(v) && v.every((x) => typeof x === 'string') ? (v as string[]) : null);
const bool = (v: unknown) => typeof v === 'boolean';

/** The export settings of an "export.run" request, or its error. */
export function exportRunSettings(p: Record<string, unknown>): { error: string } | { dir: string; settings: { format: string; quality: number; maxEdge: number | null; template: string; keepMetadata: boolean; dpi: number; matte?: boolean; exportLayers?: boolean } } {
  if (typeof p.dir !== 'string' || p.dir === '') return { error: 'export.run needs { dir }' };
  const format = p.format === undefined ? 'jpeg' : p.format;
  if (typeof format !== 'string' || !FORMATS.includes(format)) return { error: `export.run: format must be one of ${FORMATS.join(', ')}` };
  const dpi = typeof p.dpi === 'number' && Number.isFinite(p.dpi) ? Math.min(65535, Math.max(1, Math.round(p.dpi))) : 300;
  return {
    dir: p.dir,
    settings: {
      format,
      quality: typeof p.quality === 'number' && Number.isFinite(p.quality) ? p.quality : 92,
      maxEdge: typeof p.maxEdge === 'number' && Number.isFinite(p.maxEdge) ? p.maxEdge : null,
      template: typeof p.template === 'string' ? p.template : '{name}',
      keepMetadata: bool(p.keepMetadata) ? (p.keepMetadata as boolean) : true,
      dpi,
      ...(bool(p.matte) ? { matte: p.matte as boolean } : {}),
      ...(bool(p.exportLayers) ? { exportLayers: p.exportLayers as boolean } : {}),
    },
  };
}

export function apiLibraryMethods(d: ApiLibraryDeps): Readonly<Record<string, ApiMethod>> {
  const added = (entry: LibraryEntry) => {
    d.dispatch({ type: 'add_stack_image', image: entry });
    d.refreshThumbnail(entry.id);
    return ok(entry);
  };
  const kindOf = (id: string, test: (name: string) => boolean) => {
    const img = d.state().images.find((i) => i.id === id);
    return img !== undefined && test(img.name);
  };
  return {
    'export.run': async (p) => {
      const read = exportRunSettings(p);
      if ('error' in read) return read;
      const s = d.state();
      const wanted = ids(p.ids) ?? (s.imageSelection.length > 1 ? s.imageSelection : s.activeImage ? [s.activeImage] : []);
      const byId = new Map(s.images.map((i) => [i.id, i]));
      const outside = wanted.filter((id) => !byId.has(id)).map((id) => ({ name: id, error: 'not in the open folder' }));
      const images = wanted.filter((id) => byId.has(id)).map((id) => ({ id, name: byId.get(id)!.name, stars: byId.get(id)!.stars, flag: byId.get(id)!.flag }));
      const r = await exportBatch(
        { tracker, graphFor: (img) => graphFor(d.state(), img.id), exportTo: (g, id, path) => exportTo(g, id, path, read.settings), log: () => {}, now: () => performance.now() },
        images,
        read.dir,
        read.settings,
        () => {},
      );
      return ok({ written: r.written, failed: [...outside, ...r.failed] });
    },
    'stack.create': async (p) => {
      const list = ids(p.ids);
      if (!list || typeof p.mode !== 'string') return fail('stack.create needs { ids: [...], mode }');
      const entry = await createStack(list, p.mode);
      return entry ? added(entry) : fail('stacking needs the desktop app: there are no source files to merge here');
    },
    'stack.info': async (p) => {
      if (typeof p.id !== 'string') return fail('stack.info needs { id }');
      if (!kindOf(p.id, isStackName)) return fail(`"${p.id}" is not a stack`);
      return ok(await stackInfo(p.id));
    },
    'stack.configure': async (p) => {
      if (typeof p.id !== 'string') return fail('stack.configure needs { id }');
      if (!kindOf(p.id, isStackName)) return fail(`"${p.id}" is not a stack`);
      const settings: Record<string, unknown> = {};
      if (typeof p.mode === 'string') settings.mode = p.mode;
      if (bool(p.align)) settings.align = p.align;
      if (Array.isArray(p.members)) settings.members = p.members.map(String);
      const answer = await updateStack(p.id, settings);
      d.dispatch({ type: 'resume_stack_merge', image: p.id });
      return ok(answer);
    },
    'stack.bake': async (p) => {
      if (typeof p.id !== 'string') return fail('stack.bake needs { id }');
      const format = typeof p.format === 'string' ? p.format : 'dng';
      const quality = typeof p.quality === 'number' ? p.quality : 92;
      const entry = await bakeCompiled(p.id, format, (await graphFor(d.state(), p.id)).graph, quality);
      return entry ? added(entry) : fail('baking needs the desktop app: there is no photograph on disk here');
    },
    'pano.create': async (p) => {
      const list = ids(p.ids);
      if (!list) return fail('pano.create needs { ids: [...] }');
      const entry = await createPano(list);
      return entry ? added(entry) : fail('stitching needs the desktop app: there are no source files here');
    },
    'pano.info': async (p) => {
      if (typeof p.id !== 'string') return fail('pano.info needs { id }');
      if (!kindOf(p.id, isPanoName)) return fail(`"${p.id}" is not a panorama`);
      return ok(await panoInfo(p.id));
    },
    'pano.configure': async (p) => {
      if (typeof p.id !== 'string') return fail('pano.configure needs { id }');
      if (!kindOf(p.id, isPanoName)) return fail(`"${p.id}" is not a panorama`);
      const settings: Record<string, unknown> = {};
      if (typeof p.surface === 'string') settings.surface = p.surface;
      for (const [from, to] of [['gainCompensation', 'gain_compensation'], ['straighten', 'straighten'], ['lensCorrection', 'lens_correction'], ['autoCrop', 'auto_crop']] as const)
        if (bool(p[from])) settings[to] = p[from];
      if (typeof p.bands === 'number' && Number.isFinite(p.bands)) settings.bands = p.bands;
      if (Array.isArray(p.members)) settings.members = p.members.map(String);
      const answer = await updatePano(p.id, settings);
      d.dispatch({ type: 'resume_pano_stitch', image: p.id });
      return ok(answer);
    },
  };
}
