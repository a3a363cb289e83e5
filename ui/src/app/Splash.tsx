// The start-up splash: over everything while the window boots, one segment per step, the step's
// text and detail, and a rotating playful line. It fades when the step is "ready" and takes no
// pointer input from then on.
import { useEffect, useState } from 'react';
import { BOOT_STEPS } from '../store/branches/photo';
import type { Boot } from '../store/state';
import { LOADING_LINES, SPLASH_LINE_MS } from './boot';

export function Splash({ boot }: { boot: Boot }) {
  const [line, setLine] = useState(() => Math.floor(Math.random() * LOADING_LINES.length));
  useEffect(() => {
    const timer = setInterval(() => setLine((n) => (n + 1) % LOADING_LINES.length), SPLASH_LINE_MS);
    return () => clearInterval(timer);
  }, []);
  const at = BOOT_STEPS.findIndex(([s]) => s === boot.step);
  const ready = boot.step === 'ready';
  return (
    <div className={`splash${ready ? ' fading' : ''}`} data-testid="splash" data-step={boot.step} aria-busy={!ready}>
      <img src="/tervix-icon.svg" width={72} height={72} alt="" />
      <div className="word">TERVIX</div>
      <div className="line">{LOADING_LINES[line]}</div>
      <div className="segments">
        {BOOT_STEPS.map(([step], i) => (
          <div key={step} className={i <= at ? 'on' : undefined} />
        ))}
      </div>
      <div className="step">
        <span data-testid="splash-step">{BOOT_STEPS[Math.max(0, at)][1]}</span>
        <span className="detail" data-testid="splash-detail">
          {boot.detail}
        </span>
      </div>
    </div>
  );
}
