// The preference rows that are more than one switch, number or choice: the model inventory and
// its folder, the adjustment section list, the Quick Export settings, the export batch defaults, the tether session defaults, the backup folder and cadence,
// the update backup, the depth model and its detail, and the assistant's server, model, tested
// models and picture helper. Store settings go through "set_prefs"; the model store, the backup
// policy and the server check call the back end; the model folder is a setting the back end reads.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import {
  assistantAcceptDisclaimer,
  assistantAcknowledgeModel,
  assistantRecords,
  assistantValidate,
  catalogUpgradeAlwaysBackup,
  modelUpdateApply,
  modelUpdatesCheck,
  modelsLocation,
  modelsMove,
  pickExportFolder,
  revealModels,
  setCatalogUpgradeAlwaysBackup,
  smartModelDownload,
  smartModelRemove,
  smartModelStatus,
} from '../backend/wrappers';
import { onModelDownloadProgress, onModelsChanged } from '../events/backendEvents';
import { settingsSaves } from '../store/seams';
import { DraftInput } from '../chrome/DraftInput';
import { QuickExportSettings } from '../chrome/QuickExport';
import { DEVELOP_SECTIONS } from '../sectionface/find';
import { DEPTH_MODELS, depthModel } from '../graph/params';
import { logMsg } from '../log/log';
import { ACKNOWLEDGE_FAILED, ASSISTANT_NOTICE, NOTICE_FAILED, OTHER_MODEL_NOTICE, PRIVACY_NOTE, readAddressCheck, readAssistantRecords, TESTED_ASSISTANT_MODELS, UNTESTED_MODEL_NOTICE, type AddressCheck } from './assistantSetup';
import { MODEL_PURPOSES, ModelShelf, megabytes, type ModelRow, type ModelShelfView } from './modelShelf';
import { TETHER_NAMING_PLACEHOLDER, TETHER_POLL, numberShown, numberWrite, type NumberSpec } from './prefsRows';

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

function TextBox({ testid, value, placeholder, hint, onValue }: { testid: string; value: string; placeholder?: string; hint: string; onValue(v: string): void }) {
  return <DraftInput className="prefs-text" testid={testid} value={value} placeholder={placeholder} hint={hint} onCommit={(text) => text !== value && onValue(text)} />;
}

function Choice<T extends string | number>({ testid, options, current, onPick }: { testid: string; options: ReadonlyArray<readonly [T, string, string?]>; current: unknown; onPick(v: T): void }) {
  return (
    <div className="seg">
      {options.map(([value, label, hint]) => (
        <button key={String(value)} className={`btn${current === value ? ' on' : ''}`} aria-pressed={current === value} data-testid={`${testid}-${value}`} data-hint={hint} onClick={() => onPick(value)}>
          {label}
        </button>
      ))}
    </div>
  );
}

/** A number field of a row: writes the typed value rounded and held to its range. */
export function NumberBox({ spec, value, onValue }: { spec: NumberSpec; value: unknown; onValue(v: number): void }) {
  const commit = (text: string) => {
    const v = numberWrite(spec, Number(text.replace(/,/g, '')));
    if (text.trim() !== '' && v !== null) onValue(v);
  };
  return (
    <label className="prefs-number">
      <span>{spec.label}</span>
      <DraftInput numeric className="val" testid={`prefs-input-${spec.key}`} value={String(numberShown(spec, value))} onCommit={commit} />
      <span className="prefs-suffix">{spec.suffix ?? ''}</span>
    </label>
  );
}

function usePrefs() {
  const { dispatch } = useAppStore();
  const prefs = useSelect((s) => s.prefs);
  return { prefs, set: (p: Record<string, unknown>) => dispatch({ type: 'set_prefs', prefs: p }) };
}

// ---- Models ----

/** The model store's shelf, read while a panel shows it and again whenever models change. */
function useShelf(): [ModelShelf, ModelShelfView] {
  const store = useAppStore();
  const shelf = useMemo(
    () =>
      new ModelShelf({
        status: smartModelStatus,
        download: smartModelDownload,
        remove: smartModelRemove,
        updates: modelUpdatesCheck,
        apply: modelUpdateApply,
        location: modelsLocation,
        move: modelsMove,
        // The back end reads the folder from the saved settings: the save lands before the
        // store's folder is read again.
        setFolder: async (base) => {
          store.dispatch({ type: 'set_prefs', prefs: { modelStoreDir: base } });
          await settingsSaves.flush();
        },
        log: logMsg,
      }),
    [store],
  );
  const view = useSyncExternalStore(shelf.subscribe, shelf.view);
  useEffect(() => {
    void shelf.load();
    const offChanged = onModelsChanged(() => void shelf.load());
    const offProgress = onModelDownloadProgress((payload) => shelf.progress(payload));
    return () => {
      offChanged();
      offProgress();
    };
  }, [shelf]);
  return [shelf, view];
}

function modelStatusText(row: ModelRow, view: ModelShelfView): string {
  const busy = view.busy?.id === row.id ? view.busy.step : null;
  if (busy === 'install' || busy === 'update') return `Downloading${view.percent === null ? '...' : ` ${view.percent}%`}`;
  if (busy === 'remove') return 'Removing...';
  if (!row.installed) return 'Not installed';
  return `Installed · ${megabytes(row.bytes)}${row.version ? ` · ${row.version}` : ''}`;
}

function ModelButtons({ shelf, view, row }: { shelf: ModelShelf; view: ModelShelfView; row: ModelRow }) {
  const idle = view.busy === null;
  return (
    <>
      {!row.installed && (
        <button className="btn" disabled={!idle} data-testid={`prefs-model-install-${row.id}`} data-hint={`Download ${row.label} and install it on this computer.`} onClick={() => void shelf.install(row.id)}>
          INSTALL
        </button>
      )}
      {row.installed && view.updates.includes(row.id) && (
        <button className="btn" disabled={!idle} data-testid={`prefs-model-update-${row.id}`} data-hint={`Install the newer version of ${row.label}.`} onClick={() => void shelf.update(row.id)}>
          UPDATE
        </button>
      )}
      {row.installed && (
        <button className="btn" disabled={!idle} data-testid={`prefs-model-remove-${row.id}`} data-hint={`Remove ${row.label} from this computer; it can be installed again.`} onClick={() => void shelf.remove(row.id)}>
          REMOVE
        </button>
      )}
    </>
  );
}

function ModelsPanel() {
  const [shelf, view] = useShelf();
  const [target, setTarget] = useState<string | null>(null);
  const location = view.location;
  const choose = () =>
    void pickExportFolder().then(
      (folder) => setTarget(folder && folder.trim() !== '' ? folder : null),
      (e: unknown) => logMsg('error', `Could not choose a folder: ${errorText(e)}`),
    );
  return (
    <div className="prefs-models" data-testid="prefs-models">
      {view.readError !== null && <div className="prefs-note">The model list cannot be read now: {view.readError}</div>}
      <div className="prefs-model-row prefs-model-head">
        <span className="prefs-model-label">Model</span>
        <span className="prefs-model-status">Status / size on disk</span>
        <span className="prefs-model-buttons" />
      </div>
      {view.rows.map((row) => (
        <div key={row.role} className="prefs-model-row" data-testid={`prefs-model-${row.id}`}>
          <span className="prefs-model-label">{row.label}</span>
          <span className="prefs-model-status" data-testid={`prefs-model-status-${row.id}`}>
            {modelStatusText(row, view)}
          </span>
          <span className="prefs-model-buttons">
            <ModelButtons shelf={shelf} view={view} row={row} />
          </span>
        </div>
      ))}
      {view.updateError !== null && <div className="prefs-note">Model updates could not be looked for: {view.updateError}</div>}
      <details className="prefs-models-purposes" data-testid="prefs-models-purposes">
        <summary>What each model is for</summary>
        {view.rows.map((row) => (
          <div key={row.role}>
            <b>{row.label}</b>: {MODEL_PURPOSES[row.role] ?? 'A model of the model store.'}
          </div>
        ))}
      </details>
      <div className="prefs-models-folder">
        <span className="prefs-label">Model folder</span>
        <span className="prefs-path" title={location?.current} data-testid="prefs-models-folder">
          {location?.current ?? '—'}
        </span>
        <button className="btn" disabled={view.busy !== null} data-testid="prefs-models-choose" data-hint="Pick another folder for the models." onClick={choose}>
          CHOOSE FOLDER
        </button>
        {location?.custom === true && location.defaultBase !== null && (
          <button className="btn" disabled={view.busy !== null} data-testid="prefs-models-default" data-hint="Move the models back to the program's own folder." onClick={() => void shelf.move(location.defaultBase!)}>
            USE DEFAULT
          </button>
        )}
        <button className="btn" data-testid="prefs-models-reveal" data-hint="Show the model folder in the file manager." onClick={() => void revealModels().catch((e: unknown) => logMsg('error', `Could not show the model folder: ${errorText(e)}`))}>
          SHOW ON DISK
        </button>
      </div>
      {target !== null && (
        <div className="prefs-models-folder" data-testid="prefs-models-target">
          <span className="prefs-path">{target}</span>
          <button className="btn" disabled={view.busy !== null} data-testid="prefs-models-move" data-hint="Move the installed models into this folder and use it from now on." onClick={() => void shelf.move(target).then((ok) => ok && setTarget(null))}>
            {view.busy?.step === 'move' ? 'Moving...' : 'MOVE MODELS'}
          </button>
          <button
            className="btn"
            disabled={view.busy !== null}
            data-testid="prefs-models-switch"
            data-hint="Read the models from this folder from now on without moving anything: for a folder that already holds them."
            onClick={() => void shelf.switchTo(target).then((ok) => ok && setTarget(null))}
          >
            {view.busy?.step === 'switch' ? 'Switching...' : 'SWITCH ONLY'}
          </button>
          <button className="btn" data-testid="prefs-models-target-cancel" onClick={() => setTarget(null)}>
            CANCEL
          </button>
        </div>
      )}
    </div>
  );
}

// ---- Export and backup ----

const EXPORT_FORMATS: ReadonlyArray<[string, string]> = [
  ['jpeg', 'JPEG'],
  ['webp', 'WebP'],
  ['png', 'PNG'],
  ['png16', 'PNG 16-bit'],
  ['tiff', 'TIFF'],
  ['tiff32', 'TIFF 32-bit'],
  ['dng', 'DNG'],
  ['exr', 'EXR'],
];

function ExportDefaults() {
  const { prefs, set } = usePrefs();
  return (
    <div className="prefs-stack">
      <Choice testid="prefs-choice-export-defaults" options={EXPORT_FORMATS} current={prefs.exportDefaultFormat} onPick={(v) => set({ exportDefaultFormat: v })} />
      <label className="prefs-number">
        <span>Name</span>
        <TextBox testid="prefs-export-template" value={prefs.exportTemplate} placeholder="{name}" hint="The file name of each export; {name} is the photograph's own name." onValue={(v) => set({ exportTemplate: v })} />
      </label>
      <label className="prefs-number">
        <span>Keep metadata</span>
        <button className={`switch${prefs.exportKeepMetadata !== false ? ' on' : ''}`} role="switch" aria-checked={prefs.exportKeepMetadata !== false} data-testid="prefs-switch-export-metadata" onClick={() => set({ exportKeepMetadata: prefs.exportKeepMetadata === false })} />
      </label>
    </div>
  );
}

const BACKUP_CADENCES: ReadonlyArray<readonly [number, string, string]> = [
  [0, 'Never', 'Stops automatic catalog backups'],
  [1, 'Daily', 'Backs up the catalog at the first launch at least 24 hours after the last automatic backup'],
  [7, 'Weekly', 'Backs up the catalog once a week, at the first launch after seven days'],
  [14, 'Every two weeks', 'Backs up the catalog every fourteen days, at the first launch after'],
  [30, 'Monthly', 'Backs up the catalog every thirty days, at the first launch after'],
];

/** A folder setting: the path (or what it means to have none), CHOOSE and, with a folder set, CLEAR. */
function FolderSetting({ prefix, folder, none, chooseHint, clearHint, onFolder }: { prefix: string; folder: string; none: string; chooseHint: string; clearHint: string; onFolder(folder: string): void }) {
  const choose = () =>
    void pickExportFolder().then(
      (picked) => picked && picked.trim() !== '' && onFolder(picked),
      (e: unknown) => logMsg('error', `Could not choose a folder: ${errorText(e)}`),
    );
  return (
    <div className="prefs-models-folder">
      <span className="prefs-path" data-testid={`${prefix}-folder`}>
        {folder || none}
      </span>
      <button className="btn" data-testid={`${prefix}-choose`} data-hint={chooseHint} onClick={choose}>
        CHOOSE
      </button>
      {folder !== '' && (
        <button className="btn" data-testid={`${prefix}-clear`} data-hint={clearHint} onClick={() => onFolder('')}>
          CLEAR
        </button>
      )}
    </div>
  );
}

function CatalogBackup() {
  const { prefs, set } = usePrefs();
  return (
    <div className="prefs-stack">
      <Choice testid="prefs-choice-catalog-backup" options={BACKUP_CADENCES} current={prefs.backupEveryDays} onPick={(v) => set({ backupEveryDays: v })} />
      <FolderSetting
        prefix="prefs-backup"
        folder={prefs.backupFolder}
        none="No backup folder chosen"
        chooseHint="Pick the folder the backups go to."
        clearHint="Forget the backup folder; no scheduled backup runs without one."
        onFolder={(folder) => set({ backupFolder: folder })}
      />
    </div>
  );
}

/** The defaults a new tether session starts with: where the shots land (chosen, shown, cleared),
 * how they are named, whether each arrival becomes the open photograph, and how often the camera
 * is asked. */
function TetherDefaults() {
  const { prefs, set } = usePrefs();
  const advance = prefs.tetherAutoAdvance !== false;
  return (
    <div className="prefs-stack" data-testid="prefs-tether-defaults">
      <FolderSetting
        prefix="prefs-tether"
        folder={prefs.tetherDestination}
        none="No destination folder chosen"
        chooseHint="Pick the folder tethered shots are written to."
        clearHint="Forget the destination; shots stay where the camera writes them."
        onFolder={(folder) => set({ tetherDestination: folder })}
      />
      <TextBox testid="prefs-tether-naming" value={prefs.tetherNamingPattern} placeholder={TETHER_NAMING_PLACEHOLDER} hint="How arrivals are named: {name} the original name, {seq} the session counter, {date} YYYYMMDD; empty keeps the original name." onValue={(v) => set({ tetherNamingPattern: v })} />
      <label className="prefs-number">
        <button className={`switch${advance ? ' on' : ''}`} role="switch" aria-checked={advance} aria-label="Advance to each arrival" data-testid="prefs-switch-tether-advance" onClick={() => set({ tetherAutoAdvance: !advance })} />
        <span>Advance to each arrival</span>
      </label>
      <NumberBox spec={TETHER_POLL} value={prefs.tetherPollMs} onValue={(v) => set({ tetherPollMs: v })} />
    </div>
  );
}

function UpgradeBackup() {
  const [on, setOn] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void catalogUpgradeAlwaysBackup().then(
      (v) => live && setOn(v === true),
      () => live && setOn(null),
    );
    return () => void (live = false);
  }, []);
  const flip = () => {
    const next = !on;
    void setCatalogUpgradeAlwaysBackup(next).then(
      () => setOn(next),
      (e: unknown) => logMsg('error', `Could not change the update backup: ${errorText(e)}`),
    );
  };
  return <button className={`switch${on ? ' on' : ''}`} role="switch" aria-checked={on === true} disabled={on === null} aria-label="Update backup" data-testid="prefs-switch-catalog-upgrade-backup" onClick={flip} />;
}

// ---- Adjustment sections ----

function SectionsEditor() {
  const { dispatch } = useAppStore();
  const pinned = useSelect((s) => s.prefs.pinnedSections);
  const hidden = useSelect((s) => s.prefs.hiddenSections);
  const changed = pinned.length > 0 || hidden.length > 0;
  return (
    <div className="prefs-sections" data-testid="prefs-sections">
      {DEVELOP_SECTIONS.map((title) => (
        <div key={title} className="prefs-model-row">
          <span className="prefs-model-label">{title}</span>
          <button className={`btn${pinned.includes(title) ? ' on' : ''}`} aria-pressed={pinned.includes(title)} data-testid={`prefs-section-pin-${title}`} data-hint={`Keep ${title} in the Pinned filter of the Develop panel.`} onClick={() => dispatch({ type: 'toggle_pinned_section', title })}>
            PIN
          </button>
          <button className={`btn${hidden.includes(title) ? ' on' : ''}`} aria-pressed={hidden.includes(title)} data-testid={`prefs-section-hide-${title}`} data-hint={`Leave ${title} out of the Develop panel.`} onClick={() => dispatch({ type: 'toggle_hidden_section', title })}>
            HIDE
          </button>
        </div>
      ))}
      <button className="btn" disabled={!changed} data-testid="prefs-sections-reset" data-hint="Unpin and show every section again." onClick={() => dispatch({ type: 'set_prefs', prefs: { pinnedSections: [], hiddenSections: [] } })}>
        RESET
      </button>
    </div>
  );
}

// ---- Depth ----

function DepthModelChoice() {
  const { prefs, set } = usePrefs();
  return <Choice testid="prefs-choice-depth-model" options={DEPTH_MODELS.map((m) => [m.id, m.label] as [string, string])} current={prefs.depthModel} onPick={(v) => set({ depthModel: v, depthSize: prefs.depthSize })} />;
}

function DepthSizeChoice() {
  const { prefs, set } = usePrefs();
  const sizes = depthModel(prefs.depthModel).sizes.map((n) => [n, `${n} px`] as [number, string]);
  return <Choice testid="prefs-choice-depth-size" options={sizes} current={prefs.depthSize} onPick={(v) => set({ depthSize: v })} />;
}

// ---- Assistant ----

/** The enable switch: turning the assistant on asks for its notice to be accepted once (the back end
 * refuses every assistant call until it is recorded). */
function AssistantEnable() {
  const { prefs, set } = usePrefs();
  const [asking, setAsking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const turnOn = () => {
    setProblem(null);
    setBusy(true);
    assistantRecords().then(
      (answer) => {
        setBusy(false);
        if (readAssistantRecords(answer).noticeAccepted) set({ assistantEnabled: true });
        else setAsking(true);
      },
      () => {
        setBusy(false);
        setAsking(true);
      },
    );
  };
  const accept = () => {
    setBusy(true);
    assistantAcceptDisclaimer().then(
      () => {
        setBusy(false);
        setAsking(false);
        set({ assistantEnabled: true });
      },
      (e: unknown) => {
        setBusy(false);
        setAsking(false);
        const text = NOTICE_FAILED + errorText(e);
        setProblem(text);
        logMsg('error', text);
      },
    );
  };
  const on = prefs.assistantEnabled;
  return (
    <div className="prefs-stack">
      <button className={`switch${on ? ' on' : ''}`} role="switch" aria-checked={on} aria-label="Assistant" disabled={busy} data-testid="prefs-switch-assistant-enable" onClick={() => (on ? set({ assistantEnabled: false }) : turnOn())} />
      {asking && (
        <div className="prefs-stack" data-testid="prefs-assistant-notice">
          <span className="prefs-note">{ASSISTANT_NOTICE}</span>
          <div className="prefs-row-buttons">
            <button className="btn" disabled={busy} data-testid="prefs-assistant-accept" onClick={accept}>
              ACCEPT
            </button>
            <button className="btn" disabled={busy} data-testid="prefs-assistant-decline" onClick={() => setAsking(false)}>
              NOT NOW
            </button>
          </div>
        </div>
      )}
      {problem && (
        <span className="prefs-note" data-testid="prefs-assistant-notice-problem">
          {problem}
        </span>
      )}
    </div>
  );
}

/** Records that the user accepts a model the assistant was not tested with. */
function AcknowledgeModel({ model }: { model: string }) {
  const [state, setState] = useState<{ model: string; done: boolean; problem: string | null; busy: boolean }>({ model, done: false, problem: null, busy: false });
  useEffect(() => {
    let live = true;
    setState({ model, done: false, problem: null, busy: false });
    assistantRecords().then(
      (answer) => live && readAssistantRecords(answer).acknowledged.includes(model) && setState((s) => (s.model === model ? { ...s, done: true } : s)),
      () => undefined,
    );
    return () => void (live = false);
  }, [model]);
  if (state.done) return <span className="prefs-note" data-testid="prefs-assistant-acknowledged">Acknowledged.</span>;
  const acknowledge = () => {
    setState((s) => ({ ...s, busy: true }));
    assistantAcknowledgeModel(model).then(
      () => setState((s) => (s.model === model ? { ...s, busy: false, done: true } : s)),
      (e: unknown) => {
        const text = ACKNOWLEDGE_FAILED + errorText(e);
        logMsg('error', text);
        setState((s) => (s.model === model ? { ...s, busy: false, problem: text } : s));
      },
    );
  };
  return (
    <>
      <button className="btn" disabled={state.busy} data-testid="prefs-assistant-acknowledge" onClick={acknowledge}>
        ACKNOWLEDGE
      </button>
      {state.problem && <span className="prefs-note">{state.problem}</span>}
    </>
  );
}

function AssistantServer() {
  const { prefs, set } = usePrefs();
  const [check, setCheck] = useState<AddressCheck | null>(null);
  const [testing, setTesting] = useState(false);
  const test = (address: string) => {
    setTesting(true);
    void checkAddress(address).then((c) => {
      setTesting(false);
      setCheck(c);
      set({ assistantValidated: c.connected ? address : '' });
    });
  };
  return (
    <div className="prefs-stack">
      <TextBox testid="prefs-assistant-address" value={prefs.assistantAddress} hint="The address of the language model server, such as one running on this computer." onValue={(v) => set({ assistantAddress: v.trim(), assistantValidated: '' })} />
      <button className="btn" disabled={testing} data-testid="prefs-assistant-test" data-hint="Ask the server which models it offers." onClick={() => test(prefs.assistantAddress)}>
        {testing ? 'Testing...' : 'TEST'}
      </button>
      <span className="prefs-note" data-testid="prefs-assistant-status">
        {check?.text ?? (prefs.assistantValidated !== '' && prefs.assistantValidated === prefs.assistantAddress ? `Checked: ${prefs.assistantValidated}` : 'Not checked yet.')}
      </span>
      <span className="prefs-note" data-testid="prefs-assistant-privacy">
        {PRIVACY_NOTE}
      </span>
    </div>
  );
}

/** The address check; a failed call reads as a status too. */
const checkAddress = (address: string): Promise<AddressCheck> =>
  assistantValidate(address).then(
    (answer) => readAddressCheck(answer, address),
    (e: unknown): AddressCheck => ({ connected: false, text: `The address could not be checked: ${errorText(e)}`, models: [] }),
  );

/** The model choice lists what the checked server offers (asked again when the check changes). */
function AssistantModel() {
  const { prefs, set } = usePrefs();
  const checked = prefs.assistantValidated;
  const [models, setModels] = useState<AddressCheck['models']>([]);
  useEffect(() => {
    let live = true;
    if (checked === '') setModels([]);
    else void checkAddress(checked).then((c) => live && setModels(c.models));
    return () => void (live = false);
  }, [checked]);
  if (models.length === 0) return <span className="prefs-note">{prefs.assistantModel || 'Test the server address to list its models.'}</span>;
  const chosen = models.find((m) => m.id === prefs.assistantModel);
  return (
    <div className="prefs-stack">
      <select data-testid="prefs-assistant-model" value={prefs.assistantModel} onChange={(e) => set({ assistantModel: e.target.value })}>
        <option value="">Choose a model</option>
        {models.map((m) => (
          <option key={m.id} value={m.id}>
            {m.id}
            {m.tested ? ' (tested)' : ''}
          </option>
        ))}
      </select>
      {chosen && !chosen.tested && (
        <span className="prefs-note" data-testid="prefs-assistant-untested">
          {UNTESTED_MODEL_NOTICE}
        </span>
      )}
      {chosen && !chosen.tested && <AcknowledgeModel model={chosen.id} />}
    </div>
  );
}

function AssistantFlorence() {
  const [shelf, view] = useShelf();
  const row = view.rows.find((r) => r.role === 'florence');
  if (!row) return <span className="prefs-note">{view.readError ?? 'Reading the model store...'}</span>;
  return (
    <div className="prefs-stack" data-testid="prefs-assistant-florence">
      <span data-testid={`prefs-model-status-${row.id}`}>{modelStatusText(row, view)}</span>
      <ModelButtons shelf={shelf} view={view} row={row} />
    </div>
  );
}

const PANELS: ReadonlySet<string> = new Set(['models', 'sections', 'quick-export', 'export-defaults', 'backup', 'tether-defaults', 'upgrade-backup', 'depth-model', 'depth-size', 'assistant-enable', 'assistant-server', 'assistant-model', 'assistant-works-with', 'assistant-florence']);

/** Whether a row's panel is drawn here. */
export const hasPrefsPanel = (name: string): boolean => PANELS.has(name);

/** The control of a row drawn by a panel of its own (null for a panel that is not one of these). */
export function PrefsPanel({ name }: { name: string }) {
  switch (name) {
    case 'models':
      return <ModelsPanel />;
    case 'sections':
      return <SectionsEditor />;
    case 'quick-export':
      return (
        <div className="prefs-stack">
          <QuickExportSettings prefix="prefs-quick" />
        </div>
      );
    case 'export-defaults':
      return <ExportDefaults />;
    case 'backup':
      return <CatalogBackup />;
    case 'tether-defaults':
      return <TetherDefaults />;
    case 'upgrade-backup':
      return <UpgradeBackup />;
    case 'depth-model':
      return <DepthModelChoice />;
    case 'depth-size':
      return <DepthSizeChoice />;
    case 'assistant-enable':
      return <AssistantEnable />;
    case 'assistant-server':
      return <AssistantServer />;
    case 'assistant-model':
      return <AssistantModel />;
    case 'assistant-works-with':
      return (
        <div className="prefs-stack" data-testid="prefs-assistant-works-with">
          {TESTED_ASSISTANT_MODELS.map((m) => (
            <span key={m.model}>
              {m.model} ({m.platform})
            </span>
          ))}
          <span className="prefs-note">{OTHER_MODEL_NOTICE}</span>
        </div>
      );
    case 'assistant-florence':
      return <AssistantFlorence />;
    default:
      return null;
  }
}
