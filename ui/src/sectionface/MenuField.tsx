// The dropdown field: a button that opens a list box below (or above when the room below within
// the clipping ancestors is short; right-aligned when it would pass their right edge), with arrow,
// Home, End and typed-prefix focus moves, a preview callback while options are pointed at, and
// Escape or a press outside closing it. The compact form shows only the chosen option's icon;
// reserved labels make the button as wide as the widest of them.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { listKey, listMinWidth, listPlacement, typeaheadTarget, typed, visibleArea, type Box, type MenuOption, type Typeahead } from './faceMath';

/** The boxes of the ancestors that clip their content. */
function clippingBoxes(el: HTMLElement): Box[] {
  const out: Box[] = [];
  for (let a = el.parentElement; a; a = a.parentElement) {
    const style = getComputedStyle(a);
    if (/(hidden|auto|scroll|clip)/.test(`${style.overflowX} ${style.overflowY}`)) out.push(a.getBoundingClientRect());
  }
  return out;
}

export interface MenuFieldProps {
  value: string;
  options: readonly MenuOption[];
  onChange: (id: string) => void;
  label?: string;
  testid?: string;
  hint?: string;
  minWidth?: number;
  disabled?: boolean;
  placeholder?: string;
  onPreview?: (id: string | null) => void;
  node?: string;
  param?: string;
  /** Shows only the chosen option's icon. */
  compact?: boolean;
  size?: 'small' | 'regular';
  /** Labels the button reserves width for: it is as wide as the widest. */
  reserve?: readonly string[];
  tip?: string;
  describedBy?: string;
}

export function MenuField(p: MenuFieldProps) {
  const [open, setOpen] = useState<{ up: boolean; alignRight: boolean; focus: number; byKey: boolean; measured: boolean } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const search = useRef<Typeahead | null>(null);
  const chosen = p.options.find((o) => o.id === p.value);
  const preview = useRef(p.onPreview);
  preview.current = p.onPreview;

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (!list.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setOpen(null);
    };
    window.addEventListener('pointerdown', outside, true);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      preview.current?.(null);
    };
  }, [open !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!open) return;
    const item = list.current?.children[open.focus] as HTMLElement | undefined;
    item?.scrollIntoView?.({ block: 'nearest' });
    if (open.byKey) item?.focus();
  }, [open]);

  const reserved = p.reserve !== undefined && p.reserve.length > 0;
  const placeFor = (measured?: number) => {
    const el = button.current!;
    const area = visibleArea({ width: window.innerWidth, height: window.innerHeight }, clippingBoxes(el));
    return listPlacement(el.getBoundingClientRect(), area, p.options.length, listMinWidth(p.minWidth, reserved ? el.offsetWidth : null), measured);
  };
  // Once drawn, the list's measured height decides again.
  useLayoutEffect(() => {
    if (!open || open.measured || !list.current || !button.current) return;
    setOpen({ ...open, ...placeFor(list.current.offsetHeight), measured: true });
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const show = (byKey: boolean) => {
    if (p.disabled || !button.current) return;
    const first = p.options.findIndex((o) => !o.disabled);
    const at = p.options.findIndex((o) => o.id === p.value && !o.disabled);
    setOpen({ ...placeFor(), focus: at >= 0 ? at : Math.max(0, first), byKey, measured: false });
  };
  const close = (refocus: boolean) => {
    setOpen(null);
    if (refocus) button.current?.focus();
  };
  const choose = (o: MenuOption) => {
    if (o.disabled) return;
    if (o.id !== p.value) p.onChange(o.id);
    close(true);
  };
  const buttonKey = (e: KeyboardEvent) => {
    if (['ArrowDown', 'ArrowUp', ' ', 'Enter'].includes(e.key)) {
      e.preventDefault();
      show(true);
    }
  };
  const listKeyDown = (e: KeyboardEvent) => {
    if (!open) return;
    e.stopPropagation();
    if (e.key === 'Escape') return close(true);
    if (e.key === 'Tab') return close(false);
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      return choose(p.options[open.focus]);
    }
    const moved = listKey(e.key, open.focus, p.options.length);
    if (moved !== null) {
      e.preventDefault();
      return setOpen({ ...open, focus: moved, byKey: true });
    }
    if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      search.current = typed(search.current, e.key, Date.now());
      setOpen({ ...open, focus: typeaheadTarget(p.options, open.focus, search.current.prefix), byKey: true });
    }
  };

  return (
    <span className={`menu-field${p.size === 'small' ? ' small' : ''}${p.compact ? ' compact' : ''}`} data-node={p.node} data-param={p.param} style={{ minWidth: p.compact ? undefined : (p.minWidth ?? 64) }}>
      <button
        ref={button}
        className="menu-button"
        title={p.tip}
        aria-describedby={p.describedBy}
        data-testid={p.testid}
        data-hint={p.hint}
        aria-haspopup="listbox"
        aria-expanded={open !== null}
        aria-label={p.label}
        disabled={p.disabled}
        onClick={() => (open ? close(false) : show(false))}
        onKeyDown={buttonKey}
      >
        {!p.compact && p.options.some((o) => o.swatch) && <span className="swatch" style={{ background: chosen?.swatch ?? 'transparent' }} />}
        {p.compact ? (
          <span className="menu-icon" aria-hidden>
            {chosen?.icon ?? chosen?.label.charAt(0) ?? ''}
          </span>
        ) : (
          <span className="menu-label">
            {reserved && (
              <span className="menu-reserve" aria-hidden>
                {p.reserve!.map((l) => (
                  <span key={l}>{l}</span>
                ))}
              </span>
            )}
            <span className="menu-chosen">{chosen?.label ?? (p.value === '' ? p.placeholder : p.value) ?? ''}</span>
          </span>
        )}
        <span className={`chevron${open?.up ? ' up' : ''}`}>▾</span>
      </button>
      {open && (
        <div
          ref={list}
          role="listbox"
          className={`menu-list${open.up ? ' up' : ''}${open.alignRight ? ' right' : ''}`}
          style={{ minWidth: listMinWidth(p.minWidth, reserved ? (button.current?.offsetWidth ?? null) : null), visibility: open.measured ? undefined : 'hidden' }}
          data-testid={p.testid ? `${p.testid}-list` : undefined}
          onKeyDown={listKeyDown}
          onPointerDown={(e) => e.stopPropagation()}
        >
          {p.options.map((o, i) => (
            <div
              key={o.id}
              role="option"
              tabIndex={-1}
              aria-selected={o.id === p.value}
              aria-disabled={o.disabled || undefined}
              className={`menu-option${o.ruleAbove ? ' rule' : ''}${i === open.focus ? ' focus' : ''}`}
              style={o.disabled ? { opacity: 0.45 } : undefined}
              data-hint={o.hint}
              data-testid={p.testid ? `${p.testid}-option-${o.id}` : undefined}
              onMouseEnter={() => !o.disabled && p.onPreview?.(o.id)}
              onFocus={() => !o.disabled && p.onPreview?.(o.id)}
              onClick={() => choose(o)}
            >
              {o.swatch && <span className="swatch" style={{ background: o.swatch }} />}
              {o.icon && <span className="menu-icon">{o.icon}</span>}
              {o.label}
            </div>
          ))}
        </div>
      )}
    </span>
  );
}
