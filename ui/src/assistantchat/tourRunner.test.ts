import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { stopCatalogue, type TourStop } from './stops';
import { back, next, onClick, onStateChange, startRun, stepCard, stopRun, type Tour } from './tourRunner';

const STOPS = stopCatalogue();
const base = initialState();
const at = (fields: Partial<AppState>): AppState => ({ ...base, ...fields });
const tour = (...stops: string[]): Tour => ({ id: 'tour-1', question: 'q', steps: stops.map((stop) => ({ stop, say: `Do ${stop}.` })), followUps: [] });

/** A tiny stop table beside the real catalogue: a slider whose value is `zoomScale`. */
const slider: TourStop = { id: 'test.slider', name: 'Slider', about: 'A slider.', area: 'develop', kind: 'control', via: [], target: () => ['#slider'], done: { kind: 'state', test: (now, arrival) => now.view.zoomScale !== arrival.view.zoomScale }, chapter: 'editing.md' };
const WITH_SLIDER = new Map([...STOPS, [slider.id, slider]]);
const zoom = (z: number) => at({ view: { ...base.view, zoomScale: z } });

/** A document holding the elements of the test ids given, each a child of the ones before it. */
function page(...ids: string[]) {
  const els = ids.map((id, i) => ({ id, closest: (sel: string) => (ids.slice(0, i + 1).some((x) => sel === `[data-testid="${x}"]`) ? {} : null) }));
  const doc = { querySelector: (sel: string) => els.find((e) => sel === `[data-testid="${e.id}"]`) ?? null } as unknown as Document;
  return { doc, el: (id: string) => els.find((e) => e.id === id) as unknown as Element };
}

describe('the tour runner', () => {
  it('skips the steps already done on arrival and counts only the steps still to do', () => {
    const s = at({ mode: 'simple', panelTab: 'adjust' });
    const run = startRun(tour('mode.develop', 'tab.adjust', 'tab.history', 'mode.graph'), s, STOPS);
    expect(run.at).toBe(2);
    expect(run.skipped).toEqual([0, 1]);
    expect(stepCard(run, s, STOPS, null)).toMatchObject({ index: 1, total: 2, stop: 'History tab', what: 'Do tab.history.', targets: ['[data-testid="panel-tab-top-history"]', '[data-testid="panel-tab-bottom-history"]'] });
  });

  it('advances when the state shows the step done, and finishes after the last', () => {
    const s = at({ mode: 'simple', panelTab: 'adjust' });
    let run = startRun(tour('tab.history', 'mode.graph'), s, STOPS);
    expect(onStateChange(run, s, STOPS)).toBe(run);
    run = onStateChange(run, at({ mode: 'simple', panelTab: 'history' }), STOPS);
    expect(stepCard(run, at({ panelTab: 'history' }), STOPS, null)).toMatchObject({ index: 2, total: 2, stop: 'Graph workspace' });
    // The canvas with its nodes showing counts as the graph.
    run = onStateChange(run, at({ mode: 'canvas', canvasNodesHidden: false, panelTab: 'history' }), STOPS);
    expect(run.status).toBe('finished');
    expect(stepCard(run, s, STOPS, null)).toBeNull();
  });

  it('going back to a slider already moved waits for it to be moved again', () => {
    let run = startRun(tour('test.slider', 'tab.history'), zoom(1), WITH_SLIDER);
    run = onStateChange(run, zoom(2), WITH_SLIDER);
    expect(run.at).toBe(1);
    run = back(run, zoom(2), WITH_SLIDER);
    expect(run.at).toBe(0);
    expect(onStateChange(run, zoom(2), WITH_SLIDER).at).toBe(0);
    expect(onStateChange(run, zoom(3), WITH_SLIDER).at).toBe(1);
  });

  it('going back to a step whose state holds waits until it is undone and done again', () => {
    const history = at({ panelTab: 'history' });
    let run = startRun(tour('tab.history', 'mode.graph'), at({ panelTab: 'adjust' }), STOPS);
    run = onStateChange(run, history, STOPS);
    run = back(run, history, STOPS);
    expect(run).toMatchObject({ at: 0, armed: false });
    expect(onStateChange(run, history, STOPS).at).toBe(0);
    run = onStateChange(run, at({ panelTab: 'adjust' }), STOPS);
    expect(run).toMatchObject({ at: 0, armed: true });
    expect(onStateChange(run, history, STOPS).at).toBe(1);
    expect(stepCard(run, history, STOPS, null)?.index).toBe(1);
  });

  it('shows the way to a step first; NEXT dispatches only the view actions that open it', () => {
    const s = at({ mode: 'advanced', sectionsClosed: ['Exposure'] });
    const run = startRun(tour('section.exposure'), s, STOPS);
    const card = stepCard(run, s, STOPS, null);
    expect(card).toMatchObject({ index: null, stop: 'Develop workspace', what: 'First, open Develop workspace.', opens: true });
    const moved = next(run, s, STOPS);
    expect(moved.run).toBe(run);
    expect(moved.actions).toEqual([{ type: 'set_mode', mode: 'simple' }]);
    // With the way open, NEXT goes on to the next step.
    const open = at({ mode: 'simple', panelTab: 'adjust', sectionsClosed: ['Exposure'] });
    expect(stepCard(run, open, STOPS, null)).toMatchObject({ index: 1, stop: 'Exposure section', targets: ['[data-testid="section-title-exposure"]', '[data-testid="section-exposure"]'] });
    expect(next(run, open, STOPS).run.status).toBe('finished');
  });

  it('a menu row passes on a click inside its target, not elsewhere; STOP ends the tour', () => {
    const { doc, el } = page('menu-photo', 'menu-copy-edits', 'inner');
    const elsewhere = page('other').el('other');
    let run = startRun(tour('menu.photo.copy-edits', 'tab.history'), base, STOPS, doc);
    expect(onClick(run, elsewhere, base, STOPS, doc)).toBe(run);
    run = onClick(run, el('inner'), base, STOPS, doc);
    expect(run.at).toBe(1);
    expect(stopRun(run).status).toBe('stopped');
  });

  it('a menu shows its list as done: the document is checked, and a closed menu is the way back to its rows', () => {
    const closed = page().doc;
    const open = page('menu-photo').doc;
    let run = startRun(tour('menu.photo', 'menu.photo.crop'), base, STOPS, closed);
    expect(run.at).toBe(0);
    run = onStateChange(run, base, STOPS, open);
    expect(stepCard(run, base, STOPS, open)).toMatchObject({ index: 2, stop: 'Crop / Straighten', targets: ['[data-testid="menu-photo-crop"]'] });
    expect(stepCard(run, base, STOPS, closed)).toMatchObject({ index: null, what: 'First, open Photo menu.', opens: false });
  });
});

describe('the stop catalogue', () => {
  it.each([
    ['editors', ['curves.editor', 'wheels.editor']],
    ['black and white', ['bw.treatment', 'bw.color', 'bw.strength', 'bw.mix.red', 'bw.mix.green', 'bw.mix.blue', 'bw.hue-curve', 'bw.film', 'bw.filter', 'bw.infrared', 'bw.infrared.foliage', 'bw.infrared.skin']],
    ['export', ['export.open', 'export.quick', 'export.size.full', 'export.size.2048']],
    ['Finish', ['finish.layers', 'finish.retouch-layer', 'finish.add.paint', 'finish.add.curves', 'finish.add.smart', 'finish.tool.paint', 'finish.tool.repair']],
    ['library', ['library.open', 'library.open-folder', 'library.new-collection', 'library.filter', 'library.thumbnails']],
    ['graph', ['graph.menu', 'graph.group', 'graph.group.open', 'graph.group.leave', 'graph.backdrop', 'graph.arrange', 'graph.inspector', 'graph.inspector.controls', 'graph.inspector.enable']],
  ])('holds the %s stops', (_family, ids) => {
    expect(ids.filter((id) => !STOPS.has(id))).toEqual([]);
  });

  /** Whether a stop's state test passes for the state after the actions, against the state before. */
  const doneAfter = (id: string, before: AppState, ...actions: Action[]) => {
    const stop = STOPS.get(id)!;
    const after = actions.reduce(reduce, before);
    return stop.done.kind === 'state' && stop.done.test(after, before, { stop: id, say: '' });
  };

  it.each<[string, Action[]]>([
    ['bw.mix.red', [{ type: 'set_param', id: 'bw', param: 'red', value: 55 }]],
    ['bw.treatment', [{ type: 'set_param', id: 'bw', param: 'amount', value: 100 }]],
    ['finish.add.paint', [{ type: 'art_add_layer', kind: 'paint' }]],
    ['finish.retouch-layer', [{ type: 'art_add_layer', kind: 'paint' }]],
    ['graph.backdrop', [{ type: 'add_backdrop', backdrop: { id: 'bd', name: 'Tone', x: 400, y: 0, w: 200, h: 120, color: 0 } }]],
    ['export.size.2048', [{ type: 'export_group_settings', settings: { maxEdge: 2048 } }]],
    ['library.thumbnails', [{ type: 'toggle_ribbon' }]],
  ])('%s is done by its own change and not by another', (id, actions) => {
    expect(doneAfter(id, base, ...actions)).toBe(true);
    expect(doneAfter(id, base, { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 })).toBe(false);
  });
});
