// The main window's tour runner: takes a tour from the assistant (or sent by another window), points at each step with the
// tour overlay and moves on when the step is done (store changes, the document's state checked
// every 250 ms, clicks on the step's targets), and reports the tour's status back.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { TourOverlay, TOUR_REMEASURE_MS, type TourStepView } from '../dialogs/TourOverlay';
import { logDebug } from '../log/log';
import { transport } from '../transport/transport';
import { stopCatalogue } from './stops';
import { readTour, TOUR_START, TOUR_STATUS } from './tourRelay';
import { back, next, onClick, onStateChange, startRun, stepCard, stopRun, type Run, type Tour, type TourStatus } from './tourRunner';
import { afterTourContext } from './tours';

let startHere: ((tour: Tour) => void) | null = null;

/** Starts a tour in this window's tour host; false when none is mounted. */
export function runTourHere(tour: Tour): boolean {
  if (!startHere) return false;
  startHere(tour);
  return true;
}

export interface TourHostProps {
  /** A question asked from the tour's last card, with the tour as its context. */
  onAsk(question: string, about: string): void;
  /** Told when a tour starts, finishes or is stopped. */
  onStatus(id: string, status: TourStatus, steps: number): void;
}

export function TourHost({ onAsk, onStatus }: TourHostProps) {
  const store = useAppStore();
  const paletteOpen = useSelect((s) => s.palette !== null);
  const [run, setRun] = useState<Run | null>(null);
  const [, setTick] = useState(0);
  const live = useRef<Run | null>(null);
  const stops = stopCatalogue();

  const update = (r: Run | null) => {
    const was = live.current;
    live.current = r;
    setRun(r);
    if (r && (!was || was.tour.id !== r.tour.id || was.status !== r.status)) {
      onStatus(r.tour.id, r.status, r.tour.steps.length);
      transport().send(TOUR_STATUS, { id: r.tour.id, status: r.status, steps: r.tour.steps.length });
    }
  };

  useEffect(() => {
    const start = (tour: Tour) => {
      // Starting a tour stops any running one.
      if (live.current?.status === 'running') update(stopRun(live.current));
      update(startRun(tour, store.getState(), stops, document));
    };
    startHere = start;
    const off = transport().subscribe(TOUR_START, (payload) => {
      const tour = readTour(payload, (id) => stops.has(id));
      if (!tour) return logDebug('tour: a tour that names no known stop was not started');
      start(tour);
    });
    return () => {
      off();
      if (startHere === start) startHere = null;
    };
  }, [store]); // eslint-disable-line react-hooks/exhaustive-deps

  const running = run?.status === 'running';
  useEffect(() => {
    if (!running) return undefined;
    const check = () => {
      const r = live.current;
      if (!r) return;
      const moved = onStateChange(r, store.getState(), stops, document);
      if (moved !== r) update(moved);
      else setTick((t) => t + 1);
    };
    const off = store.subscribe(check);
    const timer = setInterval(check, TOUR_REMEASURE_MS);
    const click = (e: MouseEvent) => {
      const r = live.current;
      if (!r || !(e.target instanceof Element)) return;
      const moved = onClick(r, e.target, store.getState(), stops, document);
      if (moved !== r) setTimeout(() => update(moved), 0);
    };
    document.addEventListener('click', click, true);
    return () => {
      off();
      clearInterval(timer);
      document.removeEventListener('click', click, true);
    };
  }, [running, store]); // eslint-disable-line react-hooks/exhaustive-deps

  const card = run ? stepCard(run, store.getState(), stops, document) : null;
  const key = JSON.stringify(card);
  const step: TourStepView | null = useMemo(() => card, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!run) return null;
  const ask = (question: string) => {
    onAsk(question, afterTourContext(run.tour.question, run.tour.steps));
    update(null);
  };
  return (
    <TourOverlay
      step={step}
      end={run.status === 'running' ? null : { stopped: run.status === 'stopped', followUps: run.tour.followUps.map((f) => ({ label: f.label, kind: f.kind === 'help' ? 'help' : 'question', file: f.file })) }}
      paletteOpen={paletteOpen}
      onNext={() => {
        const r = live.current;
        if (!r) return;
        const { run: moved, actions } = next(r, store.getState(), stops, document);
        for (const a of actions) store.dispatch(a);
        if (moved !== r) update(moved);
      }}
      onBack={() => live.current && update(back(live.current, store.getState(), stops, document))}
      onStop={() => live.current && update(stopRun(live.current))}
      onClose={() => update(null)}
      onFollowUp={(i) => {
        const f = run.tour.followUps[i];
        if (!f) return;
        if (f.kind === 'help' && f.file) {
          store.dispatch({ type: 'open_docs', file: f.file });
          update(null);
        } else if (f.question) ask(f.question);
      }}
      onAsk={ask}
    />
  );
}
