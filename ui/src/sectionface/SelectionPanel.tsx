// The selection panel under the Develop panel while the select tool is up: its head (reset,
// minimise, close), the method menu, the four region operations, the brush size, tolerance (snap
// range for magnetic) and smoothing, the base row of a baked model mask, and the region list,
// each region with its operation, an on/off chip, order buttons and delete. Also the range and
// modify dialogs the Select menu opens.
import { memo, useMemo } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import { NumberField } from '../chrome/NumberField';
import { Slider } from '../chrome/Slider';
import type { GraphNode } from '../graph/model';
import type { AppState } from '../store';
import { currentSelection, DOCUMENT_SELECTION, findMask } from '../store/branches/selections';
import { PercentRow, ToolDialog } from './FaceControls';
import { SmartSelectionFace } from './MaskFaces';
import { MenuField } from './MenuField';
import { brushSizeText, EMPTY_REGIONS, histogramPath, METHOD_OPTIONS, MODIFY_DIALOGS, movedRange, RANGE_CHANNELS, RANGE_DIALOGS, rangeHistogram, REGION_OPS, regionName, HISTOGRAM_WIDTH } from './selectionPanel';
import { pictureOf } from '../selectionfield/pictures';

function Dial({ label, value, lo, hi, step, testid, hint, text, onChange }: { label: string; value: number; lo: number; hi: number; step: number; testid: string; hint?: string; text: (v: number) => string; onChange: (v: number) => void }) {
  return (
    <div className="row kit-row" data-testid={testid} data-hint={hint}>
      <Slider label={label} value={value} lo={lo} hi={hi} step={step} testid={`${testid}-track`} onChange={onChange} />
      <NumberField param={testid} value={value} lo={lo} hi={hi} display={text} label={label} testid={`${testid}-value`} onCommit={(v) => onChange(Math.min(hi, Math.max(lo, Number(v))))} />
    </div>
  );
}

const baked = (n: GraphNode | undefined) => (n?.textParams?.matte_id ?? '').startsWith('baked:') && ((n?.textParams?.model ?? '') !== '' || (n?.textParams?.mode ?? 'click') !== 'click' || (n?.textParams?.prompts ?? '[]') !== '[]');

export function SelectionPanel() {
  const dispatch = useDispatch();
  const method = useSelect((s) => s.selectMethod);
  const op = useSelect((s) => s.selectOp);
  const radius = useSelect((s) => s.selectBrushRadius);
  const tolerance = useSelect((s) => s.selectTolerance);
  const sense = useSelect((s) => s.selectMagnetSense);
  const smooth = useSelect((s) => s.selectSmooth);
  const node = useSelect(currentSelection);
  const regions = (node?.regions ?? []) as Array<Record<string, unknown>>;
  return (
    <div className="selection-panel" data-testid="face-block-selection-panel">
      <div className="selection-panel-head">
        <span className="face-heading">Selection</span>
        <button className="chip" data-testid="selection-reset" data-hint="Put the select tool's dials back the way they ship" onClick={() => dispatch({ type: 'reset_select_settings' })}>
          RESET
        </button>
      </div>
      <div className="row choice-row">
        <span className="label">Draw with</span>
        <MenuField value={method} options={METHOD_OPTIONS} onChange={(m) => dispatch({ type: 'set_select_method', method: m })} label="Draw with" testid="selection-method" />
      </div>
      <div className="row" data-testid="selection-mode">
        <span className="label">Mode</span>
        {REGION_OPS.map((o) => (
          <button key={o.id} className={`chip${op === o.id ? ' on' : ''}`} aria-pressed={op === o.id} aria-label={o.label} data-testid={`selection-op-${o.id}`} data-hint={o.hint} onClick={() => dispatch({ type: 'set_select_op', op: o.id })}>
            {o.glyph}
          </button>
        ))}
      </div>
      <Dial label="Brush size" value={radius} lo={0.005} hi={0.3} step={0.005} testid="selection-brush-size" text={brushSizeText} onChange={(v) => dispatch({ type: 'set_select_brush_radius', radius: v })} />
      <Dial label={method === 'magnetic' ? 'Snap range' : 'Tolerance'} value={tolerance} lo={0.01} hi={1} step={0.01} testid="selection-tolerance" text={(v) => v.toFixed(2)} onChange={(v) => dispatch({ type: 'set_select_tolerance', tolerance: v })} />
      {method === 'magnetic' && (
        <Dial
          label="Sensitivity"
          value={sense}
          lo={0}
          hi={1}
          step={0.01}
          testid="selection-sensitivity"
          hint="How faint an edge still attracts the trace: low takes only bold contours, high takes wisps and fine fur"
          text={(v) => v.toFixed(2)}
          onChange={(v) => dispatch({ type: 'set_select_magnet_sense', sense: v })}
        />
      )}
      <Dial label="Smoothing" value={smooth} lo={0} hi={1} step={0.01} testid="selection-smoothing" text={(v) => v.toFixed(2)} onChange={(v) => dispatch({ type: 'set_select_smooth', smooth: v })} />
      {node && baked(node) && (
        <div className="row" data-testid="selection-base">
          <span>Model selection</span>
          <button
            className="chip"
            data-testid="selection-base-remove"
            data-hint="Drop the model's selection; regions drawn on top stay"
            onClick={() => {
              for (const [param, value] of [['matte_id', ''], ['prompts', '[]'], ['mode', 'click']]) dispatch({ type: 'set_text_param', id: node.id, param, value });
            }}
          >
            ×
          </button>
        </div>
      )}
      {node && (method === 'smart' || baked(node)) && <SmartSelectionFace node={node} dispatch={dispatch} />}
      {regions.length === 0 ? (
        <div className="face-note" data-testid="selection-regions-empty">
          {EMPTY_REGIONS}
        </div>
      ) : (
        <div className="selection-regions" data-testid="selection-regions">
          {regions.map((r, i) => (
            <div key={i} className={`selection-region${r.off === true ? ' off' : ''}`} data-testid={`selection-region-${i}`}>
              <MenuField
                value={typeof r.op === 'string' ? r.op : 'add'}
                options={REGION_OPS.map(({ id, label, hint }) => ({ id, label, hint }))}
                onChange={(o) => dispatch({ type: 'set_region_op', id: node!.id, index: i, op: o })}
                label={`Region ${i + 1} mode`}
                testid={`selection-region-${i}-op`}
                compact
              />
              <span className="name">{regionName(r)}</span>
              <button className={`chip${r.off === true ? '' : ' on'}`} aria-pressed={r.off !== true} data-testid={`selection-region-${i}-on`} data-hint={r.off === true ? 'Switch this region back on' : 'Switch this region off; it stays in the list'} onClick={() => dispatch({ type: 'set_region_off', id: node!.id, index: i, off: r.off !== true })}>
                {r.off === true ? 'OFF' : 'ON'}
              </button>
              <button className="chip" disabled={i === 0} data-testid={`selection-region-${i}-up`} data-hint="Apply this region earlier" onClick={() => dispatch({ type: 'move_region', id: node!.id, from: i, to: i - 1 })}>
                ↑
              </button>
              <button className="chip" disabled={i === regions.length - 1} data-testid={`selection-region-${i}-down`} data-hint="Apply this region later" onClick={() => dispatch({ type: 'move_region', id: node!.id, from: i, to: i + 1 })}>
                ↓
              </button>
              <button className="chip" data-testid={`selection-region-${i}-delete`} data-hint="Remove this region from the selection" onClick={() => dispatch({ type: 'remove_region', id: node!.id, index: i })}>
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

// ---- Dialogs ----

const dialogOf = (s: AppState) => (s.selectDialog && typeof s.selectDialog === 'object' && !Array.isArray(s.selectDialog) ? (s.selectDialog as Record<string, unknown>) : null);

function RangeHistogram({ channel, lo, hi }: { channel: string; lo: number; hi: number }) {
  const src = useSelect((s) => s.activeImage);
  const path = useMemo(() => {
    const img = document.querySelector<HTMLImageElement>('[data-testid="viewer-image"]');
    const pic = pictureOf(img, HISTOGRAM_WIDTH);
    return pic ? histogramPath(rangeHistogram(pic.rgba, channel)) : '';
  }, [channel, src]);
  return (
    <svg className="range-histogram" data-testid="range-histogram" viewBox="0 0 100 100" preserveAspectRatio="none">
      <rect className="window" x={lo * 100} y={0} width={Math.max(0, (hi - lo) * 100)} height={100} />
      {path && <path d={path} />}
    </svg>
  );
}

function RangeDialog({ dialog }: { dialog: Record<string, unknown> }) {
  const dispatch = useDispatch();
  const maskId = typeof dialog.maskId === 'string' ? dialog.maskId : DOCUMENT_SELECTION;
  const index = typeof dialog.index === 'number' ? dialog.index : 0;
  const mode = typeof dialog.mode === 'string' ? dialog.mode : 'luma';
  const region = useSelect((s) => (findMask(s, maskId)?.regions ?? [])[index]) as Record<string, unknown> | undefined;
  const spec = RANGE_DIALOGS[mode] ?? RANGE_DIALOGS.luma;
  if (!region) return null;
  const write = (next: Record<string, unknown>) => dispatch({ type: 'update_region', id: maskId, index, region: next });
  const cancel = () => {
    if (Array.isArray(dialog.restoreRegions)) dispatch({ type: 'set_regions', id: maskId, regions: dialog.restoreRegions });
    dispatch({ type: 'close_select_dialog' });
  };
  const channel = typeof region.channel === 'string' ? region.channel : 'luma';
  const lo = typeof region.lo === 'number' ? region.lo : 0;
  const hi = typeof region.hi === 'number' ? region.hi : 1;
  return (
    <ToolDialog testid="select-range-dialog" title={spec.title} blurb={spec.blurb} onCancel={cancel} onDone={() => dispatch({ type: 'close_select_dialog' })}>
      {mode === 'color' && (
        <div className="row choice-row" data-hint="Which plane the range is read on">
          <span className="label">Channel</span>
          <MenuField value={channel} options={RANGE_CHANNELS} onChange={(c) => write({ ...region, channel: c })} label="Channel" testid="select-range-channel" />
        </div>
      )}
      {mode !== 'contrast' && mode !== 'depth' && <RangeHistogram channel={channel} lo={lo} hi={hi} />}
      <PercentRow label="From" value={lo} lo={0} hi={1} testid="select-range-from" onChange={(v) => write(movedRange(region, 'lo', v))} />
      <PercentRow label="To" value={hi} lo={0} hi={1} testid="select-range-to" onChange={(v) => write(movedRange(region, 'hi', v))} />
      <PercentRow label="Falloff" value={typeof region.soft === 'number' ? region.soft : 0} lo={0} hi={0.5} testid="select-range-falloff" onChange={(v) => write(movedRange(region, 'soft', v))} />
    </ToolDialog>
  );
}

function ModifyDialog({ dialog }: { dialog: Record<string, unknown> }) {
  const dispatch = useDispatch();
  const param = typeof dialog.param === 'string' ? dialog.param : 'smooth';
  const spec = MODIFY_DIALOGS[param] ?? MODIFY_DIALOGS.smooth;
  const value = useSelect((s) => s.nodes.find((n) => n.id === DOCUMENT_SELECTION)?.params?.[param] ?? 0);
  const set = (v: number) => dispatch({ type: 'set_param', id: DOCUMENT_SELECTION, param, value: v });
  const cancel = () => {
    if (typeof dialog.restore === 'number') set(dialog.restore);
    dispatch({ type: 'close_select_dialog' });
  };
  return (
    <ToolDialog testid="select-modify-dialog" title={spec.title} blurb={spec.blurb} onCancel={cancel} onDone={() => dispatch({ type: 'close_select_dialog' })}>
      <PercentRow label={spec.label} value={value} lo={spec.lo} hi={spec.hi} hard={spec.hard} testid="select-modify-amount" onChange={set} />
    </ToolDialog>
  );
}

/** The open selection dialog, if any. */
export const SelectDialog = memo(function SelectDialog() {
  const dialog = useSelect(dialogOf);
  if (!dialog) return null;
  if (dialog.kind === 'range') return <RangeDialog dialog={dialog} />;
  if (dialog.kind === 'param') return <ModifyDialog dialog={dialog} />;
  return null;
});
