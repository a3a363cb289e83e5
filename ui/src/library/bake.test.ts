import { describe, expect, it } from 'vitest';
import type { LibraryEntry } from '../backend/call';
import { OpTracker } from '../export/tracker';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { LibraryActions, type ActionDeps } from './actions';

type Answer = LibraryEntry | null | Error | 'cancel';

/** Bakes of the first three photographs, each answered as `answers` says ('cancel': the user
 * cancels while it runs and the back end then answers its cancelled failure). */
async function bakeThree(answers: Answer[], names?: string[]) {
  let s: AppState = initialState();
  if (names) s = { ...s, images: s.images.map((img, i) => (i < names.length ? { ...img, name: names[i] } : img)) };
  const titles: Array<string | undefined> = [];
  const ids = s.images.slice(0, 3).map((i) => i.id);
  const tracker = new OpTracker();
  const asked: string[] = [];
  const logs: string[] = [];
  const baking: Array<string | null> = [];
  const d = {
    state: () => s,
    dispatch: (a: Action) => {
      if (a.type === 'set_baking') baking.push(a.id as string | null);
      s = reduce(s, a);
    },
    tracker,
    bake: async (id: string) => {
      titles.push(tracker.titles.get('bake'));
      const answer = answers[asked.push(id) - 1];
      if (answer === 'cancel') {
        tracker.cancelOp('bake');
        throw new Error('Error: Bake canceled');
      }
      if (answer instanceof Error) throw answer;
      return answer;
    },
    refreshThumbnail: () => {},
    log: (_level: string, text: string) => void logs.push(text),
  } as unknown as ActionDeps;
  const before = s.images.length;
  const baked = await new LibraryActions(d).bakeAll(ids, 'jpg');
  return { baked, asked, logs, baking, titles, added: s.images.length - before, ids };
}

const entry = (name: string): LibraryEntry => ({ ...initialState().images[0], id: `baked-${name}`, name }) as unknown as LibraryEntry;

describe('baking photographs one after another', () => {
  it('a cancel of the second bakes only the first and stops the run', async () => {
    const r = await bakeThree([entry('a_2.jpg'), 'cancel', entry('c_2.jpg')]);
    expect([r.baked, r.added, r.asked.length]).toEqual([1, 1, 2]);
    expect(r.logs).toEqual(['Baked a_2.jpg', 'Bake canceled']);
    expect(r.baking).toEqual([r.ids[0], null, r.ids[1], null]);
  });

  it('titles each bake with the name of its photograph, or "the photograph" without one', async () => {
    const r = await bakeThree([entry('a_2.jpg'), entry('b_2.jpg'), entry('c_2.jpg')], ['a.jpg', '', 'c.jpg']);
    expect(r.titles).toEqual(['Baking a.jpg', 'Baking the photograph', 'Baking c.jpg']);
  });

  it.each([
    ['the back end answers its cancelled text without a cancel from the page', new Error('Error: Bake canceled'), 'Bake canceled'],
    ['the stack it merges first is set aside', new Error('Stack merge set aside: canceled'), 'Bake canceled'],
    ['another failure', new Error('Error: disk full'), 'Baking failed: disk full'],
    ['nothing to bake outside the desktop app', null, 'Baking needs the desktop app and a photograph on disk.'],
  ])('the run stops when %s', async (_name, answer, line) => {
    const r = await bakeThree([answer as Answer, entry('b_2.jpg')]);
    expect([r.baked, r.asked.length, r.logs]).toEqual([0, 1, [line]]);
  });
});
