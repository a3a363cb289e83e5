// A menu's list of rows: the rows, their hint line and keys, check rows, submenus (kept inside the
// visible area) and the custom-ratio field. The keyboard walks the enabled rows (wrapping, Home and
// End), opens a submenu with Arrow Right and closes it with Arrow Left or Escape. The menu bar, the
// thumbnail, folder and layer menus all draw their rows with it.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import type { HotkeyOverrides } from '../index/hotkeys';
import { hintLine, rowKeys, stepFocus, walkable, type MenuItem } from './menus/model';


const EDGE_MARGIN = 6;
const HEIGHT_MARGIN = 12;

interface Area {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The window clipped by every scrolling ancestor of an element. */
function visibleArea(el: HTMLElement): Area {
  const area: Area = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  for (let at = el.parentElement; at; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (!/(auto|scroll|hidden)/.test(style.overflow + style.overflowX + style.overflowY)) continue;
    const r = at.getBoundingClientRect();
    area.left = Math.max(area.left, r.left);
    area.top = Math.max(area.top, r.top);
    area.right = Math.min(area.right, r.right);
    area.bottom = Math.min(area.bottom, r.bottom);
  }
  return area;
}

/** Keeps a submenu inside the visible area: flipped to the left of its row when it would pass the
 * right edge, moved up to stay within the bottom, and scrolled when taller than the area. Sizes
 * are measured on screen and written back in the menu's own (zoomed) pixels. */
function placeSubmenu(el: HTMLElement): void {
  el.style.left = '100%';
  el.style.right = '';
  el.style.top = '-4px';
  el.style.maxHeight = '';
  el.style.overflowY = '';
  const area = visibleArea(el);
  let r = el.getBoundingClientRect();
  const scale = el.offsetWidth > 0 ? r.width / el.offsetWidth : 1;
  const room = area.bottom - area.top - HEIGHT_MARGIN;
  if (r.height > room) {
    el.style.maxHeight = `${room / scale}px`;
    el.style.overflowY = 'auto';
    r = el.getBoundingClientRect();
  }
  if (r.right > area.right - EDGE_MARGIN) {
    el.style.left = '';
    el.style.right = '100%';
  }
  const over = r.bottom - (area.bottom - EDGE_MARGIN);
  if (over > 0) el.style.top = `${-4 - Math.min(over, r.top - area.top) / scale}px`;
}

export interface ListProps {
  items: MenuItem[];
  overrides: HotkeyOverrides;
  mac: boolean;
  testid: string;
  /** Runs a row and closes the whole menu. */
  runRow(item: MenuItem): void;
  /** Closes this list (a submenu) or the menu (the top list). */
  close(): void;
  closeAll(): void;
  sub?: boolean;
  title?: string;
}

export function MenuList({ items, overrides, mac, testid, runRow, close, closeAll, sub, title }: ListProps) {
  const box = useRef<HTMLDivElement>(null);
  const [focus, setFocus] = useState(() => walkable(items)[0] ?? -1);
  const [openSub, setOpenSub] = useState<number | null>(null);
  const [context, setContext] = useState<number | null>(null);

  useLayoutEffect(() => {
    if (sub && box.current) placeSubmenu(box.current);
  }, [sub]);

  // The first enabled row takes the focus when the list opens.
  useEffect(() => {
    const first = walkable(items)[0];
    if (first !== undefined) box.current?.querySelector<HTMLElement>(`[data-index="${first}"]`)?.focus();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const focusRow = (i: number) => {
    setFocus(i);
    const el = box.current?.querySelector<HTMLElement>(`:scope > [data-index="${i}"]`);
    const input = el?.querySelector<HTMLElement>('input');
    (input ?? el)?.focus();
    el?.scrollIntoView({ block: 'nearest' });
  };

  const activate = (i: number) => {
    const it = items[i];
    if (!it || it.disabled) return;
    if (it.kind === 'submenu') setOpenSub(i);
    else if (it.kind === 'item') runRow(it);
  };

  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    const inField = (e.target as HTMLElement).tagName === 'INPUT';
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        handled();
        focusRow(stepFocus(items, focus, e.key));
        return;
      case 'Home':
      case 'End':
        if (inField) return;
        handled();
        focusRow(stepFocus(items, focus, e.key));
        return;
      case 'ArrowRight':
        if (inField) return;
        handled();
        if (items[focus]?.kind === 'submenu' && !items[focus].disabled) setOpenSub(focus);
        return;
      case 'ArrowLeft':
        if (inField) return;
        handled();
        if (sub) close();
        return;
      case 'Escape':
        handled();
        close();
        return;
      case 'Enter':
      case ' ':
        if (inField) return;
        handled();
        activate(focus);
        return;
      case 'ContextMenu':
      case 'F10':
        if (e.key === 'F10' && !e.shiftKey) return;
        if (items[focus]?.context) {
          handled();
          setContext(focus);
        }
        return;
      default:
    }
  };

  return (
    <div
      ref={box}
      className={`menu${sub ? ' submenu' : ''}`}
      role="menu"
      data-testid={testid}
      onKeyDown={key}
      onWheel={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
    >
      {title !== undefined && <div className="menu-heading">{title}</div>}
      {items.map((it, i) => {
        if (it.kind === 'sep') return <div key={i} className="menu-sep" role="separator" />;
        if (it.kind === 'heading') return <div key={i} className="menu-heading" data-testid={it.testid}>{it.label}</div>;
        const hint = hintLine(it);
        if (it.kind === 'field' && it.field) return <FieldRow key={i} index={i} item={it} hint={hint} onFocus={() => setFocus(i)} applied={closeAll} />;
        const isSub = it.kind === 'submenu';
        const checkable = it.checked !== undefined;
        const keys = rowKeys(it, overrides, mac);
        return (
          <div
            key={i}
            data-index={i}
            className={`menu-row${it.disabled ? ' disabled' : ''}${focus === i ? ' focused' : ''}`}
            role={checkable ? 'menuitemcheckbox' : 'menuitem'}
            aria-checked={checkable ? it.checked : undefined}
            aria-disabled={it.disabled || undefined}
            aria-haspopup={isSub || undefined}
            aria-expanded={isSub ? openSub === i : undefined}
            tabIndex={-1}
            data-testid={it.testid}
            data-hint={hint || undefined}
            onMouseEnter={() => {
              setFocus(i);
              (box.current?.querySelector<HTMLElement>(`:scope > [data-index="${i}"]`))?.focus({ preventScroll: true });
              setOpenSub(isSub && !it.disabled ? i : null);
            }}
            onClick={(e: MouseEvent) => {
              e.stopPropagation();
              activate(i);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              if (it.context) setContext(i);
            }}
          >
            <span className="menu-check">{checkable ? (it.checked ? '✓' : '') : ''}</span>
            <span className="menu-label">{it.label}</span>
            <span className="menu-keys">{isSub ? '▸' : keys}</span>
            {isSub && openSub === i && it.items && (
              <MenuList
                items={it.items}
                overrides={overrides}
                mac={mac}
                testid={`${it.testid}-list`}
                runRow={runRow}
                closeAll={closeAll}
                close={() => {
                  setOpenSub(null);
                  focusRow(i);
                }}
                sub
              />
            )}
            {context === i && it.context && (
              <MenuList
                items={it.context.items}
                title={it.context.title}
                overrides={overrides}
                mac={mac}
                testid={`${it.testid}-context`}
                runRow={runRow}
                closeAll={closeAll}
                close={() => {
                  setContext(null);
                  focusRow(i);
                }}
                sub
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

function FieldRow({ index, item, hint, onFocus, applied }: { index: number; item: MenuItem; hint: string; onFocus(): void; applied(): void }) {
  const [text, setText] = useState('');
  const field = item.field!;
  return (
    <div className="menu-row menu-field" data-index={index} data-testid={item.testid} data-hint={hint || undefined} role="none">
      <input
        type="text"
        placeholder={field.placeholder}
        value={text}
        data-testid={`${item.testid}-input`}
        aria-label={item.label}
        onFocus={onFocus}
        onChange={(e) => {
          setText(e.target.value);
          field.changed?.(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          e.stopPropagation();
          if (field.apply(text)) applied();
        }}
      />
      <span className="menu-keys" data-testid={`${item.testid}-note`}>
        {field.note(text)}
      </span>
    </div>
  );
}
