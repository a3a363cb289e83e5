import { describe, expect, it } from 'vitest';
import { HOTKEY_TABLE, hotkeyEntry } from '../index/hotkeys';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { COMMANDS, runCommand, type CommandCallbacks } from './commands';
import { asReason, geometryRefusal, upstreamOf } from './commandRows';
import { routeKey, scopeFits, type KeyPressEvent } from './keyboard';
import { recordingStore } from './runner.testkit';

const store = recordingStore;

const node = (id: string, enabled = true) => ({ id, type: 'tervix.exposure', enabled, params: {} });

describe('command runner: photograph and graph commands', () => {
  it.each([
    [[true, false, true], false],
    [[false, false], true],
    [[true, true], false],
  ])('"node.disable" on nodes enabled %j sets them all to %s', (states, want) => {
    const nodes = states.map((on, i) => node(`n${i}`, on));
    const s = store({ nodes, wires: [], selection: nodes.map((n) => n.id), mode: 'advanced' });
    expect(runCommand('node.disable', s.state, s.dispatch)).toBe(true);
    expect(s.sent.filter((a) => a.type === 'set_enabled').map((a) => a.enabled)).toEqual(states.map(() => want));
  });

  it('"node.disable", "node.rename", "edit.duplicate" and "graph.group" answer false without the selection they need', () => {
    const s = store({ selection: [] });
    for (const id of ['node.disable', 'node.rename', 'edit.duplicate', 'edit.delete', 'graph.group', 'node.upstream', 'graph.ungroup']) expect(runCommand(id, s.state, s.dispatch), id).toBe(false);
    expect(s.sent).toEqual([]);
  });

  it('"edit.delete" heals by the setting and "edit.deleteKeep" the other way', () => {
    const s = store({ selection: ['exposure'], deleteHeals: true });
    runCommand('edit.delete', s.state, () => {});
    runCommand('edit.deleteKeep', s.state, s.dispatch);
    expect(s.sent[0]).toEqual({ type: 'delete_nodes', ids: ['exposure'], heal: false });
  });

  it('"node.upstream" grows the selection by every feeding node, through a long chain', () => {
    const n = 2000;
    const wires = Array.from({ length: n }, (_, i) => ({ from: `n${i}`, to: `n${i + 1}` }));
    const got = upstreamOf({ wires } as unknown as AppState, [`n${n}`]);
    expect(got.length).toBe(n + 1);
  });

  it.each([
    [{ activeImage: '' }, 'rotate', 'open a photograph to rotate it'],
    [{ activeImage: '' }, 'flip', 'open a photograph to flip it'],
    [{}, 'rotate', null],
  ])('turning and flipping with %j (%s) are refused with %s', (over, verb, want) => {
    expect(geometryRefusal({ ...initialState(), ...over } as AppState, verb as 'flip' | 'rotate')).toBe(want);
  });

  it('a refusal reads as a reason with a capital and a full stop', () => {
    expect(asReason('open a photograph to flip it')).toBe('Open a photograph to flip it.');
    expect(asReason('Done.')).toBe('Done.');
  });

  it('"image.trash" asks first, naming the targets and the missing ones', () => {
    const s = store();
    const images = s.state.images.map((i) => (i.id === '4871' ? { ...i, missing: true } : i));
    const t = store({ images });
    expect(runCommand('image.trash', t.state, t.dispatch)).toBe(true);
    const ask = t.sent[0] as { type: string; action: { ids: string[]; names: string[]; missing?: string[] } };
    expect(ask.type).toBe('ask_confirm');
    expect(ask.action).toMatchObject({ ids: ['4871'], missing: ['4871'] });
    expect(runCommand('image.trash', store({ activeImage: '', imageSelection: [] }).state, () => {})).toBe(false);
  });

  it('"photo.bake" passes only the present targets and answers false when none is present', () => {
    const s = store();
    const images = s.state.images.map((i) => (i.id === '4871' ? { ...i, missing: true } : i));
    expect(runCommand('photo.bake', store({ images }).state, () => {})).toBe(false);
    expect(runCommand('photo.bake', s.state, s.dispatch)).toBe(true);
    expect(s.sent[0]).toEqual({ type: 'open_bake', ids: ['4871'] });
  });

  it.each([
    ['crop', true],
    ['gridwarp', true],
    ['brush', false],
    ['none', false],
  ])('"tool.apply" with tool %s is handled: %s', (tool, want) => {
    const s = store({ tool });
    expect(runCommand('tool.apply', s.state, s.dispatch)).toBe(want);
  });

  it('"photo.panorama" and the stacks need their callbacks', () => {
    const s = store();
    expect(runCommand('photo.panorama', s.state, s.dispatch)).toBe(false);
    const merged: string[] = [];
    const cb: CommandCallbacks = { stitch: () => merged.push('pano'), merge: (m) => merged.push(m) };
    expect(runCommand('photo.panorama', s.state, s.dispatch, cb)).toBe(true);
    expect(runCommand('photo.stack.median', s.state, s.dispatch, cb)).toBe(true);
    expect(merged).toEqual(['pano', 'median']);
  });

  it('"view.sections.collapse" then "expand" folds and opens the Develop sections', () => {
    const s = store();
    runCommand('view.sections.collapse', s.state, s.dispatch);
    expect(s.state.sectionsClosed).toContain('Exposure');
    runCommand('view.sections.expand', s.state, s.dispatch);
    expect(s.state.sectionsClosed).not.toContain('Exposure');
  });
});

/** A key press for a binding text. */
function press(binding: string): KeyPressEvent & { prevented: boolean } {
  const parts = binding.split('+');
  let key = parts.pop()!;
  if (key === '' && binding.endsWith('+')) key = '+';
  const mods = new Set(parts);
  if (key === 'Space') key = ' ';
  else if (key.length === 1) key = mods.has('Shift') ? key.toUpperCase() : key.toLowerCase();
  const e = {
    key,
    code: key === ' ' ? 'Space' : undefined,
    ctrlKey: mods.has('Ctrl'),
    shiftKey: mods.has('Shift'),
    altKey: mods.has('Alt'),
    metaKey: false,
    target: null,
    prevented: false,
    preventDefault() {
      e.prevented = true;
    },
  };
  return e;
}

const MODES = ['simple', 'advanced', 'canvas'];

/** Commands whose store action the tool state of the store carries out: the runner's part is the
 * one action it sends. */
const WAITING_ON_THE_STORE: ReadonlyMap<string, Action> = new Map(
  (['crop', 'straighten', 'gridwarp', 'shapewarp', 'pick'] as const).map((tool) => [`tool.${tool}`, { type: 'set_tool', tool }] as [string, Action]),
);

/** Commands whose keys are the page's own when the command does not apply: Escape with nothing to
 * put away and Enter with no tool up reach the focused control without a word. */
const FALLS_THROUGH_QUIETLY: ReadonlySet<string> = new Set(['tool.cancel', 'tool.apply']);

describe('the hotkey table on the sample session', () => {
  // Every default binding, pressed in a workspace where its scope applies: the first command of
  // that chord that applies takes it and changes the store or calls out, or none takes it and the
  // key falls through. No command answers "handled" while doing nothing, and none throws.
  it.each(HOTKEY_TABLE.filter((h) => h.binding !== '').map((h) => [h.id, h.binding] as const))('%s (%s)', (id, binding) => {
    const entry = hotkeyEntry(id)!;
    const mode = MODES.find((m) => scopeFits(entry.scope, m))!;
    const base = { ...initialState(), mode, selection: mode === 'simple' ? [] : ['exposure'], tool: entry.scope === 'brush' ? 'brush' : 'none' };
    // Two sample sessions, so a command that sets a state the first already has shows its change
    // on the second.
    const samples: AppState[] = [base, { ...base, panelTab: 'history', viewerZoom: '100' }];
    const outcomes = samples.map((sample) => {
      let state: AppState = sample;
      const sent: Action[] = [];
      const called: string[] = [];
      const callbacks: CommandCallbacks = {
        openFolder: () => called.push('openFolder'),
        toggleConsole: () => called.push('console'),
        toggleFullscreen: () => called.push('fullscreen'),
        rate: () => called.push('rate'),
        flag: () => called.push('flag'),
        refuse: (text) => called.push(`refused: ${text}`),
      };
      const e = press(binding);
      const taken = routeKey(e, {
        state: () => state,
        dispatch: (a) => {
          sent.push(a);
          state = reduce(state, a);
        },
        callbacks,
        inShell: true,
      });
      if (taken === null) expect(sent).toEqual([]);
      else expect(e.prevented).toBe(true);
      const effect = state !== sample || called.length > 0 || sent.some((a) => a.type === 'set_notice');
      return { taken, sent, effect, refused: called.some((c) => c.startsWith('refused: ')) };
    });
    const took = outcomes.filter((o) => o.taken !== null);
    if (took.length === 0) {
      // No command took the key: a command this window runs says why; the keys of commands other
      // views run, and the page's own keys, go on quietly.
      if (Object.prototype.hasOwnProperty.call(COMMANDS, id) && !FALLS_THROUGH_QUIETLY.has(id)) expect(outcomes.some((o) => o.refused), `${id} (${binding}) did nothing and said nothing`).toBe(true);
      return;
    }
    const waiting = WAITING_ON_THE_STORE.get(took[0].taken!);
    if (waiting) {
      for (const o of took) expect(o.sent).toEqual([waiting]);
      return;
    }
    expect(took.some((o) => o.effect), `${took[0].taken} took ${binding} and did nothing`).toBe(true);
  });

  it('every id with a rule in the runner is an id of the table', () => {
    const ids = new Set(HOTKEY_TABLE.map((h) => h.id));
    for (const id of Object.keys(COMMANDS)) if (id !== 'photo.stack.min') expect(ids, id).toContain(id);
  });
});
