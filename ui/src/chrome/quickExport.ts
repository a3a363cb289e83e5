// The Quick Export button's export options and the limits of its popover's fields.
import type { ExportOptions } from '../backend/wrappers/jobs';

export const QUICK_LIMITS = {
  quality: [1, 100],
  edge: [1, 65536],
  percent: [1, 99],
  dpi: [1, 65535],
} as const;
export const QUICK_DPI_DEFAULT = 300;

/** A field's value rounded and held to its range; `fallback` for a missing or non-finite value. */
export function quickValue(v: unknown, [lo, hi]: readonly [number, number], fallback: number): number {
  const n = typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : fallback;
  return Math.min(hi, Math.max(lo, n));
}

export interface QuickPrefs {
  quickQuality?: unknown;
  quickResize?: unknown;
  quickEdge?: unknown;
  quickPercent?: unknown;
  quickDpi?: unknown;
  exportKeepMetadata?: unknown;
}

/** The export options of a quick export in a format. */
export function quickExportOptions(p: QuickPrefs, format: 'jpeg' | 'png'): ExportOptions {
  const resize = p.quickResize === 'edge' || p.quickResize === 'percent' ? p.quickResize : 'full';
  return {
    format,
    quality: quickValue(p.quickQuality, QUICK_LIMITS.quality, 92),
    maxEdge: resize === 'edge' ? quickValue(p.quickEdge, QUICK_LIMITS.edge, 2048) : null,
    scalePercent: resize === 'percent' ? quickValue(p.quickPercent, QUICK_LIMITS.percent, 50) : null,
    keepMetadata: p.exportKeepMetadata !== false,
    dpi: quickValue(p.quickDpi, QUICK_LIMITS.dpi, QUICK_DPI_DEFAULT),
  };
}

/** The path an export answer names, whatever its shape. */
export function exportedPath(answer: unknown): string | null {
  if (typeof answer === 'string') return answer;
  if (answer && typeof answer === 'object') {
    const r = answer as { path?: unknown; dest?: unknown; file?: unknown };
    for (const v of [r.path, r.dest, r.file]) if (typeof v === 'string') return v;
  }
  return null;
}
