import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSavesForRecovery, installSaveFlushers, SaveTracker } from '../backend/command';
import { installRevisionAck, nextRevision, saveGraph } from '../backend/wrappers/graphs';
import { guardedClick, SaveScheduler, type SchedulerClock } from './saveScheduler';
import { autosaveDelayMs, graphSaves, installStoreSeams, settingsSaves } from './seams';

/** A clock handing out 1, 2, 3 ... per key. */
function countingClock(): SchedulerClock {
  const last = new Map<string, number>();
  return {
    next: (key) => {
      const n = (last.get(key) ?? 0) + 1;
      last.set(key, n);
      return n;
    },
  };
}

/** A save whose outcome the test decides: `runs` lists the revisions started, in order. */
function controlledSaves() {
  const runs: number[] = [];
  const settle: Array<{ ok: () => void; fail: (e: unknown) => void }> = [];
  const run = (revision: number) =>
    new Promise<void>((ok, fail) => {
      runs.push(revision);
      settle.push({ ok, fail });
    });
  return { runs, settle, run };
}

const tick = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('SaveScheduler', () => {
  it('arming a key three times within its delay runs one save, with the third revision', async () => {
    const s = new SaveScheduler(countingClock());
    const saves: number[] = [];
    const run = async (r: number) => void saves.push(r);
    s.arm('A', 400, run);
    await vi.advanceTimersByTimeAsync(300);
    s.arm('A', 400, run);
    await vi.advanceTimersByTimeAsync(300);
    expect(s.arm('A', 400, run)).toBe(3);
    await vi.advanceTimersByTimeAsync(399);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([3]);
    expect(s.pendingImage()).toBeNull();
  });

  it("a drag's asks, one every 15 ms for 3 s, run one save a whole delay after the last, with its revision", async () => {
    const s = new SaveScheduler(countingClock());
    const saves: number[] = [];
    const run = async (r: number) => void saves.push(r);
    let last = 0;
    for (let i = 0; i < 200; i += 1) {
      last = s.arm('A', 1000, run);
      await vi.advanceTimersByTimeAsync(15);
    }
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000 - 15 - 1);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([last]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toEqual([200]);
  });

  it('a shorter delay asked after a longer one saves at the shorter', async () => {
    const s = new SaveScheduler(countingClock());
    const saves: number[] = [];
    const run = async (r: number) => void saves.push(r);
    s.arm('A', 5000, run);
    await vi.advanceTimersByTimeAsync(100);
    s.arm('A', 200, run);
    await vi.advanceTimersByTimeAsync(199);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([2]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(saves).toEqual([2]);
  });

  it('arming while a save runs starts a second save right after the first, never both at once', async () => {
    const s = new SaveScheduler(countingClock());
    const c = controlledSaves();
    s.arm('A', 100, c.run);
    await vi.advanceTimersByTimeAsync(100);
    expect(c.runs).toEqual([1]);
    s.arm('A', 100, c.run);
    s.arm('A', 100, c.run);
    await tick();
    expect(c.runs).toEqual([1]);
    c.settle[0].ok();
    await tick();
    expect(c.runs).toEqual([1, 3]);
    c.settle[1].ok();
    await vi.advanceTimersByTimeAsync(200);
    expect(c.runs).toEqual([1, 3]);
    expect(s.hasPending()).toBe(false);
  });

  it('runs saves of different keys side by side', async () => {
    const s = new SaveScheduler(countingClock());
    const c = controlledSaves();
    s.arm('A', 50, c.run);
    s.arm('B', 50, c.run);
    await vi.advanceTimersByTimeAsync(50);
    expect(c.runs).toEqual([1, 1]);
    expect(s.pendingImage()).toBe('A');
  });

  it('drops a failed revision 5 when revision 6 is acknowledged', async () => {
    const s = new SaveScheduler({ next: () => 5 });
    s.arm('A', 10, async () => {
      throw new Error('disk full');
    });
    await vi.advanceTimersByTimeAsync(10);
    expect(s.errors()).toEqual(['A: disk full']);
    s.acknowledge('A', 4);
    expect(s.errors()).toEqual(['A: disk full']);
    s.acknowledge('A', 6);
    expect(s.errors()).toEqual([]);
    expect(s.hasPending()).toBe(false);
  });

  it('forgets a failure overtaken by a newer save, and a later success clears the error', async () => {
    const s = new SaveScheduler(countingClock());
    const c = controlledSaves();
    s.arm('A', 10, c.run);
    await vi.advanceTimersByTimeAsync(10);
    s.arm('A', 10, c.run);
    c.settle[0].fail('offline');
    await tick();
    expect(s.errors()).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    c.settle[1].ok();
    await tick();
    expect(s.hasPending()).toBe(false);
  });

  it('a failure stays until a newer save succeeds; arming clears it', async () => {
    const s = new SaveScheduler(countingClock());
    let fail = true;
    const run = async () => {
      if (fail) throw 'read-only folder';
    };
    s.arm('ui-settings', 10, run);
    await vi.advanceTimersByTimeAsync(10);
    expect(s.errors()).toEqual(['ui-settings: read-only folder']);
    expect(s.pendingImage()).toBe('ui-settings');
    fail = false;
    s.arm('ui-settings', 10, run);
    expect(s.errors()).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(s.hasPending()).toBe(false);
  });

  it('a flush while every save fails ends "Edits are still unsaved. A: <error>"', async () => {
    const s = new SaveScheduler(countingClock());
    let calls = 0;
    s.arm('A', 5000, async () => {
      calls += 1;
      throw new Error('disk full');
    });
    await expect(s.flush()).rejects.toThrow(/^Edits are still unsaved\. A: disk full$/);
    expect(calls).toBe(1);
    // A second flush tries the failed save again.
    await expect(s.flush()).rejects.toThrow('Edits are still unsaved. A: disk full');
    expect(calls).toBe(2);
  });

  it('a flush starts waiting saves at once and answers whether anything was waiting', async () => {
    const s = new SaveScheduler(countingClock());
    const saved: string[] = [];
    s.arm('A', 5000, async (r) => void saved.push(`A${r}`));
    s.arm('B', 5000, async (r) => void saved.push(`B${r}`));
    await expect(s.flush()).resolves.toBe(true);
    expect(saved).toEqual(['A1', 'B1']);
    await expect(s.flush()).resolves.toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a flush gives up when saves keep arriving, naming failures besides', async () => {
    const s = new SaveScheduler(countingClock());
    // Every save of A asks for another one while it runs (for a while).
    let saves = 0;
    const again = async (): Promise<void> => {
      saves += 1;
      if (saves < 500) s.arm('A', 0, again);
    };
    s.arm('B', 5000, async () => {
      throw new Error('offline');
    });
    s.arm('A', 5000, again);
    await expect(s.flush()).rejects.toThrow(
      'Edits keep arriving faster than they can be saved. Wait for the status bar to go quiet, then try again. Edits are still unsaved. B: offline',
    );
  });

  it('cancelPending drops the waiting save; listeners hear every change', async () => {
    const s = new SaveScheduler(countingClock());
    const heard = vi.fn();
    const stop = s.subscribe(heard);
    const run = vi.fn(async () => {});
    s.arm('A', 100, run);
    s.cancelPending('A');
    await vi.advanceTimersByTimeAsync(200);
    expect(run).not.toHaveBeenCalled();
    expect(s.hasPending()).toBe(false);
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
    s.arm('A', 100, run);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it('takes its revisions from the one revision clock: two in the same millisecond differ', () => {
    vi.setSystemTime(1_700_000_000_000);
    const s = new SaveScheduler();
    const first = s.arm('img_same_ms', 100, async () => {});
    const second = s.arm('img_same_ms', 100, async () => {});
    expect(first).toBe(1_700_000_000_000_000);
    expect(second).toBe(first + 1);
    expect(nextRevision('img_same_ms')).toBe(first + 2);
    s.cancelPending('img_same_ms');
  });
});

describe('guardedClick', () => {
  it('prevents the default action, ignores clicks while one is handled, reports failures as text', async () => {
    const c = controlledSaves();
    const then = vi.fn();
    const errors: string[] = [];
    const click = guardedClick(() => c.run(0), then, (e) => errors.push(e));
    const event = { preventDefault: vi.fn() };
    click(event);
    click(event);
    expect(event.preventDefault).toHaveBeenCalledTimes(2);
    expect(c.runs).toHaveLength(1);
    c.settle[0].fail(new Error('Edits are still unsaved. A: disk full'));
    await tick();
    expect(then).not.toHaveBeenCalled();
    expect(errors).toEqual(['Edits are still unsaved. A: disk full']);
    click(event);
    c.settle[1].ok();
    await tick();
    expect(then).toHaveBeenCalledTimes(1);
  });
});

describe('the installed schedulers', () => {
  afterEach(() => {
    installSaveFlushers(null, null);
    installRevisionAck(() => {});
  });

  it('a recovery bundle waits for the debounced graph and settings saves', async () => {
    installStoreSeams();
    const order: string[] = [];
    graphSaves.arm('img_r', 3000, async () => void order.push('graph'));
    settingsSaves.arm('session', 600, async () => void order.push('session'));
    await flushSavesForRecovery(new SaveTracker());
    expect(order).toEqual(['graph', 'session']);
    expect(graphSaves.hasPending() || settingsSaves.hasPending()).toBe(false);
  });

  it('a newer graph save acknowledged by the back end drops the older save still waiting', async () => {
    installStoreSeams();
    const run = vi.fn(async () => {});
    const older = graphSaves.arm('img_ack', 400, run);
    await saveGraph('img_ack', { nodes: [], wires: [] }, true);
    expect(nextRevision('img_ack')).toBeGreaterThan(older + 1);
    await vi.advanceTimersByTimeAsync(400);
    expect(run).not.toHaveBeenCalled();
    expect(graphSaves.hasPending()).toBe(false);
  });

  it('the autosave delay is the preference within 100..3000 ms', () => {
    const cases: Array<[unknown, number]> = [
      [undefined, 400],
      [250.4, 250],
      [20, 100],
      [9000, 3000],
      [Number.NaN, 400],
      ['500', 400],
    ];
    for (const [value, delay] of cases) expect(autosaveDelayMs({ autosaveDelayMs: value })).toBe(delay);
  });
});
