// The guided tour's overlay: the window darkened around the current step's targets (and the node
// palette while it is open), and the tour card beside them. The tour itself (its stops, steps and
// follow-ups) is the assistant's; this view measures and draws what it is given, every 250 ms and
// on resizing, scrolling and input.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { CARD_WIDTH_AFTER, CARD_WIDTH_TOUR, tourLayout, veilPath, type Rect, type TourLayout } from './tourLayout';

export const TOUR_REMEASURE_MS = 250;
export const PALETTE_NOTE = "Type a few letters of the node's name in Find a Node, then press Enter or click the node.";

export interface TourStepView {
  /** 1-based; null while the tour opens something on its way. */
  index: number | null;
  total: number;
  stop: string;
  what: string;
  how: string;
  /** The step opens something before it goes on ("OPEN" in place of "NEXT"). */
  opens: boolean;
  /** Selectors of the targets, tried in order; with `pair`, every visible one is taken. */
  targets: readonly string[];
  pair?: boolean;
}

export interface TourEnd {
  stopped: boolean;
  followUps: ReadonlyArray<{ label: string; kind: 'help' | 'question'; file?: string }>;
}

export interface TourOverlayProps {
  step: TourStepView | null;
  end: TourEnd | null;
  paletteOpen: boolean;
  onNext(): void;
  onBack(): void;
  onStop(): void;
  onClose(): void;
  onFollowUp(index: number): void;
  onAsk(question: string): void;
}

const visible = (el: Element) => {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
};

/** The rectangles of the step's targets on screen (the browser's own, which carry the zoom and
 * transforms of every ancestor). */
function measureTargets(step: TourStepView): Rect[] {
  const found: Element[] = [];
  for (const sel of step.targets) {
    let matches: Element[] = [];
    try {
      matches = [...document.querySelectorAll(sel)].filter(visible);
    } catch {
      continue;
    }
    if (matches.length === 0) continue;
    found.push(matches[0]);
    if (!step.pair) break;
  }
  const nodes = found.map((el) => el.closest('[data-node-id]')).filter((n): n is Element => n !== null && !found.includes(n));
  return [...found, ...nodes].map((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  });
}

/** The nearest ancestor that scrolls its content vertically. */
function scrollParent(el: Element): Element | null {
  for (let at = el.parentElement; at; at = at.parentElement) {
    const y = getComputedStyle(at).overflowY;
    if ((y === 'auto' || y === 'scroll') && at.scrollHeight > at.clientHeight) return at;
  }
  return null;
}

export function TourOverlay(p: TourOverlayProps) {
  const card = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<TourLayout | null>(null);
  const [question, setQuestion] = useState('');
  const scrolledFor = useRef<TourStepView | null>(null);

  useLayoutEffect(() => {
    const measure = () => {
      const view = { w: window.innerWidth, h: window.innerHeight };
      const box = card.current?.getBoundingClientRect();
      const size = { w: box?.width || (p.end ? CARD_WIDTH_AFTER : CARD_WIDTH_TOUR), h: box?.height || 160 };
      const targets = p.step ? measureTargets(p.step) : [];
      const paletteEl = p.paletteOpen ? document.querySelector('[data-testid="node-palette"]') : null;
      const pr = paletteEl?.getBoundingClientRect();
      setLayout(tourLayout({ targets, palette: pr ? { x: pr.left, y: pr.top, w: pr.width, h: pr.height } : null, view, card: size }));
      // The first target is brought to the middle of its scrolling parent once per step when it
      // sits in the outer fifth of it.
      if (p.step && scrolledFor.current !== p.step && targets.length > 0) {
        scrolledFor.current = p.step;
        const first = p.step.targets.map((s) => document.querySelector(s)).find((el) => el && visible(el));
        const parent = first ? scrollParent(first) : null;
        if (first && parent) {
          const pr2 = parent.getBoundingClientRect();
          const fr = first.getBoundingClientRect();
          const mid = (fr.top + fr.bottom) / 2;
          if (mid < pr2.top + pr2.height / 5 || mid > pr2.bottom - pr2.height / 5) first.scrollIntoView({ block: 'center' });
        }
      }
    };
    measure();
    const timer = setInterval(measure, TOUR_REMEASURE_MS);
    // Measured on the next frame, not inside the event: a render in the middle of an input
    // event would put the card's own field back to its old text before React saw the change.
    let frame = 0;
    const soon = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    };
    const events = ['resize', 'scroll', 'pointerup', 'input', 'keyup'];
    for (const e of events) window.addEventListener(e, soon, true);
    // A drag moves what the holes are cut around: measured while a button is held.
    const drag = (e: PointerEvent) => e.buttons !== 0 && soon();
    window.addEventListener('pointermove', drag, true);
    return () => {
      clearInterval(timer);
      cancelAnimationFrame(frame);
      for (const e of events) window.removeEventListener(e, soon, true);
      window.removeEventListener('pointermove', drag, true);
    };
  }, [p.step, p.end, p.paletteOpen]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (p.end) p.onClose();
      else p.onStop();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [p]);

  const view = { w: window.innerWidth, h: window.innerHeight };
  const holes = layout ? [...layout.holes, ...(layout.paletteHole ? [layout.paletteHole] : [])] : [];
  const s = p.step;
  return (
    <div className="tour-overlay" data-testid="tour-overlay">
      {!p.end && (
        <svg className="tour-veil" width={view.w} height={view.h}>
          <path d={veilPath(view, holes)} fillRule="evenodd" />
        </svg>
      )}
      {layout?.paletteHole && <div className="tour-hole-palette" data-testid="tour-hole-palette" style={{ left: layout.paletteHole.x, top: layout.paletteHole.y, width: layout.paletteHole.w, height: layout.paletteHole.h }} />}
      <div ref={card} className="tour-card" data-testid="tour-card" role="dialog" aria-label="Tour" style={{ left: layout?.card.x ?? 0, top: layout?.card.y ?? 0, width: p.end ? CARD_WIDTH_AFTER : CARD_WIDTH_TOUR }}>
        {p.end ? (
          <>
            <div className="tour-text">
              {p.end.stopped ? 'Tour stopped.' : 'That is the whole tour.'}
              {p.end.followUps.length > 0 && ' Learn more:'}
            </div>
            {p.end.followUps.map((f, i) => (
              <button key={i} className="btn" data-testid={`tour-follow-${i}`} onClick={() => p.onFollowUp(i)}>
                {f.label}
              </button>
            ))}
            <input
              type="text"
              placeholder="Ask a follow-up..."
              data-testid="tour-ask"
              value={question}
              onChange={(e) => setQuestion(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && question.trim() !== '') {
                  p.onAsk(question.trim());
                  setQuestion('');
                }
              }}
            />
            <button className="btn" data-testid="tour-close" onClick={p.onClose}>
              CLOSE
            </button>
          </>
        ) : s ? (
          <>
            <div className="tour-step">{s.index === null ? 'ON THE WAY' : `STEP ${s.index} OF ${s.total}`}</div>
            <div className="tour-stop">{s.stop}</div>
            <div className="tour-text">{s.what}</div>
            <div className="tour-text">{s.how}</div>
            {p.paletteOpen && <div className="tour-text">{PALETTE_NOTE}</div>}
            {layout?.note && <div className="tour-text tour-note" data-testid="tour-offscreen">{layout.note}</div>}
            <div className="tour-buttons">
              <button className="btn" data-testid="tour-next" onClick={p.onNext}>
                {s.opens ? 'OPEN' : 'NEXT'}
              </button>
              <button className="btn" data-testid="tour-back" onClick={p.onBack}>
                BACK
              </button>
              <button className="btn" data-testid="tour-stop" onClick={p.onStop}>
                STOP
              </button>
            </div>
          </>
        ) : null}
      </div>
    </div>
  );
}
