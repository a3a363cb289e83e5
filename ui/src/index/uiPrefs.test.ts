import { describe, expect, it } from 'vitest';
import { rememberedExpanded, rememberExpanded, setUiPref, uiPref } from './uiPrefs';
import { applyChromeZoom, CHROME_ZOOM_EVENT, chromeZoomFactor } from './zoom';

/** Local storage in memory; `refuse` makes every access throw. */
class MemoryStorage implements Storage {
  items = new Map<string, string>();
  refuse = false;
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(k: string) {
    if (this.refuse) throw new Error('SecurityError');
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.refuse) throw new Error('QuotaExceededError');
    this.items.set(k, v);
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
}

/** The parts of a document the zoom touches. */
function fakeDocument() {
  const props = new Map<string, string>();
  const events: Array<{ type: string; detail: unknown }> = [];
  const doc = {
    documentElement: { style: { setProperty: (k: string, v: string) => props.set(k, v) } },
    defaultView: { dispatchEvent: (e: CustomEvent) => events.push({ type: e.type, detail: e.detail }) },
  } as unknown as Document;
  return { doc, props, events };
}

describe('UI preferences', () => {
  it('read their stored JSON when it has the fallback\'s type, else the fallback', () => {
    const s = new MemoryStorage();
    setUiPref('n', 3, s);
    setUiPref('list', ['a'], s);
    s.setItem('tervix.ui.bad', '{not json');
    expect(s.getItem('tervix.ui.n')).toBe('3');
    expect(uiPref('n', 1, s)).toBe(3);
    expect(uiPref('n', 'x', s)).toBe('x');
    expect(uiPref('list', ['z'], s)).toEqual(['a']);
    expect(uiPref('list', {}, s)).toEqual({});
    expect(uiPref('bad', 7, s)).toBe(7);
    expect(uiPref('missing', true, s)).toBe(true);
    s.refuse = true;
    expect(uiPref('n', 1, s)).toBe(1);
    expect(() => setUiPref('n', 5, s)).not.toThrow();
  });

  it('remember the expanded folders of at most 20 roots, 100 paths each, newest kept', () => {
    const s = new MemoryStorage();
    for (let r = 0; r < 25; r += 1) rememberExpanded(`/root${r}`, [`/root${r}/a`], s);
    rememberExpanded('/root3', Array.from({ length: 150 }, (_, i) => `/root3/${i}`), s);
    expect(rememberedExpanded('/root3', s)).toHaveLength(100);
    expect(rememberedExpanded('/root24', s)).toEqual(['/root24/a']);
    expect(rememberedExpanded('/root6', s)).toEqual(['/root6/a']);
    expect(rememberedExpanded('/root5', s)).toEqual([]);
    const stored = JSON.parse(JSON.parse(s.getItem('tervix.ui.treeExpanded')!));
    expect(Object.keys(stored)).toHaveLength(20);
    s.setItem('tervix.ui.treeExpanded', JSON.stringify(JSON.stringify({ '/x': ['/x/a', 5, null] })));
    expect(rememberedExpanded('/x', s)).toEqual(['/x/a']);
  });
});

describe('the chrome zoom', () => {
  it.each([
    [undefined, 1.15],
    [1.2, 1.15],
    [1.3, 1.3],
    [2, 1.15],
    ['1.5', 1.15],
  ])('a stored zoom of %j reads %j', (stored, zoom) => {
    const s = new MemoryStorage();
    if (stored !== undefined) setUiPref('chromeZoom', stored, s);
    expect(chromeZoomFactor(s)).toBe(zoom);
  });

  it('sets the CSS variable and sends "tervix-chrome-zoom" with the step it applied', () => {
    const s = new MemoryStorage();
    setUiPref('chromeZoom', 1.5, s);
    const { doc, props, events } = fakeDocument();
    expect(applyChromeZoom(undefined, doc, s)).toBe(1.5);
    expect(applyChromeZoom(0.7, doc, s)).toBe(1.15);
    expect(applyChromeZoom(1, doc, s)).toBe(1);
    expect(props.get('--chrome-zoom')).toBe('1');
    expect(events).toEqual([
      { type: CHROME_ZOOM_EVENT, detail: 1.5 },
      { type: CHROME_ZOOM_EVENT, detail: 1.15 },
      { type: CHROME_ZOOM_EVENT, detail: 1 },
    ]);
    expect(CHROME_ZOOM_EVENT).toBe('tervix-chrome-zoom');
  });
});
