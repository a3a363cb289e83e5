// The crop bar's aspect-ratio calculator: a resolution in, its reduced ratio out, held on the
// crop or saved by name into the saved ratios (which the crop menu lists after the built-in ones).
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import { BUILT_IN_RATIO_NAMES } from '../store/sanitizePrefs';
import { reducedLabel, validRatio, type SavedRatio } from './cropRatio';

export const RATIO_NAME_MAX = 32;
export const OWN_NAME_REFUSAL = "That name is one of the crop menus' own; choose another";

const positive = (text: string): number | null => {
  const v = Number(text);
  return text.trim() !== '' && Number.isFinite(v) && v > 0 ? v : null;
};

/** The typed resolution as a ratio: its label, its value, or null while it is not one. */
export function calcResult(w: string, h: string): { label: string; ratio: number; w: number; h: number } | null {
  const a = positive(w);
  const b = positive(h);
  if (a === null || b === null || !validRatio(a / b)) return null;
  return { label: reducedLabel(a, b), ratio: a / b, w: a, h: b };
}

/** The name a save uses when none is typed: the label, or "<w>×<h>" when the label is a menu's own. */
export const calcPlaceholder = (r: { label: string; w: number; h: number }): string => (BUILT_IN_RATIO_NAMES.includes(r.label.toLowerCase()) ? `${r.w}×${r.h}` : r.label);

/** The saved ratios after saving one under a name (replacing the entry of that name), or the
 * refusal when the name is one of the menu's own. */
export function saveRatio(saved: readonly SavedRatio[], name: string, w: number, h: number): { list: SavedRatio[] } | { error: string } {
  const trimmed = name.trim().slice(0, RATIO_NAME_MAX);
  if (trimmed === '' || BUILT_IN_RATIO_NAMES.includes(trimmed.toLowerCase())) return { error: OWN_NAME_REFUSAL };
  const at = saved.findIndex((r) => r.name.toLowerCase() === trimmed.toLowerCase());
  const entry = { name: trimmed, w, h };
  return { list: at < 0 ? [...saved, entry] : saved.map((r, i) => (i === at ? entry : r)) };
}

export function CropCalc({ saved, size }: { saved: readonly SavedRatio[]; size: { w: number; h: number } | null }) {
  const dispatch = useDispatch();
  const [open, setOpen] = useState(false);
  const [w, setW] = useState('');
  const [h, setH] = useState('');
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const held = useSelect((s) => s.cropAspect);
  const result = calcResult(w, h);
  const placeholder = result ? calcPlaceholder(result) : '';
  const replacing = saved.some((r) => r.name.toLowerCase() === (name.trim() || placeholder).toLowerCase());

  useEffect(() => {
    if (!open) return undefined;
    const outside = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t && !panel.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, [open]);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const apply = () => result && dispatch({ type: 'set_crop_aspect', aspect: result.ratio });
  const hold = (r: SavedRatio) => dispatch({ type: 'set_crop_aspect', aspect: r.w / r.h });
  const save = () => {
    if (!result) return;
    const out = saveRatio(saved, name.trim() || placeholder, result.w, result.h);
    if ('error' in out) return setError(out.error);
    setError(null);
    setName('');
    dispatch({ type: 'set_prefs', prefs: { cropRatios: out.list } });
  };
  const remove = (r: SavedRatio) => dispatch({ type: 'set_prefs', prefs: { cropRatios: saved.filter((x) => x !== r) } });
  const key = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      close();
    }
  };
  const fieldKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      apply();
    }
  };
  const digits = (v: string) => /^\d*\.?\d*$/.test(v);

  return (
    <span className="crop-calc-wrap" style={{ position: 'relative' }}>
      <button ref={button} className={`btn${open ? ' on' : ''}`} data-testid="crop-calc" data-hint="Aspect ratio calculator: the ratio of a resolution, held on the crop or saved by name" aria-expanded={open} onClick={() => setOpen(!open)}>
        Ratio…
      </button>
      {open && (
        <div ref={panel} className="crop-calc-panel" role="dialog" aria-label="Aspect ratio calculator" data-testid="crop-calc-panel" onKeyDown={key} style={{ position: 'absolute', top: '100%', left: 0, zIndex: 20, background: 'rgba(20,19,18,0.96)', padding: 8, minWidth: 260 }}>
          <div className="panel-head">ASPECT RATIO CALCULATOR</div>
          <div className="row">
            <input className="crop-num" data-testid="crop-calc-w" inputMode="decimal" value={w} placeholder={size ? String(size.w) : 'W'} onChange={(e) => digits(e.target.value) && setW(e.target.value)} onKeyDown={fieldKey} autoFocus />
            <span>×</span>
            <input className="crop-num" data-testid="crop-calc-h" inputMode="decimal" value={h} placeholder={size ? String(size.h) : 'H'} onChange={(e) => digits(e.target.value) && setH(e.target.value)} onKeyDown={fieldKey} />
            <button className="btn" data-testid="crop-calc-photo" disabled={size === null} data-hint="Fill in the photograph's own size" onClick={() => size && (setW(String(size.w)), setH(String(size.h)))}>
              Photo
            </button>
          </div>
          <div className="row" data-testid="crop-calc-result">
            {result ? (
              <>
                <span>{result.label}</span> <span className="dim">{`${result.ratio.toFixed(3)}:1`}</span>
              </>
            ) : (
              <span className="dim">Enter a width and height</span>
            )}
          </div>
          <div className="row">
            <button className="btn" data-testid="crop-calc-apply" disabled={!result} data-hint="Hold the crop to this ratio" onClick={apply}>
              Apply to crop
            </button>
          </div>
          <div className="row">
            <input data-testid="crop-calc-name" maxLength={RATIO_NAME_MAX} value={name} placeholder={placeholder} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && save()} />
            <button className="btn" data-testid="crop-calc-save" disabled={!result} data-hint="Save this ratio under the name, for the crop menu" onClick={save}>
              {replacing ? 'Replace' : 'Save'}
            </button>
          </div>
          {error && (
            <div className="note" role="alert" data-testid="crop-calc-error">
              {error}
            </div>
          )}
          {saved.length > 0 && (
            <div data-testid="crop-calc-saved">
              <div className="panel-head">SAVED</div>
              {saved.map((r) => {
                const on = typeof held === 'number' && Math.abs(held - r.w / r.h) < 0.0001;
                return (
                  <div key={r.name} className="row">
                    <button className={`chip${on ? ' on' : ''}`} data-hint={`Hold the crop to ${r.name}`} onClick={() => hold(r)}>
                      {r.name}
                    </button>
                    <button className="chip" aria-label={`Delete the saved ratio ${r.name}`} data-hint={`Delete the saved ratio ${r.name}`} onClick={() => remove(r)}>
                      ✕
                    </button>
                  </div>
                );
              })}
            </div>
          )}
        </div>
      )}
    </span>
  );
}
