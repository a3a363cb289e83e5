import { describe, expect, it } from 'vitest';
import { releaseNotes, SKIP_KEY, UpdateCheck } from './updates';

const store = (skip?: string) => {
  const m = new Map<string, string>(skip ? [[SKIP_KEY, skip]] : []);
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
};
const newer = async () => ({ available: true, current: '26.7.0', latest: '26.8.0', url: 'https://example.invalid/r', notes: '- faster\n- fixes' });

describe('the update check', () => {
  it('a launch check that finds the skipped version publishes nothing; the menu shows it', async () => {
    const u = new UpdateCheck(newer, store('26.8.0'));
    await u.lookFor('launch');
    expect(u.current()).toBeNull();
    await u.lookFor('menu');
    expect(u.current()).toMatchObject({ trigger: 'menu', outcome: { kind: 'available', latest: '26.8.0' } });
  });

  it('keeps a dialog dismissed while its check runs', async () => {
    let answer!: (v: unknown) => void;
    const u = new UpdateCheck(() => new Promise((r) => (answer = r)), store());
    const running = u.lookFor('menu');
    expect(u.current()).toEqual({ trigger: 'menu', outcome: null });
    u.dismiss();
    answer({ available: false, current: '1', latest: '1' });
    await running;
    expect(u.current()).toBeNull();
  });

  it('turns a failure into the unreachable outcome, and stores a skipped version', async () => {
    const s = store();
    const u = new UpdateCheck(() => Promise.reject(new Error('Error: could not reach the release list: no network')), s);
    expect(await u.lookFor('menu')).toEqual({ kind: 'unreachable', detail: 'could not reach the release list: no network' });
    u.skipVersion('26.8.0');
    expect(s.m.get(SKIP_KEY)).toBe('26.8.0');
    expect(u.current()).toBeNull();
  });

  it('shows bulleted notes as a list', () => {
    expect(releaseNotes('- a\n* b\n\n• c')).toEqual({ list: ['a', 'b', 'c'] });
    expect(releaseNotes('Plain words\n- then a bullet')).toEqual({ text: 'Plain words\n- then a bullet' });
  });
});
