// The mask faces of the inspector and the layer list: the radial mask's shape, the luminance
// band over the photograph's tones, the range mask's presets and picker, the depth mask block (a
// ramp or a band of depth, picked on the photograph or dragged on its strip), the smart mask's
// modes and model card, and the object matte's names. Every control writes the mask's parameters
// through store actions; a drag is one undo gesture.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import { bakeMaskRaster, filePasses, SAM_MODEL, smartClick, smartFind, smartMatte, smartModelDownload, smartRasterStatus, smartSelect } from '../backend/wrappers/vision';
import { matteIdOf } from './matteJobs';
import { runSmartClick } from './smartRun';
import { logMsg } from '../log/log';
import { reportToolError } from '../hints/hints';
import { useAppStore } from '../store/appStore';
import { publishBusy } from '../chrome/readouts';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { pictureOf } from '../selectionfield/pictures';
import { ModelConsent } from './FaceControls';
import { MenuField } from './MenuField';
import { ParamRow } from './ParamRow';
import { FlagRow, valueOf } from './Rows';
import { bandMarkAt, bandOf, bandWeight, draggedBand, phraseMatches, phraseNote, OBJECT_PICK_HINT, OBJECT_PICK_LINE, matteSourceHint, matteSources, modelMissing, RADIAL_SHAPES, RANGE_PRESETS, rasterAsk, shapeAmountLabel, SMART_RECOMPUTE_HINT, smartClearAction, smartClearable, smartClickLine, smartModeActions, subjectAim, smartDetectLine, clicksOf, type Band, type Box, type MatteSource } from './maskFaces';
import { histogramPath, rangeHistogram } from './selectionPanel';
import { LevelsEditor } from './MeasureFaces';
import { removalPending } from './finish/background';
import { DepthLevels } from './DepthFaces';
import { useSmartModel } from './smartModel';
import { LEVELS_EDGE, levelsHistogram, LUMINANCE_BAND_KEYS } from './toneMath';

type FaceProps = { node: GraphNode; dispatch: (a: Action) => void };

export function MaskShapeFace({ node, dispatch }: FaceProps) {
  const shape = node.textParams?.shape ?? 'ellipse';
  const amount = shapeAmountLabel(shape);
  return (
    <div className="face-block" data-testid="face-block-mask-shape">
      <div className="row choice-row">
        <span className="label">Shape</span>
        <MenuField value={shape} options={RADIAL_SHAPES} onChange={(v) => dispatch({ type: 'set_text_param', id: node.id, param: 'shape', value: v })} label="Shape" testid="mask-shape-menu" />
      </div>
      {amount && <ParamRow nodeId={node.id} param="shape_amount" label={amount} value={valueOf(node, 'shape_amount')} range={[0, 1]} dispatch={dispatch} />}
    </div>
  );
}

/** A histogram of the picture in the viewer, by channel. */
function useViewerHistogram(channel: string): string {
  const src = useSelect((s) => `${s.activeImage}|${s.renderVersion}`);
  return useMemo(() => {
    if (typeof document === 'undefined') return '';
    const pic = pictureOf(document.querySelector<HTMLImageElement>('[data-testid="viewer-image"]'), 96);
    return pic ? histogramPath(rangeHistogram(pic.rgba, channel)) : '';
  }, [channel, src]);
}

export function LuminanceMaskFace({ node, dispatch }: FaceProps) {
  const low = valueOf(node, 'low');
  const high = valueOf(node, 'high');
  const src = useSelect((s) => `${s.activeImage}|${s.renderVersion}`);
  // The mask reads decoded tones, so its histogram does too.
  const histogram = useMemo(() => {
    if (typeof document === 'undefined') return null;
    const pic = pictureOf(document.querySelector<HTMLImageElement>('[data-testid="viewer-image"]'), LEVELS_EDGE);
    return pic ? levelsHistogram(pic.rgba, true) : null;
  }, [src]);
  return (
    <div className="face-block" data-testid="face-block-luminance-mask">
      <div data-hint="Selects the tones between the two handles: drag them to move the band, the top handles to soften its edges; the lit part of the histogram is what the mask takes">
        <LevelsEditor node={node} frameUrl={null} histogram={histogram} band={LUMINANCE_BAND_KEYS} svgTestid="luminance-levels" dispatch={dispatch} />
      </div>
      <ParamRow nodeId={node.id} param="low" label="Low" hint="Darkest tone the mask takes in full" value={low} range={[0, 1]} dispatch={dispatch} />
      <ParamRow nodeId={node.id} param="high" label="High" hint="Brightest tone the mask takes in full" value={high} range={[0, 1]} dispatch={dispatch} />
      <ParamRow nodeId={node.id} param="feather" label="Feather" hint="Softens both edges of the band, rolling off below Low and above High" value={valueOf(node, 'feather')} range={[0, 1]} dispatch={dispatch} />
      <FlagRow node={node} param="invert" label="Invert" hint="Takes every tone outside the band instead of inside it" dispatch={dispatch} />
    </div>
  );
}

const PICK_MODES = [
  { id: 'set', label: 'Set', hint: 'Set: start the range over, centered on the sample' },
  { id: 'widen', label: 'Widen', hint: 'Widen: grow the range until the sample is inside it' },
  { id: 'narrow', label: 'Narrow', hint: 'Narrow: pull the range in until the sample is outside it' },
];

export function RangePickerFace({ node, dispatch }: FaceProps) {
  const mode = useSelect((s) => (s as unknown as { pickMode?: string }).pickMode ?? 'set');
  const target = useSelect((s) => (s as unknown as { pickTarget?: string }).pickTarget ?? 'luma');
  const armed = useSelect((s) => s.tool === 'pick' && s.pickNode === node.id);
  const path = useViewerHistogram(target === 'hue' ? 'saturation' : 'luma');
  const lo = valueOf(node, 'luma_low');
  const hi = valueOf(node, 'luma_high');
  return (
    <div className="face-block" data-testid="face-block-range-picker">
      <div className="row choice-row">
        <span className="label">Preset</span>
        <MenuField
          value=""
          placeholder="Choose…"
          options={RANGE_PRESETS.map(({ id, label }) => ({ id, label }))}
          hint="Set the range from a preset; the controls stay yours to edit"
          onChange={(id) => {
            const p = RANGE_PRESETS.find((x) => x.id === id);
            if (p) dispatch({ type: 'set_params', id: node.id, values: p.values });
          }}
          label="Preset"
          testid="range-preset"
        />
      </div>
      <div className="row">
        <button className={`chip${armed ? ' on' : ''}`} data-testid="range-pick" aria-pressed={armed} onClick={() => dispatch({ type: 'set_tool', tool: 'pick', node: node.id })}>
          Pick
        </button>
      </div>
      <div className="row" data-testid="range-pick-mode">
        <span className="label">Pick mode</span>
        {PICK_MODES.map((m) => (
          <button key={m.id} className={`chip${mode === m.id ? ' on' : ''}`} data-testid={`range-pick-mode-${m.id}`} data-hint={m.hint} onClick={() => dispatch({ type: 'set_pick_mode', mode: m.id })}>
            {m.label}
          </button>
        ))}
      </div>
      <div className="row" data-testid="range-pick-target">
        <span className="label">Pick target</span>
        {(['luma', 'hue'] as const).map((t) => (
          <button key={t} className={`chip${target === t ? ' on' : ''}`} data-testid={`range-pick-target-${t}`} onClick={() => dispatch({ type: 'set_pick_target', target: t })}>
            {t === 'luma' ? 'Luma' : 'Hue'}
          </button>
        ))}
      </div>
      <svg className="range-histogram" data-testid="range-mask-histogram" viewBox="0 0 100 100" preserveAspectRatio="none">
        <rect className="window" x={lo * 100} y={0} width={Math.max(0, (hi - lo) * 100)} height={100} />
        {path && <path d={path} />}
      </svg>
      <div className="row dim range-labels">
        <span>BLACKS</span>
        <span>{target === 'hue' ? 'MASKED HUE RANGE' : 'MASKED LUMA RANGE'}</span>
        <span>WHITES</span>
      </div>
    </div>
  );
}

/** The band strip: the weight over depth, far on the left; marks dragged, a press elsewhere
 * centres the band; one gesture per drag. */
function BandStrip({ node, dispatch }: FaceProps) {
  const band = bandOf(node.params);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ mark: 'center' | 'range' | 'soft' | null; start: Band } | null>(null);
  const xOf = (e: ReactPointerEvent) => {
    const r = ref.current!.getBoundingClientRect();
    return { x: Math.min(1, Math.max(0, (e.clientX - r.left) / Math.max(1, r.width))), reach: 7 / Math.max(1, r.width) };
  };
  const write = (b: Band) => dispatch({ type: 'set_params', id: node.id, values: { depth_center: Math.round(b.center * 1000) / 1000, depth_range: Math.round(b.range * 1000) / 1000, depth_band_soft: Math.round(b.soft * 1000) / 1000 } });
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !ref.current) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const { x, reach } = xOf(e);
    const mark = bandMarkAt(band, x, reach);
    drag.current = { mark, start: band };
    dispatch({ type: 'begin_gesture', key: `${node.id}.depth_band` });
    write(draggedBand(band, mark, x));
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag.current || !ref.current) return;
    write(draggedBand(bandOf(node.params), drag.current.mark, xOf(e).x));
  };
  const up = () => {
    if (!drag.current) return;
    drag.current = null;
    dispatch({ type: 'end_gesture' });
  };
  const curve = useMemo(() => {
    const pts = Array.from({ length: 101 }, (_, i) => `${i} ${(100 - bandWeight(band, 1 - i / 100) * 100).toFixed(2)}`);
    return `M0 100L${pts.join('L')}L100 100Z`;
  }, [band.center, band.range, band.soft]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div ref={ref} className="band-strip" data-testid="depth-band-strip" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
      <svg viewBox="0 0 100 100" preserveAspectRatio="none">
        <path d={curve} />
        <line className="mark" x1={(1 - band.center) * 100} x2={(1 - band.center) * 100} y1={0} y2={100} />
      </svg>
    </div>
  );
}

export function DepthMaskFace({ node, dispatch }: FaceProps) {
  const on = valueOf(node, 'depth_on') > 0.5;
  const bandOn = valueOf(node, 'depth_band') > 0.5;
  const picking = useSelect((s) => s.depthBandPick === node.id);
  const what = node.id.startsWith('cset') ? "this set's range" : "this layer's mask";
  const scope = node.id.startsWith('cset') ? "this set only, other sets' depth masks are untouched" : "this layer only, other layers' depth masks are untouched";
  const band = bandOf(node.params);
  const setBand = (field: 'depth_center' | 'depth_range' | 'depth_band_soft', pct: number) => {
    const hi = field === 'depth_center' ? 1 : 0.5;
    dispatch({ type: 'set_param', id: node.id, param: field, value: Math.min(hi, Math.max(0, pct / 100)) });
  };
  return (
    <div className="face-block" data-testid="face-block-depth-mask">
      <FlagRow node={node} param="depth_on" label="Depth mask" hint={`Multiplies ${what} by the depth map: the nearest takes full effect, the farthest none; the model computes it when first asked`} dispatch={dispatch} />
      {on && (
        <>
          <div className="row">
            <button
              className={`chip${picking ? ' on' : ''}`}
              data-testid="depth-pick"
              aria-pressed={picking}
              data-hint="Pick a depth on the photograph: the mask takes that slice of depth, easing off nearer and farther. Shift-click more points to widen the slice to take them in"
              onClick={() => dispatch({ type: 'toggle_depth_band_pick', mask: node.id })}
            >
              Pick a depth
            </button>
          </div>
          <div className="row" data-testid="depth-reads">
            <span className="label">How the mask reads depth</span>
            <button className={`chip${bandOn ? '' : ' on'}`} data-testid="depth-reads-ramp" data-hint="Levels on the depth map: a ramp from far to near, below Black nothing, above White the full effect" onClick={() => dispatch({ type: 'set_param', id: node.id, param: 'depth_band', value: 0 })}>
              Ramp
            </button>
            <button className={`chip${bandOn ? ' on' : ''}`} data-testid="depth-reads-band" data-hint="One slice of depth takes the effect, easing off nearer and farther: pick it on the photograph or drag it here" onClick={() => dispatch({ type: 'set_param', id: node.id, param: 'depth_band', value: 1 })}>
              Band
            </button>
          </div>
          {bandOn ? (
            <>
              <BandStrip node={node} dispatch={dispatch} />
              <div className="row">
                {(
                  [
                    ['Center', 'depth_center', band.center],
                    ['Range', 'depth_range', band.range],
                    ['Falloff', 'depth_band_soft', band.soft],
                  ] as const
                ).map(([label, field, v]) => (
                  <label key={field} className="band-field">
                    {label}
                    <input
                      type="number"
                      data-testid={`depth-band-${field}`}
                      value={Math.round(v * 100)}
                      step={1}
                      onChange={(e) => {
                        const n = Number(e.target.value);
                        if (Number.isFinite(n)) setBand(field, n);
                      }}
                      onKeyDown={(e) => {
                        if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
                        e.preventDefault();
                        setBand(field, Math.round(v * 100) + (e.key === 'ArrowUp' ? 1 : -1) * (e.shiftKey ? 10 : 1));
                      }}
                    />
                  </label>
                ))}
              </div>
            </>
          ) : (
            <>
              <DepthLevels node={node} hint={DEPTH_RAMP_HINT} dispatch={dispatch} />
            </>
          )}
          <FlagRow node={node} param="depth_invert" label="Invert depth" hint={`Reads the depth map the other way: the farthest takes the full effect, the nearest none; ${scope}`} dispatch={dispatch} />
        </>
      )}
    </div>
  );
}

/** Masks made by the older, smaller model carry its id; SAM 2.1 remakes them from their clicks. */
const LEGACY_SAM = 'mobile_sam';
const SMART_SELECTING = 'SELECTING · the model is computing the mask';
const REMAKE_HINT = 'Made with MobileSAM: remakes this selection from its clicks with SAM 2.1, whose edges are cleaner; the shape may change';

const DEPTH_RAMP_HINT =
  'Levels on the depth map: below Black the layer does nothing, above White it acts in full, Gamma bends the depths between; the top handles soften either end';

// ---- Smart masks ----

const SMART_MODES = [
  { id: 'click', label: 'Click', hint: 'Click: select by clicking the photo; a click adds, <Alt>-click subtracts' },
  { id: 'subject', label: 'Subject', hint: 'Subject: selects the main subject in one shot, no clicks needed' },
  { id: 'sky', label: 'Sky', hint: 'Sky: selects the sky in one shot' },
];


/** Whether a smart mask with clicks is computed on this machine (a document opened elsewhere
 * keeps its clicks but not the model's mask); null while unknown or when there are no clicks.
 * Only the answer for the current clicks, model and photograph counts. */
export function useSmartComputed(image: string, node: GraphNode | undefined): { computed: boolean | null; recheck: () => void } {
  const ask = rasterAsk(image, node);
  const [tick, setTick] = useState(0);
  const key = ask ? `${ask.key}#${tick}` : '';
  const [answer, setAnswer] = useState<{ key: string; computed: boolean | null } | null>(null);
  useEffect(() => {
    if (!ask) return;
    let live = true;
    smartRasterStatus(image, ask.id, ask.mode, ask.prompts, ask.model, ask.aim)
      .then((v) => live && setAnswer({ key, computed: typeof v === 'boolean' ? v : null }))
      .catch(() => live && setAnswer({ key, computed: null }));
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  return { computed: ask && answer?.key === key ? answer.computed : null, recheck: () => setTick((t) => t + 1) };
}

export function SmartSelectionFace({ node, dispatch }: FaceProps) {
  const { installed, model, refresh } = useSmartModel();
  const [downloading, setDownloading] = useState(false);
  const mode = node.textParams?.mode ?? 'click';
  const clicks = clicksOf(node.textParams?.prompts).length;
  const detected = (node.textParams?.model ?? '') !== '';
  const store = useAppStore();
  const image = useSelect((s) => s.activeImage);
  const { computed, recheck } = useSmartComputed(image, node);
  const [recomputing, setRecomputing] = useState(false);
  const recompute = () => {
    const s = store.getState();
    setRecomputing(true);
    runSmartClick({ imageId: s.activeImage, nodeId: node.id, nodeType: node.type, prompts: node.textParams?.prompts ?? '[]', mode, aim: node.textParams?.aim ?? '', model: node.textParams?.model ?? '' })
      .then(({ model: m, matteId }) => {
        if (store.getState().activeImage !== s.activeImage) return;
        if (m !== null) dispatch({ type: 'set_text_param', id: node.id, param: 'model', value: m });
        if (matteId !== null) dispatch({ type: 'set_text_param', id: node.id, param: 'matte_id', value: matteId });
      })
      .catch((e: unknown) => reportToolError('Smart selection', errorWords(e)))
      .finally(() => {
        setRecomputing(false);
        recheck();
      });
  };
  const alt = altKeyName();
  const download = () => {
    setDownloading(true);
    smartModelDownload(model.id)
      .then(() => dispatch({ type: 'set_notice', text: 'Smart selection model installed' }))
      .catch((e: unknown) => reportToolError('Download', errorWords(e)))
      .finally(() => {
        setDownloading(false);
        refresh();
      });
  };
  return (
    <div className="face-block" data-testid="face-block-smart-selection">
      <div className="row">
        {SMART_MODES.map((m) => (
          <button
            key={m.id}
            className={`chip${mode === m.id ? ' on' : ''}`}
            data-testid={`smart-mode-${m.id}`}
            data-hint={m.hint.replace('<Alt>', alt)}
            onClick={() => {
              for (const a of smartModeActions(node.id, m.id, m.id === 'subject' ? subjectAim(store.getState()) : '')) dispatch(a);
            }}
          >
            {m.label}
          </button>
        ))}
      </div>
      {installed === false ? (
        <>
          <div className="face-note" data-testid="smart-status">
            {smartClickLine(clicks, false, false, alt)}
          </div>
          <button className="chip" data-testid="smart-get-model" onClick={() => dispatch({ type: 'open_prefs', landing: 'model-inventory' })}>
            Get the model
          </button>
          <ModelConsent title="SMART SELECTION NEEDS ITS MODEL" model={model} testid="smart-consent-face" downloading={downloading} onDownload={download} />
        </>
      ) : (
        <div className="face-note" data-testid="smart-status">
          {mode === 'subject' || mode === 'sky' ? smartDetectLine(mode, detected) : smartClickLine(clicks, true, (computed ?? detected) || clicks === 0, alt)}
        </div>
      )}
      {installed !== false && mode === 'click' && computed === false && (
        <button className="chip" data-testid="smart-face-recompute" disabled={recomputing} data-hint={SMART_RECOMPUTE_HINT} onClick={recompute}>
          Recompute
        </button>
      )}
      {installed !== false && <SmartActions node={node} dispatch={dispatch} />}
      {installed !== false && <SelectByText node={node} dispatch={dispatch} />}
      <div className="row">
        <button
          className="chip"
          data-testid="smart-clear"
          disabled={!smartClearable(node)}
          data-hint="Clear: start the selection over, forgetting every click, the mode, and the computed mask"
          onClick={() => dispatch(smartClearAction(node.id))}
        >
          Clear
        </button>
      </div>
    </div>
  );
}

/** The names of a JSON text list, at most 4,096; anything else reads as none. */
function nameList(raw: string | undefined): string[] {
  if (!raw || raw.length > 1_000_000) return [];
  try {
    const v = JSON.parse(raw) as unknown;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string').slice(0, 4096) : [];
  } catch {
    return [];
  }
}

export interface MissingModel {
  /** The card's title. */
  title: string;
  /** The model's key in the model list, and the id and label used until the list answers. */
  statusKey: string;
  fallback: { id: string; label: string };
  /** The log line once it is installed. */
  installed: string;
  testid: string;
}
export const MATTE_MODEL: MissingModel = { title: 'THE MATTE NEEDS ITS MODEL', statusKey: 'refine', fallback: { id: 'vitmatte', label: 'ViTMatte' }, installed: 'ViTMatte installed', testid: 'matte-model-card' };
export const FILL_MODEL: MissingModel = { title: 'OBJECT REMOVAL NEEDS ITS MODEL', statusKey: 'fill', fallback: { id: 'lama', label: 'LaMa' }, installed: 'LaMa installed', testid: 'fill-model-card' };
export const READER_MODEL: MissingModel = { title: 'SELECT BY TEXT NEEDS ITS MODEL', statusKey: 'florence', fallback: { id: 'florence_2_base', label: 'Florence-2' }, installed: 'Florence-2 installed', testid: 'reader-model-card' };

/** The consent card of a model a run found missing: nothing downloads until DOWNLOAD, which
 * installs it, logs that and runs the work again; NOT NOW closes the card. */
export function MissingModelCard({ need, onInstalled, onClose }: { need: MissingModel; onInstalled: () => void; onClose: () => void }) {
  const { model, refresh } = useSmartModel(need.statusKey, need.fallback);
  const [downloading, setDownloading] = useState(false);
  const download = () => {
    setDownloading(true);
    smartModelDownload(model.id)
      .then(() => {
        logMsg('info', need.installed);
        onInstalled();
      })
      .catch((e: unknown) => reportToolError('Download', String(e instanceof Error ? e.message : e).replace(/^Error: /, '')))
      .finally(() => {
        setDownloading(false);
        refresh();
      });
  };
  return (
    <ModelConsent
      title={need.title}
      model={model}
      testid={need.testid}
      downloading={downloading}
      onDownload={download}
      secondary={
        <button className="chip" data-testid={`${need.testid}-not-now`} onClick={onClose}>
          NOT NOW
        </button>
      }
    />
  );
}

/** A back-end error as shown: its text without a leading "Error: ". */
const errorWords = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

/** Detect (subject or sky), Remove and To Mask on a smart selection; each run applies only the
 * newest request's answer and none after the photograph changed. */
function SmartActions({ node, dispatch }: FaceProps) {
  const store = useAppStore();
  const tab = useSelect((s) => s.panelTab);
  // A removal from this selection still waiting for its fill.
  const removing = useSelect((s) => removalPending(s, node.id));
  const [busy, setBusy] = useState<string | null>(null);
  const [needsMatte, setNeedsMatte] = useState(false);
  const ask = useRef(0);
  const mode = node.textParams?.mode ?? 'click';
  const ready = clicksOf(node.textParams?.prompts).length > 0 || (node.textParams?.model ?? '') !== '' || (node.textParams?.matte_id ?? '') !== '';
  const job = async (what: string, status: string, body: (image: string) => Promise<void>) => {
    const image = store.getState().activeImage;
    const mine = ++ask.current;
    setBusy(status);
    publishBusy(status);
    try {
      await body(image);
    } catch (e) {
      if (what === 'Refine' && modelMissing(e)) setNeedsMatte(true);
      else if (mine === ask.current) reportToolError(what, errorWords(e));
    } finally {
      if (mine === ask.current) {
        setBusy(null);
        publishBusy(null);
      }
    }
  };
  const still = (image: string, mine: number) => mine === ask.current && store.getState().activeImage === image;
  const detect = () =>
    job('Smart selection', 'DETECTING · the model is computing the mask', async (image) => {
      const mine = ask.current;
      const s = store.getState();
      if (node.type === 'tervix.selection_mask') {
        const id = matteIdOf(await smartSelect(image, node.id, mode, node.textParams?.prompts ?? '[]', node.textParams?.aim ?? ''));
        if (id !== null && still(image, mine)) dispatch({ type: 'set_text_param', id: node.id, param: 'matte_id', value: `baked:${id.replace(/^baked:/, '')}` });
      } else {
        const model = await smartClick(s.activeImage, node.id, node.textParams?.prompts ?? '[]', mode, node.textParams?.aim ?? '', node.textParams?.model ?? '');
        if (typeof model === 'string' && model !== '' && still(image, mine)) dispatch({ type: 'set_text_param', id: node.id, param: 'model', value: model });
      }
    });
  const toMask = () =>
    job('To Mask', 'TO MASK · baking the selection', async (image) => {
      const mine = ask.current;
      const version = matteIdOf(await bakeMaskRaster(store.getState(), node.id));
      if (version !== null && still(image, mine)) dispatch({ type: 'convert_mask_to_pixels', maskId: node.id, version: version.replace(/^baked:/, '') });
    });
  const refine = () =>
    job('Refine', 'REFINING · the matting model is at the edge', async (image) => {
      const mine = ask.current;
      const model = await smartMatte(image, node.id, mode, node.textParams?.prompts ?? '[]', node.textParams?.model ?? '', node.textParams?.aim ?? '');
      if (typeof model === 'string' && model !== '' && still(image, mine)) dispatch({ type: 'set_text_param', id: node.id, param: 'model', value: model });
    });
  const refined = (node.textParams?.model ?? '').endsWith('+vitmatte');
  const legacy = (node.textParams?.model ?? '').startsWith(LEGACY_SAM);
  const remake = () =>
    job('Smart selection', SMART_SELECTING, async (image) => {
      const mine = ask.current;
      const model = await smartClick(image, node.id, node.textParams?.prompts ?? '[]', mode, node.textParams?.aim ?? '', SAM_MODEL);
      if (typeof model === 'string' && model !== '' && still(image, mine)) dispatch({ type: 'set_text_param', id: node.id, param: 'model', value: model });
    });
  const remove = () => dispatch(tab === 'layers' ? { type: 'art_remove_from_selection', maskId: node.id } : { type: 'add_inpaint_for', maskId: node.id });
  return (
    <div className="row" data-testid="smart-actions">
      {(mode === 'subject' || mode === 'sky') && (
        <button className="chip" data-testid="smart-detect" disabled={busy !== null} onClick={() => void detect()}>
          {busy?.startsWith('DETECTING') ? 'Detecting...' : (node.textParams?.model ?? '') !== '' || (node.textParams?.matte_id ?? '') !== '' ? 'Detect again' : 'Detect'}
        </button>
      )}
      {legacy && (
        <button className="chip" data-testid="smart-remake" disabled={busy !== null} data-hint={REMAKE_HINT} onClick={() => void remake()}>
          Remake with SAM 2.1
        </button>
      )}
      <button className={`chip${refined ? ' on' : ''}`} data-testid="smart-refine" disabled={!ready || busy !== null} data-hint="Refine: the matting model re-reads the edge, strand by strand" onClick={() => void refine()}>
        Refine
      </button>
      <button
        className="chip"
        data-testid="smart-remove"
        disabled={!ready || removing}
        data-hint={removing ? 'Remove: a removal from this selection is still computing' : 'Remove: paint the selected object out of the photograph'}
        onClick={remove}
      >
        Remove
      </button>
      <button className="chip" data-testid="smart-to-mask" disabled={!ready || busy !== null} data-hint="To Mask: bake this selection into a mask you can paint on" onClick={() => void toMask()}>
        To Mask
      </button>
      {busy && <span className="face-note" data-testid="smart-busy-line">{busy}</span>}
      {needsMatte && (
        <MissingModelCard
          need={MATTE_MODEL}
          onClose={() => setNeedsMatte(false)}
          onInstalled={() => {
            setNeedsMatte(false);
            void refine();
          }}
        />
      )}
    </div>
  );
}

/** The busy line while the picture reader looks for a phrase. */
const FINDING_BUSY = 'FINDING · the picture reader is looking for the phrase';

/** Select by text: the phrase is looked for in the photograph; one match is taken at once,
 * several are offered left to right (and all together). */
function SelectByText({ node, dispatch }: FaceProps) {
  const store = useAppStore();
  const [phrase, setPhrase] = useState('');
  const [found, setFound] = useState<{ phrase: string; boxes: Box[] } | null>(null);
  const [busy, setBusy] = useState(false);
  const [needsReader, setNeedsReader] = useState(false);
  const ask = useRef(0);
  const choose = (p: string, boxes: Box[]) => {
    const text = JSON.stringify(boxes);
    for (const [param, value] of [['mode', 'text'], ['phrase', p], ['boxes', text], ['prompts', '[]']]) dispatch({ type: 'set_text_param', id: node.id, param, value });
    const s = store.getState();
    const mine = ++ask.current;
    smartClick(s.activeImage, node.id, '[]', 'text', text, node.textParams?.model ?? '')
      .then((answer) => {
        if (mine === ask.current && store.getState().activeImage === s.activeImage && typeof answer === 'string' && answer !== '') dispatch({ type: 'set_text_param', id: node.id, param: 'model', value: answer });
      })
      .catch((e: unknown) => reportFailure('Select by text', e));
  };
  const reportFailure = (what: string, e: unknown) => reportToolError(what, errorWords(e));
  const find = () => {
    const p = phrase.trim();
    if (p === '') return;
    const s = store.getState();
    const mine = ++ask.current;
    setBusy(true);
    publishBusy(FINDING_BUSY);
    smartFind(s.activeImage, p)
      .then((answer) => {
        if (mine !== ask.current || store.getState().activeImage !== s.activeImage) return;
        const raw = answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as { boxes?: unknown }).boxes : answer;
        const boxes = phraseMatches(raw);
        setFound({ phrase: p, boxes });
        if (boxes.length === 0) logMsg('info', `Select by text: nothing matches "${p}"`);
        if (boxes.length === 1) choose(p, boxes);
      })
      .catch((e: unknown) => (modelMissing(e) ? setNeedsReader(true) : reportFailure('Select by text', e)))
      .finally(() => {
        if (mine !== ask.current) return;
        setBusy(false);
        publishBusy(null);
      });
  };
  const note = found ? phraseNote(found.phrase, found.boxes.length) : null;
  return (
    <div className="select-by-text" data-testid="select-by-text">
      <input
        className="field"
        data-testid="select-by-text-field"
        placeholder={node.textParams?.phrase || 'Select by text: the red car'}
        value={phrase}
        disabled={busy}
        onChange={(e) => setPhrase(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') find();
        }}
      />
      {busy && <div className="face-note">{FINDING_BUSY}</div>}
      {needsReader && (
        <MissingModelCard
          need={READER_MODEL}
          onClose={() => setNeedsReader(false)}
          onInstalled={() => {
            setNeedsReader(false);
            find();
          }}
        />
      )}
      {note && <div className="face-note" data-testid="select-by-text-note">{note}</div>}
      {found && found.boxes.length > 1 && (
        <div className="row" data-testid="select-by-text-matches">
          <button className="chip" data-testid="select-by-text-all" onClick={() => choose(found.phrase, found.boxes)}>
            ALL
          </button>
          {found.boxes.map((b, i) => (
            <button key={i} className="chip" data-testid={`select-by-text-${i + 1}`} onClick={() => choose(found.phrase, [b])}>
              {i + 1}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** The Alt key as this platform names it. */
const altKeyName = () => (typeof navigator !== 'undefined' && /Mac/.test(navigator.platform) ? '⌥' : 'Alt');

/** The matte sources of the active photograph's file, asked once per photograph. */
function useMatteSources(): MatteSource[] {
  const store = useAppStore();
  const image = useSelect((s) => s.activeImage);
  const [known, setKnown] = useState<{ image: string; sources: MatteSource[] } | null>(null);
  useEffect(() => {
    if (image === '') return;
    let live = true;
    void filePasses(store.getState())
      .then((answer) => live && setKnown({ image, sources: matteSources(answer) }))
      .catch(() => live && setKnown({ image, sources: [] }));
    return () => {
      live = false;
    };
  }, [image, store]);
  return known?.image === image ? known.sources : [];
}

export function ObjectMatteFace({ node, dispatch }: FaceProps) {
  const [filter, setFilter] = useState('');
  const sources = useMatteSources();
  const armed = useSelect((s) => s.tool === 'pick' && s.pickNode === node.id);
  const layer = node.textParams?.layer ?? '';
  const names = useMemo(() => nameList(node.textParams?.names), [node.textParams?.names]);
  const offered = useMemo(() => nameList(node.textParams?.offered), [node.textParams?.offered]);
  // An empty layer reads the file's first name list.
  const source = sources.find((x) => x.layer === layer) ?? (layer === '' ? sources.find((x) => x.names.length > 0) : undefined);
  const all = [...new Set([...(source?.names ?? []), ...offered, ...names])];
  const choose = (next: string) => {
    if (next === layer) return;
    dispatch({ type: 'set_text_param', id: node.id, param: 'layer', value: next });
    if (names.length > 0) dispatch({ type: 'set_text_param', id: node.id, param: 'names', value: '[]' });
  };
  const arm = () => {
    // Clicks name objects of one layer: an empty layer is set to the list the face shows.
    if (!armed && layer === '' && source) dispatch({ type: 'set_text_param', id: node.id, param: 'layer', value: source.layer });
    dispatch({ type: 'set_tool', tool: 'pick', node: node.id });
  };
  const sourceRow =
    sources.length > 0 ? (
      <div className="row" data-testid="object-matte-sources">
        {sources.map((x) => (
          <button key={x.layer} className={`chip${x === source ? ' on' : ''}`} data-testid={`object-matte-source-${x.layer}`} aria-pressed={x === source} data-hint={matteSourceHint(x)} onClick={() => choose(x.layer)}>
            {x.layer}
          </button>
        ))}
      </div>
    ) : null;
  if (all.length === 0 && sources.length > 0)
    return (
      <div className="face-block" data-testid="face-block-object-matte">
        {sourceRow}
      </div>
    );
  if (all.length === 0)
    return (
      <div className="face-block" data-testid="face-block-object-matte">
        <div className="face-note" data-testid="object-matte-none" data-hint="This photograph's file names no objects. An OpenEXR with a Cryptomatte or a matte channel does; a TIFF's alpha reads as Alpha.">
          This file carries no object mattes.
        </div>
      </div>
    );
  const shown = all.filter((n) => n.toLowerCase().includes(filter.trim().toLowerCase()));
  const toggle = (name: string) => {
    const next = names.includes(name) ? names.filter((n) => n !== name) : [...names, name];
    // The names belong to the layer they were read from: it is named with the first of them.
    if (layer === '' && source) dispatch({ type: 'set_text_param', id: node.id, param: 'layer', value: source.layer });
    dispatch({ type: 'set_text_param', id: node.id, param: 'names', value: JSON.stringify(next) });
  };
  return (
    <div className="face-block" data-testid="face-block-object-matte">
      {sourceRow}
      {source && source.names.length > 0 && (
        <button className={`chip${armed ? ' on' : ''}`} data-testid="object-matte-pick" aria-pressed={armed} data-hint={OBJECT_PICK_HINT.replace('<Alt>', altKeyName())} onClick={arm}>
          Pick
        </button>
      )}
      {armed && (
        <div className="face-note" data-testid="object-matte-pick-line">
          {OBJECT_PICK_LINE.replace('<Alt>', altKeyName())}
        </div>
      )}
      <input className="field" placeholder="Filter names" aria-label="Filter names" data-testid="object-matte-filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <div className="face-heading">Names in the file</div>
      {shown.length === 0 && <div className="face-note">No name matches</div>}
      {shown.map((n) => (
        <button key={n} className={`chip${names.includes(n) ? ' on' : ''}`} data-testid={`object-matte-name-${n}`} data-hint={names.includes(n) ? `${n} is in the mask: click to take it out` : `Add ${n} to the mask`} onClick={() => toggle(n)}>
          {n}
        </button>
      ))}
    </div>
  );
}

/** The faces by their block name. */
export const MASK_FACES: Readonly<Record<string, (p: FaceProps) => JSX.Element>> = {
  'mask-shape': MaskShapeFace,
  'luminance-mask': LuminanceMaskFace,
  'range-picker': RangePickerFace,
  'depth-mask': DepthMaskFace,
  'smart-selection': SmartSelectionFace,
  'object-matte': ObjectMatteFace,
};
