// The faces that measure the picture and correct it: the levels editor over its histogram, the
// white-balance row (Auto, As Shot, Eyedropper), the zone system's fold and ruler, the print
// block, the geometry rows (flips, quarter turns, crop to picture) and the black-and-white mixer.
// Every drag is one gesture "<node id>.<param>".
import { memo, useContext, useRef, useState, type PointerEvent, type ReactNode } from 'react';
import type { GraphNode } from '../graph/model';
import { paramRange } from '../graph/params';
import { logMsg } from '../log/log';
import { flashStatus } from '../hints/hints';
import type { Action } from '../store';
import { cropNode, flipTurnRefusal, readFrame, refitCropFor, sourceAspectOf } from '../store/branches/geometry';
import { StoreContext, useAppStore } from '../store/appStore';
import { COLLISION_TOLERANCE_MAX } from '../store/branches/views';
import { DepthViewChip, useStoreValue } from './FaceControls';
import { followPointer } from './faceKit';
import { frameCopy, useFrameMeasure } from './framePixels';
import { MenuField } from './MenuField';
import { filmByKey, filmGrainPreset, FILMS, filterByKey, infraredCurve, infraredGuessReset, infraredView, LENS_FILTERS } from './bwTables';
import { readCurve, writeCurve, type CurvePoint } from '../graph/curves';
import { EqCurve, evenTicks, interpOf, type AxisStrip } from './EqCurveEditor';
import { eqAxes } from './eqMath';
import { bwHueCurve } from './separate';
import { HueSpectrum, useHueHistogram } from './RecolorFaces';
import { ParamRow } from './ParamRow';
import {
  autoWhiteBalance,
  bandDrag,
  bandHandles,
  bandHit,
  bandLevelsWeight,
  bandWeightSamples,
  levelsBandOf,
  type LevelsBand,
  type LevelsBandKeys,
  LEVELS_BINS,
  LEVELS_EDGE,
  levelsDrag,
  levelsHandles,
  levelsHistogram,
  levelsHit,
  levelsOf,
  levelsWeight,
  mixerTotal,
  signed,
  tonerChoice,
  weightSamples,
  ZONE_BAR_PX,
  ZONE_EDGE,
  ZONE_NAMES,
  zoneGrey,
  zoneHistogram,
  type LevelsHandle,
} from './toneMath';
import { AVERAGE_EDGE } from '../graph/colorMath';
import { useNodeInputPicture } from './finish/inputPicture';

type Dispatch = (a: Action) => void;

const num = (n: GraphNode, param: string, fallback: number): number => {
  const v = n.params?.[param];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
};

/** A parameter row of a face with the catalogue's range for the node's type. */
function Row({ node, param, label, dispatch, hint }: { node: GraphNode; param: string; label: string; dispatch: Dispatch; hint?: string }) {
  const range = paramRange(param, node.type);
  return <ParamRow nodeId={node.id} param={param} label={label} value={num(node, param, 0)} range={range} centered={range[0] < 0} hint={hint} dispatch={dispatch} />;
}

// ---- Levels ----

export const LEVELS_W = 272;
export const LEVELS_H = 64;
const HANDLE_REACH_PX = 10;

export const LevelsEditor = memo(function LevelsEditor({
  node,
  frameUrl,
  dispatch,
  histogram,
  band,
  svgTestid = 'levels-svg',
}: {
  node: GraphNode;
  frameUrl: string | null;
  dispatch: Dispatch;
  histogram?: number[] | null;
  /** Band mode (a luminance mask): the ends move freely, the soft handles set one feather, and
   * these are the node's names for them. */
  band?: LevelsBandKeys;
  svgTestid?: string;
}) {
  const stored = levelsOf(node.params);
  const storedBand = levelsBandOf(node.params, band);
  const [live, setLive] = useState<{ handle: LevelsHandle; value: number } | null>(null);
  const [liveBand, setLiveBand] = useState<Partial<LevelsBand> | null>(null);
  const v = live ? { ...stored, [live.handle]: live.value } : stored;
  const b = liveBand ? { ...storedBand, ...liveBand } : storedBand;
  // A histogram handed in (a depth map's) stands in for the frame's; a band reads decoded tones.
  const measured = useFrameMeasure(histogram === undefined ? frameUrl : null, LEVELS_EDGE, (p) => levelsHistogram(p.data, band !== undefined));
  const bins = histogram === undefined ? measured : histogram;
  const svg = useRef<SVGSVGElement>(null);
  const at = band ? { ...bandHandles(b), gamma: null } : levelsHandles(v);
  const weightAt = (x: number) => (band ? bandLevelsWeight(x, b) : levelsWeight(x, v));
  const press = (e: PointerEvent<SVGSVGElement>) => {
    const el = svg.current;
    if (!el || e.button !== 0) return;
    const box = el.getBoundingClientRect();
    const xOf = (clientX: number) => (clientX - box.left) / Math.max(1, box.width);
    const reach = HANDLE_REACH_PX / Math.max(1, box.width);
    const handle = band ? bandHit(xOf(e.clientX), storedBand, reach) : levelsHit(xOf(e.clientX), stored, reach);
    if (handle === null) return;
    e.preventDefault();
    const start = levelsOf(node.params);
    const startBand = levelsBandOf(node.params, band);
    const param = band ? band[handle === 'black' ? 'low' : handle === 'white' ? 'high' : 'feather'] : handle;
    dispatch({ type: 'begin_gesture', key: `${node.id}.${param}` });
    const move = (clientX: number) => {
      if (band) {
        const next = bandDrag(handle as Exclude<LevelsHandle, 'gamma'>, xOf(clientX), startBand);
        setLiveBand(next);
        const value = Object.values(next)[0];
        if (typeof value === 'number') dispatch({ type: 'set_param', id: node.id, param, value });
        return;
      }
      const value = levelsDrag(handle, xOf(clientX), start);
      setLive({ handle, value });
      dispatch({ type: 'set_param', id: node.id, param: handle, value });
    };
    move(e.clientX);
    followPointer(
      (x) => move(x),
      () => {
        setLive(null);
        setLiveBand(null);
        dispatch({ type: 'end_gesture' });
      },
    );
  };
  const barW = LEVELS_W / LEVELS_BINS;
  const tri = (x: number, up: boolean) => `${x},${up ? LEVELS_H - 8 : LEVELS_H} ${x - 5},${up ? LEVELS_H : LEVELS_H - 8} ${x + 5},${up ? LEVELS_H : LEVELS_H - 8}`;
  const weight = (band ? bandWeightSamples(b) : weightSamples(v))
    .map(([x, w]) => `${(x * LEVELS_W).toFixed(1)},${((1 - w) * (LEVELS_H - 10)).toFixed(1)}`)
    .join(' ');
  return (
    <div className="face-block levels-editor" data-testid="levels-editor" data-node={node.id} data-mode={band ? 'band' : 'levels'}>
      <svg ref={svg} width={LEVELS_W} height={LEVELS_H} viewBox={`0 0 ${LEVELS_W} ${LEVELS_H}`} onPointerDown={press} data-testid={svgTestid} style={{ touchAction: 'none', cursor: 'ew-resize' }}>
        <rect x={0} y={0} width={LEVELS_W} height={LEVELS_H - 10} fill="#111" />
        {bins?.map((bin, i) => {
          const w = weightAt((i + 0.5) / LEVELS_BINS);
          const h = bin * (LEVELS_H - 12);
          return <rect key={i} x={i * barW} y={LEVELS_H - 10 - h} width={barW} height={h} fill={`rgba(${Math.round(90 + 150 * w)}, ${Math.round(90 + 150 * w)}, ${Math.round(100 + 150 * w)}, 0.9)`} />;
        })}
        <polyline points={weight} fill="none" stroke="var(--accent, #e8a33d)" strokeWidth={1.2} data-testid="levels-weight" />
        <polygon points={tri(at.black * LEVELS_W, true)} fill="#000" stroke="#aaa" data-testid="levels-handle-black" data-value={band ? b.low : v.black} />
        <polygon points={tri(at.white * LEVELS_W, true)} fill="#fff" stroke="#444" data-testid="levels-handle-white" data-value={band ? b.high : v.white} />
        {at.gamma !== null && <polygon points={tri(at.gamma * LEVELS_W, true)} fill="#888" stroke="#222" data-testid="levels-handle-gamma" data-value={v.gamma} />}
        <polygon points={tri(at.black_soft * LEVELS_W, false)} fill="#333" stroke="#999" data-testid="levels-handle-black_soft" data-value={band ? b.feather : v.black_soft} />
        <polygon points={tri(at.white_soft * LEVELS_W, false)} fill="#ccc" stroke="#555" data-testid="levels-handle-white_soft" data-value={band ? b.feather : v.white_soft} />
      </svg>
      <div className="face-note">
        {band
          ? 'Drag the two handles under the histogram to set the band of tones; the small ones above soften both edges together.'
          : 'Drag the black, gray and white handles under the histogram; the small ones above the ends soften them.'}
      </div>
    </div>
  );
});

// ---- White balance ----

/** The row's buttons do not show the node's values: a Temp or Tint drag does not draw it again,
 * and Auto starts from the node as the store holds it at the click. */
export const WhiteBalanceRow = memo(
  function WhiteBalanceRow({ node, frameUrl, dispatch }: { node: GraphNode; frameUrl: string | null; dispatch: Dispatch }) {
    const armed = useStoreValue((s) => s.wbPick === node.id, false);
    const store = useContext(StoreContext);
    const auto = async () => {
      if (frameUrl === null) return flashStatus('Auto white balance needs a frame on screen', 6000);
      const pixels = await frameCopy(frameUrl, AVERAGE_EDGE);
      if (pixels === null) return flashStatus('Auto white balance could not read the frame', 6000);
      const now = store?.getState().nodes.find((n) => n.id === node.id) ?? node;
      const answer = autoWhiteBalance(pixels.data, num(now, 'temperature', 6500), num(now, 'tint', 0));
      if ('refusal' in answer) return flashStatus(answer.refusal, 6000);
      logMsg('info', `Auto white balance: ${answer.temperature} K, tint ${signed(answer.tint)}`);
      dispatch({ type: 'set_params', id: node.id, values: answer });
    };
    return (
      <div className="row wb-row" data-testid="wb-row">
        <span className="label">White balance</span>
        <button className="chip" data-testid="wb-auto" data-hint="Balance the whole frame toward neutral, the gray-world way" onClick={() => void auto()}>
          Auto
        </button>
        <button className="chip" data-testid="wb-as-shot" data-hint="Back to the camera's own white balance" onClick={() => dispatch({ type: 'set_params', id: node.id, values: { temperature: 6500, tint: 0 } })}>
          As Shot
        </button>
        <button
          className={armed ? 'chip on' : 'chip'}
          aria-pressed={armed}
          data-testid="wb-eyedropper"
          data-hint="Click a spot on the photograph that should be neutral gray; the temperature and tint are set to make it so"
          onClick={() => dispatch({ type: 'arm_wb_pick', id: node.id })}
        >
          Eyedropper
        </button>
      </div>
    );
  },
  (a, b) => a.node.id === b.node.id && a.frameUrl === b.frameUrl && a.dispatch === b.dispatch,
);

// ---- Zones ----

/** The second dial of a two-spot placement. */
export const secondDial = (filmOn: boolean) => (filmOn ? 'Film > Development' : 'Exposure > Luminance');

/** The help line of the zone ruler for the placement state. */
export function zoneHelp(place: { zone: unknown; first: unknown } | null, hover: number | null, filmOn: boolean): string {
  const name = (z: unknown) => ZONE_NAMES[typeof z === 'number' ? z : 0] ?? '0';
  const first = place?.first as { zone?: number } | null | undefined;
  if (place && first && typeof first.zone === 'number') {
    if (place.zone === first.zone) return `Zone ${name(first.zone)} placed (Exposure > Exposure moved). NEXT: click the zone on this ruler for a second spot, then click that spot; ${secondDial(filmOn)} will move so both hold. Or Escape to stop here.`;
    return `Zone ${name(place.zone)} chosen for the second spot. Click that spot on the photograph: ${secondDial(filmOn)} moves so it lands and Zone ${name(first.zone)} holds.`;
  }
  if (place) return `Zone ${name(place.zone)} chosen. NEXT: click the spot on the photograph that should be this tone; Exposure > Exposure moves so it is.`;
  if (hover !== null) return `Zone ${name(hover)}: hover to see it on the photograph; click to choose it, then click the spot that should be this tone and Exposure > Exposure moves`;
  return 'Choose a zone on the ruler, then click the spot on the photograph that should be that tone.';
}

/** The zone ruler of a section: its histogram counts the picture entering the section's node (the
 * frame while that loads, or with no node). */
export const ZonesWidget = memo(function ZonesWidget({ nodeId, frameUrl, dispatch }: { nodeId: string | null; frameUrl: string | null; dispatch: Dispatch }) {
  const open = useStoreValue((s) => s.zonesOpen, false);
  const view = useStoreValue((s) => s.zonesView, false);
  const place = useStoreValue((s) => s.zonePlace, null);
  const hover = useStoreValue((s) => (typeof s.zoneHover === 'number' ? s.zoneHover : null), null);
  const filmOn = useStoreValue((s) => s.nodes.some((n) => n.type === 'tervix.tone_profile' && n.enabled !== false && (n.textParams?.film ?? '') !== ''), false);
  const picture = useNodeInputPicture(open ? nodeId : null, frameUrl);
  const shares = useFrameMeasure(open ? picture : null, ZONE_EDGE, (p) => zoneHistogram(p.data));
  const top = shares ? Math.max(...shares, 1e-9) : 1;
  return (
    <div className="face-block zones" data-testid="zones-block">
      <div className="row">
        <button className={open ? 'chip on' : 'chip'} aria-expanded={open} data-testid="zones-fold" data-hint="The Zone System: place a spot on a zone and Exposure's dials move to put it there" onClick={() => dispatch({ type: 'toggle_zones_fold' })}>
          Zones
        </button>
        <button className={view ? 'chip on' : 'chip'} aria-pressed={view} data-testid="zones-view" data-hint="Zone map: the picture posterized to its eleven zones, a spot meter reading the whole scene" onClick={() => dispatch({ type: 'toggle_zones_view' })}>
          Show the zone map
        </button>
      </div>
      {open && (
        <>
          <div className="zone-bars" data-testid="zone-bars" style={{ display: 'flex', alignItems: 'flex-end', height: ZONE_BAR_PX, gap: 2 }}>
            {ZONE_NAMES.map((z, i) => (
              <div key={z} data-testid={`zone-bar-${i}`} data-share={shares ? shares[i].toFixed(4) : ''} style={{ flex: 1, height: shares ? Math.round((shares[i] / top) * ZONE_BAR_PX) : 0, background: 'var(--dim, #888)' }} />
            ))}
          </div>
          <div className="zone-ruler" data-testid="zone-ruler" style={{ display: 'flex', gap: 2 }} onPointerLeave={() => dispatch({ type: 'set_zone_hover', zone: null })}>
            {ZONE_NAMES.map((z, i) => (
              <button
                key={z}
                className={place?.zone === i ? 'zone on' : 'zone'}
                data-testid={`zone-${i}`}
                data-hint={`Zone ${z}: hover to see it on the photograph; click to choose it, then click the spot that should be this tone and Exposure > Exposure moves`}
                style={{ flex: 1, background: zoneGrey(i), color: i < 5 ? '#ddd' : '#111', border: 'none', padding: '2px 0' }}
                onPointerEnter={() => dispatch({ type: 'set_zone_hover', zone: i })}
                onClick={() => dispatch({ type: 'arm_zone_place', zone: i })}
              >
                {z}
              </button>
            ))}
          </div>
          <div className="face-note" data-testid="zones-help">
            {zoneHelp(place, hover, filmOn)}
          </div>
        </>
      )}
    </div>
  );
});

// ---- Print ----

const TONERS = [
  { id: '', label: 'None', hint: 'None: the print as the paper gives it' },
  { id: 'selenium', label: 'Selenium', hint: 'Selenium: cools and deepens the shadows first, the highlights untouched until the crossover' },
  { id: 'sepia', label: 'Sepia', hint: 'Sepia: warms the highlights first, a brown that reaches into the midtones as the crossover rises' },
  { id: 'gold', label: 'Gold', hint: 'Gold: a blue-black in the shadows' },
  { id: 'split', label: 'Split', hint: 'Split: sepia in the highlights over gold in the shadows, the crossover between them' },
];

export function PrintBlock({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const split = num(node, 'split', 0) >= 0.5;
  const toner = node.textParams?.toner ?? '';
  return (
    <div className="face-block print-block" data-testid="print-block">
      <div className="row">
        <span className="label" data-hint="Paper: the contrast the print is made at. One grade, or the printer's split pair: a soft exposure that lays the highlights and a hard one that sets the shadows">
          Paper
        </span>
        <button className={split ? 'chip on' : 'chip'} aria-pressed={split} data-testid="print-split" data-hint="Split grade: a soft and a hard exposure that add as light" onClick={() => dispatch({ type: 'set_param', id: node.id, param: 'split', value: split ? 0 : 1 })}>
          Split grade
        </button>
      </div>
      {split ? (
        <>
          <Row node={node} param="soft" label="Soft" dispatch={dispatch} />
          <Row node={node} param="hard" label="Hard" dispatch={dispatch} />
        </>
      ) : (
        <>
          <Row node={node} param="grade" label="Grade" dispatch={dispatch} />
          <Row node={node} param="time" label="Time" dispatch={dispatch} />
        </>
      )}
      <Row node={node} param="dmax" label="Dmax" hint="about 2.1 for a glossy fiber paper, 1.7 for matte" dispatch={dispatch} />
      <Row node={node} param="base" label="Base" hint="The paper white, cold to warm" dispatch={dispatch} />
      <div className="row option-row" data-node={node.id} data-param="toner">
        <span className="label">Toner</span>
        <MenuField
          value={toner}
          options={TONERS}
          label="Toner"
          testid="print-toner-menu"
          node={node.id}
          param="toner"
          hint={TONERS.find((t) => t.id === toner)?.hint}
          onChange={(id) => dispatch({ type: 'set_params', id: node.id, ...tonerChoice(id, num(node, 'toning', 0)) })}
        />
      </div>
      <Row node={node} param="toning" label="Toning" dispatch={dispatch} />
      <Row node={node} param="crossover" label="Crossover" dispatch={dispatch} />
    </div>
  );
}

// ---- Geometry ----

/** A flip button's hint; with a refusal, the label and why it cannot flip. */
export function flipHint(axis: 'h' | 'v', on: boolean, refusal: string | null = null): string {
  const label = axis === 'h' ? 'Flip Horizontal' : 'Flip Vertical';
  if (refusal !== null) return `${label}: ${refusal}`;
  const what = axis === 'h' ? 'left for right' : 'top for bottom';
  return on ? `${label}: on, the photograph and every edit on it mirrored ${what}; click to put it back` : `${label}: mirror the photograph ${what}, with every edit on it`;
}

/** A quarter-turn button's hint; with a refusal, the label and why it cannot turn. */
export function turnHint(quarters: 1 | -1, refusal: string | null = null): string {
  const label = quarters === 1 ? 'Rotate 90° Right' : 'Rotate 90° Left';
  return refusal !== null ? `${label}: ${refusal}` : `${label}: turn the photograph a quarter turn ${quarters === 1 ? 'clockwise' : 'counterclockwise'}, with every edit on it.`;
}

const sameCrop = (a: Record<string, number>, node: GraphNode) => Object.entries(a).every(([k, v]) => Math.abs(num(node, k, k === 'crop_w' || k === 'crop_h' ? 1 : 0) - v) < 1e-4);

export function FlipPhotoRows({ dispatch }: { dispatch: Dispatch }) {
  const store = useAppStore();
  const frame = useStoreValue((s) => {
    // A quarter turn swaps which source flip mirrors the picture left for right.
    const f = readFrame(s.nodes);
    const [h, v] = f.turn % 2 === 0 ? [f.flipH, f.flipV] : [f.flipV, f.flipH];
    return `${h ? 1 : 0}${v ? 1 : 0}`;
  }, '00');
  const stay = useStoreValue((s) => s.prefs.cropStayInside, true);
  const noFlip = useStoreValue((s) => flipTurnRefusal(s, 'flip'), null);
  const noTurn = useStoreValue((s) => flipTurnRefusal(s, 'rotate'), null);
  const fit = useStoreValue((s) => {
    const crop = cropNode(s.nodes);
    if (!crop) return null;
    return JSON.stringify(refitCropFor(crop, num(crop, 'angle', 0), sourceAspectOf(s, s.activeImage)));
  }, null);
  const crop = useStoreValue((s) => cropNode(s.nodes) ?? null, null);
  const fitted = fit !== null && crop !== null && sameCrop(JSON.parse(fit) as Record<string, number>, crop);
  const [h, v] = [frame[0] === '1', frame[1] === '1'];
  return (
    <div className="face-block geometry-rows" data-testid="flip-photo">
      <div className="row">
        <button className={h ? 'chip on' : 'chip'} aria-pressed={h} data-testid="flip-h" disabled={noFlip !== null} data-hint={flipHint('h', h, noFlip)} onClick={() => dispatch({ type: 'flip_photo', axis: 'h' })}>
          Flip Horizontal
        </button>
        <button className={v ? 'chip on' : 'chip'} aria-pressed={v} data-testid="flip-v" disabled={noFlip !== null} data-hint={flipHint('v', v, noFlip)} onClick={() => dispatch({ type: 'flip_photo', axis: 'v' })}>
          Flip Vertical
        </button>
      </div>
      <div className="row">
        <button className="chip" data-testid="turn-right" disabled={noTurn !== null} data-hint={turnHint(1, noTurn)} onClick={() => dispatch({ type: 'turn_photo', quarters: 1 })}>
          Rotate 90° Right
        </button>
        <button className="chip" data-testid="turn-left" disabled={noTurn !== null} data-hint={turnHint(-1, noTurn)} onClick={() => dispatch({ type: 'turn_photo', quarters: -1 })}>
          Rotate 90° Left
        </button>
      </div>
      <div className="row">
        <button
          className="chip"
          data-testid="crop-to-picture"
          disabled={fitted || crop === null}
          data-hint={fitted ? 'Crop to picture: the crop already is the largest with no empty corner' : "Crop to picture: the largest crop with no empty corner at this angle, in the crop's ratio"}
          onClick={() => {
            const s = store.getState();
            const node = cropNode(s.nodes);
            if (node) dispatch({ type: 'set_params', id: node.id, values: refitCropFor(node, num(node, 'angle', 0), sourceAspectOf(s, s.activeImage)) });
          }}
        >
          To picture
        </button>
        <button
          className={stay ? 'chip on' : 'chip'}
          aria-pressed={stay}
          data-testid="crop-stay-inside"
          data-hint={stay ? 'Stay inside picture: on, Straighten shrinks the crop so no empty corner shows; click to turn it off' : 'Stay inside picture: off, Straighten leaves the crop where it is; click to keep it to the picture'}
          onClick={() => dispatch({ type: 'set_prefs', prefs: { cropStayInside: !stay } })}
        >
          Stay inside
        </button>
      </div>
    </div>
  );
}

// ---- Black and white ----

const DIMMED_HINT = "The mixer's weights stand down while a Filter or a Film is on: the gray is the color's spectrum through them. Set both to None to mix by weight again";

export function BwMix({ bw, dispatch, frameUrl = null }: { bw: GraphNode; dispatch: Dispatch; frameUrl?: string | null }) {
  const film = useStoreValue((s) => s.nodes.find((n) => n.type === 'tervix.tone_profile')?.textParams?.film ?? '', '');
  const total = mixerTotal(num(bw, 'red', 30), num(bw, 'green', 59), num(bw, 'blue', 11));
  const dimmed = (bw.textParams?.filter ?? '') !== '' || film !== '';
  const curveOn = num(bw, 'hue_curve_on', 1) >= 0.5;
  // The pickers act on this face's node: the Develop conversion or a Black & White layer's node.
  const picking = useStoreValue((s) => s.bwPick && s.bwNode === bw.id, false);
  const separating = useStoreValue((s) => s.bwSeparate !== null && s.bwNode === bw.id, false);
  const collisions = useStoreValue((s) => s.collisionView, false);
  const tolerance = useStoreValue((s) => s.collisionTolerance, 3);
  const hover = useStoreValue((s) => (s.bwPick && s.bwNode === bw.id ? s.bwHoverHue : null), null);
  const hues = useHueHistogram(frameUrl);
  return (
    <div className="face-block bw-mix" data-testid="bw-mix">
      <Row node={bw} param="amount" label="Strength" dispatch={dispatch} />
      <div className={dimmed ? 'dimmed' : undefined} data-hint={dimmed ? DIMMED_HINT : undefined} data-testid="bw-weights">
        <Row node={bw} param="red" label="Red" dispatch={dispatch} />
        <Row node={bw} param="green" label="Green" dispatch={dispatch} />
        <Row node={bw} param="blue" label="Blue" dispatch={dispatch} />
      </div>
      <div className="face-note" data-testid="bw-total">
        <b>{total.text}</b> {total.note}
      </div>
      <FilmBlock bw={bw} dispatch={dispatch} />
      <div className="row" data-testid="bw-hue">
        <span className="label">Hue</span>
        <button
          className={curveOn ? 'chip on' : 'chip'}
          role="switch"
          aria-checked={curveOn}
          data-testid="bw-hue-curve-on"
          data-hint="Switch the hue curve off to see the picture without it; the points stay"
          onClick={() => dispatch({ type: 'set_param', id: bw.id, param: 'hue_curve_on', value: curveOn ? 0 : 1 })}
        >
          Hue curve on
        </button>
        <button className={picking ? 'chip on' : 'chip'} aria-pressed={picking} data-testid="bw-hue-pick" data-hint="Pick a hue on the photo: click a color and drag up or down to lighten or darken it in the conversion" onClick={() => dispatch({ type: 'toggle_bw_pick', id: bw.id })}>
          Pick a hue from the photo
        </button>
        <button className={separating ? 'chip on' : 'chip'} aria-pressed={separating} data-testid="bw-separate" data-hint="Separate: click one color, then another that lands on the same gray; the curve pushes them half a stop apart" onClick={() => dispatch({ type: 'toggle_bw_separate', id: bw.id })}>
          Separate two colors
        </button>
        <button className="chip" data-testid="bw-hue-reset" data-hint="Reset the hue curve to flat; the mixer keeps its weights" onClick={() => dispatch({ type: 'set_text_param', id: bw.id, param: 'hue_curve', value: '' })}>
          Reset the hue curve
        </button>
        <button
          className={collisions ? 'chip on' : 'chip'}
          aria-pressed={collisions}
          data-testid="bw-collisions"
          data-hint="Collisions: the colors that land on one gray, each painted in its own hue over the picture dimmed; push them apart with the curve or Separate"
          onClick={() => dispatch({ type: 'toggle_collision_view' })}
        >
          Show the colors that merge
        </button>
      </div>
      {collisions && <ToleranceTrack value={tolerance} dispatch={dispatch} />}
      <div className={curveOn ? undefined : 'dimmed'}>
        <BwCurve bw={bw} param="hue_curve" testid="bw-hue-curve" axis={HUE_AXIS} fallback={bwHueCurve('')} range={{ lo: -2, hi: 2, unit: ' EV', snap: 0.25 }} backdrop={<HueSpectrum histogram={hues} />} mark={hover} dispatch={dispatch} />
      </div>
    </div>
  );
}

/** The collision view's tolerance, in percent of the tonal range. */
function ToleranceTrack({ value, dispatch }: { value: number; dispatch: Dispatch }) {
  return (
    <div className="row" data-testid="bw-tolerance" data-hint="Tolerance: how close two grays must land, in percent of the tonal range, to show as merging">
      <span className="label">Tolerance</span>
      <input
        type="range"
        min={0}
        max={COLLISION_TOLERANCE_MAX}
        step={1}
        value={value}
        aria-label="Tolerance"
        data-testid="bw-tolerance-track"
        onChange={(e) => dispatch({ type: 'set_collision_tolerance', percent: Number(e.currentTarget.value) })}
      />
      <span className="value" data-testid="bw-tolerance-value">{`${value}%`}</span>
    </div>
  );
}

/** An axis a black-and-white curve runs over. */
interface BwAxis {
  lo: number;
  hi: number;
  periodic: boolean;
  ticks: readonly number[];
  snap: number;
  label?: (x: number) => string;
  strip: AxisStrip;
}

const HUE_AXIS: BwAxis = { lo: 0, hi: 360, periodic: true, ticks: [0, 60, 120, 180, 240, 300], snap: 10, label: String, strip: 'hue' };
const DEPTH_AXIS: BwAxis = { lo: 0, hi: 100, periodic: false, ticks: [0, 50, 100], snap: 10, label: (x) => (x === 0 ? 'NEAR' : x === 100 ? 'FAR' : String(x)), strip: 'depth' };
/** What a depth curve without points of its own renders: far share rising straight with depth. */
export const DEFAULT_DEPTH_CURVE: readonly CurvePoint[] = [
  { x: 0, y: 0 },
  { x: 100, y: 100 },
];
const BW_CURVE_H = 140;

/** A black-and-white curve over hue or depth, stored as a point list in a text parameter; a curve
 * with fewer than two readable points shows `fallback`. Each press is one gesture. */
function BwCurve(p: {
  bw: GraphNode;
  param: string;
  testid: string;
  axis: BwAxis;
  range: { lo: number; hi: number; unit: string; snap: number };
  fallback?: readonly CurvePoint[];
  interpParam?: string;
  backdrop?: ReactNode;
  mark?: number | null;
  dispatch: Dispatch;
}) {
  const read = readCurve(p.bw.textParams?.[p.param]);
  const points = read.length >= 2 ? read : (p.fallback ?? read);
  const interp = interpOf(p.interpParam ? p.bw.textParams?.[p.interpParam] : undefined);
  return (
    <div className="face-block" data-testid={`${p.testid}-block`}>
      <EqCurve
        ids={{ root: p.testid, plot: `${p.testid}-plot`, prefix: p.testid }}
        points={points}
        axes={eqAxes([p.axis.lo, p.axis.hi], [p.range.lo, p.range.hi], p.axis.snap, p.range.snap, p.axis.periodic)}
        xTicks={p.axis.ticks}
        xLabel={p.axis.label}
        yTicks={evenTicks(p.range.lo, p.range.hi)}
        yUnit={p.range.unit}
        width={LEVELS_W}
        height={BW_CURVE_H}
        interp={interp}
        minPoints={2}
        gestureKey={`${p.bw.id}.${p.param}`}
        write={(next) => p.dispatch({ type: 'set_text_param', id: p.bw.id, param: p.param, value: writeCurve(next) })}
        dispatch={p.dispatch}
        strip={p.axis.strip}
        backdrop={p.backdrop}
        mark={p.mark}
        onInterp={p.interpParam ? (value) => p.dispatch({ type: 'set_text_param', id: p.bw.id, param: p.interpParam!, value }) : undefined}
      />
    </div>
  );
}

// ---- Film, filters, infrared and film grain ----

const FILM_HINT = "Film: the stock the negative is developed as, its toe, its straight line, its shoulder, from the published family's shape. None is the profile's own rendering.";
const FILTER_HINT = 'Filter: a Wratten filter in front of the film, its transmission rather than a channel weight. Yellow to red darken the sky and lighten skin; blue and green do the reverse. None: the mixer decides';
const FAR_HINT =
  'Far: the filter on the far end of the depth map, with the Filter above on the near end; the conversion grades between the two along depth, a red on the subject and a yellow on the distant sky. Same as Filter: one conversion for the whole frame. Needs the depth map';
const IR_HINT = 'Infrared: the sensor recorded nothing past 700 nm, so what these films see is a guess from each color\'s hue, an artistic tool and not a simulation. These four dials change the guess; the curve behind them is the guess itself.';
const IR_DIALS: ReadonlyArray<readonly [string, string]> = [
  ['ir_foliage', 'Foliage'],
  ['ir_sky', 'Sky'],
  ['ir_water', 'Water'],
  ['ir_skin', 'Skin'],
];

/** The development a preset is named at: N, N+k or N-k. */
export const developmentName = (d: number) => (d === 0 ? 'N' : d > 0 ? `N+${d}` : `N${d}`);

/** The film stock menu's hint for the chosen stock. */
export const filmHint = (key: string): string => {
  const film = filmByKey(key);
  return film ? `${film.name}: modeled on ${film.modelledOn}. A fit of the family's shape, not the sheet itself.` : FILM_HINT;
};

/** The filter menu's hint for the chosen filter and stock. */
export function filterHint(filter: string, stock: string): string {
  const f = filterByKey(filter);
  const film = filmByKey(stock);
  if (f) return `${f.name}: modeled on ${f.modelledOn}, on ${film ? film.name : 'a panchromatic film'}`;
  return film ? `${FILTER_HINT}, unless a stock is on, and ${film.name} is.` : FILTER_HINT;
}

function FilmBlock({ bw, dispatch }: { bw: GraphNode; dispatch: Dispatch }) {
  const profile = useStoreValue((s) => s.nodes.find((n) => n.type === 'tervix.tone_profile') ?? null, null);
  const grain = useStoreValue((s) => s.nodes.find((n) => n.type === 'tervix.grain') ?? null, null);
  const stock = profile?.textParams?.film ?? '';
  const filter = bw.textParams?.filter ?? '';
  const far = bw.textParams?.far_filter ?? '';
  const bypassed = profile !== null && profile.enabled === false;
  const development = profile ? num(profile, 'development', 0) : 0;
  const preset = stock !== '' && num(bw, 'amount', 0) > 0 ? filmGrainPreset(stock, Math.round(development)) : null;
  const filters = [{ id: '', label: 'None' }, ...LENS_FILTERS.map((f) => ({ id: f.key, label: f.name, hint: `${f.name}: modeled on ${f.modelledOn}` }))];
  const ir = infraredView(filter, stock) || infraredView(far, stock);
  const [irOpen, setIrOpen] = useState(false);
  const depthView = useStoreValue((s) => s.depthView, false);
  const drawnIr = readCurve(bw.textParams?.ir_curve).length >= 2;
  return (
    <div className="face-block film-block" data-testid="bw-film">
      {profile && (
        <div className={bypassed ? 'row option-row dimmed' : 'row option-row'} data-node={profile.id} data-param="film">
          <span className="label">Film</span>
          <MenuField
            value={stock}
            options={[{ id: '', label: 'None' }, ...FILMS.map((f) => ({ id: f.key, label: f.name, hint: filmHint(f.key) }))]}
            label="Film"
            testid="bw-film-menu"
            node={profile.id}
            param="film"
            hint={`${filmHint(stock)}${bypassed ? ' The stock waits for the Tone Profile to be on to develop.' : ''}`}
            onChange={(value) => dispatch({ type: 'set_text_param', id: profile.id, param: 'film', value })}
          />
        </div>
      )}
      {profile && stock !== '' && <Row node={profile} param="development" label="Development" hint="Development time in N steps: N+1 is a push, steeper and a touch faster; N-1 a pull, flatter" dispatch={dispatch} />}
      <div className="row option-row" data-node={bw.id} data-param="filter">
        <span className="label">Filter</span>
        <MenuField value={filter} options={filters} label="Filter" testid="bw-filter-menu" node={bw.id} param="filter" hint={filterHint(filter, stock)} onChange={(value) => dispatch({ type: 'set_text_param', id: bw.id, param: 'filter', value })} />
      </div>
      <div className="row option-row" data-node={bw.id} data-param="far_filter">
        <span className="label">Far</span>
        <MenuField value={far} options={[{ id: '', label: 'Same as Filter' }, ...filters.slice(1)]} label="Far" testid="bw-far-filter-menu" node={bw.id} param="far_filter" hint={FAR_HINT} onChange={(value) => dispatch({ type: 'set_text_param', id: bw.id, param: 'far_filter', value })} />
        <DepthViewChip on={depthView} dispatch={dispatch} />
      </div>
      {far !== '' && far !== filter && (
        <div data-testid="bw-depth-curve-wrap">
          <div className="row face-note">
            <span>NEAR</span>
            <span style={{ marginLeft: 'auto' }}>FAR</span>
          </div>
          <BwCurve bw={bw} param="depth_curve" testid="bw-depth-curve" axis={DEPTH_AXIS} range={{ lo: 0, hi: 100, unit: '% far', snap: 10 }} fallback={DEFAULT_DEPTH_CURVE} interpParam="depth_interp" backdrop={<div className="depth-ramp" style={{ width: '100%', height: '100%', background: 'linear-gradient(to right, #ddd, #222)', opacity: 0.25 }} />} dispatch={dispatch} />
        </div>
      )}
      {ir && (
        <div className="face-block" data-testid="bw-infrared" data-hint={IR_HINT}>
          <div className={drawnIr ? 'dimmed' : undefined} data-testid="bw-infrared-dials">
            {IR_DIALS.map(([param, label]) => (
              <Row key={param} node={bw} param={param} label={label} dispatch={dispatch} />
            ))}
          </div>
          <Row
            node={bw}
            param="neutral"
            label="Neutral"
            hint="How gray a color must be before the infrared guess leaves it alone: lower it to reach shaded, hazy colors (pines on a far ridge, a pale sky), raise it to hold them as the grays they are in the file"
            dispatch={dispatch}
          />
          <button className={irOpen ? 'chip on' : 'chip'} aria-expanded={irOpen} data-testid="bw-infrared-fold" data-hint="The infrared guess as a curve over hue: drawing a point makes the curve stand in for the four dials" onClick={() => setIrOpen(!irOpen)}>
            The infrared guess as a curve
          </button>
          {irOpen && <BwCurve bw={bw} param="ir_curve" testid="bw-ir-curve" axis={HUE_AXIS} range={{ lo: -4, hi: 4, unit: ' EV', snap: 0.25 }} fallback={infraredCurve(bw.params)} interpParam="ir_interp" backdrop={<HueSpectrum histogram={null} />} dispatch={dispatch} />}
          <button className="chip" data-testid="bw-infrared-reset" data-hint="Reset the infrared guess: the dials back to the Wood-effect defaults and the drawn curve cleared" onClick={() => dispatch(infraredGuessReset(bw.id))}>
            Reset the infrared guess
          </button>
        </div>
      )}
      {preset && grain && profile && (
        <div className="row" data-testid="bw-film-grain">
          <span className="label">Film</span>
          <button
            className="chip"
            data-testid="bw-film-grain-set"
            onClick={() => dispatch({ type: 'set_params', id: grain.id, values: preset.values, text: { pattern: preset.pattern } })}
          >
            {`Set the grain from ${filmByKey(stock)?.name ?? stock} at ${developmentName(Math.round(development))}`}
          </button>
        </div>
      )}
    </div>
  );
}
