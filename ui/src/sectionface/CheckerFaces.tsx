// The Color Checker's panel: the chart and its placement, the calibration (sampled through the
// quad, fitted by the back end and written into the node when the graph is still the one it was
// asked for), the fit's report, saved calibrations, the chart lines, and the custom chart editor.
// The chart list is loaded once per page and shared with the viewer's chart overlay.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { shownError } from '../backend/command';
import { chartCalibrate, chartDefs, chartExport, chartImport, chartPalette, chartSave, presetList, presetRead, presetSave } from '../backend/wrappers';
import { convertLegacyFit, type CheckerFit } from '../graph/colorMath';
import { readJsonRecord } from '../graph/curves';
import { MAIN_SEAT, type GraphNode } from '../graph/model';
import { flashStatus, reportToolError } from '../hints/hints';
import type { Action } from '../store';
import { LineColorRow, LineWidthRow } from './ColorField';
import { FocusTrap } from './FaceControls';
import { NumberField } from '../chrome/NumberField';
import { MenuField } from './MenuField';
import { overlayLineColor, overlayLineWidth } from './faceKit';
import { usePhotoMeta } from './OpticsFaces';
import { readPresetList, type PresetEntry } from './tabs/panels';
import {
  cellName, chartRecord, COLS_RANGE, hexToLab, labToHex, matrixOf, MATRIX_PARAMS, paletteGroups, provenance, readChartDefs, readFitReport, readPalette,
  readPlacement, readQuad, regrid, reportHead, ROWS_RANGE, typedLab, type CellTarget, type ChartDef, type PaletteColor,
} from './checkerMath';
import { hexOf, rgbOfHex } from '../graph/colorMath';

type Dispatch = (a: Action) => void;

// ---- The page's chart list ----

interface ChartList {
  charts: ChartDef[];
  error: string | null;
  loaded: boolean;
}

let chartState: ChartList = { charts: [], error: null, loaded: false };
let chartLoading: Promise<void> | null = null;
const chartListeners = new Set<() => void>();
const setCharts = (next: ChartList) => {
  chartState = next;
  for (const l of [...chartListeners]) l();
};

/** Loads (or reloads) the chart list: the built-ins and the user's saved charts. */
export function loadCharts(force = false): Promise<void> {
  if (chartLoading && !force) return chartLoading;
  chartLoading = chartDefs()
    .then((v) => setCharts({ charts: readChartDefs(v), error: null, loaded: true }))
    .catch((e: unknown) => setCharts({ ...chartState, error: shownError(e), loaded: true }));
  return chartLoading;
}

/** The page's chart list, loading it on first use. */
export function useCharts(): ChartList {
  const state = useSyncExternalStore(
    (l) => {
      chartListeners.add(l);
      return () => chartListeners.delete(l);
    },
    () => chartState,
  );
  useEffect(() => void loadCharts(), []);
  return state;
}

let paletteCache: Promise<PaletteColor[]> | null = null;
const loadPalette = () => (paletteCache ??= chartPalette().then(readPalette, () => ((paletteCache = null), [])));

// ---- Panel ----

const CALIBRATIONS = 'Calibrations';
const OUTPUT_TYPE = 'tervix.output';
const quoted = (s: string) => `"${s}"`;

/** The fit record a calibration answer writes. */
export function fitRecordOf(answer: unknown, extra: { chart: string; photo: string; setWb: boolean; when: string }): { fit: Record<string, unknown>; matrix: number[]; exposure: number } | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const a = answer as Record<string, unknown>;
  const fit = typeof a.fit === 'object' && a.fit !== null ? (a.fit as Record<string, unknown>) : null;
  if (!fit || !Array.isArray(fit.matrix) || fit.matrix.length !== 9 || !fit.matrix.every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  const exposure = typeof fit.exposure === 'number' && Number.isFinite(fit.exposure) ? fit.exposure : 0;
  return {
    fit: { ...fit, patches: Array.isArray(a.patches) ? a.patches : [], chart: extra.chart, photo: extra.photo, camera: typeof a.camera === 'string' ? a.camera : '', when: extra.when, set_wb: extra.setWb, order: 'checker_then_wb' },
    matrix: fit.matrix as number[],
    exposure,
  };
}

function useCalibrationPresets(): [PresetEntry[], () => void] {
  const [list, setList] = useState<PresetEntry[]>([]);
  const reload = () =>
    void presetList()
      .then((v) => setList(readPresetList(v).filter((e) => e.category === CALIBRATIONS && !e.builtin)))
      .catch(() => setList([]));
  useEffect(reload, []);
  return [list, reload];
}

export function ColorCheckerPanel({ node, dispatch }: { node: GraphNode | undefined; dispatch: Dispatch }) {
  const store = useAppStore();
  const { charts, error } = useCharts();
  const placing = useSelect((s) => s.chartPlace !== null);
  const lineColor = useSelect(overlayLineColor);
  const ownWidth = useSelect((s) => s.photoLineWidth[s.activeImage] ?? 0);
  const lineWidth = useSelect(overlayLineWidth);
  const lineStyle = useMemo(() => ({ color: lineColor, ownWidth, width: lineWidth, dispatch }), [lineColor, ownWidth, lineWidth, dispatch]);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState<string | null>(null);
  const [editor, setEditor] = useState(false);
  const [presets, reloadPresets] = useCalibrationPresets();
  const [chosen, setChosen] = useState('');
  const fitText = node?.textParams?.fit;
  const report = useMemo(() => readFitReport(fitText), [fitText]);
  const storedWb = useMemo(() => readJsonRecord(fitText, 256_000)?.set_wb, [fitText]);
  const [toWb, setToWb] = useState(storedWb !== false);
  const { camera } = usePhotoMeta();
  if (!node) return <div className="face-block" data-testid="face-block-color-checker" />;
  const chart = node.textParams?.chart || 'colorchecker-classic';
  const on = node.enabled !== false;

  const calibrate = async () => {
    const asked = store.getState();
    const own = asked.nodes.find((n) => n.id === node.id);
    if (!own) return;
    const placement = readPlacement(own.textParams?.patches);
    setRunning(true);
    setFailure(null);
    try {
      const answer = await chartCalibrate(asked, chart, readQuad(own.textParams?.quad), placement.nudged, placement.excluded, toWb);
      const now = store.getState();
      // A graph changed while the fit ran would take a matrix fitted to another picture.
      if (now.nodes !== asked.nodes || now.wires !== asked.wires || now.activeImage !== asked.activeImage) return;
      const rec = fitRecordOf(answer, { chart, photo: asked.activeImage, setWb: toWb, when: new Date().toISOString() });
      if (!rec) throw new Error('the fit answered no matrix');
      dispatch({ type: 'begin_gesture', key: 'section:Color Checker' });
      dispatch({ type: 'set_params', id: node.id, values: { ...Object.fromEntries(MATRIX_PARAMS.map((k, i) => [k, rec.matrix[i]])), exposure: rec.exposure }, text: { fit: JSON.stringify(rec.fit) } });
      const t = rec.fit.temperature;
      const tint = rec.fit.tint;
      if (toWb && rec.fit.wb_in_matrix !== true && typeof t === 'number' && typeof tint === 'number' && now.nodes.some((n) => n.id === 'stdcolor'))
        dispatch({ type: 'set_params', id: 'stdcolor', values: { temperature: Math.round(t), tint: Math.round(tint) } });
      dispatch({ type: 'end_gesture' });
    } catch (e) {
      setFailure(shownError(e));
    } finally {
      setRunning(false);
    }
  };

  const saveCalibration = async (name: string) => {
    const own = store.getState().nodes.find((n) => n.id === node.id);
    if (!own || name.trim() === '') return;
    const params = Object.fromEntries([...MATRIX_PARAMS, 'exposure'].map((k) => [k, own.params?.[k] ?? (MATRIX_PARAMS.indexOf(k as never) % 4 === 0 ? 1 : 0)]));
    const copy = { ...own, params, textParams: { chart: own.textParams?.chart ?? chart, fit: own.textParams?.fit ?? '' } };
    // A preset is a graph that ends in an output: the copy feeds one.
    const output = store.getState().nodes.find((n) => n.type === OUTPUT_TYPE) ?? { id: 'output', type: OUTPUT_TYPE, params: {} };
    try {
      await presetSave(CALIBRATIONS, name.trim(), { schema: 1, nodes: [copy, output], wires: [{ from: copy.id, to: output.id, toPort: MAIN_SEAT, kind: 'image' }] });
      dispatch({ type: 'set_notice', text: `Saved calibration ${quoted(name.trim())}` });
      setSaving(null);
      reloadPresets();
    } catch (e) {
      reportToolError('Save calibration', shownError(e));
    }
  };

  const applyCalibration = async (entry: PresetEntry) => {
    try {
      const preset = await presetRead(entry.builtin, entry.path);
      const nodes = typeof preset === 'object' && preset !== null && Array.isArray((preset as { nodes?: unknown }).nodes) ? ((preset as { nodes: unknown[] }).nodes as GraphNode[]) : [];
      const checker = nodes.find((n) => typeof n === 'object' && n !== null && n.type === 'tervix.color_checker');
      if (!checker) {
        reportToolError('Apply calibration', `${quoted(entry.name)} holds no Color Checker`);
        return;
      }
      const rawFit = readJsonRecord(checker.textParams?.fit, 256_000);
      const named = rawFit ? { ...rawFit, name: entry.name } : null;
      const converted = named ? convertLegacyFit(named as unknown as CheckerFit) : null;
      const fit: Record<string, unknown> | null = converted ?? named;
      const matrix = converted ? converted.matrix : matrixOf(checker.params);
      const ownCamera = camera;
      const fitCamera = typeof fit?.camera === 'string' ? fit.camera : '';
      if (fitCamera && ownCamera && fitCamera !== ownCamera) dispatch({ type: 'set_notice', text: `${quoted(entry.name)} was fitted on a ${fitCamera}; this photograph is from a ${ownCamera}.` });
      dispatch({ type: 'apply_calibration', name: entry.name, matrix, exposure: checker.params?.exposure ?? 0, chart: checker.textParams?.chart ?? chart, fit: fit ? JSON.stringify(fit) : '' });
      dispatch({ type: 'set_notice', text: `Applied calibration ${quoted(entry.name)}` });
    } catch (e) {
      reportToolError('Apply calibration', shownError(e));
    }
  };

  const worst = report ? [...report.patches].sort((a, b) => b.de - a.de).slice(0, 4) : [];
  const swatch = (rgb: [number, number, number] | null) => <span className="swatch" style={{ background: rgb ? hexOf(rgb.map((v) => v * 255)) : 'transparent' }} />;
  return (
    <div className="face-block" data-testid="face-block-color-checker">
      <div className="face-heading">CHART</div>
      {error !== null && charts.length === 0 ? (
        <div className="row" data-testid="checker-charts-error">
          <span className="face-note">Could not load charts: {error}</span>
          <button className="chip" data-testid="checker-charts-retry" onClick={() => void loadCharts(true)}>
            Retry
          </button>
        </div>
      ) : (
        <div className="row option-row">
          <span className="label">Chart</span>
          <MenuField
            value={chart}
            options={charts.map((c) => ({ id: c.id, label: c.name }))}
            label="Which chart was photographed"
            hint="The chart in the photograph; its published values are what the fit aims at"
            testid="checker-chart-menu"
            onChange={(value) => dispatch({ type: 'set_text_param', id: node.id, param: 'chart', value })}
          />
        </div>
      )}
      <div className="row">
        <button className={placing ? 'chip on' : 'chip'} aria-pressed={placing} data-testid="checker-place" data-hint="Show the chart grid over the photo; drag the corners onto the chart's corners" onClick={() => dispatch({ type: 'toggle_chart_place', id: node.id })}>
          {placing ? 'Done' : 'Place chart'}
        </button>
        <button className="chip" data-testid="checker-custom-chart" data-hint="Build a chart of your own: grid, targets from the palette or a datasheet, saved beside the built-ins" onClick={() => setEditor(true)}>
          Custom chart...
        </button>
      </div>
      <div className="face-heading">CALIBRATION</div>
      <div className="row" data-testid="checker-wb">
        <span className="label" data-hint="Where the fit's white balance goes">
          White balance
        </span>
        <button className={toWb ? 'chip on' : 'chip'} data-testid="checker-wb-node" data-hint="To the White Balance node: the fit sets its Temp and Tint, and you can still move them" onClick={() => setToWb(true)}>
          White Balance node
        </button>
        <button className={toWb ? 'chip' : 'chip on'} data-testid="checker-wb-matrix" data-hint="Into the matrix: the White Balance node is left alone and the whole correction lives in this section" onClick={() => setToWb(false)}>
          In matrix
        </button>
      </div>
      <div className="row">
        <button className="chip on" data-testid="checker-calibrate" disabled={!on || running} data-hint={on ? 'Sample the chart through the quad and fit the matrix' : 'Sample the chart through the quad and fit the matrix; Switch the Color Checker on first'} onClick={() => void calibrate()}>
          {running ? 'Calibrating...' : 'Calibrate'}
        </button>
        <button className="chip" data-testid="checker-save" disabled={!report} data-hint="Save this calibration: matrix, exposure, chart and report, nothing about this photo's placement" onClick={() => setSaving(saving === null ? '' : null)}>
          Save calibration...
        </button>
      </div>
      {report && report.camera !== '' && camera !== '' && report.camera !== camera && (
        <div className="face-note warn" data-testid="checker-camera-warning">{`Fitted on a ${report.camera}; this photograph is from a ${camera}.`}</div>
      )}
      {failure !== null && (
        <div className="face-note warn" data-testid="checker-failure">
          {failure}
        </div>
      )}
      {saving !== null && (
        <div className="row">
          <input className="edit-field" data-testid="checker-save-name" aria-label="Calibration name" placeholder="Calibration name" value={saving} onChange={(e) => setSaving(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void saveCalibration(saving)} />
          <button className="chip on" data-testid="checker-save-ok" disabled={saving.trim() === ''} onClick={() => void saveCalibration(saving)}>
            Save
          </button>
        </div>
      )}
      <div className="row option-row">
        <span className="label">Saved</span>
        <MenuField
          value={chosen}
          options={presets.map((p) => ({ id: p.path, label: p.name }))}
          label="Saved calibrations"
          hint="A saved calibration applies its matrix and exposure to this photo"
          placeholder="Saved calibrations"
          testid="checker-saved-menu"
          onChange={setChosen}
        />
        <button
          className="chip"
          data-testid="checker-apply"
          disabled={chosen === ''}
          onClick={() => {
            const entry = presets.find((p) => p.path === chosen);
            if (entry) void applyCalibration(entry);
          }}
        >
          Apply calibration
        </button>
      </div>
      <div className="face-heading">CHART LINES</div>
      <LineColorRow prefix="chart" subject="chart lines" style={lineStyle} />
      <LineWidthRow prefix="chart" style={lineStyle} />
      {report && (
        <div className="checker-report" data-testid="checker-report">
          <div data-testid="checker-report-head">{reportHead(report)}</div>
          {worst.map((p) => (
            <div key={p.index} className="row" data-testid="checker-report-patch">
              <span>{p.name}</span>
              {swatch(p.shot)}
              {swatch(p.corrected)}
              <span>dE {p.de.toFixed(1)}</span>
            </div>
          ))}
          {report.patches.length > worst.length && <div className="dim">{report.patches.length - worst.length} more, all closer</div>}
          <div className="dim" data-testid="checker-provenance">
            {provenance(report)}
          </div>
        </div>
      )}
      {editor && <ChartEditor node={node} chartName={charts.find((c) => c.id === chart)?.name ?? ''} dispatch={dispatch} onClose={() => setEditor(false)} />}
    </div>
  );
}

// ---- Custom chart editor ----

type Typed = { mode: 'hex'; hex: string } | { mode: 'lab'; l: string; a: string; b: string };

const typedColor = (t: Typed): { lab: [number, number, number]; hex: string } | null => {
  if (t.mode === 'hex') {
    const lab = hexToLab(t.hex);
    return lab ? { lab, hex: `#${t.hex.replace(/^#/, '').toLowerCase()}` } : null;
  }
  const lab = typedLab(t.l, t.a, t.b);
  return lab ? { lab, hex: labToHex(lab) } : null;
};

/** A grid counter: drag sideways, the arrows or a typed value, held to its range in whole steps. */
function Counter({ label, value, range, hint, testid, onChange }: { label: string; value: number; range: readonly [number, number]; hint: string; testid: string; onChange: (v: number) => void }) {
  return (
    <label className="band-field" data-hint={hint}>
      {label}
      <NumberField param={label.toLowerCase()} label={label} value={value} lo={range[0]} hi={range[1]} step={1} display={(v) => String(Math.round(v))} testid={testid} hint={hint} onCommit={(v) => onChange(Math.round(v))} />
    </label>
  );
}

export function ChartEditor({ node, chartName, dispatch, onClose }: { node: GraphNode; chartName: string; dispatch: Dispatch; onClose: () => void }) {
  const [name, setName] = useState('');
  const [rows, setRows] = useState(4);
  const [cols, setCols] = useState(6);
  const [cells, setCells] = useState<Array<CellTarget | null>>(() => Array.from({ length: 24 }, () => null));
  const [sel, setSel] = useState(0);
  const [typed, setTyped] = useState<Typed>({ mode: 'hex', hex: '#808080' });
  const [palette, setPalette] = useState<PaletteColor[]>([]);
  const [filter, setFilter] = useState('');
  const back = useRef<Element | null>(typeof document === 'undefined' ? null : document.activeElement);
  useEffect(() => {
    void loadPalette().then(setPalette);
    const from = back.current;
    return () => (from as HTMLElement | null)?.focus?.();
  }, []);
  const grid = (r: number, c: number) => {
    setCells((old) => regrid(old, cols, r, c));
    setRows(r);
    setCols(c);
    setSel((s) => Math.min(s, r * c - 1));
  };
  const setCell = (t: CellTarget | null) => setCells((old) => old.map((c, i) => (i === sel ? t : c)));
  const color = typedColor(typed);
  const cell = cellName(sel, cols);
  const save = async () => {
    const rec = chartRecord(name, rows, cols, cells);
    try {
      await chartSave(JSON.stringify(rec));
      await loadCharts(true);
      dispatch({ type: 'set_text_param', id: node.id, param: 'chart', value: rec.id });
      flashStatus(`Saved chart ${quoted(rec.name)}`, 5000);
      onClose();
    } catch (e) {
      reportToolError('Save chart', shownError(e));
    }
  };
  const importCharts = async () => {
    try {
      const answer = (await chartImport()) as { imported?: unknown; failed?: unknown } | null;
      await loadCharts(true);
      const names = Array.isArray(answer?.imported) ? answer.imported.map((c) => (typeof c === 'string' ? c : String((c as { name?: unknown })?.name ?? ''))) : [];
      const failed = Array.isArray(answer?.failed) ? answer.failed.map((f) => `${String((f as { file?: unknown }).file ?? '')}: ${String((f as { error?: unknown }).error ?? '')}`) : [];
      if (failed.length > 0) reportToolError('Import charts', failed.join('; '));
      else if (names.length > 0) flashStatus(`Imported ${names.join(', ')}`, 5000);
    } catch (e) {
      reportToolError('Import charts', shownError(e));
    }
  };
  const exportChart = async () => {
    try {
      const path = await chartExport(node.textParams?.chart ?? '', chartName);
      if (typeof path === 'string' && path !== '') flashStatus(`Exported chart to ${path}`, 5000);
    } catch (e) {
      reportToolError('Export chart', shownError(e));
    }
  };
  const groups = paletteGroups(palette, palette.length > 12 ? filter : '');
  return (
    <div className="tool-dialog-veil" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), onClose())}>
      <div className="tool-dialog chart-editor" role="dialog" aria-label="CUSTOM CHART">
        <FocusTrap testid="chart-editor">
          <div className="tool-dialog-title">
            <span>CUSTOM CHART</span>
          </div>
          <div className="face-note">Set the grid, click a cell, and give it a target from the palette or a Lab value from the card's datasheet. A cell with no target is ignored by the fit.</div>
          <div className="row">
            <input className="edit-field" data-testid="chart-editor-name" aria-label="Chart name" placeholder="Chart name" value={name} onChange={(e) => setName(e.target.value)} />
            <Counter label="Rows" value={rows} range={ROWS_RANGE} testid="chart-editor-rows" hint="Rows in the chart's grid, 1 to 12; drag sideways, use the arrows, or type" onChange={(r) => grid(r, cols)} />
            <Counter label="Cols" value={cols} range={COLS_RANGE} testid="chart-editor-cols" hint="Columns in the chart's grid, 1 to 14; drag sideways, use the arrows, or type" onChange={(c) => grid(rows, c)} />
          </div>
          <div className="chart-grid" data-testid="chart-editor-grid" style={{ display: 'grid', gridTemplateColumns: `repeat(${cols}, 22px)`, gap: 3 }}>
            {cells.map((c, i) => (
              <button
                key={i}
                className={`chart-cell${i === sel ? ' on' : ''}${c ? '' : ' empty'}`}
                data-testid={`chart-cell-${cellName(i, cols)}`}
                title={`${cellName(i, cols)}: ${c ? c.name : 'no target'}`}
                style={{ width: 22, height: 22, background: c ? hexOf(c.rgb.map((v) => v * 255)) : 'transparent', borderStyle: c ? 'solid' : 'dashed', outline: i === sel ? '2px solid currentColor' : undefined }}
                onClick={() => setSel(i)}
              />
            ))}
          </div>
          <div className="face-heading">Target for {cell}</div>
          {palette.length > 12 && <input className="edit-field" data-testid="chart-editor-filter" aria-label="Filter colors by name" placeholder="Filter colors by name" value={filter} onChange={(e) => setFilter(e.target.value)} />}
          <div className="chart-palette" data-testid="chart-editor-palette" style={{ maxHeight: 160, overflow: 'auto' }}>
            {groups.map((g) => (
              <div key={g.chart}>
                <div className="dim">{g.chart.toUpperCase()}</div>
                {g.colors.map((p) => (
                  <button key={`${g.chart}|${p.name}`} className="chip" title={`${p.name}, ${p.chart}`} onClick={() => setCell({ name: p.name, lab: p.lab, rgb: p.rgb, neutral: p.neutral })}>
                    <span className="swatch" style={{ background: hexOf(p.rgb.map((v) => v * 255)) }} /> {p.name}
                  </button>
                ))}
              </div>
            ))}
          </div>
          <div className="row">
            <button
              className={typed.mode === 'hex' ? 'chip on' : 'chip'}
              data-testid="chart-editor-hex-mode"
              data-hint="Type the color as sRGB hex"
              onClick={() => {
                if (typed.mode === 'hex') return;
                setTyped({ mode: 'hex', hex: color?.hex ?? '#808080' });
              }}
            >
              Hex
            </button>
            <button
              className={typed.mode === 'lab' ? 'chip on' : 'chip'}
              data-testid="chart-editor-lab-mode"
              data-hint="Type the color as Lab from the card's datasheet"
              onClick={() => {
                if (typed.mode === 'lab') return;
                const lab = color?.lab ?? [50, 0, 0];
                setTyped({ mode: 'lab', l: String(lab[0]), a: String(lab[1]), b: String(lab[2]) });
              }}
            >
              Lab
            </button>
            {typed.mode === 'hex' ? (
              <input className="edit-field" data-testid="chart-editor-hex" aria-label="Hex" value={typed.hex} onChange={(e) => setTyped({ mode: 'hex', hex: e.target.value })} />
            ) : (
              (['l', 'a', 'b'] as const).map((k) => (
                <input key={k} className="edit-field" data-testid={`chart-editor-lab-${k}`} aria-label={k === 'l' ? 'L' : k} title={k === 'l' ? '0 to 100' : '-128 to 127'} value={typed[k]} onChange={(e) => setTyped({ ...typed, [k]: e.target.value })} style={{ width: 48 }} />
              ))
            )}
            <span className="swatch" data-testid="chart-editor-swatch" data-hint="The color the fit will aim at" style={{ background: color?.hex ?? 'transparent', borderStyle: color ? 'solid' : 'dashed' }} />
            <button
              className="chip"
              data-testid="chart-editor-set"
              disabled={!color}
              onClick={() => {
                if (!color) return;
                const rgb = rgbOfHex(color.hex)!.map((v) => v / 255) as [number, number, number];
                const neutral = typed.mode === 'hex' ? rgb[0] === rgb[1] && rgb[1] === rgb[2] : Number(typed.a) === 0 && Number(typed.b) === 0;
                setCell({ name: cell, lab: color.lab, rgb, neutral });
              }}
            >
              Set color
            </button>
            <button className="chip" data-testid="chart-editor-clear" data-hint="Clear this cell's target" onClick={() => setCell(null)}>
              Clear
            </button>
          </div>
          {!cells.some((c) => c?.neutral) && <div className="face-note warn">No gray control: the fit cannot set white balance from this chart.</div>}
          <div className="dialog-buttons">
            <button className="chip" data-testid="chart-editor-import" onClick={() => void importCharts()}>
              Import...
            </button>
            {node.textParams?.chart && (
              <button className="chip" data-testid="chart-editor-export" data-hint={`Write ${chartName}'s chart file out to share it`} onClick={() => void exportChart()}>
                Export current
              </button>
            )}
            <button className="chip" data-testid="chart-editor-cancel" onClick={onClose}>
              Cancel
            </button>
            <button className="chip on" data-testid="chart-editor-save" disabled={name.trim() === ''} onClick={() => void save()}>
              Save chart
            </button>
          </div>
        </FocusTrap>
      </div>
    </div>
  );
}

