// The colour controls the faces share: the picker (a saturation/value field, a hue bar, swatches
// and a hex field), the swatch button that opens it in a popover, the fill-colour block with RGB
// or ink numbers, and the overlay line rows (colour, thickness, and the chip that holds both).
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { Slider } from '../chrome/Slider';
import { NumberField } from '../chrome/NumberField';
import type { Action } from '../store';
import { chromeZoom, FloatingLayer } from './FaceControls';
import {
  fieldColor,
  followPointer,
  hexColor,
  hexToHsv,
  hexToRgb,
  hueBarKey,
  hueAtFraction,
  LINE_WIDTH_MAX,
  LINE_WIDTH_MIN,
  lineColorHint,
  popoverPlace,
  POPOVER_H,
  POPOVER_W,
  rgbToInk,
  SWATCHES,
  withChannel,
  withHue,
  type NumberMode,
} from './faceKit';

export interface ColorFieldProps {
  value: string;
  onChange: (color: string) => void;
  label: string;
  testid: string;
  onBegin?: () => void;
  onEnd?: () => void;
  height?: number;
  compact?: boolean;
}

/** Follows a primary-button press until release anywhere: `at` gets fractions of the element. */
function usePress(onAt: (fx: number, fy: number) => void, onBegin?: () => void, onEnd?: () => void) {
  return (e: PointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    const el = e.currentTarget;
    const r = el.getBoundingClientRect();
    const at = (x: number, y: number) => onAt((x - r.left) / Math.max(1, r.width), (y - r.top) / Math.max(1, r.height));
    onBegin?.();
    at(e.clientX, e.clientY);
    followPointer(at, onEnd);
    e.preventDefault();
  };
}

function HexField({ value, onChange, testid }: { value: string; onChange: (c: string) => void; testid: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      className="hex-field"
      data-testid={`${testid}-hex`}
      aria-label="Hex color"
      value={draft ?? value}
      onChange={(e) => {
        setDraft(e.target.value);
        const hex = hexColor(e.target.value);
        if (hex !== null) onChange(hex);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

export function ColorField(p: ColorFieldProps) {
  const height = p.height ?? (p.compact ? 44 : 96);
  const hsv = hexToHsv(p.value);
  // The hue is kept while the colour is grey, so that the field keeps its colour under a drag.
  const [hue, setHue] = useState(hsv.h);
  useEffect(() => {
    if (hsv.s > 0 && hsv.v > 0) setHue(hsv.h);
  }, [hsv.h, hsv.s, hsv.v]);
  const pressField = usePress((fx, fy) => p.onChange(fieldColor(hue, fx, fy)), p.onBegin, p.onEnd);
  const pressHue = usePress(
    (fx) => {
      const h = hueAtFraction(fx);
      setHue(h);
      p.onChange(withHue(p.value, h));
    },
    p.onBegin,
    p.onEnd,
  );
  const hueKey = (e: KeyboardEvent) => {
    const h = hueBarKey(e.key, Math.round(hue));
    if (h === null) return;
    e.preventDefault();
    setHue(h);
    p.onChange(withHue(p.value, h));
  };
  return (
    <div className="color-field" data-testid={p.testid} aria-label={p.label}>
      <div
        className="sv-field"
        data-testid={`${p.testid}-sv`}
        style={{ height, background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, hsl(${hue} 100% 50%))` }}
        onPointerDown={pressField}
      >
        <span className="sv-marker" style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%` }} />
      </div>
      <div
        className="hue-bar"
        role="slider"
        tabIndex={0}
        aria-label={`${p.label} hue`}
        aria-valuemin={0}
        aria-valuemax={360}
        aria-valuenow={Math.round(hue)}
        data-testid={`${p.testid}-hue`}
        onPointerDown={pressHue}
        onKeyDown={hueKey}
      >
        <span className="hue-marker" style={{ left: `${(hue / 360) * 100}%` }} />
      </div>
      {!p.compact && (
        <>
          <div className="swatches">
            {SWATCHES.map((c) => (
              <button key={c} className={c === hexColor(p.value) ? 'swatch-button on' : 'swatch-button'} style={{ background: c }} data-testid={`${p.testid}-swatch-${c.slice(1)}`} aria-label={c} onClick={() => p.onChange(c)} />
            ))}
          </div>
          <HexField value={p.value} onChange={p.onChange} testid={p.testid} />
        </>
      )}
    </div>
  );
}

/** Closes on a press outside the element. */
function useOutside(ref: React.RefObject<HTMLElement | null>, open: boolean, close: () => void, also?: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    if (!open) return;
    const down = (e: globalThis.PointerEvent) => {
      const t = e.target as Node;
      if (!ref.current?.contains(t) && !also?.current?.contains(t)) close();
    };
    window.addEventListener('pointerdown', down, true);
    return () => window.removeEventListener('pointerdown', down, true);
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps
}

export interface ColorSwatchButtonProps extends Omit<ColorFieldProps, 'compact' | 'height'> {
  compact?: boolean;
  hint?: string;
}

/** A small swatch that opens the picker below or above, left- or right-aligned, so it fits. */
export function ColorSwatchButton(p: ColorSwatchButtonProps) {
  const [place, setPlace] = useState<{ above: boolean; alignRight: boolean } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  useOutside(pop, place !== null, () => setPlace(null), button);
  const toggle = () => {
    if (place) return setPlace(null);
    const r = button.current!.getBoundingClientRect();
    setPlace(popoverPlace(r, { width: window.innerWidth, height: window.innerHeight }));
  };
  return (
    <span className="swatch-anchor">
      <button ref={button} className="color-swatch-button" style={{ background: hexColor(p.value) ?? '#ffffff' }} data-testid={`${p.testid}-button`} data-hint={p.hint} aria-label={p.label} aria-expanded={place !== null} onClick={toggle} />
      {place && (
        <div
          ref={pop}
          className="color-popover"
          data-testid={`${p.testid}-popover`}
          style={{ width: POPOVER_W, maxHeight: POPOVER_H, ...(place.above ? { bottom: '100%' } : { top: '100%' }), ...(place.alignRight ? { right: 0 } : { left: 0 }) }}
        >
          <ColorField value={p.value} onChange={p.onChange} label={p.label} testid={p.testid} onBegin={p.onBegin} onEnd={p.onEnd} compact={p.compact} />
        </div>
      )}
    </span>
  );
}

const NUMBER_MODES: ReadonlyArray<readonly [NumberMode, string, readonly string[], number]> = [
  ['RGB', 'Show the color as red, green and blue, 0 to 255', ['R', 'G', 'B'], 255],
  ['CMY', 'Show the color as cyan, magenta and yellow ink, 0 to 100 percent', ['C', 'M', 'Y'], 100],
];

/** The fill colour block: the picker and the colour as typed numbers, RGB or ink. */
export function FillColorInline({ value, onChange, testid, onBegin, onEnd }: { value: string; onChange: (c: string) => void; testid: string; onBegin?: () => void; onEnd?: () => void }) {
  const [mode, setMode] = useState<NumberMode>('RGB');
  const entry = NUMBER_MODES.find(([m]) => m === mode)!;
  const numbers = mode === 'RGB' ? hexToRgb(value) : rgbToInk(hexToRgb(value));
  return (
    <div className="fill-color" data-testid={testid}>
      <ColorField value={value} onChange={onChange} label="Fill color" testid={`${testid}-picker`} height={84} onBegin={onBegin} onEnd={onEnd} />
      <div className="row">
        <span className="label">Color numbers as</span>
        {NUMBER_MODES.map(([m, hint]) => (
          <button key={m} className={m === mode ? 'chip on' : 'chip'} data-hint={hint} data-testid={`${testid}-mode-${m.toLowerCase()}`} onClick={() => setMode(m)}>
            {m}
          </button>
        ))}
      </div>
      <div className="row channel-fields">
        {entry[2].map((label, i) => (
          <label key={label} className="channel-field">
            {label}
            <NumberField
              param={label}
              value={numbers[i]}
              lo={0}
              hi={entry[3]}
              step={1}
              display={(v) => String(Math.round(v))}
              testid={`${testid}-${label.toLowerCase()}`}
              label={label}
              onCommit={(v) => {
                const next = withChannel(value, mode, i as 0 | 1 | 2, String(v));
                if (next !== null && next !== hexColor(value)) onChange(next);
              }}
            />
          </label>
        ))}
      </div>
    </div>
  );
}

export interface LineStyle {
  color: string | null;
  /** The photograph's own width, 0 when the preference applies. */
  ownWidth: number;
  /** The width the lines are drawn with. */
  width: number;
  dispatch: (a: Action) => void;
}

/** "LINES": the overlay line colour. */
export function LineColorRow({ prefix, subject, style }: { prefix: string; subject: string; style: LineStyle }) {
  return (
    <div className="row kit-row" data-testid={`${prefix}-line-color`}>
      <span className="label">LINES</span>
      <ColorSwatchButton value={style.color ?? '#ffffff'} label="Line color" testid={`${prefix}-line-color`} compact hint={lineColorHint(subject)} onChange={(color) => style.dispatch({ type: 'set_line_color', color })} />
    </div>
  );
}

function WidthControls({ prefix, style }: { prefix: string; style: LineStyle }) {
  const set = (width: number) => style.dispatch({ type: 'set_photo_line_width', width });
  return (
    <>
      <Slider label="Line thickness" value={style.width} lo={LINE_WIDTH_MIN} hi={LINE_WIDTH_MAX} step={1} centered={false} testid={`${prefix}-line-width-track`} onChange={(v) => set(Math.round(v))} />
      <NumberField param="line_width" value={style.width} lo={LINE_WIDTH_MIN} hi={LINE_WIDTH_MAX} step={1} display={(v) => String(Math.round(v))} label="Line thickness" testid={`${prefix}-line-width-value`} onCommit={(v) => set(Math.round(v))} />
    </>
  );
}

/** "THICKNESS": the photograph's line width, and the chip that hands it back to the preference. */
export function LineWidthRow({ prefix, style }: { prefix: string; style: LineStyle }) {
  return (
    <div className="row kit-row" data-testid={`${prefix}-line-width`}>
      <span className="label">THICKNESS</span>
      <WidthControls prefix={prefix} style={style} />
      <button className={style.ownWidth <= 0 ? 'chip on' : 'chip'} data-testid={`${prefix}-line-width-pref`} data-hint="Use the line thickness set in Preferences" onClick={() => style.dispatch({ type: 'set_photo_line_width', width: 0 })}>
        Preference
      </button>
    </div>
  );
}

/** A chip in the line colour that opens a floating panel with the colour and the thickness;
 * Escape closes it and gives the focus back to the chip. */
export function LineStyleChip({ prefix, style }: { prefix: string; style: LineStyle }) {
  const [open, setOpen] = useState<{ left: number; top: number } | null>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useOutside(panel, open !== null, () => setOpen(null), chip);
  const place = () => {
    // Drawn at 1.25 times the chrome zoom: below the chip, or above when it does not fit below.
    const r = chip.current!.getBoundingClientRect();
    const z = chromeZoom() * 1.25;
    const h = (panel.current?.offsetHeight ?? 200) * z;
    const below = r.bottom + 4 + h <= window.innerHeight;
    const left = Math.max(0, Math.min(window.innerWidth - 230 * z, r.left));
    setOpen({ left: left / z, top: (below ? r.bottom + 4 : Math.max(0, r.top - 4 - h)) / z });
  };
  useLayoutEffect(() => {
    if (!open) return;
    panel.current?.querySelector<HTMLElement>('[role="slider"]')?.focus();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [open !== null]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <>
      <button ref={chip} className="chip line-style-chip" data-testid={`${prefix}-line-style`} style={{ borderColor: style.color ?? undefined }} onClick={() => (open ? setOpen(null) : place())}>
        <span className="swatch" style={{ background: style.color ?? 'transparent' }} /> Lines
      </button>
      {open && (
        <FloatingLayer>
          <div
            ref={panel}
            className="line-style-panel"
            data-testid={`${prefix}-line-style-panel`}
            style={{ left: open.left, top: open.top, width: 230, zoom: 1.25 }}
            onKeyDown={(e) => {
              if (e.key !== 'Escape') return;
              e.stopPropagation();
              setOpen(null);
              chip.current?.focus();
            }}
          >
            <div className="face-heading">Color</div>
            <ColorField value={style.color ?? '#ffffff'} onChange={(color) => style.dispatch({ type: 'set_line_color', color })} label="Line color" testid={`${prefix}-line-style-color`} compact />
            <div className="face-heading">Thickness</div>
            <div className="row kit-row">
              <WidthControls prefix={`${prefix}-line-style`} style={style} />
              <button className="chip" disabled={style.ownWidth <= 0} data-testid={`${prefix}-line-style-reset`} aria-label="Reset line thickness" data-hint="Reset line thickness" onClick={() => style.dispatch({ type: 'set_photo_line_width', width: 0 })}>
                ↺
              </button>
            </div>
          </div>
        </FloatingLayer>
      )}
    </>
  );
}
