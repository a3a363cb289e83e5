// The top bar's Quick Export button: "JPG", or "PNG" while Alt is held; a click exports the open
// photograph, Alt-click as PNG; Ctrl- or Cmd-click and right-click open the settings popover.
import { memo, useEffect, useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { DraftInput } from './DraftInput';
import { useWindowKeyHold } from './navigation';
import { QUICK_DPI_DEFAULT, QUICK_LIMITS, quickValue } from './quickExport';

export interface QuickExportProps {
  exportAs(format: 'jpeg' | 'png'): void;
}

const SIZES: ReadonlyArray<[resize: string, label: string, hint: string]> = [
  ['full', 'Full', 'Export at the full size of the photograph.'],
  ['edge', 'px', 'Export with the long edge at most this many pixels.'],
  ['percent', '%', 'Export at this share of the full size.'],
];

function NumberInput({ testid, value, lo, hi, hint, onValue }: { testid: string; value: number; lo: number; hi: number; hint: string; onValue(v: number): void }) {
  const commit = (text: string) => {
    const n = Number(text.replace(/,/g, ''));
    if (text.trim() !== '' && Number.isFinite(n)) onValue(quickValue(n, [lo, hi], value));
  };
  return <DraftInput numeric className="val" testid={testid} hint={hint} value={String(value)} onCommit={commit} />;
}

/** The Quick Export settings: quality, size and DPI, each change stored with "set_prefs". The
 * popover and the preferences show them; `prefix` keeps their test ids apart. */
export function QuickExportSettings({ prefix = 'quick' }: { prefix?: string }) {
  const { dispatch } = useAppStore();
  const p = useSelect((s) => s.prefs);
  const set = (prefs: Record<string, unknown>) => dispatch({ type: 'set_prefs', prefs });
  const quality = quickValue(p.quickQuality, QUICK_LIMITS.quality, 92);
  const resize = p.quickResize === 'edge' || p.quickResize === 'percent' ? p.quickResize : 'full';
  const dpi = quickValue(p.quickDpi, QUICK_LIMITS.dpi, QUICK_DPI_DEFAULT);
  return (
    <>
      <label className="quick-row">
        <span>Quality</span>
        <input type="range" min={1} max={100} step={1} value={quality} data-testid={`${prefix}-quality-slider`} data-hint="JPEG quality: higher keeps more detail in a bigger file." onChange={(e) => set({ quickQuality: quickValue(Number(e.target.value), QUICK_LIMITS.quality, quality) })} />
        <NumberInput testid={`${prefix}-quality`} value={quality} lo={1} hi={100} hint="JPEG quality, 1 to 100." onValue={(v) => set({ quickQuality: v })} />
      </label>
      <div className="quick-row">
        <span>Size</span>
        <div className="seg">
          {SIZES.map(([id, label, hint]) => (
            <button key={id} className={`btn${resize === id ? ' on' : ''}`} data-testid={`${prefix}-size-${id}`} data-hint={hint} aria-pressed={resize === id} onClick={() => set({ quickResize: id })}>
              {label}
            </button>
          ))}
        </div>
        {resize === 'edge' && <NumberInput testid={`${prefix}-edge`} value={quickValue(p.quickEdge, QUICK_LIMITS.edge, 2048)} lo={1} hi={65536} hint="The long edge in pixels." onValue={(v) => set({ quickEdge: v })} />}
        {resize === 'percent' && <NumberInput testid={`${prefix}-percent`} value={quickValue(p.quickPercent, QUICK_LIMITS.percent, 50)} lo={1} hi={99} hint="The share of the full size, in percent." onValue={(v) => set({ quickPercent: v })} />}
      </div>
      <label className="quick-row">
        <span>DPI</span>
        <NumberInput testid={`${prefix}-dpi`} value={dpi} lo={1} hi={65535} hint="The print resolution written into the file." onValue={(v) => set({ quickDpi: v })} />
      </label>
    </>
  );
}

function Popover({ exportAs, close }: { exportAs(format: 'jpeg' | 'png'): void; close(): void }) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [close]);
  return (
    <div className="quick-popover" role="dialog" aria-label="Quick Export" data-testid="quick-export-popover" onMouseDown={(e) => e.stopPropagation()}>
      <div className="quick-title">Quick Export</div>
      <QuickExportSettings />
      <div className="quick-row quick-buttons">
        {(['png', 'jpeg'] as const).map((f) => (
          <button
            key={f}
            className="btn"
            data-testid={`quick-export-${f}`}
            data-hint={`Export the open photograph as ${f === 'png' ? 'PNG' : 'JPEG'} now.`}
            onClick={() => {
              close();
              exportAs(f);
            }}
          >
            {f === 'png' ? 'PNG…' : 'JPG…'}
          </button>
        ))}
      </div>
    </div>
  );
}

export const QuickExport = memo(function QuickExport({ exportAs }: QuickExportProps) {
  const [alt, setAlt] = useState(false);
  const [open, setOpen] = useState(false);
  useWindowKeyHold({
    down: (e) => setAlt(e.altKey),
    up: (e) => setAlt(e.altKey && e.key !== 'Alt'),
    blur: () => setAlt(false),
  });
  useEffect(() => {
    if (!open) return undefined;
    const away = () => setOpen(false);
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  return (
    <div className="quick-export">
      <button
        className="btn"
        data-testid="quick-export"
        data-hint="Export the open photograph now: click for JPEG, ALT-click for PNG, CTRL-click or right-click for the settings."
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          if (e.ctrlKey || e.metaKey) setOpen((o) => !o);
          else exportAs(e.altKey ? 'png' : 'jpeg');
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setOpen((o) => !o);
        }}
      >
        {alt ? 'PNG' : 'JPG'}
      </button>
      {open && <Popover exportAs={exportAs} close={() => setOpen(false)} />}
    </div>
  );
});
