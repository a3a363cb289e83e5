// The main window's status bar: the debug marker, the viewer's readout and the preview source,
// the view rotation, before/after, the busy line of long tasks and the hint of the control under
// the pointer (else the store's notice).
import { memo, useSyncExternalStore } from 'react';
import { useHint } from '../hints/hooks';
import { modifierNames } from '../index/hotkeys';
import { getLogLevel, logVersion, subscribeLog } from '../log/log';
import { useBusy, useGuidance, useViewerReadout } from './readouts';

export interface PreviewSource {
  compare: boolean;
  /** An engine render is on screen (not the thumbnail with its approximation). */
  engine: boolean;
  error: string | null;
  ms: number | null;
  backend: string | null;
  renderSeq: number;
}

/** The preview source text. */
export function previewSourceText(p: PreviewSource): string {
  if (p.compare) return 'ORIGINAL';
  if (!p.engine) return 'APPROX';
  if (p.error !== null) return 'ENGINE · STALE';
  const gpu = p.backend !== null && p.backend.toLowerCase().startsWith('gpu') ? '·GPU' : '';
  const ms = p.ms !== null ? ` · ${Math.round(p.ms)}ms` : '';
  return `ENGINE${gpu}${ms}`;
}

export interface StatusBarProps {
  source: PreviewSource;
  viewRotation: number;
  notice: string | null;
  /** The name of the colour set whose dropper is armed, or null. */
  csetPick?: string | null;
  onResetRotation(): void;
}

/** The status line of an armed colour-set dropper. */
export function csetPickText(name: string, mods: { shift: string; alt: string }): string {
  return `Picking ${name} · click centers · ${mods.shift} adds · ${mods.alt} removes · Esc turns the picker off`;
}

/** One element for every separator: React passes it over on each render of the bar. */
const SEP = <span className="sep">|</span>;

export const StatusBar = memo(function StatusBar({ source, viewRotation, notice, csetPick = null, onResetRotation }: StatusBarProps) {
  const hint = useHint();
  const guidance = useGuidance();
  // The bar follows the log: every new line renders it again.
  useSyncExternalStore(subscribeLog, logVersion);
  const readout = useViewerReadout();
  const busy = useBusy();
  const level = useSyncExternalStore(subscribeLog, getLogLevel);
  const mods = modifierNames();
  const text = previewSourceText(source);
  const tick = source.engine && source.error === null && !source.compare;
  const rotated = Math.abs(viewRotation) > 0.01 && Math.abs(viewRotation - 360) > 0.01;
  const shownRotation = viewRotation > 180 ? viewRotation - 360 : viewRotation;
  return (
    <div className="status-bar" data-testid="status-bar">
      {level === 'debug' && (
        <>
          <span
            className="debug"
            data-testid="debug-marker"
            data-hint="DEBUG logging is on; it can slow the app down. It resets to INFO at relaunch, or turn it off in the Console."
          >
            DEBUG
          </span>
          {SEP}
        </>
      )}
      <span data-testid="zoom-readout">{readout.zoom}</span>
      {SEP}
      <span data-testid="photo-res">{readout.resolution}</span>
      {SEP}
      <span data-testid="preview-source" key={tick ? `seq-${source.renderSeq}` : 'still'} className={tick ? 'engine-tick' : undefined}>
        {text}
      </span>
      {rotated && (
        <>
          {SEP}
          <button
            className="view-rotation"
            data-testid="view-rotation"
            data-hint={`View-only rotation (not an edit). Click to reset, or ${mods.shift}+${mods.alt}+middle-click.`}
            onClick={onResetRotation}
          >
            VIEW {shownRotation.toFixed(1)}° ✕
          </button>
        </>
      )}
      {source.compare && (
        <>
          {SEP}
          <span>BEFORE</span>
        </>
      )}
      {csetPick !== null && (
        <>
          {SEP}
          <span data-testid="status-cset-pick">{csetPickText(csetPick, mods)}</span>
        </>
      )}
      {busy !== null && (
        <>
          {SEP}
          <span data-testid="status-busy">{busy}</span>
        </>
      )}
      {SEP}
      <span className="hint" data-testid="status-hint" role="status" aria-live="polite">
        {hint ?? notice ?? guidance ?? ''}
      </span>
    </div>
  );
});
