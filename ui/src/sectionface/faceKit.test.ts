// The shared face controls' decisions: colour texts, the picker's hue, ink numbers, the automatic
// line colour, the line style in the real store, the hue strip's band, percent and point texts,
// where popovers open, the consent card, the live cell and pick jobs against store changes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sliderValueAt } from './colorFaces';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import {
  autoLineColor,
  bandPieces,
  consentLines,
  dimAt,
  enterMeansDone,
  fieldColor,
  followPointerIn,
  flyoutOpensLeft,
  hexColor,
  hexToHsv,
  hexToRgb,
  hslToHex,
  hueAtFraction,
  hueBarKey,
  LiveCell,
  MeanColorCache,
  onBandEdge,
  overlayLineColor,
  overlayLineWidth,
  percentText,
  percentValue,
  PickJobs,
  pointText,
  pointValue,
  popoverPlace,
  rgbToHsl,
  widthFromEdge,
  withChannel,
  withHue,
} from './faceKit';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);

describe('colour texts', () => {
  it.each([
    ['1a2b3c', '#1a2b3c'],
    ['#ABCDEF', '#abcdef'],
    ['  #00ff00 ', '#00ff00'],
    ['1a2b3', null],
    ['#1a2b3c4', null],
    ['zzzzzz', null],
    ['', null],
  ])('hex field text %j applies %j', (text, want) => {
    expect(hexColor(text)).toBe(want);
  });

  it('reads a text that is not a colour as black for hue and value, as white for RGB', () => {
    expect(hexToHsv('nope')).toEqual({ h: 0, s: 0, v: 0 });
    expect(hexToRgb('nope')).toEqual([255, 255, 255]);
  });

  it.each([
    ['#ff0000', 0, 1, 1],
    ['#00ff00', 120, 1, 1],
    ['#0000ff', 240, 1, 1],
    ['#808080', 0, 0, 128 / 255],
  ])('%s has hue %d, saturation %d and value %d', (hex, h, s, v) => {
    const got = hexToHsv(hex);
    expect(got.h).toBeCloseTo(h, 6);
    expect(got.s).toBeCloseTo(s, 6);
    expect(got.v).toBeCloseTo(v, 6);
  });

  it('the field sets saturation from x and value from 1 - y, clamped', () => {
    expect(fieldColor(0, 1, 0)).toBe('#ff0000');
    expect(fieldColor(0, 0, 0)).toBe('#ffffff');
    expect(fieldColor(120, 2, 5)).toBe('#000000');
    expect(fieldColor(240, 1, 0.5)).toBe('#000080');
  });

  it('a new hue keeps saturation and value, and a grey picks up colour', () => {
    expect(withHue('#800000', 120)).toBe('#008000');
    expect(withHue('#808080', 240)).toBe('#000080');
    expect(withHue('#000000', 0)).toBe('#ff0000');
  });

  it.each([
    ['ArrowRight', 10, 15],
    ['ArrowUp', 358, 3],
    ['ArrowLeft', 2, 357],
    ['ArrowDown', 0, 355],
    ['Enter', 10, null],
  ])('hue bar key %s from %d gives %j', (key, hue, want) => {
    expect(hueBarKey(key, hue)).toBe(want);
  });

  it.each([
    ['#ff8000', 'RGB', 2, '64', '#ff8040'],
    ['#ff8000', 'RGB', 0, '300', '#ff8000'],
    ['#ff8000', 'RGB', 1, '12.6', '#ff0d00'],
    ['#ffffff', 'CMY', 0, '100', '#00ffff'],
    ['#ffffff', 'CMY', 1, '50', '#ff80ff'],
    ['#ffffff', 'CMY', 2, 'x', null],
    ['#ffffff', 'RGB', 2, '', null],
  ] as const)('%s with %s channel %d typed %j becomes %j', (hex, mode, channel, typed, want) => {
    expect(withChannel(hex, mode, channel, typed)).toBe(want);
  });
});

describe('overlay line style', () => {
  it('picks the opposite hue, dark over a light picture, grey over a grey one', () => {
    expect(autoLineColor(null)).toBe(hslToHex({ h: 0, s: 0, l: 0.92 }));
    const overLight = rgbToHsl(hexToRgb(autoLineColor({ h: 30, s: 0.5, l: 0.6 })));
    expect(overLight.h).toBeCloseTo(210, 0);
    expect(overLight.l).toBeCloseTo(0.12, 1);
    expect(overLight.s).toBeCloseTo(0.75, 1);
    const overDarkGrey = rgbToHsl(hexToRgb(autoLineColor({ h: 100, s: 0.05, l: 0.3 })));
    expect(overDarkGrey.s).toBe(0);
    expect(overDarkGrey.l).toBeCloseTo(0.92, 1);
  });

  it('caches the mean colours of the last 8 previews, dropping the oldest', () => {
    const cache = new MeanColorCache();
    for (let i = 0; i < 10; i += 1) cache.set(`blob:${i}`, { h: i, s: 0, l: 0 });
    expect(cache.size).toBe(8);
    expect(cache.get('blob:0')).toBeUndefined();
    expect(cache.get('blob:1')).toBeUndefined();
    expect(cache.get('blob:9')?.h).toBe(9);
  });

  it('keeps a colour lower-cased, clears anything else, and the preference applies without one', () => {
    const s = initialState();
    const red = run(s, { type: 'set_line_color', color: '#FF0000' });
    expect(red.lineColor).toEqual({ color: '#ff0000' });
    expect(overlayLineColor(red)).toBe('#ff0000');
    const cleared = run(red, { type: 'set_line_color', color: 'red' });
    expect(cleared.lineColor).toEqual({ color: null });
    expect(overlayLineColor(cleared)).toBe(s.prefs.lineColor);
    expect(overlayLineColor({ ...cleared, prefs: { ...cleared.prefs, lineColorAuto: true } })).toBeNull();
    expect(run(cleared, { type: 'set_line_color', color: null })).toBe(cleared);
  });

  it('holds the photograph\'s thickness to 1..8, and the Preference chip (0) hands it back', () => {
    const s = { ...initialState(), activeImage: 'img1' };
    const cases: Array<[number, number | undefined]> = [
      [3, 3],
      [12, 8],
      [0.6, 1],
      [4.4, 4],
      [0, undefined],
      [-2, undefined],
    ];
    let state = s;
    for (const [width, want] of cases) {
      state = run(state, { type: 'set_photo_line_width', width });
      expect(state.photoLineWidth.img1, `width ${width}`).toBe(want);
      expect(overlayLineWidth(state)).toBe(want ?? s.prefs.shapeLineWidth);
    }
    const other = run(state, { type: 'set_photo_line_width', id: 'img2', width: 5 });
    expect(other.photoLineWidth).toEqual({ img2: 5 });
    expect(run(other, { type: 'set_photo_line_width', id: 'img3', width: 0 })).toBe(other);
  });
});

describe('hue strip', () => {
  it.each([
    [0, 0],
    [0.5, 180],
    [1, 0],
    [0.9995, 0],
    [0.25, 90],
    [-3, 0],
  ])('fraction %d picks hue %d', (fx, hue) => {
    expect(hueAtFraction(fx)).toBe(hue);
  });

  it.each([
    [30, 60, 60],
    [30, 31, 2],
    [30, 210, 180],
    [30, 250, 180],
    [350, 20, 60],
  ])('an edge drag from centre %d to hue %d sets width %d, never past 180', (center, hue, width) => {
    expect(widthFromEdge(center, hue)).toBe(width);
  });

  it('finds the band edges, across 0/360 too', () => {
    expect(onBandEdge(30, 60, 60, 4)).toBe(true);
    expect(onBandEdge(30, 60, 1, 4)).toBe(true);
    expect(onBandEdge(30, 60, 30, 4)).toBe(false);
    expect(onBandEdge(350, 40, 10, 4)).toBe(true);
  });

  it('splits a band that wraps around 0/360 into two pieces', () => {
    expect(bandPieces(30, 60)).toEqual([[0, 60]]);
    expect(bandPieces(10, 60)).toEqual([
      [340, 360],
      [0, 40],
    ]);
    expect(bandPieces(90, 400)).toEqual([[0, 360]]);
  });

  it('dims nothing inside the band and eases over the falloff', () => {
    expect(dimAt(30, 60, 30, 30)).toBe(0);
    expect(dimAt(30, 60, 30, 60)).toBe(0);
    expect(dimAt(30, 60, 30, 75)).toBeCloseTo(0.5, 6);
    expect(dimAt(30, 60, 30, 200)).toBe(1);
    expect(dimAt(30, 60, 0, 61)).toBe(1);
  });
});

describe('texts and places', () => {
  it('percent row shows times 100 and holds typed values to the hard limits', () => {
    expect(percentText(0.456)).toBe('46');
    expect(percentValue('150', [0, 1])).toBe(1);
    expect(percentValue('150', [0, 2])).toBe(1.5);
    expect(percentValue('-5', [0, 1])).toBe(0);
    expect(percentValue('abc', [0, 1])).toBeNull();
  });

  it('point field shows at most 2 decimals and takes only finite numbers', () => {
    expect(pointText(0.123456)).toBe('0.12');
    expect(pointText(3)).toBe('3');
    expect(pointValue('1e3')).toBe(1000);
    expect(pointValue('Infinity')).toBeNull();
    expect(pointValue(' ')).toBeNull();
  });

  it('opens the popover where it fits', () => {
    const win = { width: 800, height: 600 };
    expect(popoverPlace({ left: 10, right: 36, top: 100, bottom: 118 }, win)).toEqual({ above: false, alignRight: false });
    expect(popoverPlace({ left: 700, right: 726, top: 500, bottom: 518 }, win)).toEqual({ above: true, alignRight: true });
    expect(popoverPlace({ left: 10, right: 36, top: 100, bottom: 500 }, { width: 800, height: 520 })).toEqual({ above: false, alignRight: false });
    expect(flyoutOpensLeft(700, 800)).toBe(true);
    expect(flyoutOpensLeft(500, 800)).toBe(false);
  });

  it('Enter in a dialog is DONE only away from buttons, fields and text areas', () => {
    expect(['DIV', 'INPUT', 'TEXTAREA', 'BUTTON', undefined].map(enterMeansDone)).toEqual([true, false, false, false, true]);
  });

  it('writes the consent card', () => {
    const model = { id: 'depth', label: 'Depth model', bytes: 98_600_000, license: 'MIT', url: 'https://example.org/m' };
    expect(consentLines(model, false, null)).toEqual({ head: 'Depth model · 99 MB · MIT', source: 'From https://example.org/m', button: 'DOWNLOAD' });
    expect(consentLines(model, true, null).button).toBe('DOWNLOADING…');
    expect(consentLines(model, true, 41.6).button).toBe('DOWNLOADING 42%');
  });
});

describe('live cell', () => {
  it('runs listeners only when the owner\'s value changes', () => {
    const cell = new LiveCell<number>();
    const a = {};
    const b = {};
    let calls = 0;
    const stop = cell.subscribe(a, () => (calls += 1));
    cell.publish(a, 1);
    cell.publish(a, 1);
    cell.publish(b, 2);
    expect(calls).toBe(1);
    expect(cell.read(a)).toBe(1);
    expect(cell.read(b)).toBe(2);
    stop();
    cell.publish(a, 3);
    expect(calls).toBe(1);
  });
});

describe('pick jobs', () => {
  const host = (start: AppState) => {
    const box = { state: start, busy: [] as Array<string | null> };
    const dispatch = (a: Action) => {
      box.state = reduce(box.state, a);
    };
    return { box, jobs: new PickJobs({ state: () => box.state, dispatch, busy: (t) => box.busy.push(t) }), dispatch };
  };
  const spec = { arm: 'depthPick', aim: (s: AppState) => s.selection, settings: (s: AppState) => s.nodes.find((n) => n.id === 'exposure')?.params };

  it('drops an answer once the aim, the settings or the photograph changed', () => {
    const cases: Array<[string, Action | null, boolean]> = [
      ['nothing changed', null, true],
      ['the settings changed', { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }, false],
      ['the aim changed', { type: 'select_nodes', ids: ['exposure'] }, false],
    ];
    for (const [what, action, current] of cases) {
      const { jobs, dispatch } = host(initialState());
      const token = jobs.start('depth', spec);
      if (action) dispatch(action);
      expect(jobs.isCurrent('depth', token), what).toBe(current);
      if (!current) expect(jobs.isCurrent('depth', token), `${what}, asked again`).toBe(false);
    }
  });

  it('a new job of the same name cancels the old one; unmounting drops every answer', () => {
    const { jobs } = host(initialState());
    const first = jobs.start('depth', spec);
    const second = jobs.start('depth', spec);
    expect(jobs.isCurrent('depth', first)).toBe(false);
    expect(jobs.isCurrent('depth', second)).toBe(true);
    jobs.dispose();
    expect(jobs.isCurrent('depth', second)).toBe(false);
  });

  it('ends its gesture only while the store\'s gesture is still its own', () => {
    const { jobs, box, dispatch } = host(initialState());
    jobs.start('light', spec);
    jobs.beginGesture('light', 'keylight.depth');
    expect(box.state.gesture).not.toBeNull();
    expect(box.state.gestureOwner).toMatch(/^pick:light:/);
    jobs.endGesture('light');
    expect(box.state.gesture).toBeNull();
    // Another gesture took over: cancelling the job leaves it open.
    jobs.start('light', spec);
    jobs.beginGesture('light', 'keylight.depth');
    dispatch({ type: 'end_gesture' });
    dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
    jobs.cancel('light');
    expect(box.state.gesture).not.toBeNull();
  });

  it('runs clean-ups on cancel and clears the busy line only when it set it last', () => {
    const { jobs, box } = host(initialState());
    let cleaned = 0;
    jobs.start('a', spec);
    jobs.onCancel('a', () => (cleaned += 1));
    jobs.setBusy('a', 'Reading depth…');
    jobs.start('b', spec);
    jobs.setBusy('b', 'Computing…');
    jobs.cancel('a');
    expect(cleaned).toBe(1);
    expect(box.busy).toEqual(['Reading depth…', 'Computing…']);
    jobs.finish('b');
    expect(box.busy).toEqual(['Reading depth…', 'Computing…', null]);
  });
});

describe('a drag reads its element box at the press', () => {
  afterEach(() => vi.unstubAllGlobals());
  // A track 200 px wide that a scroll moves; each move's value is the one a fresh read of the box
  // would give for the same pointer position.
  const setup = () => {
    const win = new EventTarget();
    vi.stubGlobal('window', win);
    const rect = { left: 40, top: 100, width: 200, height: 12 };
    const el = { reads: 0, getBoundingClientRect() { this.reads += 1; return { ...rect }; } };
    const valueIn = (x: number, r: { left: number; width: number }) => sliderValueAt((x - r.left) / r.width, -100, 100);
    const seen: number[] = [];
    let ended = 0;
    const box = followPointerIn(el as unknown as Element, (x, _y, r) => seen.push(valueIn(x, r)), () => (ended += 1));
    const send = (type: string, clientX = 0) => win.dispatchEvent(Object.assign(new Event(type), { clientX, clientY: 106 }));
    return { win, rect, el, valueIn, seen, box, send, ended: () => ended };
  };

  it.each([
    { x: 40, value: -100 },
    { x: 140, value: 0 },
    { x: 190, value: 50 },
    { x: 400, value: 100 },
    { x: -20, value: -100 },
  ])('a move at $x px reads $value, as the box read then would', ({ x, value }) => {
    const d = setup();
    expect(d.box).toEqual(d.rect);
    d.send('pointermove', x);
    d.send('pointermove', x);
    expect(d.seen).toEqual([value, value]);
    expect(d.seen[0]).toBe(d.valueIn(x, d.el.getBoundingClientRect()));
    expect(d.el.reads).toBe(2);
  });

  it('takes the box again after a scroll or a resize, and lets go at the release', () => {
    const d = setup();
    for (const x of [60, 80, 100]) d.send('pointermove', x);
    expect(d.el.reads).toBe(1);
    d.rect.left = 90;
    d.send('scroll');
    d.send('pointermove', 190);
    expect(d.seen.at(-1)).toBe(d.valueIn(190, d.rect));
    d.rect.width = 100;
    d.send('resize');
    d.send('pointermove', 190);
    expect(d.seen.at(-1)).toBe(100);
    expect(d.el.reads).toBe(3);
    d.send('pointerup');
    expect(d.ended()).toBe(1);
    d.send('scroll');
    d.send('pointermove', 60);
    expect(d.seen).toHaveLength(5);
    expect(d.el.reads).toBe(3);
  });
});
