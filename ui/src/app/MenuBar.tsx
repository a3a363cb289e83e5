// The menu bar of the top bar: the menu titles of the workspace and the open menu with its rows,
// submenus, check rows and the custom-ratio field. A click on a title opens or closes its menu;
// while one is open, moving over another title opens that one. A click outside, Escape or running
// a row closes it. The keyboard walks the enabled rows (wrapping, Home and End), opens a submenu
// with Arrow Right and closes it with Arrow Left or Escape. Rows are built from the state when
// the menu opens and again while it stays open.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { MenuList } from '../chrome/MenuList';
import type { MenuItem } from '../chrome/menus/model';
import type { MenuEnv } from './menus/env';
import type { HotkeyOverrides } from '../index/hotkeys';
import { useAppStore, useSelect } from '../store/appStore';
import type { AppState } from '../store';
import { buildMenu, menuTitles } from './menus';


export interface MenuBarProps {
  /** The menus' view of the window for a state. */
  envFor(state: AppState): MenuEnv;
  /** Told when a menu opens (the File menu reloads its recent catalogs, Node the recipes). */
  onOpen?(id: string): void;
  /** Changes while the menu is open that should rebuild it (the recent list). */
  revision?: number;
}
export const MenuBar = memo(function MenuBar({ envFor, onOpen, revision }: MenuBarProps) {
  const store = useAppStore();
  const mode = useSelect((s) => s.mode);
  const overrides = useSelect((s) => (s.prefs.hotkeys ?? {}) as HotkeyOverrides);
  const [open, setOpen] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  // While a menu is open its rows follow the state.
  const [, setTick] = useState(0);
  useEffect(() => (open === null ? undefined : store.subscribe(() => setTick((t) => t + 1))), [open, store]);
  void revision;

  const titles = menuTitles(mode);
  useEffect(() => {
    if (open !== null && !titles.some((t) => t.id === open)) setOpen(null);
  });

  const close = () => {
    const holds = root.current?.contains(document.activeElement) ?? false;
    setOpen(null);
    if (holds && returnFocus.current?.isConnected) returnFocus.current.focus();
    returnFocus.current = null;
  };

  // Where the focus was before the menu bar took it (a click on a title focuses the title).
  const noteFocus = () => {
    const at = document.activeElement;
    if (open === null && at instanceof HTMLElement && !root.current?.contains(at)) returnFocus.current = at;
  };

  const show = (id: string) => {
    noteFocus();
    setOpen(id);
    onOpen?.(id);
  };

  useEffect(() => {
    if (open === null) return undefined;
    const down = (e: Event) => {
      if (!root.current?.contains(e.target as Node)) close();
    };
    // Escape with the focus outside the menu (inside, each list closes itself first).
    const esc = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape' && !root.current?.contains(document.activeElement)) {
        e.preventDefault();
        e.stopPropagation();
        close();
      }
    };
    document.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', esc, true);
    return () => {
      document.removeEventListener('mousedown', down, true);
      window.removeEventListener('keydown', esc, true);
    };
  });

  const env = envFor(store.getState());
  const menu = open === null ? null : buildMenu(open, env);
  const runRow = (item: MenuItem) => {
    close();
    try {
      item.act?.();
    } catch (e) {
      env.log('error', `${item.label}: ${String(e instanceof Error ? e.message : e).replace(/^Error: /, '')}`);
    }
  };

  return (
    <div className="menubar" data-testid="menubar" ref={root} role="menubar">
      {titles.map((t) => (
        <div key={t.id} className="menubar-slot">
          <button
            className={`menubar-title${open === t.id ? ' open' : ''}`}
            data-testid={`menu-title-${t.id}`}
            role="menuitem"
            aria-haspopup
            aria-expanded={open === t.id}
            onMouseDown={(e) => {
              e.stopPropagation();
              noteFocus();
            }}
            onClick={() => (open === t.id ? close() : show(t.id))}
            onMouseEnter={() => {
              if (open !== null && open !== t.id) show(t.id);
            }}
          >
            {t.label}
          </button>
          {open === t.id && menu && <MenuList key={t.id} items={menu.items} overrides={overrides} mac={env.mac} testid={`menu-${t.id}`} runRow={runRow} close={close} closeAll={close} />}
        </div>
      ))}
    </div>
  );
});
