// The page's tracer: the worker when there is one, the page in short slices when there is none or
// when it fails, and callers that stopped waiting forgotten.
import { describe, expect, it } from 'vitest';
import { AntsTracer, runInSlices, traceOnPage, type AntsWorkerLike } from './antsClient';
import { readRequest } from './antsProtocol';
import { planeSteps, runSteps } from './contours';

const square = (n: number) => {
  const p = new Float32Array(n * n);
  for (let y = n / 4; y < (3 * n) / 4; y += 1) for (let x = n / 4; x < (3 * n) / 4; x += 1) p[y * n + x] = 1;
  return p;
};

/** A worker stand-in that holds its messages until told to answer or fail. */
class HeldWorker implements AntsWorkerLike {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  posted: unknown[] = [];
  terminated = false;
  postMessage(message: unknown): void {
    this.posted.push(message);
  }
  terminate(): void {
    this.terminated = true;
  }
  answerAll(): void {
    for (const m of this.posted) {
      const req = readRequest(m)!;
      this.onmessage?.({ data: { id: req.id, ...runSteps(planeSteps(req.plane, req.w, req.h)) } });
    }
  }
}

describe('the ants tracer', () => {
  it('without a worker traces on the page, the same loops the worker gives', async () => {
    const tracer = new AntsTracer(() => null);
    const got = await tracer.trace(square(64), 64, 64).promise;
    expect(got).toEqual(runSteps(planeSteps(square(64), 64, 64)));
    expect(got.traced).toHaveLength(1);
  });

  it('answers from the worker by request id', async () => {
    const w = new HeldWorker();
    const tracer = new AntsTracer(() => w);
    const a = tracer.trace(square(16), 16, 16);
    const b = tracer.trace(new Float32Array(16), 4, 4);
    w.answerAll();
    expect((await a.promise).traced).toHaveLength(1);
    expect((await b.promise).traced).toHaveLength(0);
    expect(tracer.pending).toBe(0);
  });

  it('a worker error answers every waiting request from the page, and later ones too', async () => {
    const w = new HeldWorker();
    const tracer = new AntsTracer(() => w);
    const jobs = [tracer.trace(square(32), 32, 32), tracer.trace(square(16), 16, 16)];
    w.onerror?.(new Error('broken'));
    const answers = await Promise.all(jobs.map((j) => j.promise));
    expect(answers.map((a) => a.traced.length)).toEqual([1, 1]);
    expect(w.terminated).toBe(true);
    expect((await tracer.trace(square(8), 8, 8).promise).traced).toHaveLength(1);
  });

  it('a caller that stops waiting is forgotten', () => {
    const w = new HeldWorker();
    const tracer = new AntsTracer(() => w);
    const job = tracer.trace(square(16), 16, 16);
    job.cancel();
    expect(tracer.pending).toBe(0);
    expect(() => w.answerAll()).not.toThrow();
  });

  it('page tracing of a large plane gives the browser a turn at least every few slices', async () => {
    const n = 1024;
    const p = new Float32Array(n * n);
    for (let i = 0; i < p.length; i += 1) p[i] = (i * 2654435761) % 7 === 0 ? 1 : 0;
    let ticks = 0;
    let ticking = true;
    const tick = () => {
      ticks += 1;
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const out = await new Promise<{ traced: unknown[] }>((resolve) => traceOnPage(p, n, n, resolve));
    ticking = false;
    expect(out.traced.length).toBeGreaterThan(1000);
    // Other tasks run between the slices.
    expect(ticks).toBeGreaterThan(3);
  });

  it('runs a short computation to its end at once, and a stopped one no further', async () => {
    let got: number | null = null;
    function* quick(): Generator<void, number> {
      yield;
      return 7;
    }
    runInSlices(quick(), (v) => (got = v));
    expect(got).toBe(7);
    let steps = 0;
    let alive = true;
    function* long(): Generator<void, number> {
      for (;;) {
        steps += 1;
        const until = performance.now() + 2;
        while (performance.now() < until);
        yield;
      }
    }
    let asked = 0;
    runInSlices(long(), () => {}, () => {
      asked += 1;
      return alive;
    });
    const first = steps;
    expect(first).toBeGreaterThan(0);
    alive = false;
    // The next slice was put off to a timer set before this one: once this one has run, so has
    // that slice, which found the computation stopped.
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toBe(2);
    expect(steps).toBe(first);
  });

  it('refuses requests whose sizes do not match their plane', () => {
    expect(readRequest({ id: 1, plane: new Float32Array(10), w: 3, h: 3 })).toBeNull();
    expect(readRequest({ id: 1, plane: new Float32Array(9), w: 3, h: 3 })).not.toBeNull();
    expect(readRequest({ id: 1, plane: [1, 2, 3, 4], w: 2, h: 2 })).toBeNull();
    expect(readRequest({ id: 1, plane: new Float32Array(1), w: 100000, h: 0 })).toBeNull();
  });
});
