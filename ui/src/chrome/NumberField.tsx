// The shared number field (`val`): typing edits a draft that Enter or leaving commits (commas
// removed, divided by the display scale, held to the range); Escape drops it; the arrows step; a
// horizontal drag from the unfocused field scrubs the value by the step.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { defaultDisplay, fieldCommit, fieldDragValue } from './controls';

export interface NumberFieldProps {
  param: string;
  value: number;
  lo: number;
  hi: number;
  beyond?: boolean;
  display?: (value: number) => string;
  scale?: number;
  step?: number;
  shiftStep?: number;
  testid?: string;
  hint?: string;
  label?: string;
  placeholder?: string;
  onEmpty?: () => void;
  align?: 'left' | 'right' | 'center';
  onCommit: (value: number) => void;
}

export function NumberField(p: NumberFieldProps) {
  const scale = p.scale ?? 1;
  const shown = p.display ? p.display(p.value) : defaultDisplay(p.param, p.value * scale, [p.lo * scale, p.hi * scale]);
  const [draft, setDraft] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const press = useRef<{ x: number; start: number; dragged: boolean; id: number } | null>(null);

  const commit = (text: string) => {
    const result = fieldCommit(text, { lo: p.lo, hi: p.hi, scale, placeholder: p.placeholder });
    if (result === null) return;
    if ('empty' in result) p.onEmpty?.();
    else if (result.value !== p.value) p.onCommit(result.value);
  };

  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      if (draft !== null) commit(draft);
      setDraft(null);
      input.current?.blur();
    } else if (e.key === 'Escape') {
      setDraft(null);
      input.current?.blur();
    } else if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && p.step) {
      e.preventDefault();
      const fromDraft = draft !== null ? Number(draft.replace(/,/g, '')) / scale : NaN;
      const base = Number.isFinite(fromDraft) ? fromDraft : p.value;
      const step = e.shiftKey && p.shiftStep ? p.step * p.shiftStep : p.step;
      const next = Math.min(p.hi, Math.max(p.lo, base + (e.key === 'ArrowUp' ? step : -step)));
      setDraft(null);
      p.onCommit(next);
    }
  };

  const down = (e: PointerEvent<HTMLInputElement>) => {
    if (document.activeElement === input.current || !p.step || e.button !== 0) return;
    e.preventDefault();
    press.current = { x: e.clientX, start: p.value, dragged: false, id: e.pointerId };
    input.current?.setPointerCapture?.(e.pointerId);
  };
  const move = (e: PointerEvent<HTMLInputElement>) => {
    const at = press.current;
    if (!at || e.pointerId !== at.id || !p.step) return;
    const next = fieldDragValue(at.start, e.clientX - at.x, p.step, p.lo, p.hi);
    if (next === null) return;
    at.dragged = true;
    if (next !== p.value) p.onCommit(next);
  };
  const up = () => {
    const at = press.current;
    press.current = null;
    if (at && !at.dragged) {
      input.current?.focus();
      input.current?.select();
    }
  };

  return (
    <input
      ref={input}
      className={`val${p.beyond ? ' beyond' : ''}`}
      data-beyond={p.beyond || undefined}
      data-testid={p.testid}
      data-hint={p.hint}
      aria-label={p.label ?? `${p.param} value`}
      placeholder={p.placeholder}
      style={{ textAlign: p.align ?? 'right' }}
      value={draft ?? shown}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={() => {
        if (draft !== null) commit(draft);
        setDraft(null);
      }}
      onKeyDown={key}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
    />
  );
}
