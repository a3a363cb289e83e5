// The dropdown field: a button that opens a list box below (or above when the room below is
// short), with arrow, Home, End and typed-prefix focus moves, a preview callback while options are
// pointed at, and Escape or a press outside closing it.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { LIST_MIN_WIDTH, listKey, opensUpward, typeaheadTarget, typed, type MenuOption, type Typeahead } from './faceMath';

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
}

export function MenuField(p: MenuFieldProps) {
  const [open, setOpen] = useState<{ up: boolean; focus: number; byKey: boolean } | null>(null);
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
    if (open?.byKey) (list.current?.children[open.focus] as HTMLElement | undefined)?.focus();
  }, [open]);

  const show = (byKey: boolean) => {
    if (p.disabled || !button.current) return;
    const r = button.current.getBoundingClientRect();
    const first = p.options.findIndex((o) => !o.disabled);
    const at = p.options.findIndex((o) => o.id === p.value);
    setOpen({ up: opensUpward(window.innerHeight - r.bottom, r.top, p.options.length), focus: at >= 0 ? at : Math.max(0, first), byKey });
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
    <span className="menu-field" data-node={p.node} data-param={p.param} style={{ minWidth: p.minWidth ?? 64 }}>
      <button
        ref={button}
        className="menu-button"
        data-testid={p.testid}
        data-hint={p.hint}
        aria-haspopup="listbox"
        aria-expanded={open !== null}
        aria-label={p.label}
        disabled={p.disabled}
        onClick={() => (open ? close(false) : show(false))}
        onKeyDown={buttonKey}
      >
        {chosen?.swatch && <span className="swatch" style={{ background: chosen.swatch }} />}
        <span className="menu-label">{chosen?.label ?? (p.value === '' ? p.placeholder : p.value) ?? ''}</span>
        <span className={`chevron${open?.up ? ' up' : ''}`}>▾</span>
      </button>
      {open && (
        <div
          ref={list}
          role="listbox"
          className={`menu-list${open.up ? ' up' : ''}`}
          style={{ minWidth: Math.max(p.minWidth ?? 64, LIST_MIN_WIDTH) }}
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
              {o.label}
            </div>
          ))}
        </div>
      )}
    </span>
  );
}
