// The photograph menu's host: opened by a right-click on a thumbnail, a grid tile or a table row
// (through the window event), placed at the pointer inside the window, its tags read for the
// photographs it acts on.
import { memo, useEffect, useRef, useState } from 'react';
import { allKeywords, imageKeywords, loadGraph, loadGraphResult, saveGraph } from '../backend/wrappers';
import { pipelineSlots } from '../store/slots';
import type { GraphNode, GraphWire } from '../graph/model';
import { openPasteChoice } from './pasteEdits';
import { MenuList } from '../chrome/MenuList';
import type { MenuItem } from '../chrome/menus/model';
import type { HotkeyOverrides } from '../index/hotkeys';
import { logMsg } from '../log/log';
import { useAppStore, useSelect } from '../store/appStore';
import { quickExportSelection } from '../export/run';
import { THUMB_MENU_EVENT, useLibrary } from './context';
import { menuPlace, menuTargets, MENU_WIDTH } from './menu';
import { thumbMenuItems } from './thumbMenuItems';

/** Targets whose keywords the Tags submenu reads at most. */
const TAG_READ_LIMIT = 200;

interface Open {
  id: string;
  x: number;
  y: number;
  targets: string[];
}

export const ThumbMenu = memo(function ThumbMenu() {
  const store = useAppStore();
  const lib = useLibrary();
  const overrides = useSelect((s) => (s.prefs.hotkeys ?? {}) as HotkeyOverrides);
  const [open, setOpen] = useState<Open | null>(null);
  const [keywords, setKeywords] = useState<string[][]>([]);
  const [known, setKnown] = useState<string[]>([]);
  const [typed, setTyped] = useState('');
  const [, setTick] = useState(0);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const on = (e: Event) => {
      const d = (e as CustomEvent<{ id: string; x: number; y: number }>).detail;
      if (!d || typeof d.id !== 'string') return;
      const targets = menuTargets(d.id, store.getState().imageSelection);
      setOpen({ ...d, targets });
      setKeywords([]);
      setTyped('');
      void Promise.all(targets.slice(0, TAG_READ_LIMIT).map((id) => imageKeywords(id).catch(() => [] as string[]))).then(setKeywords);
      void allKeywords()
        .then(setKnown)
        .catch(() => setKnown([]));
    };
    window.addEventListener(THUMB_MENU_EVENT, on);
    return () => window.removeEventListener(THUMB_MENU_EVENT, on);
  }, [store]);

  useEffect(() => {
    if (!open) return undefined;
    const down = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) setOpen(null);
    };
    const unsub = store.subscribe(() => setTick((t) => t + 1));
    document.addEventListener('mousedown', down, true);
    return () => {
      unsub();
      document.removeEventListener('mousedown', down, true);
    };
  }, [open, store]);

  if (!open) return null;
  const state = store.getState();
  const dispatch = store.dispatch;
  const log = (level: 'info' | 'warn' | 'error', text: string) => logMsg(level, text);
  const items = thumbMenuItems(
    { state, clicked: open.id, targets: open.targets, keywords, known, typed },
    {
      dispatch,
      rate: lib.rate,
      flag: lib.flag,
      addToCollection: (ids, c) => void lib.collections.changeMembership(ids, 'add', c),
      removeFromCollection: (ids, c) => void lib.collections.changeMembership(ids, 'remove', c),
      removeFromAll: (ids) => void lib.collections.changeMembership(ids, 'remove-all'),
      copyEdits: (id) => {
        const s = store.getState();
        if (id === s.activeImage) {
          dispatch({ type: 'copy_edits' });
          return;
        }
        const name = s.images.find((i) => i.id === id)?.name ?? id;
        void loadGraph(id)
          .then((g) => {
            if (!g) log('warn', 'Nothing to copy: that photo has no edits yet');
            else dispatch({ type: 'set_edit_clipboard', clipboard: { nodes: g.nodes, wires: g.wires, backdrops: Array.isArray(g.backdrops) ? g.backdrops : [], sourceId: id, sourceName: name } });
          })
          .catch((e: unknown) => log('error', `Could not copy the edits: ${String(e)}`));
      },
      pasteEdits: (ids) => openPasteChoice(ids),
      editTogether: (ids) => lib.editTogether(ids),
      link: (ids) => void lib.links.link(ids),
      unlink: (ids) => void lib.links.unlink(ids),
      tag: (ids, tag, add) => void lib.actions.tag(ids, tag, add),
      stack: (ids, mode) => void lib.actions.createStack(ids, mode),
      pano: (ids) => void lib.actions.createPano(ids),
      appendToStack: (stackId, ids) => void lib.actions.appendToStack(stackId, ids),
      relink: (ids) => void lib.actions.relink(ids),
      trash: (ids) => lib.actions.askTrash(ids),
      quickExport: (ids) => void quickExportSelection(store.getState(), ids),
      typed: setTyped,
    },
  );
  const place = menuPlace(open.x, open.y, Math.min(40 + items.length * 22, window.innerHeight), window.innerWidth, window.innerHeight);
  const runRow = (item: MenuItem) => {
    setOpen(null);
    try {
      item.act?.();
    } catch (e) {
      log('error', `${item.label}: ${String(e instanceof Error ? e.message : e).replace(/^Error: /, '')}`);
    }
  };
  const mac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);
  return (
    <div ref={box} className="thumb-menu-host" style={{ position: 'fixed', left: place.left, top: place.top, width: MENU_WIDTH, zIndex: 80 }}>
      <div style={{ position: 'relative', maxHeight: place.maxHeight }}>
        <MenuList items={items} overrides={overrides} mac={mac} testid="thumb-menu" runRow={runRow} close={() => setOpen(null)} closeAll={() => setOpen(null)} />
      </div>
    </div>
  );
});
