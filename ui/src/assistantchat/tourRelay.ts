// Tours between windows: another window may send a finished tour to the main window, which runs
// it and reports its status ("running", "finished", "stopped") with its step count. A received tour is
// read again here: only known stops, at most the plan's step cap, texts bounded.
import type { Transport } from '../transport/transport';
import { MAX_PLAN_STEPS } from './tourPlan';
import type { FollowUp, Tour, TourStatus } from './tourRunner';
import type { TourStep } from './tours';

export const TOUR_START = 'tervix:tour-start';
export const TOUR_STATUS = 'tervix:tour-status';

const MAX_TEXT = 600;
const text = (v: unknown) => (typeof v === 'string' ? v.slice(0, MAX_TEXT) : undefined);

export interface StatusReport {
  id: string;
  status: TourStatus;
  steps: number;
}

/** A tour as received, or null when it is not one; unknown stops are dropped. */
export function readTour(payload: unknown, known: (stop: string) => boolean): Tour | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== 'string' || !Array.isArray(p.steps)) return null;
  const steps: TourStep[] = [];
  for (const raw of p.steps.slice(0, MAX_PLAN_STEPS)) {
    if (typeof raw !== 'object' || raw === null) continue;
    const r = raw as Record<string, unknown>;
    const stop = text(r.stop);
    if (stop === undefined || !known(stop)) continue;
    const step: TourStep = { stop, say: text(r.say) ?? '' };
    const from = text(r.from);
    const to = text(r.to);
    if (from !== undefined) step.from = from;
    if (to !== undefined) step.to = to;
    steps.push(step);
  }
  if (steps.length === 0) return null;
  const followUps: FollowUp[] = [];
  for (const raw of Array.isArray(p.followUps) ? p.followUps.slice(0, 3) : []) {
    if (typeof raw !== 'object' || raw === null) continue;
    const r = raw as Record<string, unknown>;
    const label = text(r.label);
    if (label === undefined || (r.kind !== 'help' && r.kind !== 'ask')) continue;
    followUps.push({ label, kind: r.kind, file: text(r.file), question: text(r.question) });
  }
  return { id: p.id.slice(0, 80), question: text(p.question) ?? '', steps, followUps };
}

export function readStatus(payload: unknown): StatusReport | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== 'string' || (p.status !== 'running' && p.status !== 'finished' && p.status !== 'stopped')) return null;
  return { id: p.id, status: p.status, steps: typeof p.steps === 'number' && Number.isFinite(p.steps) ? p.steps : 0 };
}
