// Color Tune's console (the band strip, the band's wheel and five sliders, the custom bands picked
// from the photograph) and Color Bend's disc over a cloud of the frame's colours. Both are also
// shown, larger, in their pop-out windows.
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { isDesktopShell } from '../port/shellPort';
import { bandLabel, bandSwatch, FIXED_BANDS, hexOf, nextNameFormat, readBands, writeBands, type Band } from '../graph/colorMath';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import {
  bandValue,
  BEND_RADIUS,
  BEND_UNITS,
  bendOf,
  bendStatus,
  cloudEdge,
  CONSOLE_SLIDERS,
  customBands,
  deleteBand,
  discColor,
  discPoint,
  discResolution,
  FALLOFF_MIN,
  frameCloud,
  newBandHint,
  puckOf,
  puckText,
  renameBand,
  resetBand,
  shareInReach,
  sliderKey,
  sliderText,
  sliderValueAt,
  wheelAt,
  wheelKeyStep,
  withBandGrade,
  type Cloud,
  type ConsoleKey,
  type SliderSpec,
} from './colorFaces';
import { useStoreValue } from './FaceControls';
import { followPointerIn, type ScreenBox } from './faceKit';
import { useFrameMeasure } from './framePixels';
import './colorfaces.css';
import { WindowsIcon } from '../chrome/icons';

type Dispatch = (a: Action) => void;

const VIEWS = [
  { id: 'one', label: 'One wheel at a time', bands: [] as string[] },
  { id: 'rgb', label: 'The red, green and blue wheels together', bands: ['r', 'g', 'b'] },
  { id: 'cmy', label: 'The cyan, magenta and yellow wheels together', bands: ['c', 'm', 'y'] },
];

// ---- Console slider ----

/** One of the console's sliders; given the same handlers, a move of another slider leaves it be. */
export const ConsoleSlider = memo(function ConsoleSlider({ spec, value, compact, onChange, onBegin, onEnd }: { spec: SliderSpec; value: number; compact: boolean; onChange: (v: number) => void; onBegin: () => void; onEnd: () => void }) {
  const track = useRef<HTMLDivElement>(null);
  const at = (clientX: number, r: ScreenBox) => sliderValueAt(r.width > 0 ? (clientX - r.left) / r.width : 0, spec.lo, spec.hi);
  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !track.current) return;
    e.preventDefault();
    onBegin();
    const box = followPointerIn(track.current, (x, _y, r) => onChange(at(x, r)), onEnd);
    onChange(at(e.clientX, box));
  };
  const key = (e: KeyboardEvent) => {
    const next = sliderKey(e.key, value, spec.lo, spec.hi);
    if (next === null) return;
    e.preventDefault();
    onChange(next);
  };
  const centred = spec.lo < 0;
  const frac = (value - spec.lo) / (spec.hi - spec.lo);
  const zero = centred ? -spec.lo / (spec.hi - spec.lo) : 0;
  return (
    <div className="console-slider row" data-testid={`console-slider-${spec.key}`} data-hint={spec.hint}>
      <span className="label">{compact ? spec.letter : spec.label}</span>
      <div
        ref={track}
        className="console-track"
        role="slider"
        tabIndex={0}
        aria-label={spec.label}
        aria-valuemin={spec.lo}
        aria-valuemax={spec.hi}
        aria-valuenow={value}
        data-testid={`console-track-${spec.key}`}
        onPointerDown={down}
        onKeyDown={key}
      >
        <div className="console-fill" style={{ left: `${Math.min(zero, frac) * 100}%`, width: `${Math.abs(frac - zero) * 100}%` }} />
        <div className="console-thumb" style={{ left: `${frac * 100}%` }} />
      </div>
      <span className="console-readout" data-testid={`console-value-${spec.key}`}>
        {sliderText(value, spec.lo, spec.hi)}
      </span>
    </div>
  );
});

// ---- Band wheel ----

export function BandWheel({ band, size, onWheel, onBegin, onEnd }: { band: Band | undefined; size: number; onWheel: (w: [number, number]) => void; onBegin: () => void; onEnd: () => void }) {
  const disc = useRef<HTMLDivElement>(null);
  const puck = puckOf(band?.wheel);
  const at = (x: number, y: number, r: ScreenBox) => wheelAt(x - (r.left + r.width / 2), y - (r.top + r.height / 2), r.width || size);
  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !disc.current) return;
    e.preventDefault();
    onBegin();
    const box = followPointerIn(disc.current, (x, y, r) => onWheel(at(x, y, r)), onEnd);
    onWheel(at(e.clientX, e.clientY, box));
  };
  const key = (e: KeyboardEvent) => {
    const next = wheelKeyStep(e.key, band?.wheel, e.shiftKey);
    if (!next) return;
    e.preventDefault();
    onWheel(next);
  };
  return (
    <div
      ref={disc}
      className="band-wheel"
      role="slider"
      tabIndex={0}
      aria-label="Band wheel"
      aria-valuetext={puckText(band?.wheel)}
      data-testid={`band-wheel-${band?.id ?? 'none'}`}
      data-hint="Drag the puck toward a hue to pull this band's colors toward it; the farther out, the stronger"
      style={{ width: size, height: size }}
      onPointerDown={down}
      onKeyDown={key}
    >
      <div className="wheel-marker" style={{ left: `${puck.x * 100}%`, top: `${puck.y * 100}%` }} />
    </div>
  );
}

// ---- Color Tune ----

export interface ColorConsoleProps {
  node: GraphNode;
  dispatch: Dispatch;
  width?: number;
  compact?: boolean;
  windowed?: boolean;
  /** The console's height in a tool window: it takes at least this much of the window. */
  height?: number;
}

function bandName(b: Band, format: string): string {
  return FIXED_BANDS.find((f) => f.id === b.id)?.label ?? bandLabel(b, format);
}

function bandColor(b: Band): string {
  return FIXED_BANDS.find((f) => f.id === b.id)?.swatch ?? hexOf(b.rgb ?? bandSwatch(b.center));
}

export const ColorConsole = memo(function ColorConsole({ node, dispatch, width = 272, compact = true, windowed = false, height }: ColorConsoleProps) {
  const customMax = useStoreValue((s) => s.prefs.consoleCustomMax, 4);
  const format = useStoreValue((s) => s.prefs.consoleNameFormat, 'rgb');
  const selected = useStoreValue((s) => s.consoleBand, 'r');
  // The armed pick: undefined when none, null for a new band, else the band it moves.
  const pickBandId = useStoreValue((s) => (s.consolePick === node.id ? (typeof s.consolePickBand === 'string' ? s.consolePickBand : null) : undefined), undefined);
  const pick = pickBandId === undefined ? null : { band: pickBandId };
  const [view, setView] = useState('one');
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const bands = useMemo(() => readBands(node.textParams?.bands), [node.textParams?.bands]);
  const customs = customBands(bands);
  const write = (next: readonly Band[]) => dispatch({ type: 'set_text_param', id: node.id, param: 'bands', value: writeBands(next) });
  const gesture = useMemo(() => ({ begin: () => dispatch({ type: 'begin_gesture', key: `${node.id}.bands` }), end: () => dispatch({ type: 'end_gesture' }) }), [node.id, dispatch]);
  const selectBand = (id: string) => {
    setView('one');
    dispatch({ type: 'set_console_band', id });
  };
  // The latest bands, so a drag's moves build on the one before even before the store redraws.
  const live = useRef(bands);
  live.current = bands;
  const grade = (id: string, patch: Partial<Record<ConsoleKey, number>> | { wheel: [number, number] }) => {
    const next = withBandGrade(live.current, id, patch);
    live.current = next;
    write(next);
  };
  // The sliders' handlers stay the same while the band does, so a drag of one renders it alone.
  const latestGrade = useRef(grade);
  latestGrade.current = grade;
  const sliderChange = useMemo(() => Object.fromEntries(CONSOLE_SLIDERS.map((spec) => [spec.key, (v: number) => latestGrade.current(selected, { [spec.key]: v })])), [selected]);
  const newPick = newBandHint(bands, customMax);
  const armNew = () => {
    if (pick && pick.band === null) return dispatch({ type: 'toggle_console_pick', id: null });
    if (newPick.refused) return;
    if (pick) dispatch({ type: 'toggle_console_pick', id: null });
    dispatch({ type: 'toggle_console_pick', id: node.id, band: null });
  };
  const shownBands = view === 'one' ? [selected] : VIEWS.find((v) => v.id === view)!.bands;
  const wheelSize = Math.max(64, Math.min(windowed ? 180 : 120, Math.floor((width - 24) / (shownBands.length === 1 ? 2 : 3))));
  const fixedOf = (id: string) => bands.find((b) => b.id === id);
  const current = bands.find((b) => b.id === selected);
  const commitName = () => {
    if (!editing) return;
    write(renameBand(bands, editing.id, editing.text));
    setEditing(null);
  };
  return (
    <div className={`color-console${windowed ? ' windowed' : ''}`} data-testid="color-console" style={windowed ? { minHeight: height } : { width }}>
      <div className="row band-strip" data-testid="console-bands">
        {FIXED_BANDS.map((f) => (
          <button
            key={f.id}
            className={selected === f.id ? 'chip on' : 'chip'}
            data-testid={`console-band-${f.id}`}
            data-hint={`Grade the ${f.label} band`}
            aria-pressed={selected === f.id}
            onClick={() => selectBand(f.id)}
          >
            <span className="band-dot" style={{ background: f.swatch }} />
            {f.label}
            {fixedOf(f.id) && <span className="dot-mark">●</span>}
          </button>
        ))}
        {customs.map((b) => (
          <button key={b.id} className={selected === b.id ? 'chip on' : 'chip'} data-testid={`console-band-${b.id}`} aria-pressed={selected === b.id} data-hint={`Edit ${bandLabel(b, format)}: its wheel and sliders take the panel`} onClick={() => selectBand(b.id)}>
            <span className="band-dot" style={{ background: bandColor(b) }} />
          </button>
        ))}
        <button className={pick && pick.band === null ? 'chip on' : 'chip'} data-testid="console-pick-new" aria-pressed={pick?.band === null} aria-disabled={newPick.refused} data-hint={newPick.hint} onClick={armNew}>
          +
        </button>
      </div>
      <div className="row">
        <span className="label">Console view</span>
        {VIEWS.map((v) => (
          <button key={v.id} className={view === v.id ? 'chip on' : 'chip'} data-testid={`console-view-${v.id}`} data-hint={v.label} aria-pressed={view === v.id} onClick={() => setView(v.id)}>
            {v.id === 'one' ? '1' : v.id.toUpperCase()}
          </button>
        ))}
      </div>
      <div className="console-wheels">
        {shownBands.map((id) => (
          <div key={id} className="console-wheel-cell">
            <BandWheel band={bands.find((b) => b.id === id) ?? { id, center: FIXED_BANDS.find((f) => f.id === id)?.center ?? 0 }} size={wheelSize} onWheel={(w) => grade(id, { wheel: w })} onBegin={gesture.begin} onEnd={gesture.end} />
            <div className="wheel-title">{bandName(bands.find((b) => b.id === id) ?? { id, center: 0 }, format)}</div>
          </div>
        ))}
      </div>
      {view === 'one' && (
        <div className="console-sliders" data-testid={`console-sliders-${selected}`}>
          {CONSOLE_SLIDERS.map((spec) => (
            <ConsoleSlider key={spec.key} spec={spec} value={bandValue(current, spec.key)} compact={compact && !windowed} onChange={sliderChange[spec.key]} onBegin={gesture.begin} onEnd={gesture.end} />
          ))}
          <div className="row">
            <button className="chip" data-testid="console-band-reset" data-hint="Reset this band's wheel and sliders; a custom band keeps its place" onClick={() => write(resetBand(bands, selected))}>
              Reset band
            </button>
          </div>
        </div>
      )}
      <div className="console-customs" data-testid="console-customs">
        <div className="row">
          <span className="label">Custom bands</span>
          <button className="chip" data-testid="console-name-format" data-hint="Unnamed bands go by their picked color: click to show it as RGB, CMY or hex" onClick={() => dispatch({ type: 'set_prefs', prefs: { consoleNameFormat: nextNameFormat(format) } })}>
            {format.toUpperCase()}
          </button>
        </div>
        {customs.map((b) => {
          const name = bandLabel(b, format);
          return (
            <div key={b.id} className="row console-custom" data-testid={`console-custom-${b.id}`}>
              <span className="band-dot" style={{ background: bandColor(b) }} />
              {editing?.id === b.id ? (
                <input
                  autoFocus
                  className="text-field"
                  data-testid={`console-name-field-${b.id}`}
                  value={editing.text}
                  placeholder={bandLabel({ ...b, name: undefined }, format)}
                  onChange={(e) => setEditing({ id: b.id, text: e.target.value })}
                  onBlur={commitName}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') commitName();
                    else if (e.key === 'Escape') setEditing(null);
                  }}
                />
              ) : (
                <button className="link" data-testid={`console-custom-name-${b.id}`} data-hint={`Edit ${name}: its wheel and sliders take the panel`} onClick={() => selectBand(b.id)}>
                  {name}
                </button>
              )}
              <button className="icon" data-testid={`console-rename-${b.id}`} data-hint="Give this band a name, like Bride's skin; an empty name goes back to the color" onClick={() => setEditing({ id: b.id, text: b.name ?? '' })}>
                ✎
              </button>
              <button
                className={pick?.band === b.id ? 'icon on' : 'icon'}
                data-testid={`console-move-${b.id}`}
                aria-label={`Move ${name} to another color on the photo`}
                data-hint="Move this band onto a different color: pick it on the photo and the band recenters there, keeping its name and its grade"
                onClick={() => {
                  // Moving one band while another pick is armed re-arms the pick for this band.
                  if (pick && pick.band !== b.id) dispatch({ type: 'toggle_console_pick', id: null });
                  dispatch({ type: 'toggle_console_pick', id: pick?.band === b.id ? null : node.id, band: b.id });
                }}
              >
                Move
              </button>
              <button
                className="icon"
                data-testid={`console-delete-${b.id}`}
                data-hint="Delete this custom band; its grade goes with it"
                onClick={() => {
                  const next = deleteBand(bands, b.id, selected);
                  write(next.bands);
                  if (next.selected !== selected) dispatch({ type: 'set_console_band', id: next.selected });
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      {windowed && <SmoothingRow node={node} dispatch={dispatch} />}
    </div>
  );
});

function SmoothingRow({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const spec: SliderSpec = { key: 'smoothing', label: 'Smoothing', letter: 'Sm', lo: 0, hi: 100, hint: "How smoothly a band's grade blends into its neighbors" };
  return (
    <ConsoleSlider
      spec={spec}
      value={node.params?.smoothing ?? 50}
      compact={false}
      onChange={(v) => dispatch({ type: 'set_param', id: node.id, param: 'smoothing', value: v })}
      onBegin={() => dispatch({ type: 'begin_gesture', key: `${node.id}.smoothing` })}
      onEnd={() => dispatch({ type: 'end_gesture' })}
    />
  );
}

// ---- Color Bend ----

export interface BendWheelProps {
  node: GraphNode;
  dispatch: Dispatch;
  frame: string | null;
  engine?: boolean;
  masked?: boolean;
  size?: number;
  /** Drawn in the bend window: no pop-out button. */
  windowed?: boolean;
}

type Grab = 'source' | 'target' | 'reach';

function drawCloud(canvas: HTMLCanvasElement, cloud: Cloud | null, resolution: number) {
  canvas.width = resolution;
  canvas.height = resolution;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const c = resolution / 2;
  const r = (resolution / BEND_UNITS) * BEND_RADIUS;
  ctx.clearRect(0, 0, resolution, resolution);
  ctx.fillStyle = 'rgb(30,29,27)';
  ctx.beginPath();
  ctx.arc(c, c, r, 0, Math.PI * 2);
  ctx.fill();
  // A dim ring of hues: 30% saturation toward the rim.
  for (let h = 0; h < 360; h += 4) {
    const a0 = (-h * Math.PI) / 180;
    const a1 = (-(h + 4) * Math.PI) / 180;
    const g = ctx.createRadialGradient(c, c, 0, c, c, r);
    g.addColorStop(0, 'rgba(30,29,27,0)');
    g.addColorStop(1, `hsla(${h},30%,35%,0.9)`);
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.moveTo(c, c);
    ctx.arc(c, c, r, a1, a0);
    ctx.closePath();
    ctx.fill();
  }
  if (!cloud) return;
  const img = ctx.getImageData(0, 0, resolution, resolution);
  const k = cloud.size / resolution;
  for (let y = 0; y < resolution; y += 1) {
    for (let x = 0; x < resolution; x += 1) {
      const cell = Math.min(cloud.size - 1, Math.floor(y * k)) * cloud.size + Math.min(cloud.size - 1, Math.floor(x * k));
      const a = cloud.alpha[cell];
      if (a <= 0) continue;
      const i = (y * resolution + x) * 4;
      for (let ch = 0; ch < 3; ch += 1) img.data[i + ch] = img.data[i + ch] * (1 - a) + cloud.color[cell * 3 + ch] * a;
      img.data[i + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
}

export const BendWheel = memo(function BendWheel({ node, dispatch, frame, engine = isDesktopShell(), masked = false, size = BEND_UNITS, windowed = false }: BendWheelProps) {
  const bend = bendOf(node.params);
  const svg = useRef<SVGSVGElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [help, setHelp] = useState(false);
  const resolution = discResolution(size, typeof window === 'undefined' ? 1 : window.devicePixelRatio);
  // The cloud is read once per frame, from a small copy of it, never per pointer move.
  const cloud = useFrameMeasure(frame, cloudEdge(size), (p) => frameCloud(p, size, typeof window === 'undefined' ? 1 : window.devicePixelRatio));
  useEffect(() => {
    if (canvas.current) drawCloud(canvas.current, cloud, resolution);
  }, [cloud, resolution]);
  // The reach does not follow the target: a target drag does not count the cloud again.
  const share = useMemo(() => (cloud ? shareInReach(cloud, bend) : null), [cloud, bend.src_hue, bend.src_sat, bend.falloff]); // eslint-disable-line react-hooks/exhaustive-deps
  const s = discPoint(bend.src_hue, bend.src_sat);
  const d = discPoint(bend.dst_hue, bend.dst_sat);
  const reachR = Math.max(FALLOFF_MIN, bend.falloff) * BEND_RADIUS;
  const toDisc = (x: number, y: number, r: ScreenBox) => ({ x: ((x - r.left) / Math.max(1, r.width)) * BEND_UNITS, y: ((y - r.top) / Math.max(1, r.height)) * BEND_UNITS });
  const apply = (grab: Grab, x: number, y: number, box: ScreenBox) => {
    const q = toDisc(x, y, box);
    const c = discColor(q.x, q.y);
    if (grab === 'source') dispatch({ type: 'set_params', id: node.id, values: { src_hue: c.hue, src_sat: c.sat } });
    else if (grab === 'target') dispatch({ type: 'set_params', id: node.id, values: { dst_hue: c.hue, dst_sat: c.sat } });
    else {
      const falloff = Math.max(FALLOFF_MIN, Math.round((Math.hypot(q.x - s.x, q.y - s.y) / BEND_RADIUS) * 1000) / 1000);
      dispatch({ type: 'set_param', id: node.id, param: 'falloff', value: falloff });
    }
  };
  const press = (grab: Grab) => (e: PointerEvent<SVGElement>) => {
    if (e.button !== 0 || !svg.current) return;
    e.preventDefault();
    e.stopPropagation();
    dispatch({ type: 'begin_gesture', key: `${node.id}.batch` });
    const box = followPointerIn(
      svg.current,
      (x, y, r) => apply(grab, x, y, r),
      () => dispatch({ type: 'end_gesture' }),
    );
    apply(grab, e.clientX, e.clientY, box);
  };
  const status = bendStatus(bend, { engine, masked, share });
  return (
    <div className="bend-wheel" data-testid="bend-wheel">
      <div className="bend-disc" style={{ width: size, height: size }}>
        <canvas ref={canvas} className="bend-cloud" data-testid="bend-cloud" style={{ width: size, height: size }} />
        <svg ref={svg} viewBox={`0 0 ${BEND_UNITS} ${BEND_UNITS}`} width={size} height={size} data-testid="bend-disc" onPointerDown={press('source')}>
          <circle cx={BEND_UNITS / 2} cy={BEND_UNITS / 2} r={BEND_RADIUS} fill="transparent" stroke="rgba(255,255,255,0.18)" />
          <circle cx={s.x} cy={s.y} r={reachR} className="bend-reach" data-testid="bend-reach" fill="none" onPointerDown={press('reach')} />
          <line x1={s.x} y1={s.y} x2={d.x} y2={d.y} className="bend-arrow" />
          <circle cx={s.x} cy={s.y} r={7} className="bend-source" data-testid="bend-source" onPointerDown={press('source')} />
          <circle cx={d.x} cy={d.y} r={5} className="bend-target" data-testid="bend-target" onPointerDown={press('target')} />
        </svg>
      </div>
      <div className="face-note" data-testid="bend-status">
        {status}
      </div>
      <div className="row">
        <button
          className="chip"
          data-testid="bend-dominant"
          data-hint="Put the source on the strongest color in this frame"
          disabled={!cloud?.densest}
          onClick={() => cloud?.densest && dispatch({ type: 'set_params', id: node.id, values: { src_hue: cloud.densest.hue, src_sat: cloud.densest.sat, dst_hue: cloud.densest.hue, dst_sat: cloud.densest.sat } })}
        >
          Grab
        </button>
        <button className="chip" data-testid="bend-reset-target" data-hint="Put the destination back on the source, undoing the bend" onClick={() => dispatch({ type: 'set_params', id: node.id, values: { dst_hue: bend.src_hue, dst_sat: bend.src_sat } })}>
          Undo bend
        </button>
        <button className={help ? 'chip on' : 'chip'} data-testid="bend-help" data-hint="Show or hide what each handle does" aria-pressed={help} onClick={() => setHelp(!help)}>
          ?
        </button>
        {!windowed && (
          <button className="chip" data-testid="bend-popout" data-hint="Open the color wheel in its own window" onClick={() => dispatch({ type: 'set_bend_popped_out', out: true })}>
            <WindowsIcon />
          </button>
        )}
      </div>
      {help && (
        <ul className="bend-legend" data-testid="bend-legend">
          <li>Source: the color you are moving</li>
          <li>Target: where that color ends up</li>
          <li>Reach: how much of the neighboring color comes along</li>
        </ul>
      )}
    </div>
  );
});
