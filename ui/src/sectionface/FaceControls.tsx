// The small controls the faces share besides the colour ones: the hue strip, the modal tool dialog
// with its percent row, the choice row, the fly-out menu button, the model consent card, the view
// chips, the focus trap, the point number field and the hook that redraws on a live cell.
import { useContext, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { NumberField } from '../chrome/NumberField';
import { Slider } from '../chrome/Slider';
import { setUiPref } from '../index/uiPrefs';
import { StoreContext } from '../store/appStore';
import type { Action, AppState } from '../store';
import { MenuField } from './MenuField';
import type { MenuOption } from './faceMath';
import {
  bandPieces,
  consentLines,
  dimAt,
  enterMeansDone,
  flyoutKey,
  flyoutOpensLeft,
  followPointer,
  FLYOUT_W,
  HUE_STOPS,
  hueAtFraction,
  keptInside,
  LiveCell,
  onBandEdge,
  percentText,
  percentValue,
  pointText,
  pointValue,
  widthFromEdge,
  type ConsentModel,
} from './faceKit';

const MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

// ---- The main store, where one is mounted ----

const NO_STORE = () => () => undefined;

/** A value of the main store where one is mounted (pop-out and tool windows show faces without
 * it), else the fallback; the view redraws when the value changes. */
export function useStoreValue<T>(select: (s: AppState) => T, fallback: T): T {
  const store = useContext(StoreContext);
  return useSyncExternalStore(store ? store.subscribe : NO_STORE, () => (store ? select(store.getState()) : fallback));
}

// ---- Floating menus and panels ----

/** The chrome zoom the panels are drawn at. */
export function chromeZoom(): number {
  if (typeof document === 'undefined') return 1;
  const z = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--chrome-zoom'));
  return Number.isFinite(z) && z > 0 ? z : 1;
}

/** Where a floating box of `w` by `h` (drawn at the chrome zoom) opens at the pointer (x, y),
 * kept inside the window; in the floating layer's own units. */
export function floatingPlace(x: number, y: number, w: number, h: number): { left: number; top: number } {
  const z = chromeZoom();
  const p = keptInside(x, y, w * z, h * z, { width: window.innerWidth, height: window.innerHeight });
  return { left: p.left / z, top: p.top / z };
}

/** Floating menus and panels are drawn over the page (not clipped or scaled by the panel they
 * belong to), at the chrome zoom. */
export function FloatingLayer({ children }: { children: ReactNode }) {
  return createPortal(<div className="ui-zoom floating-layer">{children}</div>, document.body);
}

// ---- Hue strip ----

export interface HueStripProps {
  center: number;
  width?: number;
  falloff?: number;
  gestureKey: string;
  suffix: string;
  dispatch: (a: Action) => void;
  onCenter: (hue: number) => void;
  onWidth?: (width: number) => void;
  animate?: boolean;
  ghostHue?: number | null;
}

/** Degrees either side of a band edge that grab the edge rather than move the centre. */
const EDGE_GRAB = 4;

/** The dimming over the strip as a gradient: one stop every 10 degrees. */
function dimGradient(center: number, width: number, falloff: number): string {
  const stops = Array.from({ length: 37 }, (_, i) => `rgba(0,0,0,${(0.62 * dimAt(center, width, falloff, i * 10)).toFixed(3)}) ${((i / 36) * 100).toFixed(2)}%`);
  return `linear-gradient(90deg, ${stops.join(', ')})`;
}

export function HueStrip(p: HueStripProps) {
  const [dragging, setDragging] = useState(false);
  const press = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const r = e.currentTarget.getBoundingClientRect();
    const hueAt = (x: number) => hueAtFraction((x - r.left) / Math.max(1, r.width));
    const first = hueAt(e.clientX);
    const edge = p.width !== undefined && p.onWidth !== undefined && onBandEdge(p.center, p.width, first, EDGE_GRAB);
    const center = p.center;
    const apply = (hue: number) => (edge ? p.onWidth!(widthFromEdge(center, hue)) : p.onCenter(hue));
    p.dispatch({ type: 'begin_gesture', key: p.gestureKey });
    setDragging(true);
    apply(first);
    followPointer(
      (x) => apply(hueAt(x)),
      () => {
        setDragging(false);
        p.dispatch({ type: 'end_gesture' });
      },
    );
    e.preventDefault();
  };
  const animated = p.animate !== false && !dragging;
  const transition = animated ? 'all 0.18s' : 'none';
  return (
    <div className="hue-strip" data-testid={`hue-strip-${p.suffix}`} data-center={p.center} data-width={p.width} onPointerDown={press} style={{ background: `linear-gradient(90deg, ${HUE_STOPS.join(', ')})` }}>
      {p.width !== undefined && (
        <>
          <div className="hue-dim" style={{ background: dimGradient(p.center, p.width, p.falloff ?? 0), transition }} />
          {bandPieces(p.center, p.width).map(([lo, hi]) => (
            <div key={lo} className="hue-band" style={{ left: `${(lo / 360) * 100}%`, width: `${((hi - lo) / 360) * 100}%`, transition }} />
          ))}
        </>
      )}
      <div className="hue-center" style={{ left: `${(p.center / 360) * 100}%`, transition }} />
      {p.ghostHue !== undefined && p.ghostHue !== null && <div className="hue-ghost" data-testid={`hue-strip-${p.suffix}-ghost`} style={{ left: `${(p.ghostHue / 360) * 100}%` }} />}
    </div>
  );
}

// ---- Focus trap ----

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const trapStack: HTMLElement[] = [];

/** While mounted, keeps the focus inside: the element marked `data-initial-focus` (else the first
 * enabled control) takes it, Tab and Shift-Tab cycle, focus that leaves is pulled back (but not
 * from an open menu), only the topmost trap acts, and the focus returns when it unmounts. */
export function FocusTrap({ children, className, testid }: { children: ReactNode; className?: string; testid?: string }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const before = document.activeElement as HTMLElement | null;
    trapStack.push(el);
    const controls = () => [...el.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((c) => c.getClientRects().length > 0);
    (el.querySelector<HTMLElement>('[data-initial-focus]') ?? controls()[0])?.focus();
    const top = () => trapStack[trapStack.length - 1] === el;
    const key = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Tab' || !top()) return;
      const list = controls();
      if (list.length === 0) return;
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
      e.preventDefault();
      list[next].focus();
    };
    const focusIn = (e: FocusEvent) => {
      const t = e.target as HTMLElement;
      if (!top() || el.contains(t) || t.closest?.('[role="listbox"], [role="menu"]')) return;
      (controls()[0] ?? el).focus();
    };
    document.addEventListener('keydown', key, true);
    document.addEventListener('focusin', focusIn);
    return () => {
      document.removeEventListener('keydown', key, true);
      document.removeEventListener('focusin', focusIn);
      trapStack.splice(trapStack.indexOf(el), 1);
      before?.focus?.();
    };
  }, []);
  return (
    <div ref={box} className={className} data-testid={testid} tabIndex={-1}>
      {children}
    </div>
  );
}

// ---- Tool dialog ----

export interface ToolDialogProps {
  testid: string;
  title: string;
  blurb?: ReactNode;
  onCancel: () => void;
  onDone: () => void;
  actions?: ReactNode;
  children?: ReactNode;
}

/** A small modal dialog, draggable by its title bar: Escape cancels; Enter is "DONE" unless the
 * focus is on a button, field or text area. */
export function ToolDialog(p: ToolDialogProps) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const key = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      p.onCancel();
    } else if (e.key === 'Enter' && enterMeansDone((e.target as HTMLElement).tagName)) {
      e.stopPropagation();
      p.onDone();
    }
  };
  const dragTitle = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const box = (e.currentTarget.parentElement as HTMLElement).getBoundingClientRect();
    const dx = e.clientX - box.left;
    const dy = e.clientY - box.top;
    followPointer((x, y) => setAt({ x: x - dx, y: Math.max(0, y - dy) }));
  };
  return (
    <div className="tool-dialog-veil">
      <div className="tool-dialog" role="dialog" aria-label={p.title} style={at ? { position: 'fixed', left: at.x, top: at.y } : undefined} onKeyDown={key}>
        <FocusTrap testid={p.testid}>
          <div className="tool-dialog-title" onPointerDown={dragTitle}>
            <span>{p.title}</span>
            {p.actions}
          </div>
          {p.blurb && <div className="face-note">{p.blurb}</div>}
          {p.children}
          <div className="dialog-buttons">
            <button className="chip" data-testid={`${p.testid}-cancel`} onClick={p.onCancel}>
              CANCEL
            </button>
            <button className="chip on" data-testid={`${p.testid}-done`} onClick={p.onDone}>
              DONE
            </button>
          </div>
        </FocusTrap>
      </div>
    </div>
  );
}

export interface PercentRowProps {
  label: string;
  value: number;
  lo: number;
  hi: number;
  step?: number;
  hard?: readonly [number, number];
  testid: string;
  onChange: (value: number) => void;
}

/** A track and a field that shows the value as a percent; typed percents are held to the hard
 * limits (the track's ends unless given), and a value outside the track shows as beyond. */
export function PercentRow(p: PercentRowProps) {
  const hard = p.hard ?? [p.lo, p.hi];
  const beyond = p.value < p.lo || p.value > p.hi;
  return (
    <div className="row kit-row" data-testid={p.testid}>
      <Slider label={p.label} value={p.value} lo={p.lo} hi={p.hi} step={p.step ?? 0.01} centered={false} testid={`${p.testid}-track`} onChange={p.onChange} />
      <NumberField
        param={p.testid}
        value={p.value * 100}
        lo={-Infinity}
        hi={Infinity}
        beyond={beyond}
        display={(v) => percentText(v / 100)}
        label={`${p.label} percent`}
        testid={`${p.testid}-value`}
        onCommit={(typed) => {
          const v = percentValue(String(typed), hard);
          if (v !== null) p.onChange(v);
        }}
      />
    </div>
  );
}

// ---- Choice row, fly-out button, consent card ----

export interface Choice extends MenuOption {
  experimental?: string;
}

export function ChoiceRow({ label, value, options, onChange, testid, hint }: { label: string; value: string; options: readonly Choice[]; onChange: (id: string) => void; testid: string; hint?: string }) {
  const chosen = options.find((o) => o.id === value);
  return (
    <div className="row choice-row" data-testid={testid}>
      <span className="label" style={{ width: 78, flex: 'none' }}>
        {label}
      </span>
      <MenuField value={value} options={options} onChange={onChange} label={label} testid={`${testid}-menu`} hint={hint} />
      {chosen?.experimental && (
        <span className="badge" data-testid={`${testid}-experimental`} data-hint={chosen.experimental}>
          Experimental
        </span>
      )}
    </div>
  );
}

export interface FlyoutItem {
  id: string;
  label: string;
  disabled?: boolean;
  hint?: string;
}

/** A button with a list that flies out on hover or click; Arrow Right opens, Arrow Left or
 * Escape closes; the list opens to the left when it would leave the window. */
export function FlyoutButton({ label, items, onPick, testid, hint }: { label: string; items: readonly FlyoutItem[]; onPick: (id: string) => void; testid: string; hint?: string }) {
  // `pinned` marks a list opened by a click: hovering opens it too, and the click that follows the
  // pointer onto the button must keep it open rather than toggle it shut.
  const [open, setOpen] = useState<{ left: boolean; pinned: boolean } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const place = (pinned: boolean) => ({ left: flyoutOpensLeft(button.current?.getBoundingClientRect().right ?? 0, window.innerWidth), pinned });
  const show = () => setOpen((o) => o ?? place(false));
  return (
    <span className="flyout" onMouseEnter={show} onMouseLeave={() => setOpen(null)}>
      <button
        ref={button}
        className="chip"
        data-testid={testid}
        data-hint={hint}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        onClick={() => setOpen((o) => (o?.pinned ? null : place(true)))}
        onKeyDown={(e) => {
          const k = flyoutKey(e.key);
          if (k === 'open') show();
          else if (k === 'close') setOpen(null);
        }}
      >
        {label} ▸
      </button>
      {open && (
        <div role="menu" className="flyout-list" data-testid={`${testid}-list`} style={{ width: FLYOUT_W, ...(open.left ? { right: '100%' } : { left: '100%' }) }}>
          {items.map((it) => (
            <button
              key={it.id}
              role="menuitem"
              className="menu-option"
              disabled={it.disabled}
              data-hint={it.hint}
              data-testid={`${testid}-item-${it.id}`}
              onClick={() => {
                setOpen(null);
                onPick(it.id);
              }}
            >
              {it.label}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

export function ModelConsent(p: { title: string; model: ConsentModel; testid: string; downloading: boolean; percent?: number | null; onDownload: () => void; secondary?: ReactNode }) {
  const lines = consentLines(p.model, p.downloading, p.percent ?? null);
  return (
    <div className="model-consent" data-testid={p.testid}>
      <div className="face-heading">{p.title}</div>
      <div>{lines.head}</div>
      <div className="dim">{lines.source}</div>
      <div className="row">
        <button className="chip on" disabled={p.downloading} data-testid={`${p.testid}-download`} onClick={p.onDownload}>
          {lines.button}
        </button>
        {p.secondary}
      </div>
      {p.downloading && <progress max={100} value={p.percent ?? undefined} />}
    </div>
  );
}

// ---- View chips ----

/** "Show mask": toggles the mask view; with Alt (or Cmd) flips red and black-and-white and turns
 * the view on. `covered` names what shows instead while another view covers the mask. */
export function MaskViewChip({ on, red, covered, dispatch }: { on: boolean; red: boolean; covered: string | null; dispatch: (a: Action) => void }) {
  return (
    <button
      className={`chip${on ? ' on' : ''}${covered ? ' warn' : ''}`}
      data-testid="chip-show-mask"
      aria-pressed={on}
      data-hint={covered ? `The viewer shows ${covered}, which covers the mask` : `Show the mask over the photograph (${red ? 'red' : 'black and white'}); ${MAC ? '⌘' : 'Alt'}-click flips red and black and white`}
      onClick={(e) => {
        if (e.altKey || e.metaKey) {
          dispatch({ type: 'toggle_mask_flavor' });
          if (!on) dispatch({ type: 'toggle_mask_view' });
        } else dispatch({ type: 'toggle_mask_view' });
      }}
    >
      Show mask
    </button>
  );
}

export function DepthViewChip({ on, dispatch }: { on: boolean; dispatch: (a: Action) => void }) {
  return (
    <button
      className={on ? 'chip on' : 'chip'}
      data-testid="chip-view-depth"
      aria-pressed={on}
      data-hint={`Show the depth map in the viewer, red over the photograph; ${MAC ? '⌘' : 'Alt'}-click shows it black and white`}
      onClick={(e) => dispatch({ type: 'toggle_depth_view', flavor: e.altKey || e.metaKey ? 'bw' : 'red' })}
    >
      View depth
    </button>
  );
}

export function DabPreviewChip({ on, dispatch }: { on: boolean; dispatch: (a: Action) => void }) {
  return (
    <button
      className={on ? 'chip on' : 'chip'}
      data-testid="chip-dab-preview"
      aria-pressed={on}
      data-hint="Show the brush's dab under the pointer"
      onClick={() => {
        dispatch({ type: 'set_brush_show_dab', show: !on });
        setUiPref('brushShowDab', !on);
      }}
    >
      Dab preview
    </button>
  );
}

/** The mask brush's wash: its strokes shown in the overlay colour while the render catches up. */
export function WashChip({ on, dispatch }: { on: boolean; dispatch: (a: Action) => void }) {
  return (
    <button
      className={on ? 'chip on' : 'chip'}
      data-testid="chip-brush-wash"
      aria-pressed={on}
      data-hint="Show the mask brush's strokes as a wash in the mask overlay colour until the render catches up"
      onClick={() => dispatch({ type: 'set_brush_show_wash', show: !on })}
    >
      Wash
    </button>
  );
}

// ---- Point field and live cells ----

/** A narrow number field: at most 2 decimals shown; a finite typed number is committed on Enter
 * or on leaving, Escape reverts. */
export function PointField({ value, onCommit, testid, label }: { value: number; onCommit: (v: number) => void; testid: string; label: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft !== null) {
      const v = pointValue(draft);
      if (v !== null && v !== value) onCommit(v);
    }
    setDraft(null);
  };
  return (
    <input
      className="point-field"
      style={{ width: 42 }}
      data-testid={testid}
      aria-label={label}
      value={draft ?? pointText(value)}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'Escape') setDraft(null);
      }}
    />
  );
}

/** The cell's value for an owner; the component redraws when it changes. */
export function useLiveCell<T>(cell: LiveCell<T>, owner: object): T | undefined {
  return useSyncExternalStore(
    (l) => cell.subscribe(owner, l),
    () => cell.read(owner),
  );
}

/** Runs `effect` once after mount, its result being the clean-up (for pick-job owners). */
export function useOnce(effect: () => () => void): void {
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(effect, []);
}
