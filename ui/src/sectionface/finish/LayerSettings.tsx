// A Finish layer's settings under its row: blend mode and opacity, the mask controls, the
// content's own settings (fill colour, gradient with its stop editor, adjustment face with the
// Curves editor, image layer source and placement, warp block) and the effect list; and the
// gradient widget of a Gradient node of the graph.
import { memo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { followPointer } from '../faceKit';
import { useAppStore, useSelect } from '../../store/appStore';
import { pickImageFile } from '../../backend/wrappers';
import { Slider } from '../../chrome/Slider';
import { initialValue, numericDefault, paramRange } from '../../graph/params';
import type { GraphNode } from '../../graph/model';
import type { Action, AppState } from '../../store';
import { DOCUMENT_SELECTION } from '../../store/finish/contentActions';
import { EFFECTS, isAdjustmentKind, isLayerGroup, PICTURE_WARP_KIND, storedBox, type Layer } from '../../store/finish/stack';
import { FillColorInline, ColorField, ColorSwatchButton } from '../ColorField';
import { MenuField } from '../MenuField';
import { ColorWheel } from '../ColorWheel';
import { ParamRow } from '../ParamRow';
import { valueOf } from '../Rows';
import { MaskExportTick } from '../GroupFace';
import { expectedOf, frameAspectOf, maskFromSelection, nameFromPath, selectionFromMask } from './flows';
import { flowDeps } from './flowDeps';
import { cornersOfLayer, quadFields, typedCorners } from './quad';
import { NumberField } from '../../chrome/NumberField';
import { averageStop, backToTwo, blendPoint, MID_RANGE, midpointAt, rampBackground, stopsOf, stopsText, withBlendAt, withNewStop, withoutStop, withStopAt, type Stop } from './gradient';
import { isBakedWarp, layerMask, maskIsOff } from './layerMenu';
import { FinishWarpBlock } from '../WarpControls';
import { ALT_KEY } from '../brush';
import { modifierNames } from '../../index/hotkeys';
import { depthViewClick, depthViewHint, maskEyeActions, maskEyeHint, type DepthViewState } from './depthView';
import { CurveEditor } from '../CurveEditor';
import { BwMix, LevelsEditor } from '../MeasureFaces';
import { useNodeInputPicture } from './inputPicture';

type Dispatch = (a: Action) => void;

export const BLEND_MODES: ReadonlyArray<readonly [string, string]> = [
  ['normal', 'Normal'],
  ['darken', 'Darken'],
  ['multiply', 'Multiply'],
  ['color_burn', 'Color Burn'],
  ['lighten', 'Lighten'],
  ['screen', 'Screen'],
  ['color_dodge', 'Color Dodge'],
  ['add', 'Add'],
  ['overlay', 'Overlay'],
  ['soft_light', 'Soft Light'],
  ['hard_light', 'Hard Light'],
  ['vivid_light', 'Vivid Light'],
  ['linear_light', 'Linear Light'],
  ['difference', 'Difference'],
  ['exclusion', 'Exclusion'],
  ['hue', 'Hue'],
  ['saturation', 'Saturation'],
  ['color', 'Color'],
  ['luminosity', 'Luminosity'],
];

/** The shown parameters of each adjustment kind, with their labels; Curves, Color Balance and
 * Black & White have faces of their own instead. */
export const ADJUSTMENT_SHOW: Readonly<Record<string, ReadonlyArray<readonly [param: string, label: string]>>> = {
  exposure: [
    ['exposure', 'Exposure'],
    ['contrast', 'Luminance'],
    ['color_contrast', 'Chroma'],
    ['highlights', 'Highlights'],
    ['shadows', 'Shadows'],
    ['whites', 'Whites'],
    ['blacks', 'Blacks'],
  ],
  white_balance: [
    ['temperature', 'Temp'],
    ['tint', 'Tint'],
  ],
  color: [
    ['saturation', 'Saturation'],
    ['vibrance', 'Vibrance'],
  ],
  levels: [
    ['black', 'Black point'],
    ['white', 'White point'],
    ['gamma', 'Gamma'],
    ['black_soft', 'Black falloff'],
    ['white_soft', 'White falloff'],
  ],
  color_balance: [],
  black_white: [],
  curves: [],
  invert: [],
};

/** Adjustment kinds whose face is an editor of its own rather than tracks. */
const OWN_FACES: ReadonlySet<string> = new Set(['curves', 'color_balance', 'black_white']);

/** Whether a layer has settings to open. */
export function hasSettings(l: Layer): boolean {
  const kind = l.content.artKind;
  if (l.fx.length > 0 || (l.blend.params?.clip ?? 0) >= 0.5) return true;
  if (kind === 'fill' || kind === 'gradient' || kind === 'warp') return true;
  if (isAdjustmentKind(kind)) return OWN_FACES.has(kind!) || (ADJUSTMENT_SHOW[kind!]?.length ?? 0) > 0;
  return true;
}

const gesture = (dispatch: Dispatch, key: string) => ({ onBegin: () => dispatch({ type: 'begin_gesture', key }), onEnd: () => dispatch({ type: 'end_gesture' }) });

export interface AdjustmentFaceProps {
  node: GraphNode;
  dispatch: Dispatch;
  /** The picture on screen, behind the Levels editor as its histogram, and behind the Curves
   * editor and the black-and-white hue spectrum while the picture entering the layer loads. */
  frameUrl?: string | null;
  /** The Curves editor's face, "rgb" or "cmy". */
  curveFace?: string;
  width?: number;
}

/** The adjustment face: the curve editor for Curves, three wheels for colour balance, the
 * black-and-white face (the Develop conversion's, acting on this node) for Black & White, a labelled
 * track per shown parameter and Reset for the others, Levels with its levels editor under them;
 * Invert has no controls. */
export function AdjustmentFace({ node, dispatch, frameUrl = null, curveFace = 'rgb', width }: AdjustmentFaceProps) {
  const kind = node.artKind ?? '';
  // Curves and Black & White act on the picture entering the layer: the curve's histogram and the
  // hue spectrum are that picture's (the screen one is already converted to grey).
  const behind = useNodeInputPicture(kind === 'curves' || kind === 'black_white' ? node.id : null, frameUrl);
  const behindOf = behind !== null && behind !== frameUrl ? 'input' : 'frame';
  const rows = ADJUSTMENT_SHOW[kind] ?? [];
  if (kind === 'invert') return <div className="panel-note" data-testid="finish-adjustment">Invert has no controls: it flips everything below through its mask.</div>;
  if (kind === 'color_balance') {
    const wheel = (range: string, title: string) => (
      <ColorWheel key={range} nodeId={node.id} range={range} title={title} hue={valueOf(node, `${range}_hue`)} sat={valueOf(node, `${range}_sat`)} lum={valueOf(node, `${range}_lum`)} showLum dispatch={dispatch} />
    );
    return (
      <div className="face-block" data-testid="finish-adjustment">
        <div className="wheels">{[wheel('shadows', 'Shadows'), wheel('midtones', 'Mids'), wheel('highlights', 'Highs')]}</div>
        <button
          className="chip"
          data-testid={`finish-adjustment-reset-${node.id}`}
          onClick={() => dispatch({ type: 'set_params', id: node.id, values: Object.fromEntries(['shadows', 'midtones', 'highlights'].flatMap((r) => ['hue', 'sat', 'lum'].map((k) => [`${r}_${k}`, 0]))) })}
        >
          Reset all
        </button>
      </div>
    );
  }
  if (kind === 'black_white')
    return (
      <div className="face-block" data-testid="finish-adjustment" data-histogram={behindOf}>
        <BwMix bw={node} frameUrl={behind} dispatch={dispatch} />
      </div>
    );
  if (kind === 'curves')
    return (
      <div className="face-block" data-testid="finish-adjustment" data-histogram={behindOf}>
        <CurveEditor node={node} face={curveFace} frameUrl={behind} width={width} dispatch={dispatch} />
      </div>
    );
  return (
    <div className="face-block" data-testid="finish-adjustment">
      {rows.map(([param, label]) => (
        <ParamRow key={param} nodeId={node.id} param={param} label={label} value={valueOf(node, param)} range={paramRange(param, node.type)} centered={paramRange(param, node.type)[0] < 0} dispatch={dispatch} />
      ))}
      {rows.length > 0 && (
        <button
          className="chip"
          data-testid={`finish-adjustment-reset-${node.id}`}
          onClick={() => {
            dispatch({ type: 'begin_gesture', key: `${node.id}.reset` });
            for (const [param] of rows) dispatch({ type: 'set_param', id: node.id, param, value: initialValue(node.type, param) ?? numericDefault(node.type, param) ?? 0 });
            dispatch({ type: 'end_gesture' });
          }}
        >
          Reset
        </button>
      )}
      {kind === 'levels' && <LevelsEditor node={node} frameUrl={frameUrl} dispatch={dispatch} />}
    </div>
  );
}

/** A gradient's angle and centre weighting tracks, each drag one gesture "<node id>.<param>". */
function GradientAngleMid({ node, byTone, set, dispatch }: { node: GraphNode; byTone: boolean; set(param: string, value: number): void; dispatch: Dispatch }) {
  return (
    <>
      <Slider label="Gradient angle" testid={`gradient-angle-${node.id}`} value={node.params?.angle ?? 0} lo={-180} hi={180} step={1} readout={(v) => `${Math.round(v)}°`} onChange={(v) => set('angle', v)} {...gesture(dispatch, `${node.id}.angle`)} />
      <Slider
        label="Gradient center weighting"
        testid={`gradient-midpoint-${node.id}`}
        hint={byTone ? 'The tone where the two colors meet halfway' : 'Where the blend between the two colors reaches halfway'}
        value={node.params?.midpoint ?? 50}
        lo={MID_RANGE[0]}
        hi={MID_RANGE[1]}
        step={1}
        onChange={(v) => set('midpoint', v)}
        {...gesture(dispatch, `${node.id}.midpoint`)}
      />
    </>
  );
}

/** The gradient widget of a Gradient node of the graph: its ramp, whose midpoint mark drags the
 * centre weighting, and the angle and centre weighting tracks; the opacities are the node's plain
 * rows. */
export function GradientWidget({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const bar = useRef<HTMLDivElement>(null);
  const { stops, custom } = stopsOf(node);
  const set = (param: string, value: number) => dispatch({ type: 'set_param', id: node.id, param, value });
  const dragMid = (e: ReactPointerEvent) => {
    const box = bar.current?.getBoundingClientRect();
    if (e.button !== 0 || !box || box.width <= 0) return;
    e.preventDefault();
    const to = (x: number) => {
      const mid = midpointAt((x - box.left) / box.width);
      if (mid !== null) set('midpoint', mid);
    };
    dispatch({ type: 'begin_gesture', key: `${node.id}.midpoint` });
    to(e.clientX);
    followPointer(to, () => dispatch({ type: 'end_gesture' }));
  };
  return (
    <div className="face-block" data-testid="gradient-widget">
      <div
        className="gradient-bar"
        ref={bar}
        data-testid={`gradient-ramp-${node.id}`}
        data-hint={custom ? 'The gradient through its stops' : 'Drag along the ramp to move where the two colors meet halfway'}
        style={{ background: rampBackground(stops) }}
        onPointerDown={custom ? undefined : dragMid}
      >
        {!custom && <span className="stop-diamond" data-testid={`gradient-mid-mark-${node.id}`} style={{ left: `${blendPoint(stops, 0)}%`, background: averageStop(stops[0], stops[1]).color }} />}
      </div>
      <GradientAngleMid node={node} byTone={node.textParams?.shape === 'tone'} set={set} dispatch={dispatch} />
    </div>
  );
}

/** The gradient's simple form, and the stop editor once custom stops are asked for; `c` is the
 * layer's content node. */
export function GradientBlock({ content: c, dispatch, editing, write }: { content: GraphNode; dispatch: Dispatch; editing: boolean; write?: (param: string, value: number | string) => void }) {
  const bar = useRef<HTMLDivElement>(null);
  const { stops, custom } = stopsOf(c);
  const byTone = c.textParams?.shape === 'tone';
  const set = write ?? ((param: string, value: number | string) => dispatch({ type: 'art_content_set', id: c.id, param, value }));
  const writeStops = (next: Stop[]) => set('stops', stopsText(next));
  /** A marker or diamond dragged along the bar: one gesture, the stops written on each move. */
  const dragOn = (e: ReactPointerEvent, next: (at: number) => Stop[]) => {
    const box = bar.current?.getBoundingClientRect();
    if (e.button !== 0 || !box || box.width <= 0) return;
    e.preventDefault();
    dispatch({ type: 'begin_gesture', key: `${c.id}.stops` });
    followPointer(
      (x) => writeStops(next(((x - box.left) / box.width) * 100)),
      () => dispatch({ type: 'end_gesture' }),
    );
  };
  if (editing || custom) {
    return (
      <div className="face-block gradient-stops" data-testid="gradient-stop-editor">
        <div className="tab-head">
          <span className="kicker">GRADIENT</span>
          <button
            className="chip"
            data-testid="gradient-simple"
            data-hint="Back to two colors. Any extra stops are discarded."
            onClick={() => {
              dispatch({ type: 'begin_gesture', key: `${c.id}.stops` });
              for (const [param, value] of backToTwo(stops)) set(param, value);
              dispatch({ type: 'end_gesture' });
              dispatch({ type: 'art_edit_gradient', id: null });
            }}
          >
            SIMPLE
          </button>
          <button className="chip" data-testid="gradient-back" onClick={() => dispatch({ type: 'art_edit_gradient', id: null })}>
            Back to the layer stack
          </button>
        </div>
        <div className="gradient-bar" data-testid="gradient-bar" ref={bar}>
          {stops.map((s, i) => (
            <span key={`m${i}`} className="stop-marker" style={{ left: `${s.pos}%`, background: s.color }} data-testid={`gradient-marker-${i + 1}`} onPointerDown={(e) => dragOn(e, (at) => withStopAt(stops, i, at))} />
          ))}
          {stops.slice(0, -1).map((s, i) => {
            const avg = averageStop(s, stops[i + 1]);
            return (
              <span
                key={`d${i}`}
                className="stop-diamond"
                style={{ left: `${blendPoint(stops, i)}%`, background: avg.color }}
                data-testid={`gradient-diamond-${i + 1}`}
                onPointerDown={(e) => dragOn(e, (at) => withBlendAt(stops, i, at))}
              />
            );
          })}
        </div>
        {byTone && (
          <div className="row dim" data-testid="gradient-tone-ends">
            <span>Dark</span>
            <span style={{ flex: 1 }} />
            <span>Bright</span>
          </div>
        )}
        <button className="chip" data-testid="gradient-add-stop" data-hint="Add a stop in the widest gap" onClick={() => writeStops(withNewStop(stops))}>
          + STOP
        </button>
        {stops.map((s, i) => (
          <div key={i} className="stop-row" data-testid={`gradient-stop-${i + 1}`}>
            <div className="face-heading">Stop {i + 1}</div>
            <ColorField value={s.color} label={`Stop ${i + 1} color`} testid={`gradient-stop-color-${i + 1}`} compact onChange={(color) => writeStops(stops.map((x, k) => (k === i ? { ...x, color } : x)))} />
            <Slider label={byTone ? 'Tone' : 'Position'} value={s.pos} lo={0} hi={100} step={1} onChange={(pos) => writeStops(stops.map((x, k) => (k === i ? { ...x, pos } : x)))} {...gesture(dispatch, `${c.id}.stops`)} />
            <Slider label="Opacity" value={s.alpha} lo={0} hi={100} step={1} onChange={(alpha) => writeStops(stops.map((x, k) => (k === i ? { ...x, alpha } : x)))} {...gesture(dispatch, `${c.id}.stops`)} />
            {i < stops.length - 1 && <Slider label="Falloff" value={s.mid} lo={MID_RANGE[0]} hi={MID_RANGE[1]} step={1} onChange={(mid) => writeStops(stops.map((x, k) => (k === i ? { ...x, mid } : x)))} {...gesture(dispatch, `${c.id}.stops`)} />}
            <button
              className="chip"
              data-testid={`gradient-stop-remove-${i + 1}`}
              aria-label={`Remove stop ${i + 1}`}
              disabled={stops.length <= 2}
              data-hint={stops.length <= 2 ? 'Two stops is the fewest a gradient can have' : `Remove stop ${i + 1}`}
              onClick={() => writeStops(withoutStop(stops, i))}
            >
              ✕
            </button>
          </div>
        ))}
      </div>
    );
  }
  return (
    <div className="face-block" data-testid="gradient-widget">
      <div className="gradient-bar" data-hint="Edit the stops, from the darkest tones on the left to the brightest on the right" style={{ background: rampBackground(stops) }} />
      <ColorField value={stops[0].color} label={byTone ? 'Color for the darkest tones' : 'Gradient start color'} testid={`gradient-color-a-${c.id}`} compact onChange={(v) => set('color_a', v)} />
      <ColorField value={stops[stops.length - 1].color} label={byTone ? 'Color for the brightest tones' : 'Gradient end color'} testid={`gradient-color-b-${c.id}`} compact onChange={(v) => set('color_b', v)} />
      <MenuField
        label="Gradient shape"
        testid={`gradient-shape-${c.id}`}
        hint="Linear and Radial color across the frame; By tone colors each pixel by its brightness, darks to the first stop and brights to the last"
        value={c.textParams?.shape ?? 'linear'}
        options={[
          { id: 'linear', label: 'Linear' },
          { id: 'radial', label: 'Radial' },
          { id: 'tone', label: 'By tone' },
        ]}
        onChange={(v) => set('shape', v)}
      />
      <GradientAngleMid node={c} byTone={byTone} set={set} dispatch={dispatch} />
      <button className="chip" data-testid={`gradient-custom-${c.id}`} onClick={() => dispatch({ type: 'art_edit_gradient', id: c.id })}>
        Custom stops, with a falloff between each pair
      </button>
    </div>
  );
}

/** The image layer's source line and its placement fields. */
function ImageLayerBlock({ layer, state, dispatch }: { layer: Layer; state: AppState; dispatch: Dispatch }) {
  const c = layer.content;
  const origin = c.textParams?.origin;
  const path = c.textParams?.path ?? '';
  const box = storedBox(layer.blend);
  const choose = async () => {
    const picked = await pickImageFile();
    if (picked === null || picked === '') return;
    dispatch({ type: 'art_image_source', expected: expectedOf(state), id: layer.blend.id, source: { kind: 'file', path: picked, layer: '' }, ...(box ? { box } : {}) });
  };
  const missing = c.missing === true || (c as { fileMissing?: unknown }).fileMissing === true;
  const warp = layer.fx.find((f) => f.artKind === PICTURE_WARP_KIND) ?? null;
  const warpEditing = warp !== null && (state.tool === 'gridwarp' || state.tool === 'shapewarp') && state.warpTarget === warp.id;
  return (
    <div className="face-block" data-testid="image-layer-block">
      {origin === 'copy' ? (
        <div data-hint="Pixels copied from inside a selection with New Layer via Copy, kept by Tervix beside its other saved inputs">Copied from a selection</div>
      ) : isBakedWarp(layer) ? (
        <div data-hint="What a Warp layer showed when it was baked with Bake Warp, kept by Tervix beside its other saved inputs">Baked from a warp</div>
      ) : (
        <div className="row">
          <span data-hint={path || 'No file chosen yet'} data-testid="image-layer-file">
            {path ? nameFromPath(path) : 'No file chosen'}
          </span>
          <button className="chip" data-testid="image-layer-choose" data-hint={missing ? 'Relink: find the file where it is now; the layer keeps its place' : 'Choose: put another picture in this layer, where this one sits'} onClick={() => void choose()}>
            {missing ? 'Relink' : 'Choose'}
          </button>
        </div>
      )}
      {missing && (
        <div className="panel-note warn" data-testid="image-layer-missing">
          The picture Tervix kept for this layer is missing. It was at {path}. Recovery bundles carry it only while Keep baked pictures in backups is on (Preferences &gt; Backup).
        </div>
      )}
      {isBakedWarp(layer) && (
        <button className="chip" data-testid="face-block-unbake" data-hint="Turn this baked layer back into its live Warp layer. The warp then bends whatever is below it now." onClick={() => dispatch({ type: 'art_unbake_warp', id: layer.blend.id })}>
          Unbake
        </button>
      )}
      <TransformFields layer={layer} state={state} dispatch={dispatch} />
      <div className="row chips">
        {warp ? (
          <button
            className={warpEditing ? 'chip on' : 'chip'}
            data-testid="image-layer-warp"
            aria-pressed={warpEditing}
            data-hint={warpEditing ? 'Keep the warp and close its controls (Enter). Escape puts it back the way it was' : 'Bend the picture itself on the canvas, with a grid or shapes, even past its own edges'}
            onClick={() => dispatch({ type: 'art_warp_edit', id: warp.id, on: !warpEditing })}
          >
            {warpEditing ? 'Done editing warp' : 'Edit warp'}
          </button>
        ) : (
          <button className="chip" data-testid="image-layer-warp" data-hint="Warp: bend the picture itself with a grid or shapes, even past its own edges; it moves with the layer" onClick={() => dispatch({ type: 'art_layer_warp', id: layer.blend.id, on: true, edit: true })}>
            Warp
          </button>
        )}
        {warp && (
          <button className="chip" data-testid="image-layer-remove-warp" data-hint="Remove Warp: the picture goes back to its own shape; the transform stays" onClick={() => dispatch({ type: 'art_layer_warp', id: layer.blend.id, on: false })}>
            Remove Warp
          </button>
        )}
        <button className="chip" data-testid="image-layer-reset" data-hint="Reset: puts the picture back square, centered and fitted, as it arrived" onClick={() => box && dispatch({ type: 'art_set_quad', id: layer.blend.id, box })}>
          Reset
        </button>
      </div>
      {warp && <FinishWarpBlock warp={warp} dispatch={dispatch} />}
    </div>
  );
}

const TRANSFORM_FIELDS: ReadonlyArray<readonly [field: 'x' | 'y' | 'w' | 'h' | 'angle', label: string, lo: number, hi: number, hint: string]> = [
  ['x', 'X %', -400, 500, 'Moves the picture across the frame; 50 centers it'],
  ['y', 'Y %', -400, 500, 'Moves the picture up and down the frame; 50 centers it'],
  ['w', 'W %', 0.1, 5000, 'Sizes the picture across; 100 is fitted inside the frame'],
  ['h', 'H %', 0.1, 5000, 'Sizes the picture down; 100 is fitted inside the frame'],
  ['angle', 'Angle', -180, 180, 'Turns the picture about its center, in degrees clockwise'],
];

/** The image layer's typed placement: each field writes the layer's corners. */
function TransformFields({ layer, state, dispatch }: { layer: Layer; state: AppState; dispatch: Dispatch }) {
  const corners = cornersOfLayer(layer.blend);
  const box = storedBox(layer.blend);
  if (!corners || !box) return null;
  const aspect = frameAspectOf(state) ?? 1.5;
  const f = quadFields(corners, aspect);
  const lock = state.transformLock;
  return (
    <div className="face-block" data-testid="image-layer-transform">
      {TRANSFORM_FIELDS.map(([field, label, lo, hi, hint]) => (
        <label key={field} className="row">
          <span className="label">{label}</span>
          <NumberField
            param={field}
            label={label}
            value={f[field]}
            lo={lo}
            hi={hi}
            display={(v) => (Math.round(v * 10) / 10).toString()}
            testid={`image-layer-${field}`}
            hint={hint}
            onCommit={(v) => dispatch({ type: 'art_set_quad', id: layer.blend.id, box, corners: typedCorners(corners, aspect, field, v, lock) })}
          />
        </label>
      ))}
      <button
        className={lock ? 'chip on' : 'chip'}
        data-testid="image-layer-keep-proportions"
        aria-pressed={lock}
        data-hint={lock ? 'Keep Proportions: on, so sizes keep the picture\'s shape; click to size each side on its own' : 'Keep Proportions: sizes keep the picture\'s shape (Shift does it for one drag)'}
        onClick={() => dispatch({ type: 'set_transform_lock', on: !lock })}
      >
        Keep Proportions
      </button>
      {f.shape === 'skewed' && <div className="panel-note">Skewed: the sides lean, so W and H are its top and left edges and the angle is its top edge&apos;s.</div>}
      {f.shape === 'distorted' && (
        <div className="panel-note">Distorted: the corners are out of square, so there is no one width, height or angle. X and Y are its center; a typed size or angle sizes or turns the shape as it stands, and Reset squares it.</div>
      )}
    </div>
  );
}

/** The effect list: the effect menu, the empty-layer note and the effect rows. */
function Effects({ layer, dispatch }: { layer: Layer; dispatch: Dispatch }) {
  const [open, setOpen] = useState(false);
  const emptyPaint = layer.content.type === 'tervix.paint' && (layer.content.strokes?.length ?? 0) === 0;
  return (
    <div className="face-block" data-testid="effect-settings">
      <button className="chip" data-testid={`fx-add-${layer.blend.id}`} data-hint="Effects derived from this layer's shape: shadow, glow, overlays, bevel, blur" onClick={() => setOpen(!open)}>
        Add effect
      </button>
      {open && (
        <div className="row chips" role="menu" data-testid={`fx-menu-${layer.blend.id}`}>
          {Object.entries(EFFECTS).map(([id, e]) => (
            <button
              key={id}
              role="menuitem"
              className="chip"
              data-testid={`fx-menu-${layer.blend.id}-${id}`}
              onClick={() => {
                setOpen(false);
                dispatch({ type: 'art_add_fx', id: layer.blend.id, fx: id });
              }}
            >
              {e.label}
            </button>
          ))}
        </div>
      )}
      {emptyPaint && layer.fx.length > 0 && (
        <div className="panel-note" data-testid="fx-empty-note">
          Effects shape this layer&apos;s own pixels, and this layer has none yet. Paint something first; until then any effect here shows nothing.
        </div>
      )}
      {layer.fx.map((f, i) =>
        f.artKind === PICTURE_WARP_KIND ? null : <EffectRow key={f.id} fx={f} first={i === 0} last={i === layer.fx.length - 1} dispatch={dispatch} />,
      )}
    </div>
  );
}

/** The label of an effect's colour setting. */
const fxColorLabel = (param: string, effect: string): string =>
  param === 'highlight' ? 'Bevel highlight' : param === 'shadow' ? 'Bevel shadow' : param === 'color_a' ? 'Gradient start' : param === 'color_b' ? 'Gradient end' : `${effect} color`;

const FX_COLORS: ReadonlySet<string> = new Set(['color', 'color_a', 'color_b', 'highlight', 'shadow']);
const FX_SHAPES = [
  { id: 'linear', label: 'Linear' },
  { id: 'radial', label: 'Radial' },
];
const BLUR_KINDS = [
  { id: 'gaussian', label: 'Gaussian' },
  { id: 'box', label: 'Box' },
  { id: 'motion', label: 'Motion' },
];
const PLACEMENTS = [
  { id: '0', label: 'Outer' },
  { id: '1', label: 'Inner' },
];
/** The effects drawn outside or inside the layer's edge. */
const PLACED_FX: ReadonlySet<string> = new Set(['tervix.fx_shadow', 'tervix.fx_glow']);

/** One effect: its switch, order and remove buttons, its colours and choices, and a track per
 * numeric parameter. */
export function EffectRow({ fx: f, first, last, dispatch }: { fx: GraphNode; first: boolean; last: boolean; dispatch: Dispatch }) {
  const kind = Object.values(EFFECTS).find((e) => e.type === f.type);
  const label = kind?.label ?? f.name ?? f.id;
  const textOf = (param: string) => f.textParams?.[param] ?? kind?.text?.[param] ?? '';
  const setText = (param: string, value: string) => dispatch({ type: 'art_fx_set', fxId: f.id, param, value });
  const editingStops = useSelect((s) => s.artGradientEdit === f.id);
  // The overlay's colours have no alphas of their own: its opacity is the effect's.
  const writeStop = (param: string, value: number | string) => {
    if (param !== 'alpha_a' && param !== 'alpha_b') dispatch({ type: 'art_fx_set', fxId: f.id, param, value });
  };
  return (
    <div className="fx-row" data-testid={`fx-${f.id}`}>
      <div className="tab-head">
        <button role="switch" aria-checked={f.enabled !== false} className={`switch${f.enabled !== false ? ' on' : ''}`} data-testid={`fx-enable-${f.id}`} onClick={() => dispatch({ type: 'art_fx_enable', fxId: f.id, enabled: f.enabled === false })} />
        <span>{label}</span>
        <button className="chip" aria-label="Move effect earlier" disabled={first} onClick={() => dispatch({ type: 'art_fx_move', fxId: f.id, delta: -1 })}>
          ▲
        </button>
        <button className="chip" aria-label="Move effect later" disabled={last} onClick={() => dispatch({ type: 'art_fx_move', fxId: f.id, delta: 1 })}>
          ▼
        </button>
        <button className="chip" aria-label="Remove effect" data-testid={`fx-remove-${f.id}`} onClick={() => dispatch({ type: 'art_remove_fx', fxId: f.id })}>
          ✕
        </button>
      </div>
      {Object.keys(kind?.text ?? {})
        .filter((param) => FX_COLORS.has(param))
        .map((param) => (
          <div className="row" key={param}>
            <span className="label">{fxColorLabel(param, label)}</span>
            <ColorSwatchButton value={textOf(param)} label={fxColorLabel(param, label)} testid={`fx-${f.id}-${param}`} compact onChange={(color) => setText(param, color)} />
          </div>
        ))}
      {f.type === 'tervix.fx_gradient_overlay' && (
        <>
          <div className="row option-row">
            <span className="label">Gradient shape</span>
            <MenuField value={textOf('shape') || 'linear'} options={FX_SHAPES} label="Gradient shape" testid={`fx-${f.id}-shape`} onChange={(v) => setText('shape', v)} />
            <button className="chip" data-testid={`fx-${f.id}-stops`} data-hint="Edit every color stop in this overlay" onClick={() => dispatch({ type: 'art_edit_gradient', id: f.id })}>
              Color stops…
            </button>
          </div>
          {(editingStops || textOf('stops') !== '') && <GradientBlock content={{ ...f, params: { alpha_a: 100, alpha_b: 100, ...f.params } }} dispatch={dispatch} editing write={writeStop} />}
        </>
      )}
      {f.type === 'tervix.blur' && (
        <div className="row option-row">
          <span className="label">Blur type</span>
          <MenuField value={textOf('kind') || 'gaussian'} options={BLUR_KINDS} label="Blur type" testid={`fx-${f.id}-kind`} onChange={(v) => setText('kind', v)} />
        </div>
      )}
      {PLACED_FX.has(f.type) && (
        <div className="row option-row">
          <span className="label">Placement</span>
          <MenuField
            value={(f.params?.inner ?? 0) >= 0.5 ? '1' : '0'}
            options={PLACEMENTS}
            label="Placement"
            testid={`fx-${f.id}-placement`}
            hint="Inner puts the effect inside the layer's edge; Outer spreads it outside"
            onChange={(v) => dispatch({ type: 'art_fx_set', fxId: f.id, param: 'inner', value: v === '1' ? 1 : 0 })}
          />
        </div>
      )}
      {Object.keys(kind?.params ?? {}).map((param) => (
        <Slider
          key={param}
          label={param.replace(/_/g, ' ')}
          value={f.params?.[param] ?? kind!.params[param]}
          lo={paramRange(param, f.type)[0]}
          hi={paramRange(param, f.type)[1]}
          step={1}
          readout={param === 'angle' ? (v) => `${v > 0 ? '+' : v < 0 ? '−' : '±'}${Math.abs(Math.round(v))}°` : undefined}
          onChange={(value) => dispatch({ type: 'art_fx_set', fxId: f.id, param, value })}
          {...gesture(dispatch, `${f.id}.${param}`)}
        />
      ))}
    </div>
  );
}

/** The layer's depth mask: multiplies its mask by the depth map (a layer without a mask gets
 * one first), with the invert switch and the depth view while it is on. */
function DepthMask({ id, mask, view, dispatch }: { id: string; mask: GraphNode | null; view: DepthViewState; dispatch: Dispatch }) {
  const on = (mask?.params?.depth_on ?? 0) >= 0.5;
  const maskId = mask?.id ?? `art_m_${id}`;
  const toggle = () => {
    dispatch({ type: 'begin_gesture', key: `${maskId}.depth_on` });
    if (!mask) dispatch({ type: 'art_add_mask', id, kind: 'brush' });
    dispatch({ type: 'set_param', id: maskId, param: 'depth_on', value: on ? 0 : 1 });
    dispatch({ type: 'end_gesture' });
  };
  return (
    <div className="depth-mask" data-testid={`art-depth-${id}`}>
      <button
        className={on ? 'chip on' : 'chip'}
        aria-pressed={on}
        data-testid={`art-depth-toggle-${id}`}
        data-hint={
          on
            ? "Depth mask is on: the nearest takes this layer's full effect, the farthest none. Click to switch it off"
            : "Multiplies this layer's mask by the depth map: the nearest takes the full effect, the farthest none; a layer with no mask gets one"
        }
        onClick={toggle}
      >
        Depth mask
      </button>
      {on && mask && (
        <div className="row">
          <span className="label">Depth</span>
          <button
            role="switch"
            aria-checked={(mask.params?.depth_invert ?? 0) >= 0.5}
            className={`switch${(mask.params?.depth_invert ?? 0) >= 0.5 ? ' on' : ''}`}
            data-testid={`art-depth-invert-${id}`}
            data-hint="Reads the depth map the other way: the farthest takes this layer's full effect, the nearest none; this layer only"
            onClick={() => dispatch({ type: 'set_param', id: mask.id, param: 'depth_invert', value: (mask.params?.depth_invert ?? 0) >= 0.5 ? 0 : 1 })}
          />
          <span className="label">Invert depth</span>
          <button
            className={view.depthView ? 'chip on' : 'chip'}
            aria-pressed={view.depthView}
            data-testid={`art-depth-view-${id}`}
            data-hint={depthViewHint(view, mask.id, ALT_KEY)}
            onClick={(e) => dispatch(depthViewClick(view, mask.id, e.altKey))}
          >
            View depth
          </button>
        </div>
      )}
    </div>
  );
}

export interface LayerSettingsProps {
  layer: Layer;
  state: AppState;
  /** The picture on screen, for the faces that measure it. */
  frameUrl?: string | null;
  /** The Curves editor's face, "rgb" or "cmy". */
  curveFace?: string;
  dispatch: Dispatch;
  onMaskOff(maskId: string, off: boolean): void;
  /** Bakes a Warp layer at full size. */
  bakeWarp?(id: string): void;
}

export const LayerSettings = memo(function LayerSettings({ layer, state, frameUrl = null, curveFace = 'rgb', dispatch, onMaskOff, bakeWarp }: LayerSettingsProps) {
  const store = useAppStore();
  const id = layer.blend.id;
  const kind = layer.content.artKind;
  const mask = layerMask(state, id);
  const off = maskIsOff(mask);
  const hasSelection = state.nodes.some((n) => n.id === DOCUMENT_SELECTION);
  const maskTicked = (finishNodes(state) ?? []).some((n) => n.id === `art_xm_${id}`);
  const objectMask = mask?.type === 'tervix.matte_mask';
  const mods = modifierNames();
  return (
    <div className="layer-settings" data-testid={`art-settings-${id}`}>
      <MenuField label="Blend mode" testid={`art-blend-${id}`} value={layer.blend.textParams?.mode ?? 'normal'} options={BLEND_MODES.map(([m, label]) => ({ id: m, label }))} onChange={(mode) => dispatch({ type: 'art_layer_set', id, mode })} />
      <Slider
        label="Layer opacity"
        testid={`art-opacity-${id}`}
        value={layer.blend.params?.opacity ?? 100}
        lo={0}
        hi={100}
        step={1}
        onChange={(opacity) => dispatch({ type: 'art_layer_set', id, opacity })}
        {...gesture(dispatch, `${id}.artopacity`)}
      />
      <div className="row chips mask-controls">
        <button
          className="chip"
          data-testid={`art-mask-from-selection-${id}`}
          disabled={!hasSelection}
          data-hint={`Mask this layer to the current selection; ${mods.shift}-click adds the selection to the layer's mask, ${mods.alt}-click takes it out`}
          onClick={(e) => void maskFromSelection(flowDeps(store), id, e.shiftKey ? 'add' : e.altKey ? 'subtract' : 'replace')}
        >
          Mask from selection
        </button>
        {mask ? (
          <>
            <button
              className={`chip${off ? ' off' : ''}`}
              data-testid={`art-mask-edit-${id}`}
              data-hint="Edit layer mask"
              onClick={(e) => {
                if (e.shiftKey) onMaskOff(mask.id, !off);
                else if (e.ctrlKey || e.metaKey) void selectionFromMask(flowDeps(store), mask.id);
                else dispatch({ type: 'set_tool', tool: mask.type === 'tervix.smart_mask' ? 'smart' : mask.type === 'tervix.matte_mask' ? 'object' : 'brush' });
              }}
            >
              {off ? 'Mask ⃠' : 'Mask'}
            </button>
            <button className="chip" data-testid={`art-mask-remove-${id}`} data-hint="Remove the mask; the layer shows everywhere again" onClick={() => dispatch({ type: 'art_remove_mask', id })}>
              Remove layer mask
            </button>
            <button className="chip" data-testid={`art-mask-invert-${id}`} data-hint="Flip this layer's mask: the layer shows where it was hidden and hides where it showed" onClick={() => dispatch({ type: 'set_param', id: mask.id, param: 'invert', value: (mask.params?.invert ?? 0) >= 0.5 ? 0 : 1 })}>
              Invert layer mask
            </button>
            <button
              className={`chip${state.maskView === mask.id ? ' on' : ''}`}
              data-testid={`art-mask-eye-${id}`}
              aria-pressed={state.maskView === mask.id}
              aria-label="Show the mask"
              data-hint={maskEyeHint(state, mask.id)}
              onClick={() => maskEyeActions(state, id, mask.id).forEach(dispatch)}
            >
              👁
            </button>
          </>
        ) : (
          <>
            <button className="chip" data-testid={`art-mask-add-${id}`} data-hint="A layer mask, with the brush in hand to paint it: starts fully revealed; painting hides, erasing brings back" onClick={() => dispatch({ type: 'art_add_mask', id, edit: true })}>
              Add layer mask
            </button>
            <button className="chip" data-testid={`art-mask-smart-${id}`} data-hint="Mask this layer by a Smart selection: subject, sky, or your clicks, computed locally; the click tool comes up on it" onClick={() => dispatch({ type: 'art_add_mask', id, kind: 'smart', edit: true })}>
              Smart mask
            </button>
          </>
        )}
      </div>
      {!isLayerGroup(layer.content) && <DepthMask id={id} mask={mask} view={state} dispatch={dispatch} />}
      {!isLayerGroup(layer.content) && fileNamesObjects(state) && (
        <button
          className={objectMask ? 'chip on' : 'chip'}
          aria-pressed={objectMask}
          data-testid={`art-mask-object-${id}`}
          data-hint={
            objectMask
              ? 'Object mask is on: this layer shows through the objects picked below. Click to switch it off'
              : `Masks this layer by the objects the photograph's file names, picked from the list or by clicking them${mask ? "; replaces the layer's current mask" : ''}`
          }
          onClick={() => {
            dispatch({ type: 'begin_gesture', key: `${id}.objectmask` });
            if (mask) dispatch({ type: 'art_remove_mask', id });
            if (!objectMask) dispatch({ type: 'art_add_mask', id, kind: 'object', edit: true });
            dispatch({ type: 'end_gesture' });
          }}
        >
          Object mask
        </button>
      )}
      {mask && (
        <div className="row chips">
          <MaskExportTick id={id} kind="finish" on={maskTicked} dispatch={dispatch} />
          <button
            className="chip"
            data-testid={`art-mask-off-${id}`}
            data-hint="Turn this layer's mask off without losing it: the layer applies everywhere, its Depth mask included. Click again to turn it back on"
            onClick={() => onMaskOff(mask.id, !off)}
          >
            {off ? 'Enable layer mask' : 'Disable layer mask'}
          </button>
        </div>
      )}
      {off && <div className="panel-note">Mask off: your edits go into the mask, and the layer still applies everywhere until you Shift-click the mask button.</div>}
      {kind === 'fill' && (
        <FillColorInline value={layer.content.textParams?.color ?? '#808080'} testid={`art-fill-color-${id}`} onChange={(color) => dispatch({ type: 'art_content_set', id, param: 'color', value: color })} {...gesture(dispatch, `${layer.content.id}.color`)} />
      )}
      {kind === 'gradient' && <GradientBlock content={layer.content} dispatch={dispatch} editing={state.artGradientEdit === layer.content.id} />}
      {isAdjustmentKind(kind) && <AdjustmentFace node={layer.content} frameUrl={frameUrl} curveFace={curveFace} dispatch={dispatch} />}
      {(kind === 'image' || kind === 'catalog_image' || layer.content.type === 'tervix.file') && <ImageLayerBlock layer={layer} state={state} dispatch={dispatch} />}
      {kind === 'warp' && <FinishWarpBlock warp={layer.content} dispatch={dispatch} bake={bakeWarp ? () => bakeWarp(layer.blend.id) : undefined} />}
      {!isAdjustmentKind(kind) && kind !== 'warp' && <Effects layer={layer} dispatch={dispatch} />}
    </div>
  );
});

/** Whether the photograph's file names objects (an object-id matte) a layer can be masked by. */
function fileNamesObjects(state: AppState): boolean {
  const known = state.filePasses as { image?: unknown; objectIds?: unknown; passes?: unknown } | null;
  if (!known || known.image !== state.activeImage) return false;
  if (known.objectIds === true) return true;
  return Array.isArray(known.passes) && known.passes.some((p) => typeof p === 'string' && /object|crypto/i.test(p));
}

const finishNodes = (s: AppState): GraphNode[] | undefined => s.nodes.find((n) => n.id === 'art')?.groupNodes;
