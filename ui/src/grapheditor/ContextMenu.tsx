// The graph editor's context menu: find and add nodes and recipes at the pointer, rename, tint,
// disable, probe, compare, bake, reset, duplicate, delete, group, recipes, backdrops, arrange and
// the view.
import { useLayoutEffect, useRef, useState } from 'react';
import type { Dispatch } from '../store/appStore';
import { bakeLut } from '../backend/wrappers';
import { newNodeId } from '../graph/edit';
import { paletteTree, type CatalogueEntry } from '../graph/catalogue';
import { BACKDROP_COLORS, isGroupNode, type GraphNode } from '../graph/model';
import { recipeDocFromGroup } from '../graph/recipeDoc';
import { logMsg } from '../log/log';
import type { AppState } from '../store';
import { duplicateRefusal, ungroupRefusal } from '../store/branches/graphEdit';
import { backdropFor, levelOf, menuHeading, type Pt } from './layout';

export interface MenuPlace {
  /** Window position of the click. */
  x: number;
  y: number;
  /** The click in graph units. */
  graph: Pt;
}

const TINTS: ReadonlyArray<[string, string]> = [
  ['red', '#c0504d'],
  ['orange', '#d98a3d'],
  ['yellow', '#c9a227'],
  ['green', '#5c9b5c'],
  ['blue', '#4a7fc0'],
  ['purple', '#8b6fc4'],
];

interface Row {
  label: string;
  testid: string;
  hint?: string;
  disabled?: boolean;
  run?: () => void;
  sub?: Row[];
  separator?: boolean;
}

/** Why the one selected group cannot be kept as a recipe, or null. */
export function recipeRefusal(selected: readonly GraphNode[]): string | null {
  if (selected.length !== 1 || !isGroupNode(selected[0])) return 'select one group to keep it as a recipe';
  const made = recipeDocFromGroup(selected[0], { name: selected[0].name ?? 'Recipe' });
  return 'error' in made ? made.error : null;
}

/** The rows of the menu for the state; `at` is the click in graph units. */
export function menuRows(s: AppState, dispatch: Dispatch, at: Pt, open: { rename(id: string, recipe: boolean): void }, shift: () => boolean): Row[] {
  const level = levelOf(s);
  const picked = level.nodes.filter((n) => s.selection.includes(n.id));
  const one = picked.length === 1 ? picked[0] : null;
  const ids = picked.map((n) => n.id);
  const addAt = (entry: CatalogueEntry) => () => {
    const node = { id: newNodeId(entry.type), type: entry.type, name: entry.name, cat: entry.cat, x: Math.round(at.x), y: Math.round(at.y) };
    dispatch({ type: 'add_node', node, place: 'free' });
    dispatch({ type: 'note_recent_node', nodeType: entry.type });
  };
  const add: Row[] = paletteTree().map((f) => ({
    label: f.family.label,
    testid: `ctx-add-${f.family.id}`,
    sub: f.sections.map((sec) => ({
      label: sec.section.label,
      testid: `ctx-add-${sec.section.id}`,
      sub: sec.entries.map((e) => ({ label: e.name, testid: `ctx-add-${e.type}`, hint: e.blurb, run: addAt(e) })),
    })),
  }));
  const recipes = (s.userRecipes as Array<{ id: string; name: string; blurb?: string; error?: string }>).map((r, i) => ({
    label: r.name,
    testid: `ctx-recipe-${i}`,
    hint: r.error ?? r.blurb,
    disabled: typeof r.error === 'string',
    run: () => dispatch({ type: 'add_recipe', recipe: r, x: Math.round(at.x), y: Math.round(at.y) }),
  }));
  const rows: Row[] = [
    { label: 'Find a Node…', testid: 'ctx-find', run: () => dispatch({ type: 'open_palette', x: Math.round(at.x), y: Math.round(at.y) }) },
    { label: 'Add', testid: 'ctx-add', sub: add },
    { label: 'Recipes', testid: 'ctx-recipes', sub: [{ label: 'Custom', testid: 'ctx-recipes-custom', sub: recipes.length > 0 ? recipes : [{ label: 'None saved yet', testid: 'ctx-recipes-none', disabled: true }] }] },
    { label: '', testid: 'sep1', separator: true },
    { label: 'Rename…', testid: 'ctx-rename', disabled: !one, run: () => one && open.rename(one.id, false) },
    ...TINTS.map(([name, colour]) => ({ label: `Color nodes ${name}`, testid: `ctx-tint-${name}`, disabled: ids.length === 0, run: () => ids.forEach((id) => dispatch({ type: 'set_node_tint', id, tint: colour })) })),
    { label: 'Clear node color', testid: 'ctx-tint-clear', disabled: ids.length === 0, run: () => ids.forEach((id) => dispatch({ type: 'set_node_tint', id, tint: null })) },
    { label: 'Disable', testid: 'ctx-disable', disabled: ids.length === 0, run: () => picked.forEach((n) => dispatch({ type: 'set_enabled', id: n.id, enabled: n.enabled === false })) },
  ];
  if (one) {
    rows.push(
      { label: s.probeNode === one.id ? 'Stop probing' : 'Probe output', testid: 'ctx-probe', hint: "Show this node's output in the viewer; the scopes read it too", run: () => dispatch({ type: 'probe_node', id: one.id }) },
      {
        label: s.influenceView?.id === one.id && s.influenceView.mode === 'both' ? 'Hide influence' : 'Show influence',
        testid: 'ctx-influence',
        hint: 'Show where this node changes the picture, warm where it brightens and cool where it darkens',
        run: () => dispatch({ type: 'toggle_influence_view', id: one.id, mode: 'both' }),
      },
      {
        label: s.influenceView?.id === one.id && s.influenceView.mode === 'isolate' ? 'Stop isolating' : 'Isolate contribution',
        testid: 'ctx-isolate',
        hint: 'Show only what this node adds to the picture it receives, around a middle gray',
        run: () => dispatch({ type: 'toggle_influence_view', id: one.id, mode: 'isolate' }),
      },
    );
  }
  rows.push(abRow(s, picked, dispatch));
  rows.push(
    {
      label: 'Bake branch to LUT…',
      testid: 'ctx-bake-lut',
      disabled: !one,
      hint: 'Write the branch ending here as a .cube LUT; color work only: spatial effects and masks cannot ride a LUT',
      run: () => {
        if (!one) return;
        bakeLut(s, one.id).then(
          (path) => typeof path === 'string' && logMsg('info', `Baked LUT: ${path}`),
          (e: unknown) => logMsg('error', String(e instanceof Error ? e.message : e).replace(/^Error: /, '')),
        );
      },
    },
    { label: '', testid: 'sep2', separator: true },
    {
      label: 'Reset',
      testid: 'ctx-reset',
      disabled: ids.length === 0,
      hint: 'Every dial and choice on the selected nodes back to its defaults; strokes and switches stay',
      run: () => picked.filter((n) => !isGroupNode(n)).forEach((n) => dispatch({ type: 'reset_node', id: n.id })),
    },
    {
      label: 'Duplicate',
      testid: 'ctx-duplicate',
      disabled: !picked.some((n) => duplicateRefusal(n) === null),
      hint: 'Copy the selected nodes, offset, with the wires among them',
      run: () => dispatch({ type: 'duplicate_nodes', ids }),
    },
    {
      label: 'Delete',
      testid: 'ctx-delete',
      disabled: ids.length === 0,
      hint: 'Delete; neighbors reconnect per Preferences, SHIFT inverts',
      run: () => dispatch({ type: 'delete_nodes', ids, heal: shift() ? !s.deleteHeals : s.deleteHeals }),
    },
    { label: 'Save selection as group…', testid: 'ctx-group', disabled: ids.length < 2, run: () => dispatch({ type: 'open_group_dialog', open: true }) },
  );
  const ungroupWhy = picked.length === 1 ? ungroupRefusal(one!) : 'select one group to ungroup it';
  rows.push({
    label: 'Ungroup',
    testid: 'ctx-ungroup',
    disabled: ungroupWhy !== null,
    hint: ungroupWhy !== null ? `Ungroup: ${ungroupWhy}` : "Put the group's nodes back in the graph, wired as they were inside",
    run: () => one && dispatch({ type: 'ungroup_node', id: one.id }),
  });
  const recipeWhy = recipeRefusal(picked);
  rows.push(
    {
      label: 'Save as Recipe…',
      testid: 'ctx-save-recipe',
      disabled: recipeWhy !== null,
      hint: recipeWhy !== null ? `Save as Recipe: ${recipeWhy}` : 'Keep this group as a recipe: it lists in the node palette, ready to drop into any graph',
      run: () => one && open.rename(one.id, true),
    },
    { label: '', testid: 'sep3', separator: true },
    {
      label: 'Add backdrop',
      testid: 'ctx-backdrop',
      run: () => dispatch({ type: 'add_backdrop', backdrop: backdropFor(s.backdrops, picked, at, BACKDROP_COLORS.length) }),
    },
    { label: 'Auto-arrange', testid: 'ctx-arrange', hint: 'Lay every node out left to right, so no wire doubles back', run: () => dispatch({ type: 'arrange_nodes' }) },
    { label: 'Reset view', testid: 'ctx-reset-view', run: () => dispatch({ type: 'reset_graph_view' }) },
  );
  return rows;
}

function abRow(s: AppState, picked: readonly GraphNode[], dispatch: Dispatch): Row {
  const hint = 'Show two branches side by side in the viewer; drag the divider to compare';
  const ab = (s.abCompare ?? null) as { a?: string; b?: string | null } | null;
  const enabled = picked.length === 1 || picked.length === 2;
  const name = (id: string) => levelOf(s).nodes.find((n) => n.id === id)?.name ?? id;
  const row = (label: string, value: unknown): Row => ({ label, testid: 'ctx-ab', hint, disabled: !enabled && value !== null, run: () => dispatch({ type: 'ab_compare', value }) });
  if (ab && typeof ab.b === 'string') return { ...row('Stop comparing', null), disabled: false };
  if (picked.length === 2) return row('Compare these two (A/B)', { a: picked[0].id, b: picked[1].id });
  if (ab && typeof ab.a === 'string') {
    if (picked.length === 1 && picked[0].id === ab.a) return row('Disarm compare', null);
    return row(`Compare against ${name(ab.a)} (B)`, { a: ab.a, b: picked[0]?.id ?? null });
  }
  return row('Compare from here (A)', { a: picked[0]?.id ?? null, b: null });
}

const MENU_MARGIN = 12;

export function ContextMenu({ place, state, dispatch, onClose, onRename }: { place: MenuPlace; state: AppState; dispatch: Dispatch; onClose(): void; onRename(id: string, recipe: boolean): void }) {
  const shift = useRef(false);
  const rows = menuRows(state, dispatch, place.graph, { rename: onRename }, () => shift.current);
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: place.x, top: place.y, maxHeight: window.innerHeight - MENU_MARGIN });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const maxHeight = window.innerHeight - MENU_MARGIN;
    const h = Math.min(el.scrollHeight, maxHeight);
    const w = el.offsetWidth;
    setPos({ left: Math.max(0, Math.min(place.x, window.innerWidth - w - 4)), top: Math.max(0, Math.min(place.y, window.innerHeight - h - 4)), maxHeight });
  }, [place.x, place.y]);
  const count = state.selection.filter((id) => levelOf(state).nodes.some((n) => n.id === id)).length;
  return (
    <div className="ge-menu-backdrop" onPointerDown={(e) => (e.stopPropagation(), onClose())} onContextMenu={(e) => (e.preventDefault(), onClose())}>
      <div
        ref={box}
        className="ge-menu"
        data-testid="graph-context-menu"
        style={{ left: pos.left, top: pos.top, maxHeight: pos.maxHeight }}
        onPointerDown={(e) => {
          e.stopPropagation();
          shift.current = e.shiftKey;
        }}
      >
        <div className="ge-menu-heading">{menuHeading(count)}</div>
        <MenuRows rows={rows} onClose={onClose} />
      </div>
    </div>
  );
}

function MenuRows({ rows, onClose }: { rows: Row[]; onClose(): void }) {
  const [open, setOpen] = useState<string | null>(null);
  return (
    <>
      {rows.map((r) =>
        r.separator ? (
          <div key={r.testid} className="ge-menu-sep" />
        ) : (
          <div key={r.testid} className="ge-menu-item-wrap" onPointerEnter={() => setOpen(r.sub ? r.testid : null)}>
            <button
              className={`ge-menu-item${r.sub ? ' has-sub' : ''}`}
              data-testid={r.testid}
              data-hint={r.hint}
              disabled={r.disabled}
              onClick={() => {
                if (r.sub) {
                  setOpen(open === r.testid ? null : r.testid);
                  return;
                }
                r.run?.();
                onClose();
              }}
            >
              {r.label}
              {r.sub && <span className="ge-menu-arrow">›</span>}
            </button>
            {r.sub && open === r.testid && (
              <div className="ge-menu sub">
                <MenuRows rows={r.sub} onClose={onClose} />
              </div>
            )}
          </div>
        ),
      )}
    </>
  );
}
