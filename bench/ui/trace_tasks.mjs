// The long tasks of a Chrome trace, taken apart: for each task on the page's thread longer than a
// bar, its length, the thread time it had (far below its length when the machine took the thread
// away) and what it spent it on (pictures decoded on the page's thread, garbage collection,
// animation-frame callbacks and the functions they ran, the compositor commit, socket messages).

/** Categories that give the page thread's tasks and the parts the summary names. */
export const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink.user_timing'];

/** The trace clock's time of the page's `performance.mark(name)`, or 0 when it is not there. */
export function markOf(events, name) {
  return events.find((e) => e.name === name && e.cat?.includes('blink.user_timing'))?.ts ?? 0;
}

const PARTS = [
  ['decode', /^Decode Image$/],
  ['gc', /^(MajorGC|MinorGC)$/],
  ['frame callbacks', /^FireAnimationFrame$/],
  ['events', /^EventDispatch$/],
  ['timers', /^TimerFire$/],
  ['commit', /^Commit$/],
  ['layout', /^(Layout|UpdateLayoutTree)$/],
];

/** The page thread's tasks over `barMs` in the trace's events, from `fromUs` (trace clock) on. */
export function longTasksOf(events, barMs, fromUs = 0) {
  const pageThreads = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const onPage = events.filter((e) => e.ph === 'X' && e.dur && pageThreads.has(`${e.pid}:${e.tid}`));
  const tasks = onPage.filter((e) => e.name === 'RunTask' && e.dur > barMs * 1000 && e.ts >= fromUs).sort((a, b) => a.ts - b.ts);
  return tasks.map((task) => {
    const inside = onPage.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur);
    const parts = {};
    for (const [name, pattern] of PARTS) {
      const ms = inside.filter((e) => pattern.test(e.name)).reduce((sum, e) => sum + e.dur / 1000, 0);
      if (ms >= 1) parts[name] = ms;
    }
    const messages = events.filter((e) => e.name === 'WebSocketReceive' && pageThreads.has(`${e.pid}:${e.tid}`) && e.ts >= task.ts && e.ts <= task.ts + task.dur).length;
    const functions = inside.filter((e) => e.name === 'FunctionCall' && e.dur >= 5000).map((e) => e.args?.data?.functionName || '(anonymous)');
    return { atMs: (task.ts - fromUs) / 1000, ms: task.dur / 1000, threadMs: (task.tdur ?? 0) / 1000, parts, messages, functions };
  });
}

/** One line for a task of `longTasksOf`. */
export function taskLine(t) {
  const parts = Object.entries(t.parts).map(([name, ms]) => `${name} ${ms.toFixed(0)} ms`);
  if (t.messages > 0) parts.push(`${t.messages} socket message${t.messages > 1 ? 's' : ''}`);
  const calls = t.functions.length ? ` (${[...new Set(t.functions)].join(', ')})` : '';
  return `at ${t.atMs.toFixed(0)} ms: ${t.ms.toFixed(0)} ms, ${t.threadMs.toFixed(0)} ms on the thread; ${parts.join(', ') || 'no named part'}${calls}`;
}
