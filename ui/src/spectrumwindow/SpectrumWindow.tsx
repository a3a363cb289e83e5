// The "spectrum" window: the scopes of the main window's frame, redrawn on every frame message;
// "approximate" while the frame is one the engine has not confirmed.
import { useEffect, useState } from 'react';
import { AuxWindow } from '../chrome/AuxWindow';
import { useFrame } from '../popout/frame';
import { DockButton, PopoutBody } from '../popout/PopoutBody';
import { usePopoutStore } from '../popout/popoutStore';
import { SPECTRUM_LABEL } from '../transport/windows';
import { histogramOf, type Histogram } from '../spectrum/scopeMath';

export const SAMPLE_WIDTH = 1600;

export { histogramOf };

/** An SVG area path of counts in a w x h box, scaled to the tallest bin but the two ends. */
export function histogramPath(counts: Uint32Array, w: number, h: number): string {
  let top = 1;
  for (let i = 1; i < counts.length - 1; i++) top = Math.max(top, counts[i]);
  let d = `M0 ${h}`;
  for (let i = 0; i < counts.length; i++) d += ` L${((i / (counts.length - 1)) * w).toFixed(1)} ${(h - Math.min(1, counts[i] / top) * h).toFixed(1)}`;
  return `${d} L${w} ${h} Z`;
}

async function frameHistogram(url: string): Promise<Histogram | null> {
  const img = new Image();
  img.src = url;
  await img.decode();
  const scale = Math.min(1, SAMPLE_WIDTH / img.naturalWidth);
  const w = Math.max(1, Math.round(img.naturalWidth * scale));
  const h = Math.max(1, Math.round(img.naturalHeight * scale));
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.drawImage(img, 0, 0, w, h);
  return histogramOf(ctx.getImageData(0, 0, w, h).data);
}

function Scopes() {
  const frame = useFrame(true);
  const [hist, setHist] = useState<Histogram | null>(null);
  useEffect(() => {
    if (!frame.frame) return;
    let live = true;
    frameHistogram(frame.frame).then(
      (h) => live && setHist(h),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [frame.frame, frame.count]);
  const W = 640;
  const H = 360;
  return (
    <div className="spectrum-window popout-fill" data-testid="spectrum-window">
      <div className="graph-window-head">
        <span>SPECTRUMS</span>
        <span className="dim" data-testid="spectrum-approximate">
          {frame.engine ? '' : 'approximate'}
        </span>
        <DockButton label={SPECTRUM_LABEL} testid="spectrum-dock" hint="Put the spectrums back in the panel" />
      </div>
      {hist ? (
        <svg className="spectrum-histogram" data-testid="spectrum-histogram" viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none">
          <path d={histogramPath(hist.l, W, H)} fill="rgba(200,200,200,0.25)" />
          <path d={histogramPath(hist.r, W, H)} fill="rgba(217,83,79,0.45)" style={{ mixBlendMode: 'screen' }} />
          <path d={histogramPath(hist.g, W, H)} fill="rgba(92,184,92,0.45)" style={{ mixBlendMode: 'screen' }} />
          <path d={histogramPath(hist.b, W, H)} fill="rgba(74,144,226,0.45)" style={{ mixBlendMode: 'screen' }} />
        </svg>
      ) : (
        <div className="panel-note">Waiting for the main window's picture.</div>
      )}
    </div>
  );
}

export function SpectrumWindow() {
  const { store } = usePopoutStore();
  return (
    <AuxWindow role="spectrum" title="Tervix Spectrums">
      {/* Scopes read the frame only: they show before the first snapshot arrives. */}
      <PopoutBody store={store} ready>
        <Scopes />
      </PopoutBody>
    </AuxWindow>
  );
}
