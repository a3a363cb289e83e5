// The Presets tab: the built-in and the user's presets by category, each with its search and
// folds; a click applies a preset in one undo step; user presets export and go to the trash
// folder; Save Look… keeps the current develop chain; Import brings in files someone shared.
import { useCallback, useEffect, useState } from 'react';
import { shownError } from '../../backend/command';
import { presetExport, presetImport, presetList, presetRead, presetSave, presetTrash } from '../../backend/wrappers';
import { useAppStore, useSelect } from '../../store/appStore';
import { reportToolError } from '../../hints/hints';
import { lookOf, presetTree, readPresetList, seededFolds, type PresetEntry } from './panels';

const notice = (text: string) => ({ type: 'set_notice', text });
const quoted = (name: string) => `"${name}"`;

/** The failures of an import answer, as [file, error]. */
function importFailures(v: unknown): Array<[string, string]> {
  const list = typeof v === 'object' && v !== null && Array.isArray((v as { failed?: unknown }).failed) ? ((v as { failed: unknown[] }).failed) : [];
  return list.slice(0, 100).flatMap((f): Array<[string, string]> => {
    if (Array.isArray(f) && typeof f[0] === 'string') return [[f[0], String(f[1] ?? '')]];
    if (typeof f === 'object' && f !== null && typeof (f as { file?: unknown }).file === 'string') return [[(f as { file: string }).file, String((f as { error?: unknown }).error ?? '')]];
    return [];
  });
}

function Root({ builtin, list, apply, exportOne, trash }: { builtin: boolean; list: readonly PresetEntry[]; apply(e: PresetEntry): void; exportOne(e: PresetEntry): void; trash(e: PresetEntry): void }) {
  const dispatch = useAppStore().dispatch;
  const folds = useSelect((s) => s.presetFolds);
  const [search, setSearch] = useState('');
  const tree = presetTree(list, builtin, search);
  const root = builtin ? 'builtin' : 'user';
  const empty = !builtin && !list.some((e) => !e.builtin);
  return (
    <div className="preset-root" data-testid={`preset-root-${root}`}>
      <div className="face-heading">{builtin ? 'Built-in' : 'Your presets'}</div>
      <input className="edit-field" data-testid={`preset-search-${root}`} placeholder="Search presets" aria-label="Search presets" value={search} onChange={(e) => setSearch(e.target.value)} />
      {empty && (
        <div className="panel-note" data-testid="preset-empty">
          Nothing saved yet. The bookmark keeps the current develop as a preset; the tray brings in files someone shared.
        </div>
      )}
      {tree.map((c) => {
        const folded = folds?.[c.key] === true;
        return (
          <div key={c.key} className="preset-category" data-testid={`preset-category-${c.key}`}>
            <button className="section-title" aria-expanded={!folded} onClick={() => dispatch({ type: 'toggle_preset_fold', key: c.key })}>
              <span className="caret">{folded ? '▸' : '▾'}</span> {c.category}
            </button>
            {!folded &&
              c.entries.map((e) => (
                <div key={e.path} className="preset-row">
                  <button className="preset-name" data-testid={`preset-apply-${e.name}`} data-hint={`Apply "${e.name}": replaces the look, keeps your crop, layers and masks. One undo takes it back`} onClick={() => apply(e)}>
                    {e.name}
                  </button>
                  {!builtin && (
                    <>
                      <button className="chip" data-testid={`preset-export-${e.name}`} data-hint="Save this preset as a file to share" onClick={() => exportOne(e)}>
                        ⇪
                      </button>
                      <button className="chip" data-testid={`preset-trash-${e.name}`} data-hint="Move this preset to presets/.trash (nothing is ever deleted)" onClick={() => trash(e)}>
                        ✕
                      </button>
                    </>
                  )}
                </div>
              ))}
          </div>
        );
      })}
    </div>
  );
}

export function PresetsTab() {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const [list, setList] = useState<PresetEntry[]>([]);
  const [saving, setSaving] = useState<{ name: string; category: string } | null>(null);
  const reload = useCallback(async () => {
    try {
      const next = readPresetList(await presetList());
      setList(next);
      dispatch({ type: 'seed_preset_folds', keys: Object.keys(seededFolds(next)) });
    } catch (error) {
      reportToolError('Presets', shownError(error));
    }
  }, [dispatch]);
  useEffect(() => void reload(), [reload]);

  const apply = async (e: PresetEntry) => {
    try {
      const preset = await presetRead(e.builtin, e.path);
      dispatch({ type: 'apply_preset', preset });
      dispatch(notice(`Applied ${quoted(e.name)}`));
    } catch (error) {
      reportToolError('Apply preset', shownError(error));
    }
  };
  const exportOne = async (e: PresetEntry) => {
    try {
      const path = await presetExport(e.builtin, e.path, e.name);
      if (typeof path === 'string' && path !== '') dispatch(notice(`Exported to ${path}`));
    } catch (error) {
      reportToolError('Export preset', shownError(error));
    }
  };
  const trash = async (e: PresetEntry) => {
    try {
      await presetTrash(e.path);
      dispatch(notice(`${quoted(e.name)} moved to presets/.trash`));
      await reload();
    } catch (error) {
      reportToolError('Trash preset', shownError(error));
    }
  };
  const save = async () => {
    if (!saving || saving.name.trim() === '') return;
    const s = store.getState();
    try {
      await presetSave(saving.category.trim(), saving.name.trim(), lookOf(s.nodes, s.wires, saving.name.trim()));
      dispatch(notice(`Saved ${quoted(saving.name.trim())}`));
      setSaving(null);
      await reload();
    } catch (error) {
      reportToolError('Save preset', shownError(error));
    }
  };
  const importFiles = async () => {
    try {
      const answer = await presetImport();
      const imported = typeof answer === 'object' && answer !== null && typeof (answer as { imported?: unknown }).imported === 'number' ? (answer as { imported: number }).imported : 0;
      for (const [file, error] of importFailures(answer)) reportToolError(`Import ${file.split(/[\\/]/).pop() ?? file}`, error);
      if (imported > 0) dispatch(notice(`Imported ${imported} preset(s)`));
      await reload();
    } catch (error) {
      reportToolError('Import presets', shownError(error));
    }
  };

  return (
    <div className="tab-panel" data-testid="presets-tab">
      <div className="tab-head">
        <button className="chip" data-testid="preset-save-look" data-hint="Save the current look as a preset: the develop chain without your crop, layers, or masks" onClick={() => setSaving(saving ? null : { name: '', category: '' })}>
          Save Look…
        </button>
        <button className="chip" data-testid="preset-import" data-hint="Import preset files: older formats are migrated, newer ones refused with a message" onClick={() => void importFiles()}>
          Import presets
        </button>
      </div>
      {saving && (
        <div className="preset-save" data-testid="preset-save-form">
          <input className="edit-field" data-testid="preset-save-name" placeholder="Preset name" aria-label="Preset name" value={saving.name} onChange={(e) => setSaving({ ...saving, name: e.target.value })} onKeyDown={(e) => e.key === 'Enter' && void save()} />
          <input className="edit-field" data-testid="preset-save-category" placeholder="Category" aria-label="Category" value={saving.category} onChange={(e) => setSaving({ ...saving, category: e.target.value })} />
          <button className="chip" data-testid="preset-save-run" disabled={saving.name.trim() === ''} onClick={() => void save()}>
            Save preset
          </button>
        </div>
      )}
      <Root builtin list={list} apply={(e) => void apply(e)} exportOne={(e) => void exportOne(e)} trash={(e) => void trash(e)} />
      <Root builtin={false} list={list} apply={(e) => void apply(e)} exportOne={(e) => void exportOne(e)} trash={(e) => void trash(e)} />
    </div>
  );
}
