// The optical and detail faces beyond plain rows: the Lens Flare panel (lens preset, sources,
// bright spots, blade match) with its bright-spot search and the streak colour ribbon, the Lens
// section's profile line and lens presets, Noise Reduction's method, model status and AUTO, the
// Detail section's advanced weights and five-band equaliser, and the sharpening recipe.
import { memo, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { shownError } from '../backend/command';
import { autoNoiseStrengths, denoiseTileCount, depthHistogram, depthMap, estimateNoise, flareSpots, imageMetadata, lensProfileFor, loadLensPresets, saveLensPresets } from '../backend/wrappers';
import { isDesktopShell } from '../port/shellPort';
import { tracker } from '../export/tracker';
import { FLARE_PRESETS, flarePreset, flarePresetPlaceholder, LENS_CHARACTERS, lensCharacter, lensPresetWrite, readLensPresets, saveLensPreset, suggestedCharacter, suggestedFlarePreset, type LensPreset } from '../graph/looks';
import { pictureOf } from '../selectionfield/pictures';
import type { GraphNode } from '../graph/model';
import { reportToolError } from '../hints/hints';
import { logMsg } from '../log/log';
import type { Action, AppState } from '../store';
import { ColorSwatchButton } from './ColorField';
import { MenuField } from './MenuField';
import { ParamRow } from './ParamRow';
import {
  addStop, bladeMatch, brightestPoint, histogramMedian, readSpots, readSpotsOff, readStops, ribbonStops, rigOf, spotIsOff, spotLabel, toggleSpot, writeStops, type ColorStop,
} from './opticsMath';
import { depthIdle, writeRig } from './DepthFaces';
import { DENOISE_CARD_TITLE, denoiseDeps, denoiseModelOn, downloadDenoiseModel, useDenoiseState, useDenoiseView } from './DenoisePass';
import { denoiseKey, denoiseStatusLine, retryDenoise, runFullDenoise } from './denoiseState';
import { ModelConsent } from './FaceControls';

type Dispatch = (a: Action) => void;
type BlockProps = { node: GraphNode | undefined; dispatch: Dispatch };

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The photograph's camera, lens name, focal length and size from its metadata. */
export function usePhotoMeta(): { camera: string; lens: string; focal: number | null; width: number | null; height: number | null } {
  const store = useAppStore();
  const image = useSelect((s) => s.activeImage);
  const [meta, setMeta] = useState<Record<string, unknown> | null>(null);
  useEffect(() => {
    let live = true;
    if (image === '') return;
    void imageMetadata(store.getState(), image)
      .then((m) => live && setMeta(m))
      .catch(() => live && setMeta(null));
    return () => {
      live = false;
    };
  }, [image, store]);
  return { camera: str(meta?.camera), lens: str(meta?.lens), focal: num(meta?.focal), width: num(meta?.width), height: num(meta?.height) };
}

// ---- Lens Flare ----

/** Whether the node's values differ from a preset's. */
const presetEdited = (node: GraphNode, id: string): boolean => {
  const p = flarePreset(id);
  return !!p && Object.entries(p.values).some(([k, v]) => Math.abs((node.params?.[k] ?? v) - v) > 1e-9);
};

export function FlarePanel({ node, dispatch }: BlockProps) {
  const dof = useSelect((s) => s.nodes.find((n) => n.type === 'tervix.dof' && n.enabled !== false));
  const keyLight = useSelect((s) => s.nodes.find((n) => n.type === 'tervix.key_light'));
  const { lens, focal } = usePhotoMeta();
  if (!node) return <div className="face-block" data-testid="face-block-flare-panel" />;
  const suggested = suggestedFlarePreset(lens, focal);
  const current = node.textParams?.preset ?? '';
  const edited = current !== '' && presetEdited(node, current);
  const rig = (node.params?.rig ?? 0) >= 0.5;
  const bright = (node.params?.bright ?? 0) >= 0.5;
  const lights = keyLight ? rigOf(keyLight) : [];
  const spots = readSpots(node.textParams?.spots ?? '');
  const off = readSpotsOff(node.textParams?.spots_off);
  const match = dof ? bladeMatch(node.params?.blades ?? 7, dof.params?.blades ?? 6) : null;
  const choose = (id: string) => {
    const p = flarePreset(id);
    if (!p) return;
    dispatch({ type: 'set_params', id: node.id, values: { ...p.values }, text: { ...(p.text ?? { streak_stops: '' }), preset: id } });
  };
  const source = (param: 'rig' | 'bright', on: boolean) => {
    dispatch({ type: 'set_param', id: node.id, param, value: on ? 1 : 0 });
    if (param === 'rig' && on && keyLight?.enabled === false) dispatch({ type: 'set_notice', text: 'Lens Flare: Depth Lighting is off, so its lights do not flare. Switch it on, or choose Bright spots' });
  };
  const rows = [
    ...(rig
      ? lights.map((l, i) => (
          <div key={`l${i}`} className="row" data-testid={`flare-light-${i}`}>
            <span>{`Light ${i + 1} · ${l.kind}${l.on ? '' : ' (off)'}`}</span>
            <button
              className={l.flare ? 'chip on' : 'chip'}
              data-hint={l.flare ? 'This light flares; click to stop it' : 'Let this light flare'}
              onClick={() => keyLight && writeRig(dispatch, keyLight, lights.map((x, k) => (k === i ? { ...x, flare: !x.flare } : x)))}
            >
              {l.flare ? 'Flares' : 'Off'}
            </button>
          </div>
        ))
      : []),
    ...(bright
      ? spots.map((s, i) => {
          const isOff = spotIsOff(off, s);
          return (
            <div key={`s${i}`} className="row" data-testid={`flare-spot-${i}`}>
              <span className="swatch" style={{ background: `rgb(${s.color.map((c) => Math.round(Math.min(1, c) * 255)).join(',')})` }} />
              <span>{spotLabel(i, s)}</span>
              <button
                className={isOff ? 'chip' : 'chip on'}
                data-hint={isOff ? 'Let this bright spot flare' : 'This bright spot flares; click to stop it'}
                onClick={() => dispatch({ type: 'set_text_param', id: node.id, param: 'spots_off', value: JSON.stringify(toggleSpot(off, s)) })}
              >
                {isOff ? 'Off' : 'Flares'}
              </button>
            </div>
          );
        })
      : []),
  ];
  return (
    <div className="face-block" data-testid="face-block-flare-panel">
      <div className="row option-row">
        <span className="label">Lens preset</span>
        <MenuField
          value={current}
          options={FLARE_PRESETS.map((p) => ({ id: p.id, label: `${p.name}${p.id === suggested ? ' · suggested' : ''}${p.id === current && edited ? ' · edited' : ''}` }))}
          label="Lens preset"
          hint="A lens's flare character: the look dials, not the rig. Suggested from the photograph's focal length and lens name, never applied by itself"
          placeholder={flarePresetPlaceholder(current, node.params)}
          testid="flare-preset-menu"
          onChange={choose}
        />
      </div>
      <div className="face-heading">SOURCES</div>
      <div className="row">
        <button className={rig ? 'chip on' : 'chip'} aria-pressed={rig} data-testid="flare-source-rig" data-hint="Depth Lighting's lights with their flare switch on" onClick={() => source('rig', !rig)}>
          Rig lights
        </button>
        <button className={bright ? 'chip on' : 'chip'} aria-pressed={bright} data-testid="flare-source-bright" data-hint="The photograph's own light sources: lamps, headlights, a sun in frame. No Depth Lighting needed" onClick={() => source('bright', !bright)}>
          Bright spots
        </button>
      </div>
      <div className="flare-sources" data-testid="flare-sources" style={{ maxHeight: 5 * 26, overflowY: 'auto' }}>
        {rows}
      </div>
      {rig && lights.length === 0 && <div className="face-note">No light to flare: add one in Depth Lighting.</div>}
      {rig && lights.length > 0 && !lights.some((l) => l.flare) && <div className="face-note">No light is flaring: switch one on below.</div>}
      {bright && spots.length === 0 && <div className="face-note">No bright spot found: lower Threshold or Min size.</div>}
      {match !== null && dof && (
        <div className="row" data-testid="flare-blade-mismatch">
          <span className="face-note">{`Depth of Field is drawing ${Math.round(dof.params?.blades ?? 6)} blades`}</span>
          <button className="chip" data-testid="flare-blade-match" data-hint="Set Depth of Field's blade count to this flare's, so bokeh and ghosts share one aperture" onClick={() => dispatch({ type: 'set_param', id: dof.id, param: 'blades', value: match })}>
            Match
          </button>
        </div>
      )}
    </div>
  );
}

/** The streak colour ribbon: a press on the bar adds a stop, a marker drags along it, a click
 * selects it. */
export function StreakColor({ node, dispatch }: BlockProps) {
  const bar = useRef<HTMLDivElement>(null);
  const [sel, setSel] = useState<number | null>(null);
  const drag = useRef<{ index: number; moved: boolean; x: number } | null>(null);
  if (!node) return <div className="face-block" data-testid="face-block-flare-streak-color" />;
  const single = node.textParams?.streak_color ?? '#5aa0ff';
  const stored = readStops(node.textParams?.streak_stops);
  const stops = ribbonStops(stored, single);
  const write = (next: readonly ColorStop[]) => dispatch({ type: 'set_text_param', id: node.id, param: 'streak_stops', value: writeStops(next) });
  const at = (clientX: number) => {
    const r = bar.current!.getBoundingClientRect();
    return Math.min(100, Math.max(0, ((clientX - r.left) / Math.max(1, r.width)) * 100));
  };
  const pressBar = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || e.target !== bar.current) return;
    const next = addStop(stops, at(e.clientX));
    write(next);
    setSel(next.findIndex((s) => s.pos === Math.round(at(e.clientX))));
  };
  const pressStop = (e: ReactPointerEvent<HTMLDivElement>, index: number) => {
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { index, moved: false, x: e.clientX };
  };
  const moveStop = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    if (!d.moved && Math.abs(e.clientX - d.x) < 3) return;
    if (!d.moved) dispatch({ type: 'begin_gesture', key: `${node.id}.streak_stops` });
    d.moved = true;
    write(stops.map((s, i) => (i === d.index ? { ...s, pos: Math.round(at(e.clientX)) } : s)));
  };
  const upStop = () => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.moved) dispatch({ type: 'end_gesture' });
    else setSel(d.index);
  };
  const chosen = sel !== null && sel < stops.length ? stops[sel] : null;
  const gradient = `linear-gradient(to right, ${stops.map((s) => `${s.color} ${s.pos}%`).join(', ')})`;
  return (
    <div className="face-block" data-testid="face-block-flare-streak-color">
      <div className="face-heading">STREAK COLOR</div>
      <div ref={bar} className="stop-ribbon" data-testid="streak-ribbon" style={{ position: 'relative', height: 18, background: gradient }} onPointerDown={pressBar}>
        {stops.map((s, i) => (
          <div key={i} className={`stop-marker${i === sel ? ' on' : ''}`} data-testid={`streak-stop-${i}`} style={{ position: 'absolute', left: `calc(${s.pos}% - 5px)`, top: 12, width: 10, height: 10, background: s.color, border: '1px solid #fff' }} onPointerDown={(e) => pressStop(e, i)} onPointerMove={moveStop} onPointerUp={upStop} onPointerCancel={upStop} />
        ))}
      </div>
      {chosen && sel !== null && (
        <div className="row" data-testid="streak-stop-point">
          <span>{`Point ${sel + 1} at ${chosen.pos}%, opacity`}</span>
          <input className="edit-field" type="number" min={0} max={100} style={{ width: 52 }} value={chosen.alpha} aria-label="Opacity" onChange={(e) => Number.isFinite(Number(e.target.value)) && write(stops.map((s, i) => (i === sel ? { ...s, alpha: Math.min(100, Math.max(0, Math.round(Number(e.target.value)))) } : s)))} />
          <ColorSwatchButton value={chosen.color} label="Point color" testid="streak-stop-color" compact hint="This color point's color" onChange={(color) => write(stops.map((s, i) => (i === sel ? { ...s, color } : s)))} />
          {stops.length > 2 && (
            <button className="chip" data-hint="Remove this color point" data-testid="streak-stop-remove" onClick={() => (write(stops.filter((_, i) => i !== sel)), setSel(null))}>
              Remove
            </button>
          )}
        </div>
      )}
      <button className="chip" data-testid="streak-single" data-hint="Back to one color along the whole streak" onClick={() => (write([]), setSel(null))}>
        Single
      </button>
    </div>
  );
}

/** The graph key a bright-spot search answers: the graph with spots and spots_off blanked. */
export const spotSearchKey = (s: Pick<AppState, 'activeImage' | 'nodes' | 'wires'>): string =>
  JSON.stringify([s.activeImage, s.nodes.map((n) => (n.type === 'tervix.flare' ? { ...n, textParams: { ...n.textParams, spots: '', spots_off: '' } } : n)), s.wires]);

export interface SpotSearchDeps {
  state: () => AppState;
  flareSpots: (state: AppState, nodeId: string) => Promise<unknown>;
  dispatch: Dispatch;
  report: (operation: string, error: string) => void;
}

const brightFlares = (s: Pick<AppState, 'nodes'>) => s.nodes.filter((n) => n.type === 'tervix.flare' && n.enabled !== false && (n.params?.bright ?? 0) >= 0.5);

/** Asks the back end for each bright-spot flare's spots under the graph key `wanted`; answers land
 * as "flare_spots_found" for the photograph asked about, unless the graph changed meanwhile (then
 * `last` is cleared so the next key searches again). A failure leaves the stored spots alone. */
export function searchSpots(deps: SpotSearchDeps, wanted: string, last: { key: string | null }): Promise<void> {
  const s = deps.state();
  if (spotSearchKey(s) !== wanted) return Promise.resolve();
  last.key = wanted;
  const image = s.activeImage;
  const runs = brightFlares(s).map((n) =>
    deps
      .flareSpots(s, n.id)
      .then((answer) => {
        if (spotSearchKey(deps.state()) !== wanted) {
          if (last.key === wanted) last.key = null;
          return;
        }
        const list = Array.isArray(answer) ? answer : typeof answer === 'object' && answer !== null ? (answer as { spots?: unknown }).spots : null;
        if (Array.isArray(list)) deps.dispatch({ type: 'flare_spots_found', id: n.id, image, spots: readSpots(list) });
      })
      .catch((e: unknown) => deps.report('Lens Flare', shownError(e))),
  );
  return Promise.all(runs).then(() => undefined);
}

/** Searches each enabled flare with bright spots on for the photograph's bright spots, 120 ms after
 * the graph last changed and not during a gesture; the same key is not searched twice in a row. */
export const BrightSpotSearch = memo(function BrightSpotSearch() {
  const store = useAppStore();
  const dispatch = useDispatch();
  const wanted = useSelect((s) => (s.gesture === null && brightFlares(s).length > 0 ? spotSearchKey(s) : null));
  const last = useRef<{ key: string | null }>({ key: null });
  useEffect(() => {
    if (wanted === null || wanted === last.current.key) return;
    const timer = setTimeout(() => void searchSpots({ state: () => store.getState(), flareSpots, dispatch, report: reportToolError }, wanted, last.current), 120);
    return () => clearTimeout(timer);
  }, [wanted, store, dispatch]);
  return null;
});

// ---- Lens Character ----

const NO_PLANE = 'Focus: the depth plane is not there yet; the chip stays until it is, or Set focus picks one';

/** A vintage lens written across the optical sections in one step, its wide-open aperture, the
 * focus at the depth plane's median and a flaring light at the frame's brightest point. */
export function LensCharacterBlock({ node, dispatch }: BlockProps) {
  const store = useAppStore();
  const { lens } = usePhotoMeta();
  const [plane, setPlane] = useState<string | null>(null);
  const suggested = suggestedCharacter(lens);
  const current = lensCharacter(node?.textParams?.character ?? '');
  const sections = current ? Object.keys(current.writes).join(', ') : '';
  const focusAtMedian = async (): Promise<boolean> => {
    await depthIdle();
    let median = histogramMedian(await depthHistogram(store.getState()).catch(() => null));
    if (median === null) {
      // No map yet: read the scene's depth first.
      const read = await tracker.watchOp('depth', () => depthMap(store.getState()), "DEPTH · reading the scene's distances").then(
        () => true,
        () => false,
      );
      if (read) median = histogramMedian(await depthHistogram(store.getState()).catch(() => null));
    }
    if (median === null) {
      setPlane(NO_PLANE);
      return false;
    }
    setPlane(null);
    const dof = store.getState().nodes.find((n) => n.type === 'tervix.dof');
    if (dof) dispatch({ type: 'set_param', id: dof.id, param: 'focus', value: Math.round(median * 100) });
    return true;
  };
  return (
    <div className="face-block" data-testid="face-block-lens-character" data-hint="A vintage lens as one setting across the optical sections">
      <div className="row option-row">
        <span className="label">Lens character</span>
        <MenuField
          value={current?.id ?? ''}
          options={LENS_CHARACTERS.map((c) => ({ id: c.id, label: `${c.name}${c.id === suggested ? ' · suggested' : ''}` }))}
          label="Lens character"
          hint="A vintage lens written across Depth of Field, Lens, Vignette, Halation, Detail, Recolor and Lens Flare in one undo step; every section stays yours to edit"
          placeholder="Choose a lens…"
          testid="lens-character-menu"
          onChange={(id) => {
            const c = lensCharacter(id);
            if (!c) return;
            dispatch({ type: 'apply_lens_character', id, name: c.name });
            logMsg('info', `Lens character applied: ${c.name} (${Object.keys(c.writes).join(', ')})`);
          }}
        />
      </div>
      <div className="face-note" data-testid="lens-character-summary">
        {current ? `${current.name}: ${current.hint}. Set ${sections}.` : 'Pick a lens and its character is written across the optical sections. Nothing is applied until you choose.'}
      </div>
      {current && (
        <div className="row">
          <button
            className="chip"
            data-testid="lens-character-open"
            onClick={() => {
              const dof = store.getState().nodes.find((n) => n.type === 'tervix.dof');
              if (!dof) return;
              dispatch({ type: 'set_param', id: dof.id, param: 'aperture', value: current.aperture });
              if ((dof.params?.focus ?? 0) === 0) void focusAtMedian();
            }}
          >
            Open aperture
          </button>
          <button className="chip" data-testid="lens-character-focus" onClick={() => void focusAtMedian()}>
            Focus at the plane's median
          </button>
          <button
            className="chip"
            data-testid="lens-character-flare-light"
            data-hint="Add one light to the Depth Lighting rig at the frame's brightest point with its flare on, building Depth Lighting first if the photograph has none; it does not relight the scene, and undo takes it back on its own"
            onClick={() => {
              const pic = typeof document === 'undefined' ? null : pictureOf(document.querySelector<HTMLImageElement>('[data-testid="viewer-image"]'), 96);
              const at = pic ? brightestPoint(pic) : { x: 0.5, y: 0.5 };
              dispatch({ type: 'add_character_flare_light', light: { kind: 'directional', azimuth: 45, elevation: 45, strength: 0, on: true, color: '#ffffff', tx: at.x, ty: at.y, px: at.x, py: at.y, flare: true }, name: current.name });
              logMsg('info', `Flaring light added for ${current.name} at the frame's brightest point`);
            }}
          >
            Add a flaring light
          </button>
        </div>
      )}
      {plane && <div className="face-note" data-testid="lens-character-no-plane">{plane}</div>}
    </div>
  );
}

// ---- Lens section ----

const TCA = ['tca_vr', 'tca_cr', 'tca_br', 'tca_vb', 'tca_cb', 'tca_bb'];
const VIG = ['vig_k1', 'vig_k2', 'vig_k3'];

/** What applying a matched profile writes into the Lens Correction node. */
export function profileWrite(p: Record<string, unknown>): { values: Record<string, number>; text: Record<string, string>; what: string[] } {
  const values: Record<string, number> = {};
  const what: string[] = [];
  for (const [k, to] of [['a', 'dist_a'], ['b', 'dist_b'], ['c', 'dist_c'], ['scale', 'dist_scale']] as const) if (num(p[k]) !== null) values[to] = p[k] as number;
  if (Object.keys(values).length > 0) what.push('distortion');
  const tca = Array.isArray(p.tca) ? p.tca : [];
  if (tca.length === 6 && tca.every((v) => num(v) !== null)) {
    TCA.forEach((k, i) => (values[k] = tca[i] as number));
    what.push('chromatic aberration');
  }
  const vig = Array.isArray(p.vig) ? p.vig : [];
  if (vig.length === 3 && vig.every((v) => num(v) !== null)) {
    VIG.forEach((k, i) => (values[k] = vig[i] as number));
    what.push('vignetting');
  }
  return { values, text: { dist_model: str(p.model) || 'none', lens_preset: '', dng_warp: '' }, what };
}

export function LensProfileBlock({ node, dispatch }: BlockProps) {
  const store = useAppStore();
  const image = useSelect((s) => s.activeImage);
  const [profile, setProfile] = useState<Record<string, unknown> | null | undefined>(undefined);
  const [presets, setPresets] = useState<LensPreset[]>([]);
  const [name, setName] = useState('');
  const [chosen, setChosen] = useState('');
  const [applied, setApplied] = useState(false);
  const { lens } = usePhotoMeta();
  useEffect(() => {
    let live = true;
    setApplied(false);
    if (image !== '') void lensProfileFor(image).then((p) => live && setProfile(typeof p === 'object' && p !== null ? (p as Record<string, unknown>) : null));
    return () => {
      live = false;
    };
  }, [image]);
  useEffect(() => {
    void loadLensPresets()
      .then((text) => {
        try {
          setPresets(readLensPresets(text ? JSON.parse(text) : []));
        } catch {
          setPresets([]);
        }
      })
      .catch(() => setPresets([]));
  }, []);
  const fileWarp = profile?.file_warp;
  const matched = profile?.matched === true;
  const presetName = node?.textParams?.lens_preset ?? '';
  let line = 'Profile: no lens in metadata';
  let hint = "The photograph's metadata names no lens";
  if (fileWarp !== undefined && fileWarp !== null) [line, hint] = ['Profile: from the file', "This photograph's file carries its own lens correction, made for its camera and lens"];
  else if (matched) [line, hint] = [`${str(profile?.maker)} ${str(profile?.name)}`.trim(), profile?.calibrated === true ? 'The profile database has calibration data for this lens' : 'The profile database names this lens but holds no calibration data for it'];
  else if (lens !== '' || str(profile?.name) !== '') [line, hint] = [`${str(profile?.name) || lens}: no profile`, "This lens is named in the photograph's metadata, but the profile database has no entry for it"];
  if (presetName !== '') [line, hint] = [`Corrections from the preset ${presetName}`, 'The corrections came from a saved lens preset'];
  const canApply = (fileWarp !== undefined && fileWarp !== null) || matched;
  const apply = () => {
    if (fileWarp !== undefined && fileWarp !== null) {
      dispatch({ type: 'apply_file_lens_warp', imageId: store.getState().activeImage, warp: fileWarp, reapply: true });
      logMsg('info', 'Lens correction from the file applied');
    } else if (profile) {
      const w = profileWrite(profile);
      dispatch({ type: 'set_category', title: 'Lens', on: true, then: { type: 'set_params', id: 'lens', values: w.values, text: w.text } });
      const focal = num(profile.focal);
      logMsg('info', `Lens profile applied: ${str(profile.maker)} ${str(profile.name)}${focal !== null ? ` at ${focal}mm` : ''} (${w.what.join(', ') || 'no corrections'})`);
    }
    setApplied(true);
  };
  const savePresets = async (next: LensPreset[], text: string) => {
    try {
      await saveLensPresets(JSON.stringify(next));
      setPresets(next);
      dispatch({ type: 'set_notice', text });
    } catch (e) {
      reportToolError('Lens preset', shownError(e));
    }
  };
  return (
    <div className="face-block" data-testid="face-block-lens-profile">
      <div className="row">
        <span className="face-note" data-testid="lens-profile-line" data-hint={hint}>
          {profile === undefined ? '…' : line}
        </span>
        <button className="chip" data-testid="lens-profile-apply" disabled={!canApply} onClick={apply}>
          {applied ? 'REAPPLY' : 'APPLY'}
        </button>
      </div>
      <div className="row option-row">
        <span className="label">Presets</span>
        <MenuField
          value={chosen}
          options={presets.map((p) => ({ id: p.id, label: p.name }))}
          label="Lens presets"
          hint="Apply a saved lens preset; one undo step takes it off again"
          placeholder={presets.length === 0 ? 'No presets yet' : 'Lens presets'}
          testid="lens-preset-menu"
          onChange={(id) => {
            setChosen(id);
            const p = presets.find((x) => x.id === id);
            if (p) dispatch({ type: 'set_category', title: 'Lens', on: true, then: { type: 'set_params', id: 'lens', ...lensPresetWrite(p) } });
          }}
        />
        {chosen !== '' && (
          <button
            className="chip"
            data-testid="lens-preset-delete"
            onClick={() => {
              const p = presets.find((x) => x.id === chosen);
              if (!p) return;
              setChosen('');
              void savePresets(presets.filter((x) => x.id !== chosen), `Lens preset deleted: ${p.name}`);
            }}
          >
            Delete
          </button>
        )}
      </div>
      <div className="row">
        <input className="edit-field" data-testid="lens-preset-name" aria-label="Preset name" placeholder="Preset name, e.g. Helios 44-2 f/2" value={name} onChange={(e) => setName(e.target.value)} />
        <button
          className="chip"
          data-testid="lens-preset-save"
          disabled={name.trim() === '' || !node}
          onClick={() => node && void savePresets(saveLensPreset(presets, name, node.params ?? {}, node.textParams ?? {}, Date.now()), `Lens preset saved: ${name.trim()}`)}
        >
          SAVE
        </button>
      </div>
    </div>
  );
}

// ---- Noise Reduction ----

export function DenoiseMethod({ dispatch }: BlockProps) {
  const store = useAppStore();
  const model = useSelect(denoiseModelOn);
  const image = useSelect((s) => s.activeImage);
  const key = useSelect((s) => denoiseKey(s));
  const st = useDenoiseState();
  const pass = useDenoiseView();
  const { width, height } = usePhotoMeta();
  const tiles = width && height ? denoiseTileCount(width, height) : null;
  const running = st.running !== null;
  const failed = st.failed === key;
  const shown = denoiseStatusLine(st, image, key, tiles);
  const runFull = () => void runFullDenoise(denoiseDeps(store), tiles);
  return (
    <div className="face-block" data-testid="face-block-denoise-method">
      <div className="row">
        <span className="label">Method</span>
        <button className={model ? 'chip' : 'chip on'} data-testid="denoise-classic" data-hint="Classic: a luma and a chroma denoise in the graph, instant, Tervix's own kernel behind two dials" onClick={() => dispatch({ type: 'set_denoise_method', model: false })}>
          Classic
        </button>
        <button
          className={model ? 'chip on' : 'chip'}
          data-testid="denoise-model"
          data-hint="Model: the SCUNet denoiser's answer blended in by Luminance and Chroma, Detail returning edges; seconds for the preview, minutes at full size"
          onClick={() => dispatch({ type: 'set_denoise_method', model: true })}
        >
          Model
        </button>
      </div>
      {model && pass.missing && <ModelConsent title={DENOISE_CARD_TITLE} model={pass.consent} testid="denoise-model-card" downloading={pass.downloading} onDownload={downloadDenoiseModel} />}
      {model && (
        <div className="row" data-testid="denoise-status">
          <span className="face-note">{shown}</span>
          <button className="chip" data-testid="denoise-full" disabled={running} data-hint="Run the model over the whole frame now, the size export uses; minutes on the CPU, and export runs it anyway if you do not" onClick={runFull}>
            FULL SIZE
          </button>
          {failed && (
            <button
              className="chip"
              data-testid="denoise-retry"
              data-hint="Try computing the preview again after the reported problem is resolved"
              onClick={() => {
                retryDenoise();
                dispatch({ type: 'poke_render' });
              }}
            >
              RETRY
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function NoiseAuto({ dispatch }: BlockProps) {
  const store = useAppStore();
  const [busy, setBusy] = useState(false);
  const auto = async () => {
    if (!isDesktopShell()) {
      dispatch({ type: 'set_notice', text: 'Auto noise needs the app\'s engine; no estimate available here' });
      return;
    }
    setBusy(true);
    const s = store.getState();
    try {
      const est = await estimateNoise(s);
      if (!est || store.getState().activeImage !== s.activeImage) return;
      const { luma, chroma } = autoNoiseStrengths(est);
      dispatch({ type: 'begin_gesture', key: 'section:Noise Reduction' });
      dispatch({ type: 'set_param', id: 'dn_luma_nr', param: 'strength', value: luma });
      dispatch({ type: 'set_param', id: 'dn_color_nr', param: 'strength', value: chroma });
      dispatch({ type: 'end_gesture' });
      logMsg('info', `Auto noise: sigma L ${est.luma_sigma.toFixed(4)} C ${est.chroma_sigma.toFixed(4)} -> Luminance ${luma}, Chroma ${chroma}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="face-block" data-testid="face-block-noise-auto">
      <button className="chip" data-testid="noise-auto" disabled={busy} data-hint="Measure this photograph's noise and set both sliders from it" onClick={() => void auto()}>
        AUTO
      </button>
    </div>
  );
}

// ---- Detail ----

const EFFECTS = [
  ['texture', 'Texture'],
  ['clarity', 'Clarity'],
  ['dehaze', 'Dehaze'],
] as const;
const WEIGHTS = [
  ['shadows', 'Shadows'],
  ['midtones', 'Midtones'],
  ['highlights', 'Highlights'],
  ['red', 'Red'],
  ['green', 'Green'],
  ['blue', 'Blue'],
] as const;
const SCALES = [
  ['fine', 'Fine', 'The finest texture: pores, grain, fabric weave, noise'],
  ['small', 'Small', 'Small detail: leaves, hair, feathers, gravel'],
  ['medium', 'Medium', 'Medium structure: branches, rocks, facial features'],
  ['large', 'Large', 'Large forms: buildings, hillsides, clouds'],
  ['broad', 'Broad', 'Broad shapes: the light across whole areas of the frame'],
] as const;

const weight = (n: GraphNode | undefined, k: string) => n?.params?.[k] ?? 100;

export function DetailAdvanced({ node, dispatch }: BlockProps) {
  const [open, setOpen] = useState(false);
  const [effect, setEffect] = useState<(typeof EFFECTS)[number][0]>('texture');
  if (!node) return null;
  const label = EFFECTS.find((e) => e[0] === effect)![1];
  const uneven = EFFECTS.some(([e]) => WEIGHTS.some(([w]) => weight(node, `${e}_${w}`) !== 100));
  return (
    <div className="face-block" data-testid="detail-advanced">
      <button className="fold" data-testid="detail-advanced-fold" aria-expanded={open} data-hint="Weight texture, clarity and dehaze by tonal band and by channel" onClick={() => setOpen(!open)}>
        {open ? '▾' : '▸'} ADVANCED {uneven && <span className="badge">•</span>}
      </button>
      {open && (
        <>
          <div className="row">
            {EFFECTS.map(([id, name]) => (
              <button key={id} className={effect === id ? 'chip on' : 'chip'} data-testid={`detail-effect-${id}`} onClick={() => setEffect(id)}>
                {name}
              </button>
            ))}
            <button className="chip" data-testid="detail-advanced-even" data-hint="Put this effect's weights back to even" onClick={() => dispatch({ type: 'set_params', id: node.id, values: Object.fromEntries(WEIGHTS.map(([w]) => [`${effect}_${w}`, 100])) })}>
              Even
            </button>
          </div>
          {WEIGHTS.map(([w, name]) => (
            <div key={w} data-hint={`100 leaves ${label} as the slider above sets it. Lower confines it, higher pushes it harder in that band or channel.`}>
              <ParamRow nodeId={node.id} param={`${effect}_${w}`} label={name} value={weight(node, `${effect}_${w}`)} range={[0, 200]} centered={false} dispatch={dispatch} />
            </div>
          ))}
        </>
      )}
    </div>
  );
}

export function DetailEq({ dispatch }: BlockProps) {
  const eq = useSelect((s) => s.nodes.find((n) => n.id === 'detaileq'));
  const view = useSelect((s) => s.detailEqView);
  const [open, setOpen] = useState(false);
  const [weights, setWeights] = useState(false);
  const values = SCALES.map(([k]) => eq?.params?.[k] ?? 0);
  const moved = values.filter((v) => v !== 0).length;
  const uneven = WEIGHTS.some(([w]) => weight(eq, w) !== 100);
  const strip = useMemo(() => values.map((v, i) => `${i === 0 ? 'M' : 'L'}${i * 25} ${50 - v / 2}`).join(' '), [values.join(',')]);
  return (
    <div className="face-block" data-testid="face-block-detail-eq">
      <button className="fold" data-testid="detail-eq-fold" aria-expanded={open} data-hint="Raise or lower contrast at five scales of detail, from the finest texture to broad shapes" onClick={() => setOpen(!open)}>
        {open ? '▾' : '▸'} EQUALIZER {moved > 0 && <span className="badge">{moved}</span>}
      </button>
      {open && (
        <>
          {SCALES.map(([k, name, hint], i) => (
            <div key={k} className="row eq-row" data-hint={hint}>
              <ParamRow nodeId="detaileq" param={k} label={name} value={values[i]} range={[-100, 100]} centered dispatch={dispatch} />
              <button
                className={view?.id === 'detaileq' && view.band === i + 1 ? 'chip on' : 'chip'}
                data-testid={`detail-eq-view-${k}`}
                disabled={!eq}
                aria-label={`View the ${name} band`}
                data-hint={eq ? `Show only the ${name} band's detail, as gray texture` : 'Move a band first: the view shows the equalizer\'s own bands'}
                onClick={() => dispatch({ type: 'toggle_detail_eq_view', id: 'detaileq', band: i + 1 })}
              >
                View
              </button>
            </div>
          ))}
          <svg className="eq-strip" data-testid="detail-eq-strip" viewBox="0 0 100 100" preserveAspectRatio="none" style={{ width: '100%', height: 32 }}>
            <line x1={0} x2={100} y1={50} y2={50} stroke="currentColor" strokeOpacity={0.3} />
            <path d={strip} fill="none" stroke="currentColor" />
          </svg>
          <button className="fold" data-testid="detail-eq-weights-fold" aria-expanded={weights} onClick={() => setWeights(!weights)}>
            {weights ? '▾' : '▸'} WEIGHTS{uneven ? ' •' : ''}
          </button>
          {weights && (
            <>
              {WEIGHTS.map(([w, name]) => (
                <ParamRow key={w} nodeId="detaileq" param={w} label={name} value={weight(eq, w)} range={[0, 200]} centered={false} dispatch={dispatch} />
              ))}
              <button className="chip" data-testid="detail-eq-even" data-hint="Put the equalizer's weights back to even" onClick={() => dispatch({ type: 'set_params', id: 'detaileq', values: Object.fromEntries(WEIGHTS.map(([w]) => [w, 100])) })}>
                Even
              </button>
            </>
          )}
          <div className="face-note">Raise a band to bring out detail at that scale, lower it to soften it. -100 takes the band out.</div>
        </>
      )}
    </div>
  );
}

// ---- Sharpening recipe ----

const RECIPES = [
  ['vivid', 'Vivid', 'Inverted blur laid back through Vivid Light'],
  ['hipass', 'Hi Pass', 'A desaturated high pass through Overlay'],
] as const;

export function SharpenRecipes({ node, dispatch }: BlockProps) {
  if (!node) return <div className="face-block" data-testid="face-block-sharpen-recipes" />;
  const mode = node.textParams?.mode ?? 'vivid';
  return (
    <div className="face-block" data-testid="face-block-sharpen-recipes">
      <div className="row">
        <span className="label">Recipe</span>
        {RECIPES.map(([id, name, hint]) => (
          <button key={id} className={mode === id ? 'chip on' : 'chip'} data-testid={`sharpen-recipe-${id}`} data-hint={hint} onClick={() => dispatch({ type: 'set_text_param', id: node.id, param: 'mode', value: id })}>
            {name}
          </button>
        ))}
      </div>
    </div>
  );
}


