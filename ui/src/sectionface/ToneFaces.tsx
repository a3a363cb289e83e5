// The tone profile's faces: the profile chooser (Linear, Standard, Film, Custom and the saved
// profiles), the custom tone curve with its profile files (Save, Import, Export), the block shown
// for a stored curve that cannot be read, the view-transform face, and the grain's format block.
import { useEffect, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import { toneProfileExport, toneProfileImport, toneProfileList, toneProfileSave } from '../backend/wrappers';
import type { GraphNode } from '../graph/model';
import { modifierNames } from '../index/hotkeys';
import type { Action } from '../store';
import { followPointer } from './faceKit';
import { MenuField } from './MenuField';
import { eqDragHandle, eqHandleOffset, eqHitHandle, eqResetHandles } from './eqMath';
import {
  chooserValue,
  MAX_TONE_POINTS,
  readToneCurve,
  savedProfiles,
  startingCurve,
  toneCurvePoints,
  toneCurveValueAt,
  viewResponse,
  withToneCurvePoints,
  writeToneCurve,
  type SavedProfile,
  type ToneCurve,
} from './toneProfile';

type Dispatch = (a: Action) => void;

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

let profiles: Promise<SavedProfile[]> | null = null;
/** The saved tone profiles, loaded once per page and shared by every face. */
export function loadProfiles(again = false): Promise<SavedProfile[]> {
  if (profiles === null || again) profiles = toneProfileList().then(savedProfiles);
  return profiles;
}

function useProfiles(): { list: SavedProfile[]; error: string | null; reload: () => void } {
  const [state, setState] = useState<{ list: SavedProfile[]; error: string | null }>({ list: [], error: null });
  const load = (again: boolean) =>
    loadProfiles(again).then(
      (list) => setState({ list, error: null }),
      (e) => setState({ list: [], error: errorText(e) }),
    );
  useEffect(() => {
    void load(false);
  }, []);
  return { ...state, reload: () => void load(true) };
}

const BUILT_IN = [
  { id: 'linear', label: 'Linear', hint: 'Flattest start: scene-linear, no contrast curve' },
  { id: 'standard', label: 'Standard', hint: 'A conventional camera and editor starting contrast' },
  { id: 'film', label: 'Film', hint: 'A film-like base contrast under every later edit' },
  { id: 'custom', label: 'Custom', hint: 'Your own curve, from scene light in stops to display, drawn or imported' },
];

export function ProfileChooser({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const { list, error } = useProfiles();
  const mode = node.textParams?.mode ?? 'standard';
  const value = chooserValue(mode, node.textParams?.curve, list);
  const options = [...BUILT_IN, ...list.map((p) => ({ id: `profile:${p.path}`, label: p.curve.name || p.file, hint: `A saved tone profile, ${p.file}.tervixprofile` }))];
  const choose = (id: string) => {
    if (id.startsWith('profile:')) {
      const p = list.find((q) => `profile:${q.path}` === id);
      if (p) dispatch({ type: 'set_tone_curve', id: node.id, curve: writeToneCurve(p.curve) });
    } else if (id === 'custom') {
      const stored = node.textParams?.curve;
      if (stored && readToneCurve(stored) === null) dispatch({ type: 'set_text_param', id: node.id, param: 'mode', value: 'custom' });
      else dispatch({ type: 'set_tone_curve', id: node.id, curve: stored && stored.trim() !== '' ? stored : writeToneCurve(startingCurve()) });
    } else dispatch({ type: 'set_text_param', id: node.id, param: 'mode', value: id });
  };
  return (
    <div className="face-block" data-testid="profile-chooser">
      <div className="row option-row" data-node={node.id} data-param="mode">
        <span className="label">Profile</span>
        <MenuField value={value} options={options} label="Tone profile" testid="profile-chooser-menu" node={node.id} param="mode" hint={options.find((o) => o.id === value)?.hint} onChange={choose} />
      </div>
      {error && (
        <div className="face-note warn" data-testid="profile-list-error">
          {error}
        </div>
      )}
    </div>
  );
}

// ---- The custom tone curve ----

const TC_H = 150;
const TC_M = { left: 22, right: 8, top: 8, bottom: 16 };
const HIT_PX = 11;
const MIN_GAP = 0.25;
const round4 = (v: number) => Number(v.toFixed(4));
/** The plain sRGB response of 0.18 x 2^stops, the faint reference under the curve. */
const plainResponse = (stops: number) => {
  const y = Math.min(1, 0.18 * 2 ** stops);
  return y <= 0.0031308 ? 12.92 * y : 1.055 * y ** (1 / 2.4) - 0.055;
};

export const BROKEN_CURVE_TEXT = "This document's custom curve cannot be read, and the render reports it. Reset starts a new curve from Standard; Import reads one from a file.";

export function ToneCurveBlock({ node, width, dispatch, notice }: { node: GraphNode; width: number; dispatch: Dispatch; notice: (text: string) => void }) {
  const text = node.textParams?.curve ?? '';
  const stored = text.trim() === '' ? startingCurve() : readToneCurve(text);
  const [pending, setPending] = useState<ToneCurve | null>(null);
  const [name, setName] = useState(stored?.name ?? '');
  const [selected, setSelected] = useState<number | null>(null);
  const svg = useRef<SVGSVGElement>(null);
  const { reload } = useProfiles();
  useEffect(() => setName(stored?.name ?? ''), [stored?.name]);
  const reset = () => dispatch({ type: 'set_tone_curve', id: node.id, curve: writeToneCurve(startingCurve(stored?.name || 'Custom')) });
  const importCurve = async () => {
    try {
      const got = (await toneProfileImport()) as { name?: string; curve?: unknown } | null;
      if (!got) return;
      const curve = readToneCurve(typeof got.curve === 'string' ? got.curve : JSON.stringify(got.curve ?? null));
      if (!curve) return notice('The curve was not imported: the file holds no readable tone curve');
      dispatch({ type: 'set_tone_curve', id: node.id, curve: writeToneCurve(curve) });
      notice(curve.name ? `Imported the tone profile ${curve.name}` : `Read the curve from ${got.name ?? 'the file'}; Save keeps it as a profile`);
    } catch (e) {
      notice(`The curve was not imported: ${errorText(e)}`);
    }
  };
  if (stored === null)
    return (
      <div className="face-block" data-testid="tone-curve-broken">
        <div className="face-note warn">{BROKEN_CURVE_TEXT}</div>
        <div className="row">
          <button className="chip" data-testid="tone-curve-reset" onClick={reset}>
            Reset
          </button>
          <button className="chip" data-testid="tone-curve-import" onClick={() => void importCurve()}>
            Import…
          </button>
        </div>
      </div>
    );
  const curve = pending ?? stored;
  const x0 = Math.min(-8, curve.points[0][0]);
  const x1 = Math.max(6, curve.points[curve.points.length - 1][0]);
  const w = Math.max(200, width);
  const pw = w - TC_M.left - TC_M.right;
  const ph = TC_H - TC_M.top - TC_M.bottom;
  const sx = (s: number) => TC_M.left + ((s - x0) / (x1 - x0)) * pw;
  const sy = (d: number) => TC_M.top + (1 - d) * ph;
  const write = (c: ToneCurve) => dispatch({ type: 'set_tone_curve', id: node.id, curve: writeToneCurve(c) });
  const tangent = curve.interp === 'tangent';
  const sel = tangent && selected !== null && selected < curve.points.length ? selected : null;
  const toScreen = (x: number, y: number): [number, number] => [sx(x), sy(y)];
  /** A press on a handle of the selected point: Ctrl (Cmd) makes both automatic, Alt breaks the
   * pair, else the handle is dragged (its partner mirrored unless the pair is broken). */
  const pressHandle = (e: PointerEvent<SVGSVGElement>, px: number, py: number, at: (cx: number, cy: number) => { s: number; d: number }): boolean => {
    if (sel === null) return false;
    const pts = toneCurvePoints(curve);
    const side = eqHitHandle(pts, sel, px, py, toScreen);
    if (side === null) return false;
    e.preventDefault();
    if (e.ctrlKey || e.metaKey) {
      write(withToneCurvePoints(curve, eqResetHandles(pts, sel)));
      return true;
    }
    if (e.altKey) {
      const [lx, ly] = eqHandleOffset(pts, sel, 'l');
      const [rx, ry] = eqHandleOffset(pts, sel, 'r');
      write(withToneCurvePoints(curve, pts.map((p, i) => (i === sel ? { ...p, l: [lx, ly] as [number, number], r: [rx, ry] as [number, number], broken: true } : p))));
      return true;
    }
    dispatch({ type: 'begin_gesture', key: `${node.id}.tone_curve` });
    followPointer(
      (cx, cy) => {
        const p = at(cx, cy);
        const next = withToneCurvePoints(curve, eqDragHandle(pts, sel, side, round4(p.s - pts[sel].x), round4(p.d - pts[sel].y)));
        setPending(next);
        write(next);
      },
      () => {
        setPending(null);
        dispatch({ type: 'end_gesture' });
      },
    );
    return true;
  };
  const doubleClick = (e: MouseEvent<SVGSVGElement>) => {
    if (!tangent || !svg.current) return;
    const box = svg.current.getBoundingClientRect();
    const px = ((e.clientX - box.left) / box.width) * w;
    const py = ((e.clientY - box.top) / box.height) * TC_H;
    const index = curve.points.findIndex(([s0, d0]) => Math.hypot(sx(s0) - px, sy(d0) - py) <= HIT_PX);
    if (index < 0) return;
    const pts = toneCurvePoints(curve);
    if (pts[index].l || pts[index].r || pts[index].broken) write(withToneCurvePoints(curve, eqResetHandles(pts, index)));
  };
  const press = (e: PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0 || !svg.current) return;
    const box = svg.current.getBoundingClientRect();
    const at = (cx: number, cy: number) => ({ s: x0 + ((((cx - box.left) / box.width) * w - TC_M.left) / pw) * (x1 - x0), d: 1 - ((((cy - box.top) / box.height) * TC_H - TC_M.top) / ph) });
    const px = ((e.clientX - box.left) / box.width) * w;
    const py = ((e.clientY - box.top) / box.height) * TC_H;
    if (pressHandle(e, px, py, at)) return;
    const dists = curve.points.map(([s, d]) => Math.hypot(sx(s) - px, sy(d) - py));
    const order = dists.map((d, i) => [d, i] as const).sort((a, b) => a[0] - b[0]);
    const hit = order[0] && order[0][0] <= HIT_PX && !(order[1] && order[1][0] < order[0][0] / 0.45 && order[1][0] <= HIT_PX && order[1][0] - order[0][0] < 0.45 * order[0][0]) ? order[0][1] : -1;
    if (e.ctrlKey || e.metaKey) {
      if (hit >= 0 && curve.points.length > 2) {
        setSelected(null);
        write(withToneCurvePoints(curve, toneCurvePoints(curve).filter((_, i) => i !== hit)));
      }
      return;
    }
    let index = hit;
    let start = curve;
    if (index < 0) {
      if (curve.points.length >= MAX_TONE_POINTS) return notice(`A tone curve may have at most ${MAX_TONE_POINTS} points; remove one to add another`);
      const p = at(e.clientX, e.clientY);
      const s = round4(p.s);
      if (curve.points.some(([q]) => Math.abs(q - s) < MIN_GAP)) return;
      const pts = [...toneCurvePoints(curve), { x: s, y: round4(Math.min(1, Math.max(0, p.d))) }].sort((a, b) => a.x - b.x);
      start = withToneCurvePoints(curve, pts);
      index = pts.findIndex((q) => q.x === s);
    }
    setSelected(index);
    e.preventDefault();
    dispatch({ type: 'begin_gesture', key: `${node.id}.tone_curve` });
    if (start !== curve) write(start);
    followPointer(
      (cx, cy) => {
        const p = at(cx, cy);
        const lo = index > 0 ? start.points[index - 1][0] + MIN_GAP : -24;
        const hi = index < start.points.length - 1 ? start.points[index + 1][0] - MIN_GAP : 24;
        const s = lo <= hi ? Math.min(hi, Math.max(lo, p.s)) : start.points[index][0];
        const next = { ...start, points: start.points.map((q, i) => (i === index ? ([round4(s), round4(Math.min(1, Math.max(0, p.d)))] as [number, number]) : q)) };
        setPending(next);
        write(next);
      },
      () => {
        setPending(null);
        dispatch({ type: 'end_gesture' });
      },
    );
  };
  const path: string[] = [];
  const ref: string[] = [];
  for (let i = 0; i <= 160; i += 1) {
    const s = x0 + ((x1 - x0) * i) / 160;
    path.push(`${i ? 'L' : 'M'}${sx(s).toFixed(1)},${sy(toneCurveValueAt(curve, s)).toFixed(1)}`);
    ref.push(`${i ? 'L' : 'M'}${sx(s).toFixed(1)},${sy(plainResponse(s)).toFixed(1)}`);
  }
  const save = async () => {
    const named = { ...curve, name: name.trim() };
    try {
      await toneProfileSave(writeToneCurve(named), named.name);
      write(named);
      reload();
      notice(`Saved the tone profile ${named.name}`);
    } catch (e) {
      notice(`The tone profile was not saved: ${errorText(e)}`);
    }
  };
  const exportCurve = async () => {
    try {
      const path = (await toneProfileExport(writeToneCurve(curve), curve.name || name)) as string | null;
      if (path) notice(`Exported ${curve.name || name} to ${path}`);
    } catch (e) {
      notice(`The tone profile was not exported: ${errorText(e)}`);
    }
  };
  return (
    <div className="face-block tone-curve" data-testid="tone-curve-editor">
      <svg ref={svg} width={w} height={TC_H} viewBox={`0 0 ${w} ${TC_H}`} onPointerDown={press} onDoubleClick={doubleClick} data-testid="tone-curve-svg" style={{ touchAction: 'none' }}>
        <rect x={TC_M.left} y={TC_M.top} width={pw} height={ph} fill="#151515" />
        {Array.from({ length: Math.floor((x1 - x0) / 2) + 1 }, (_, i) => Math.ceil(x0 / 2) * 2 + i * 2)
          .filter((s) => s <= x1)
          .map((s) => (
            <line key={s} x1={sx(s)} x2={sx(s)} y1={TC_M.top} y2={TC_M.top + ph} stroke="#262626" />
          ))}
        <path d={ref.join('')} fill="none" stroke="#444" strokeDasharray="2 3" />
        <path d={path.join('')} fill="none" stroke="#ddd" strokeWidth={1.4} data-testid="tone-curve-path" />
        {sel !== null &&
          (['l', 'r'] as const).map((side) => {
            const pts = toneCurvePoints(curve);
            const p = pts[sel];
            const [dx, dy] = eqHandleOffset(pts, sel, side);
            return (
              <g key={side} data-testid={`tone-curve-handle-${side}`} data-dx={dx} data-dy={dy}>
                <line x1={sx(p.x)} y1={sy(p.y)} x2={sx(p.x + dx)} y2={sy(p.y + dy)} stroke="#999" />
                <circle cx={sx(p.x + dx)} cy={sy(p.y + dy)} r={2.5} fill={(side === 'l' ? p.l : p.r) ? '#ddd' : '#555'} stroke="#000" />
              </g>
            );
          })}
        {curve.points.map(([s, d], i) => (
          <circle key={i} cx={sx(s)} cy={sy(d)} r={3.5} fill={i === sel ? 'var(--accent, #e8a33d)' : '#ddd'} stroke="#000" data-testid={`tone-curve-point-${i}`} />
        ))}
      </svg>
      <div className="row">
        <MenuField
          value={curve.interp}
          options={[
            { id: 'smooth', label: 'Smooth' },
            { id: 'linear', label: 'Straight' },
            { id: 'tangent', label: 'Tangent handles' },
          ]}
          label="Interpolation"
          testid="tone-curve-interp"
          onChange={(id) => write({ ...curve, interp: id as ToneCurve['interp'] })}
        />
        <button className="chip" data-testid="tone-curve-reset" data-hint="Reset the curve: back to the Standard curve Custom starts on; the name is kept" onClick={reset}>
          Reset
        </button>
      </div>
      <div className="row">
        <input className="text-field" data-testid="tone-curve-name" aria-label="Profile name" placeholder="Profile name" value={name} onChange={(e) => setName(e.target.value)} />
        <button className="chip" data-testid="tone-curve-save" disabled={name.trim() === ''} onClick={() => void save()}>
          Save
        </button>
        <button className="chip" data-testid="tone-curve-import" onClick={() => void importCurve()}>
          Import…
        </button>
        <button className="chip" data-testid="tone-curve-export" onClick={() => void exportCurve()}>
          Export…
        </button>
      </div>
      <div className="face-note">Scene light in stops around middle gray, left to right, against the display value. Drag a point; click to add one; {modifierNames().ctrl}-click one to remove it.</div>
      <div className="face-note">The curve is saved in the document, so it renders the same without the profile file. Toe and Highlight roll stand down: the curve is its own.</div>
    </div>
  );
}

/** The tone profile node's block: the chooser, and with "custom" its curve. */
export function ToneProfileBlock({ node, width, dispatch }: { node: GraphNode; width: number; dispatch: Dispatch }) {
  const notice = (text: string) => dispatch({ type: 'set_notice', text });
  return (
    <div className="face-block" data-testid="tone-profile-block">
      <ProfileChooser node={node} dispatch={dispatch} />
      {node.textParams?.mode === 'custom' && <ToneCurveBlock node={node} width={width} dispatch={dispatch} notice={notice} />}
    </div>
  );
}

// ---- View transform ----

const VT_W = 272;
const VT_H = 118;

export function ViewTransformFace({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const mode = node.textParams?.mode ?? 'sigmoid';
  const p = node.params ?? {};
  const ev = p.exposure_ev ?? 0;
  const contrast = p.contrast ?? 100;
  const white = p.white_ev ?? 6;
  const sx = (s: number) => ((s + 10) / 18) * VT_W;
  const sy = (v: number) => (1 - v) * (VT_H - 14) + 2;
  const path: string[] = [];
  for (let s = -10, i = 0; s <= 8 + 1e-9; s += 0.2, i += 1) path.push(`${i ? 'L' : 'M'}${sx(s).toFixed(1)},${sy(viewResponse(mode, 0.18 * 2 ** s, ev, contrast, white)).toFixed(1)}`);
  const press = (e: PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const start = { x: e.clientX, y: e.clientY, ev, contrast, white };
    const box = e.currentTarget.getBoundingClientRect();
    const onWhite = mode === 'filmic' && Math.abs(e.clientX - (box.left + (sx(white) / VT_W) * box.width)) < 8 && e.clientY > box.top + VT_H - 16;
    dispatch({ type: 'begin_gesture', key: `${node.id}.face` });
    followPointer(
      (cx, cy) => {
        const dStops = ((cx - start.x) / box.width) * 18;
        if (onWhite) return dispatch({ type: 'set_param', id: node.id, param: 'white_ev', value: Math.round(Math.min(10, Math.max(1, start.white + dStops)) * 10) / 10 });
        const values: Record<string, number> = { exposure_ev: Math.round(Math.min(4, Math.max(-4, start.ev - dStops)) * 10) / 10 };
        if (mode === 'sigmoid') values.contrast = Math.round(Math.min(300, Math.max(25, start.contrast + (start.y - cy) * 1.5)));
        dispatch({ type: 'set_params', id: node.id, values });
      },
      () => dispatch({ type: 'end_gesture' }),
    );
  };
  return (
    <div className="face-block" data-testid="view-transform-face">
      <svg width={VT_W} height={VT_H} viewBox={`0 0 ${VT_W} ${VT_H}`} onPointerDown={press} data-testid="view-transform-svg" style={{ touchAction: 'none', cursor: 'ew-resize' }}>
        {Array.from({ length: 37 }, (_, i) => -10 + i * 0.5).map((s) => {
          const g = Math.round(viewResponse('sigmoid', 0.18 * 2 ** s, 0, 100, 6) * 255);
          return <rect key={s} x={sx(s)} y={VT_H - 10} width={VT_W / 36 + 0.5} height={10} fill={`rgb(${g},${g},${g})`} />;
        })}
        <path d={path.join('')} fill="none" stroke="#ddd" strokeWidth={1.4} data-testid="view-transform-curve" />
        {mode === 'filmic' && <polygon points={`${sx(white)},${VT_H - 12} ${sx(white) - 5},${VT_H - 2} ${sx(white) + 5},${VT_H - 2}`} fill="var(--accent, #e8a33d)" data-testid="view-transform-white" />}
      </svg>
      <div className="row dim">
        <span data-testid="view-transform-ev">EV {ev >= 0 ? '+' : '−'}{Math.abs(ev).toFixed(1)}</span>
        {mode === 'sigmoid' && <span data-testid="view-transform-contrast">CONTRAST {Math.round(contrast)}</span>}
        {mode === 'filmic' && <span data-testid="view-transform-white-ev">WHITE +{white.toFixed(1)} EV</span>}
      </div>
    </div>
  );
}

// ---- Grain ----

const GRAIN_FORMATS = ['35mm', '645', '6x6', '6x7', '4x5'];
const grainFormatHint = (f: string) =>
  f === '35mm' ? '35mm: the reference, the grain as Grain size sets it' : f === '4x5' ? "4x5: a sheet film, enlarged little; the grain a quarter of 35mm's share of the frame" : `${f}: a roll-film negative, enlarged less than 35mm; a finer grain on the print`;

export function GrainFrameBlock({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const format = node.textParams?.format ?? '35mm';
  const byFrame = (node.params?.by_frame ?? 0) >= 0.5;
  return (
    <div className="face-block" data-testid="grain-frame">
      <div className="row option-row" data-node={node.id} data-param="format">
        <span className="label" data-hint="Format: the negative's size against the print. A bigger negative is enlarged less for the same print, so its grain is a smaller share of the frame; 35mm is the reference">
          Format
        </span>
        <MenuField value={format} options={GRAIN_FORMATS.map((f) => ({ id: f, label: f, hint: grainFormatHint(f) }))} label="Format" testid="grain-format-menu" node={node.id} param="format" hint={grainFormatHint(format)} onChange={(value) => dispatch({ type: 'set_text_param', id: node.id, param: 'format', value })} />
      </div>
      {!byFrame && (
        <button
          className="chip"
          data-testid="grain-by-frame"
          data-hint="This photograph's grain is sized in the render's pixels, the old way, so a preview showed it coarser than the export. Size it by the frame instead: a 4000 px short side is the reference, and every other size follows it. Very fine grain fades below a pixel, including at the reference size. Undoable"
          onClick={() => dispatch({ type: 'set_param', id: node.id, param: 'by_frame', value: 1 })}
        >
          Size by the frame
        </button>
      )}
    </div>
  );
}
