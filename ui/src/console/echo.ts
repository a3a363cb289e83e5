// The console's echo of the user's actions: each hand-made action of the main window written as
// the script line that would do the same, slider drags coalesced into their last value.
import type { Action } from '../store';

/** The action types a script may dispatch. */
export const SCRIPTABLE: ReadonlySet<string> = new Set([
  'set_param', 'set_params', 'set_curve', 'set_text_param', 'connect', 'disconnect', 'splice_node_into_wire', 'extract_node', 'delete_nodes',
  'set_enabled', 'rename_node', 'node_outside', 'set_node_tint', 'set_node_note', 'select_nodes', 'group_selection', 'add_region', 'clear_regions',
  'set_regions', 'set_rating', 'set_flag', 'select_image', 'new_take', 'update_take', 'set_take_rating', 'switch_take', 'delete_take', 'set_prefs',
  'set_mode', 'begin_gesture', 'end_gesture',
]);

export const ECHO_COALESCE_MS = 350;
export const ECHO_MAX_LINE = 600;
const COALESCED = new Set(['set_param', 'set_params', 'set_curve']);
/** Fields the dispatch adds to every action: not part of what the user did. */
const STAMPS = new Set(['type', 'at', 'seed']);
const MAX_DEPTH = 6;

/** A value as a script literal. */
export function literal(v: unknown, depth = 0): string {
  if (v === null || v === undefined) return 'None';
  if (typeof v === 'boolean') return v ? 'True' : 'False';
  if (typeof v === 'number') return Number.isFinite(v) ? String(Math.round(v * 10_000) / 10_000) : 'None';
  if (typeof v === 'string') return JSON.stringify(v);
  if (depth >= MAX_DEPTH) return 'None';
  if (Array.isArray(v)) return `[${v.map((x) => literal(x, depth + 1)).join(', ')}]`;
  if (typeof v === 'object') return `{${Object.entries(v as Record<string, unknown>).map(([k, x]) => `${JSON.stringify(k)}: ${literal(x, depth + 1)}`).join(', ')}}`;
  return 'None';
}

/** An id list of one written as that id. */
const ids = (v: unknown) => literal(Array.isArray(v) && v.length === 1 ? v[0] : v);

/** The script line of an action, or null when it has none. */
export function echoLine(a: Action): string | null {
  let line: string | null;
  switch (a.type) {
    case 'set_param':
      line = `tervix.set_param(${literal(a.id)}, ${literal(a.param)}, ${literal(a.value)})`;
      break;
    case 'set_enabled':
      line = a.enabled === false ? `tervix.enable(${literal(a.id)}, False)` : `tervix.enable(${literal(a.id)})`;
      break;
    case 'rename_node':
      line = `tervix.rename(${literal(a.id)}, ${literal(a.name)})`;
      break;
    case 'node_outside':
      line = `tervix.outside(${literal(a.id)})`;
      break;
    case 'connect': {
      const w = (a.wire ?? {}) as { from?: unknown; to?: unknown; toPort?: unknown; kind?: unknown };
      const port = typeof w.toPort === 'string' && w.toPort !== 'in' ? `, port=${literal(w.toPort)}` : '';
      const kind = typeof w.kind === 'string' && w.kind !== 'image' ? `, kind=${literal(w.kind)}` : '';
      line = `tervix.connect_nodes(${literal(w.from)}, ${literal(w.to)}${port}${kind})`;
      break;
    }
    case 'disconnect': {
      const port = typeof a.toPort === 'string' && a.toPort !== 'in' ? `, port=${literal(a.toPort)}` : '';
      line = `tervix.disconnect(${literal(a.to)}${port})`;
      break;
    }
    case 'set_rating':
      line = `tervix.rate(${ids(a.ids)}, ${literal(a.stars)})`;
      break;
    case 'set_flag':
      line = `tervix.flag(${ids(a.ids)}, ${literal(a.flag)})`;
      break;
    case 'select_image':
      line = `tervix.open_image(${literal(a.id)})`;
      break;
    case 'select_image_range':
      if (a.range === true || a.additive === true) return null;
      line = `tervix.open_image(${literal(a.id)})`;
      break;
    default: {
      if (!SCRIPTABLE.has(a.type)) return null;
      if (a.type === 'select_nodes' && a.additive === true) return null;
      const args = Object.entries(a)
        .filter(([k]) => !STAMPS.has(k))
        .map(([k, v]) => `, ${k}=${k === 'ids' ? ids(v) : literal(v)}`)
        .join('');
      line = `tervix.command(${literal(a.type)}${args})`;
    }
  }
  return line.length > ECHO_MAX_LINE ? `# ${a.type}: payload too large to echo (tervix.graph() has the result)` : line;
}

/** The key under which a slider's lines coalesce, or null for lines written at once. */
export function coalesceKey(a: Action): string | null {
  if (!COALESCED.has(a.type)) return null;
  const what = a.type === 'set_params' ? Object.keys((a.values ?? {}) as object).sort().join(',') : a.type === 'set_curve' ? String(a.channel ?? '') : String(a.param ?? '');
  return `${a.type}:${String(a.id ?? '')}:${what}`;
}

export interface EchoTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: EchoTimers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };

/** Turns actions into echo lines: coalesced ones 350 ms after the last of their key. */
export class Echo {
  private readonly pending = new Map<string, { line: string; timer: unknown }>();
  constructor(
    private readonly emit: (line: string) => void,
    private readonly timers: EchoTimers = realTimers,
  ) {}

  feed(a: Action): void {
    const line = echoLine(a);
    if (line === null) return;
    const key = coalesceKey(a);
    if (key === null) {
      this.emit(line);
      return;
    }
    const old = this.pending.get(key);
    if (old) this.timers.clear(old.timer);
    const timer = this.timers.set(() => {
      this.pending.delete(key);
      this.emit(line);
    }, ECHO_COALESCE_MS);
    this.pending.set(key, { line, timer });
  }

  /** Drops the lines still waiting. */
  cancel(): void {
    for (const p of this.pending.values()) this.timers.clear(p.timer);
    this.pending.clear();
  }
}
