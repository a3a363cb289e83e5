// The Develop workspace's right panel: the tabs of the upper pane (and of a lower pane under a
// divider, once a tab was moved down), the Adjust tab's filter row and sections, each with its
// header (collapse, pin, pop-out, export, Reset, switch, link override) and, while open, its face;
// the selection split under the panes; and "Adjust by Key" while it is active. Each section block
// reads only its own node records from the store, so a parameter drag redraws only that face.
import { createContext, memo, useCallback, useContext, useEffect, useMemo, useRef, useState, type MouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useGate, useSelect, type StoreGate } from '../store/appStore';
import type { GraphNode } from '../graph/model';
import { setHint } from '../hints/hints';
import { keyNavHint, type KeyNavState } from '../index/keynav';
import type { Action, AppState } from '../store';
import { sectionExportWord } from '../store/branches/layerExtras';
import { offeredTabs, PANEL_TABS } from '../store/layout';
import { publishTargetOf } from './GroupFace';
import { sectionExportTap, sectionTickHint, tapLayerName } from './sectionExport';
import { FloatingLayer, floatingPlace } from './FaceControls';
import { followPointer } from './faceKit';
import { LooksStrip } from './LooksStrip';
import { SelectionPanel } from './SelectionPanel';
import { PolishPanel } from './PolishPanel';
import { LayersSection } from './LayersSection';
import { keyNavActions, keyNavSections, navLetterMap, overridden, paneTabs, paramOverrideKey, photoLinked, sectionOverrideKeys, selectionSplitShown } from './panelNav';
import { SectionFace, type SectionFaceProps } from './SectionFace';
import { FinishPanel } from './finish/FinishPanel';
import { CatalogLayerDialog } from './finish/CatalogLayerDialog';
import { DocumentPanels } from './tabs/DocumentPanels';
import { HistoryTab } from './tabs/HistoryTab';
import { MetadataTab } from './tabs/MetadataTab';
import { PresetsTab } from './tabs/PresetsTab';
import './tabs/tabs.css';
import { ScopeStrip } from '../spectrum/ScopeStrip';
import { TetherTab } from './tabs/Tether';
import {
  categoryNodes,
  listedSections,
  nodeById,
  nodeListed,
  resetActions,
  rowNodesOf,
  sectionByTitle,
  sectionDraft,
  sectionNode,
  sectionOn,
  sectionReads,
  sectionSlug,
  SECTIONS,
  switchActions,
  throughBuild,
  SECTION_DESCRIPTIONS,
  type SectionSpec,
} from './sections';
import './sectionface.css';

const MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);
const ALT = MAC ? '⌥' : 'Alt';
const CTRL = MAC ? '⌘' : 'Ctrl';
const SHIFT = MAC ? '⇧' : 'Shift';
const NO_LETTERS: ReadonlyMap<string, string> = new Map();
const NO_OVERRIDES: readonly string[] = [];
const MENU_W = 200;

/** The row nodes of a section, the same record while none of them changed. */
function useRowNodes(spec: SectionSpec, gate: StoreGate): Readonly<Record<string, GraphNode | undefined>> {
  const last = useRef<Record<string, GraphNode | undefined>>({});
  return useSelect((s) => {
    const next = rowNodesOf(spec, s.nodes);
    const prev = last.current;
    const keys = Object.keys(next);
    if (keys.length === Object.keys(prev).length && keys.every((k) => next[k] === prev[k])) return prev;
    last.current = next;
    return next;
  }, gate);
}

/** A menu at the pointer with a heading and entries; it closes on a press outside. */
function PointMenu({ at, testid, itemPrefix, heading, entries, onClose }: { at: { x: number; y: number }; testid: string; itemPrefix?: string; heading: string; entries: ReadonlyArray<{ id: string; label: string; pick: () => void }>; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: PointerEvent) => !box.current?.contains(e.target as Node) && onClose();
    window.addEventListener('pointerdown', down, true);
    return () => window.removeEventListener('pointerdown', down, true);
  }, [onClose]);
  const place = floatingPlace(at.x, at.y, MENU_W, 40 + 30 * entries.length);
  return (
    <FloatingLayer>
      <div ref={box} className="section-menu" role="menu" data-testid={testid} style={{ left: place.left, top: place.top, minWidth: MENU_W }} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
        <div className="face-heading">{heading}</div>
        {entries.map((e) => (
          <button
            key={e.id}
            role="menuitem"
            className="chip"
            data-testid={`${itemPrefix ?? testid}-${e.id}`}
            onClick={() => {
              e.pick();
              onClose();
            }}
          >
            {e.label}
          </button>
        ))}
      </div>
    </FloatingLayer>
  );
}

/** The frame the panel's faces read (the one that stands still during a gesture). Only the open
 * faces follow it: a new frame at the end of a drag does not render every section's block again. */
const PanelFrame = createContext<string | null>(null);

function FramedFace(p: Omit<SectionFaceProps, 'frameUrl'>) {
  return <SectionFace {...p} frameUrl={useContext(PanelFrame)} />;
}

/** A section's face under its head: the one part of the block that follows its node's settings,
 * so that each step of a drag renders the face alone. */
const SectionBody = memo(function SectionBody({ spec, gate, dispatch, ...face }: Omit<SectionFaceProps, 'frameUrl' | 'section' | 'node' | 'rowNodes'> & { spec: SectionSpec; gate: StoreGate }) {
  const store = useAppStore();
  // A section the graph does not have yet shows its draft; the first edit builds it.
  const node = useSelect((s) => sectionNode(spec, s), gate) ?? sectionDraft(spec);
  const rowNodes = useRowNodes(spec, gate);
  const building = useCallback((a: Action) => dispatch(throughBuild(spec, store.getState(), a)), [spec, store, dispatch]);
  if (!node) return null;
  return <FramedFace section={spec} node={node} rowNodes={rowNodes} dispatch={building} {...face} />;
});

interface BlockProps {
  spec: SectionSpec;
  width: number;
  pinned: boolean;
  lineBelow: boolean;
  listed: readonly string[];
  /** "Adjust by Key": the section's letter, its controls' letters, the control adjusted. */
  letter?: string;
  letters: ReadonlyMap<string, string>;
  live: string | null;
}

interface Menu {
  x: number;
  y: number;
  row?: { node: string; param: string; label: string };
}

const SectionBlock = memo(function SectionBlock(p: BlockProps) {
  const store = useAppStore();
  const dispatch = store.dispatch;
  // The block reads the settings of its own nodes only: a drag in another section passes it by.
  const gate = useGate(useMemo(() => (s: AppState) => sectionReads(p.spec, s), [p.spec]));
  // The block itself reads only whether the section has its node: an edit of the node's settings
  // renders the face below (`SectionBody`), not the head.
  const nodeId = useSelect((s) => sectionNode(p.spec, s)?.id, gate);
  const node = nodeId !== undefined;
  const inGraph = useSelect((s) => {
    const n = sectionNode(p.spec, s);
    return n !== undefined && nodeListed(s.nodes, n);
  }, gate);
  const on = useSelect((s) => sectionOn(p.spec, s), gate);
  const closed = useSelect((s) => s.sectionsClosed.includes(p.spec.title), gate);
  const poppedOut = useSelect((s) => (p.spec.popout ? (p.spec.popout === 'bend' ? s.bendPoppedOut : s.toolPopouts[p.spec.popout] === true) : false), gate);
  const curveFace = useSelect((s) => s.curveMode ?? s.prefs.curveMode, gate);
  const layerActive = useSelect((s) => s.activeLayer !== null, gate);
  const linked = useSelect(photoLinked, gate);
  const overrides = useSelect((s) => (linked ? s.linkOverrides : NO_OVERRIDES), gate);
  // Only a linked photograph's sections offer overrides: the others gather no keys at a change.
  const overrideKeys = useSelect((s) => (linked ? sectionOverrideKeys(p.spec, s).join(' ') : ''), gate);
  const [menu, setMenu] = useState<Menu | null>(null);
  const closeMenu = useMemo(() => () => setMenu(null), []);
  const tapKey = useSelect((s) => {
    const t = sectionExportTap(p.spec, s);
    return t === null ? '' : `${t.layer ?? ''}|${t.tap}`;
  }, gate);
  const tap = tapKey === '' ? null : { tap: tapKey.slice(tapKey.indexOf('|') + 1), layer: tapKey.slice(0, tapKey.indexOf('|')) || null };
  const tapLayer = tap?.layer ?? null;
  const tapLayerLabel = useSelect((s) => (tapLayer === null ? null : tapLayerName(s.nodes, tapLayer)), gate);
  const exportId = useMemo(() => `dev_x_${tapLayer !== null ? `${tapLayer}_` : ''}${sectionExportWord(p.spec.title)}`, [p.spec.title, tapLayer]);
  const exporting = useSelect((s) => nodeById(s.nodes, exportId) !== undefined, gate);
  const depthTap = p.spec.title === 'Depth Map';
  const hasLooks = p.spec.title === 'Tone Equalizer' || p.spec.title === 'Recolor';
  const depthReady = useSelect((s) => hasLooks && s.nodes.some((n) => n.type === 'tervix.depth_map' && n.enabled !== false), gate);
  const slug = sectionSlug(p.spec.title);
  const buildable = p.spec.recipe !== undefined || categoryNodes(p.spec).length > 0;
  if (!node && !buildable) return null;
  // Whether the title opens a body: the section's node, or the draft of one not built yet.
  const shows = node || sectionDraft(p.spec) !== undefined;
  const keys = overrideKeys === '' ? [] : overrideKeys.split(' ');
  const isOverridden = linked && overridden(keys, overrides);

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
  const hint = `${SECTION_DESCRIPTIONS[p.spec.title] ?? p.spec.title} · ${ALT} all · ${ALT}+${SHIFT} same state · ${CTRL} ${p.pinned ? 'unpin' : 'pin'}`;
  const headEntries = [
    { id: 'pin', label: p.pinned ? 'Unpin' : 'Pin to top', pick: () => dispatch({ type: 'toggle_pinned_section', title: p.spec.title }) },
    ...(linked && keys.length > 0 ? [{ id: 'override', label: isOverridden ? 'Remove override' : 'Override for this photo', pick: () => dispatch({ type: 'toggle_link_override', keys }) }] : []),
  ];
  const rowKey = menu?.row ? [paramOverrideKey(menu.row.node, menu.row.param)] : [];
  const rowEntries = menu?.row
    ? [{ id: 'override', label: overridden(rowKey, overrides) ? 'Remove override' : `Override ${menu.row.label} for this photo`, pick: () => dispatch({ type: 'toggle_link_override', keys: rowKey }) }]
    : [];

  return (
    <div className={`section${p.lineBelow ? ' pinned-last' : ''}${isOverridden ? ' overridden' : ''}`} data-testid={`section-${slug}`} data-on={on || undefined} data-overridden={isOverridden || undefined}>
      <div
        className="section-head"
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        {p.letter && (
          <span className="nav-letter" data-testid={`section-letter-${slug}`}>
            {p.letter}
          </span>
        )}
        <button className="section-title" data-testid={`section-title-${slug}`} data-hint={hint} aria-expanded={!closed && shows} onClick={clickTitle}>
          <span className="caret">{closed || !shows ? '▸' : '▾'}</span> {p.spec.title}
        </button>
        {layerActive && (
          <span className="scope-badge" data-hint={p.spec.tool !== null ? 'Edits the selected layer, behind its mask' : undefined}>
            {p.spec.tool !== null ? 'Edits the selected layer' : 'Applies to the whole photo'}
          </span>
        )}
        {p.spec.popout && node && (
          <button
            className={poppedOut ? 'chip on' : 'chip'}
            data-testid={`section-popout-${slug}`}
            data-hint={`Open ${p.spec.title} in its own window`}
            onClick={() => dispatch(p.spec.popout === 'bend' ? { type: 'set_bend_popped_out', out: !poppedOut } : { type: 'set_tool_popped_out', tool: p.spec.popout, out: !poppedOut })}
          >
            ↗
          </button>
        )}
        {node && inGraph && p.spec.title !== 'Source' && (tap !== null || exporting) && (
          <button
            className={exporting ? 'chip on' : 'chip'}
            data-testid={`section-export-${slug}`}
            aria-pressed={exporting}
            data-hint={sectionTickHint(p.spec.title, depthTap, exporting, tapLayerLabel)}
            onClick={() => dispatch({ type: 'set_section_export', title: p.spec.title, tap: tap?.tap ?? nodeId!, depth: depthTap, on: !exporting, ...(tapLayer !== null ? { layer: tapLayer } : {}) })}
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
      {menu && !menu.row && <PointMenu at={menu} testid={`section-menu-${slug}`} itemPrefix="section-menu" heading={p.spec.title.toUpperCase()} entries={headEntries.map((e) => ({ ...e, id: e.id === 'pin' ? `pin-${slug}` : `override-${slug}` }))} onClose={closeMenu} />}
      {menu?.row && <PointMenu at={menu} testid="param-menu" heading={menu.row.label.toUpperCase()} entries={rowEntries} onClose={closeMenu} />}
      {hasLooks && !closed && !layerActive && <LooksStrip section={p.spec.title} depthReady={depthReady} dispatch={dispatch} />}
      {shows && !closed && (
        <div
          onContextMenu={(e) => {
            if (!linked) return;
            const t = publishTargetOf(e.target, e.clientX, e.clientY);
            if (!t) return;
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, row: { node: t.node, param: t.param, label: t.label } });
          }}
        >
          <SectionBody
            spec={p.spec}
            gate={gate}
            curveFace={curveFace}
            width={Math.max(220, p.width - 24)}
            poppedOut={poppedOut}
            dispatch={dispatch}
            letters={p.letters}
            live={p.live}
            overrides={overrides}
          />
        </div>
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

/** Follows the keys while "Adjust by Key" is on: letters choose, the nudge keys adjust. */
function useKeyNav(nav: KeyNavState | null, sections: readonly SectionSpec[]) {
  const store = useAppStore();
  useEffect(() => {
    if (nav === null) return;
    const s = store.getState();
    const target = nav.target;
    const switchOn = target?.kind === 'switch' ? sectionOn(sectionByTitle(target.section)!, s) : false;
    setHint(keyNavHint(nav, switchOn));
    const key = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey) return;
      const state = store.getState();
      const keyName = e.altKey && /^Key[A-Z]$/.test(e.code) ? e.code.slice(3) : e.key;
      const actions = keyNavActions(nav, keyNavSections(sections, state), state, keyName, e.altKey, e.shiftKey);
      if (actions === null) return;
      e.preventDefault();
      e.stopPropagation();
      for (const a of actions) store.dispatch(a);
    };
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      setHint(null);
    };
  }, [nav, sections, store]);
}

export interface DevelopPanelProps {
  width: number;
  frameUrl: string | null;
}

/** While an adjustment layer is active the sections edit it, behind its mask: a bar over them
 * (it stays in view as the sections scroll) names the layer and goes back to the whole photo. */
const LayerTarget = memo(function LayerTarget() {
  const dispatch = useDispatch();
  const name = useSelect((s) => {
    if (s.activeLayer === null) return null;
    const adj = s.nodes.find((n) => n.id === s.activeLayer);
    return adj?.name ?? s.activeLayer;
  });
  if (name === null) return null;
  return (
    <div className="layer-target" data-testid="layer-target" role="status">
      <span>
        Editing <b>{name}</b>: the sections change only what its mask covers
      </span>
      <button className="chip" data-testid="layer-target-base" data-hint="Back to the whole photo: the sections edit the Base again" onClick={() => dispatch({ type: 'set_active_layer', id: null })}>
        Base
      </button>
    </div>
  );
});

function AdjustTab(p: DevelopPanelProps) {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const filter = useSelect((s) => s.sectionFilter);
  const pinnedList = useSelect((s) => s.prefs.pinnedSections);
  const hiddenList = useSelect((s) => s.prefs.hiddenSections);
  const on = useSelect(onKey);
  const nav = useSelect((s) => s.keynav as KeyNavState | null);
  const listing = useMemo(() => listedSections(store.getState()), [filter, pinnedList, hiddenList, on, store]); // eslint-disable-line react-hooks/exhaustive-deps
  const titles = useMemo(() => listing.sections.map((s) => s.title), [listing]);
  const hiddenCount = hiddenList.filter((t) => sectionByTitle(t)?.hideToggle !== true && sectionByTitle(t) !== undefined).length;
  // The letters are worked out from the store as the key press finds it; the nodes are read only
  // while the navigation is on.
  const navNodes = useSelect((s) => (nav === null ? null : s.nodes));
  const letters = useMemo(() => (nav === null ? NO_LETTERS : navLetterMap(nav, keyNavSections(listing.sections, store.getState()))), [nav, listing, navNodes, store]); // eslint-disable-line react-hooks/exhaustive-deps
  useKeyNav(nav, listing.sections);

  return (
    <>
      <DocumentPanels />
      <LayersSection />
      <ScopeStrip frameUrl={p.frameUrl} />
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
      <LayerTarget />
      <PanelFrame.Provider value={p.frameUrl}>
        <div className="section-list" data-testid="section-list" data-keynav={nav?.mode}>
          {listing.pinnedCount > 0 && filter !== 'pinned' && <div className="kicker">PINNED</div>}
          {listing.sections.map((spec, i) => (
            <SectionBlock
              key={spec.title}
              spec={spec}
              width={p.width}
              pinned={i < listing.pinnedCount}
              lineBelow={filter !== 'pinned' && i === listing.pinnedCount - 1}
              listed={titles}
              letter={nav?.mode === 'sections' ? letters.get(spec.title) : undefined}
              letters={nav?.mode === 'controls' && nav.section === spec.title ? letters : NO_LETTERS}
              live={nav?.mode === 'adjust' && nav.target?.section === spec.title ? nav.target.param : null}
            />
          ))}
          {listing.sections.length === 0 && (
            <div className="panel-note" data-testid="section-empty">
              {filter === 'pinned' ? "No pinned sections yet. Right-click a section's header and choose Pin to top." : 'Nothing is switched on for this photograph.'}
            </div>
          )}
        </div>
      </PanelFrame.Provider>
    </>
  );
}

const TAB_LABEL: Readonly<Record<string, string>> = Object.fromEntries(PANEL_TABS.map((t) => [t.id, t.label]));
const TAB_HINT: Readonly<Record<string, string>> = Object.fromEntries(PANEL_TABS.map((t) => [t.id, t.hint]));

function TabBar({ pane, tabs, active, hasBottom }: { pane: 'top' | 'bottom'; tabs: readonly string[]; active: string; hasBottom: boolean }) {
  const dispatch = useAppStore().dispatch;
  const [menu, setMenu] = useState<{ x: number; y: number; tab: string } | null>(null);
  const close = useMemo(() => () => setMenu(null), []);
  return (
    <div className="panel-tabs" role="tablist" data-testid={`panel-tabs-${pane}`}>
      {tabs.map((t) => (
        <button
          key={t}
          role="tab"
          aria-selected={t === active}
          className={t === active ? 'tab on' : 'tab'}
          data-testid={`panel-tab-${pane}-${t}`}
          data-hint={TAB_HINT[t]}
          onClick={() => dispatch({ type: pane === 'top' ? 'set_panel_tab' : 'set_panel_tab_bottom', tab: t })}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, tab: t });
          }}
        >
          {TAB_LABEL[t] ?? t}
        </button>
      ))}
      {menu && (
        <PointMenu
          at={menu}
          testid="tab-menu"
          heading={(TAB_LABEL[menu.tab] ?? menu.tab).toUpperCase()}
          entries={
            pane === 'top'
              ? [{ id: 'down', label: hasBottom ? 'Move Down' : 'Split Panel and Move Down', pick: () => dispatch({ type: 'move_tab_down', tab: menu.tab }) }]
              : [{ id: 'up', label: 'Move Back Up', pick: () => dispatch({ type: 'move_tab_up', tab: menu.tab }) }]
          }
          onClose={close}
        />
      )}
    </div>
  );
}

function TabContent({ tab, props }: { tab: string; props: DevelopPanelProps }) {
  if (tab === 'adjust') return <AdjustTab {...props} />;
  const Own = OWN_TABS[tab];
  if (Own) return <Own {...props} />;
  return <div className="face-block" data-testid={`face-block-tab-${tab}`} data-pending />;
}

/** The tabs with their own views. */
const OWN_TABS: Readonly<Record<string, (p: DevelopPanelProps) => JSX.Element>> = { layers: FinishPanel, history: HistoryTab, presets: PresetsTab, metadata: MetadataTab, tether: TetherTab };

const LOWER_PANE_DEFAULT = 240;
const SELECTION_SPLIT_DEFAULT = 240;

/** A divider that resizes the pane below it (dragging up makes it taller). */
function Divider({ panel, height, testid }: { panel: string; height: number; testid: string }) {
  const dispatch = useAppStore().dispatch;
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    const y0 = e.clientY;
    followPointer((_x, y) => dispatch({ type: 'set_panel_size', panel, size: Math.round(height + (y0 - y)) }));
  };
  return <div className="divider row" data-testid={testid} onPointerDown={down} />;
}

function SelectionSplit() {
  const dispatch = useAppStore().dispatch;
  const shown = useSelect(selectionSplitShown);
  const min = useSelect((s) => s.selectionSplitMin);
  const size = useSelect((s) => s.panelSizes.selectionSplit);
  if (!shown) return null;
  const height = size > 0 ? size : SELECTION_SPLIT_DEFAULT;
  return (
    <>
      {!min && <Divider panel="selectionSplit" height={height} testid="divider-selection" />}
      <div className="selection-split" data-testid="selection-split" style={min ? undefined : { height }}>
        <div className="selection-bar">
          <button
            className="chip"
            data-testid="selection-split-toggle"
            aria-expanded={!min}
            data-hint={min ? 'Open the selection panel again' : 'Fold the selection panel down to a bar'}
            onClick={() => dispatch({ type: 'toggle_selection_split' })}>
            Selection
          </button>
          <button
            className="chip"
            data-testid="selection-split-close"
            aria-label="Close the selection panel"
            data-hint="Put the select tool away and close this panel; the selection itself stays"
            onClick={() => dispatch({ type: 'close_selection_split' })}>
            ×
          </button>
        </div>
        {!min && <SelectionPanel />}
      </div>
    </>
  );
}

export function DevelopPanel(p: DevelopPanelProps) {
  const panelTab = useSelect((s) => s.panelTab);
  const panelTabBottom = useSelect((s) => s.panelTabBottom);
  const panelBottom = useSelect((s) => s.panelBottom);
  const experimental = useSelect((s) => s.prefs.experimentalFeatures);
  const split = useSelect((s) => s.panelSizes.rightSplit);
  const panes = useMemo(() => paneTabs({ panelTab, panelTabBottom, panelBottom }, offeredTabs(experimental)), [panelTab, panelTabBottom, panelBottom, experimental]);
  const lower = split > 0 ? split : LOWER_PANE_DEFAULT;
  const polishing = useSelect((s) => s.polishOpen || s.tool === 'polish');
  if (polishing)
    return (
      <div className="develop-panel">
        <PolishPanel />
      </div>
    );
  return (
    <div className="develop-panel">
      <TabBar pane="top" tabs={panes.top} active={panes.topActive} hasBottom={panes.bottom.length > 0} />
      <div className="pane" data-testid="pane-top">
        <TabContent tab={panes.topActive} props={p} />
      </div>
      {panes.bottom.length > 0 && (
        <>
          <Divider panel="rightSplit" height={lower} testid="divider-lower-pane" />
          <TabBar pane="bottom" tabs={panes.bottom} active={panes.bottomActive} hasBottom />
          <div className="pane lower" data-testid="pane-bottom" style={{ height: lower }}>
            <TabContent tab={panes.bottomActive} props={p} />
          </div>
        </>
      )}
      <SelectionSplit />
      <CatalogLayerDialog />
    </div>
  );
}
