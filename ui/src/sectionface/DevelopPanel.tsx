// The Develop workspace's right panel: the filter row and the sections, each with its header
// (collapse, pin, pop-out, Reset, switch) and, while open, its face. Each section block reads only
// its own node records from the store, so a parameter drag redraws only that section's face.
import { memo, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useAppStore, useSelect } from '../app/store';
import type { GraphNode } from '../graph/model';
import type { Action, AppState } from '../store';
import { sectionExportWord } from '../store/branches/layerExtras';
import { LooksStrip } from './LooksStrip';
import { SectionFace } from './SectionFace';
import {
  categoryNodes,
  listedSections,
  resetActions,
  rowNodesOf,
  sectionByTitle,
  sectionNode,
  sectionOn,
  sectionSlug,
  SECTIONS,
  switchActions,
  type SectionSpec,
} from './sections';
import './sectionface.css';

const MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);
const ALT = MAC ? '⌥' : 'Alt';
const CTRL = MAC ? '⌘' : 'Ctrl';

/** The row nodes of a section, the same record while none of them changed. */
function useRowNodes(spec: SectionSpec): Readonly<Record<string, GraphNode | undefined>> {
  const last = useRef<Record<string, GraphNode | undefined>>({});
  return useSelect((s) => {
    const next = rowNodesOf(spec, s.nodes);
    const prev = last.current;
    const keys = Object.keys(next);
    if (keys.length === Object.keys(prev).length && keys.every((k) => next[k] === prev[k])) return prev;
    last.current = next;
    return next;
  });
}

interface BlockProps {
  spec: SectionSpec;
  width: number;
  frameUrl: string | null;
  pinned: boolean;
  lineBelow: boolean;
  listed: readonly string[];
}

const SectionBlock = memo(function SectionBlock(p: BlockProps) {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const node = useSelect((s) => sectionNode(p.spec, s));
  const inGraph = useSelect((s) => node !== undefined && s.nodes.includes(node));
  const on = useSelect((s) => sectionOn(p.spec, s));
  const closed = useSelect((s) => s.sectionsClosed.includes(p.spec.title));
  const poppedOut = useSelect((s) => (p.spec.popout ? s.toolPopouts[p.spec.popout] === true : false));
  const curveFace = useSelect((s) => s.curveMode ?? s.prefs.curveMode);
  const layerActive = useSelect((s) => s.activeLayer !== null);
  const rowNodes = useRowNodes(p.spec);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const exportId = `dev_x_${sectionExportWord(p.spec.title)}`;
  const exporting = useSelect((s) => s.nodes.some((n) => n.id === exportId));
  const hasLooks = p.spec.title === 'Tone Equalizer' || p.spec.title === 'Recolor';
  const depthReady = useSelect((s) => hasLooks && s.nodes.some((n) => n.type === 'tervix.depth_map' && n.enabled !== false));
  const slug = sectionSlug(p.spec.title);
  const buildable = p.spec.recipe !== undefined || categoryNodes(p.spec).length > 0;
  if (!node && !buildable) return null;

  const dispatchAll = (actions: Action[]) => {
    for (const a of actions) dispatch(a);
  };
  const clickTitle = (e: MouseEvent) => {
    const s = store.getState();
    if (e.ctrlKey || e.metaKey) return dispatch({ type: 'toggle_pinned_section', title: p.spec.title });
    if (e.altKey) {
      const mine = sectionOn(p.spec, s);
      const titles = p.listed.filter((t) => !e.shiftKey || sectionOn(sectionByTitle(t)!, s) === mine);
      return dispatch({ type: closed ? 'open_sections' : 'close_sections', titles });
    }
    dispatch({ type: 'toggle_section', title: p.spec.title });
  };
  const toggle = () => dispatchAll(switchActions(p.spec, store.getState(), !on));
  const reset = () => dispatchAll(resetActions(p.spec, store.getState()));
  const hint = `${p.spec.title} · ${ALT} all · ${ALT}+Shift same state · ${CTRL} ${p.pinned ? 'unpin' : 'pin'}`;

  return (
    <div className={`section${p.lineBelow ? ' pinned-last' : ''}`} data-testid={`section-${slug}`} data-on={on || undefined}>
      <div
        className="section-head"
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        <button className="section-title" data-testid={`section-title-${slug}`} data-hint={hint} aria-expanded={!closed && !!node} onClick={clickTitle}>
          <span className="caret">{closed || !node ? '▸' : '▾'}</span> {p.spec.title}
        </button>
        {layerActive && <span className="scope-badge">{p.spec.tool !== null ? 'Edits the selected layer' : 'Applies to the whole photo'}</span>}
        {p.spec.popout && node && (
          <button className="chip" data-testid={`section-popout-${slug}`} data-hint={`Open ${p.spec.title} in its own window`} onClick={() => dispatch(p.spec.popout === 'bend' ? { type: 'set_bend_popped_out', out: true } : { type: 'set_tool_popped_out', tool: p.spec.popout, out: !poppedOut })}>
            ↗
          </button>
        )}
        {node && inGraph && !layerActive && p.spec.title !== 'Source' && (
          <button
            className={exporting ? 'chip on' : 'chip'}
            data-testid={`section-export-${slug}`}
            aria-pressed={exporting}
            data-hint={
              exporting
                ? `The picture as ${p.spec.title} leaves it writes into the export as its own layer; click to stop`
                : `Write the picture as ${p.spec.title} leaves it into the export as its own layer, in the EXR or as a sibling TIFF`
            }
            onClick={() => dispatch({ type: 'set_section_export', title: p.spec.title, tap: node.id, on: !exporting })}
          >
            ⇪
          </button>
        )}
        {node && inGraph && (
          <button className="chip" data-testid={`section-reset-${slug}`} data-hint={`Reset ${p.spec.title} to its defaults`} onClick={reset}>
            ↺
          </button>
        )}
        {p.spec.hideToggle !== true && (
          <button
            role="switch"
            aria-checked={on}
            className={`switch${on ? ' on' : ''}`}
            data-testid={`section-switch-${slug}`}
            data-hint={node ? `${p.spec.title} on/off` : `${p.spec.title} on/off · builds its nodes the first time`}
            onClick={toggle}
          />
        )}
      </div>
      {menu && (
        <div className="section-menu" role="menu" data-testid={`section-menu-${slug}`} style={{ left: menu.x, top: menu.y }} onMouseLeave={() => setMenu(null)}>
          <div className="face-heading">{p.spec.title.toUpperCase()}</div>
          <button
            role="menuitem"
            className="chip"
            data-testid={`section-menu-pin-${slug}`}
            onClick={() => {
              dispatch({ type: 'toggle_pinned_section', title: p.spec.title });
              setMenu(null);
            }}
          >
            {p.pinned ? 'Unpin' : 'Pin to top'}
          </button>
        </div>
      )}
      {hasLooks && !closed && !layerActive && <LooksStrip section={p.spec.title} depthReady={depthReady} dispatch={dispatch} />}
      {node && !closed && (
        <SectionFace section={p.spec} node={node} rowNodes={rowNodes} curveFace={curveFace} frameUrl={p.frameUrl} width={Math.max(220, p.width - 24)} poppedOut={poppedOut} dispatch={dispatch} />
      )}
    </div>
  );
});

const FILTERS: ReadonlyArray<readonly [string, string, string]> = [
  ['all', 'All', 'Every section, the pinned ones first'],
  ['pinned', 'Pinned', "Only the sections you pinned; right-click a section's header to pin it"],
  ['on', 'On', 'Only the sections switched on for this photograph'],
];

/** The titles of the sections switched on, as one text (so that the listing is recomputed only
 * when it changes). */
const onKey = (s: AppState): string => (s.sectionFilter === 'on' ? SECTIONS.filter((x) => sectionOn(x, s)).map((x) => x.title).join('|') : '');

export interface DevelopPanelProps {
  width: number;
  frameUrl: string | null;
}

export function DevelopPanel(p: DevelopPanelProps) {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const filter = useSelect((s) => s.sectionFilter);
  const pinnedList = useSelect((s) => s.prefs.pinnedSections);
  const hiddenList = useSelect((s) => s.prefs.hiddenSections);
  const on = useSelect(onKey);
  const listing = useMemo(() => listedSections(store.getState()), [filter, pinnedList, hiddenList, on, store]); // eslint-disable-line react-hooks/exhaustive-deps
  const titles = useMemo(() => listing.sections.map((s) => s.title), [listing]);
  const hiddenCount = hiddenList.filter((t) => sectionByTitle(t)?.hideToggle !== true && sectionByTitle(t) !== undefined).length;

  return (
    <div className="develop-panel">
      <div className="panel-head">Adjust</div>
      <div className="section-filters" data-testid="section-filters">
        {FILTERS.map(([id, label, hint]) => (
          <button key={id} className={filter === id ? 'chip on' : 'chip'} data-testid={`section-filter-${id}`} data-hint={hint} onClick={() => dispatch({ type: 'set_section_filter', filter: id })}>
            {id === 'pinned' && pinnedList.length > 0 ? `${label} ${pinnedList.length}` : label}
          </button>
        ))}
        {hiddenCount > 0 && (
          <button className="chip" data-testid="section-hidden" data-hint="Choose which sections the panel lists" onClick={() => dispatch({ type: 'open_prefs', landing: 'adjust-sections' })}>
            {hiddenCount} hidden
          </button>
        )}
        <button className="chip" data-testid="section-find" data-hint="Find a control by name" onClick={() => dispatch({ type: 'toggle_find_control' })}>
          ⌕
        </button>
      </div>
      <div className="section-list" data-testid="section-list">
        {listing.pinnedCount > 0 && filter !== 'pinned' && <div className="kicker">PINNED</div>}
        {listing.sections.map((spec, i) => (
          <SectionBlock key={spec.title} spec={spec} width={p.width} frameUrl={p.frameUrl} pinned={i < listing.pinnedCount} lineBelow={filter !== 'pinned' && i === listing.pinnedCount - 1} listed={titles} />
        ))}
        {listing.sections.length === 0 && (
          <div className="panel-note" data-testid="section-empty">
            {filter === 'pinned' ? "No pinned sections yet. Right-click a section's header and choose Pin to top." : 'Nothing is switched on for this photograph.'}
          </div>
        )}
      </div>
    </div>
  );
}
