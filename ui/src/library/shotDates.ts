// Shot dates for the date filter: while a date limit is set, the photographs whose shot date is
// not known yet are read in groups of 32, one group at a time, each answer naming every id it
// was asked for (null when the file gave no date).
import { useEffect } from 'react';
import type { AppStore } from '../store/appStore';
import type { AppState } from '../store';

export const SHOT_DATE_GROUP = 32;

/** The next group of ids whose shot date is unknown, or none when no date limit is set. */
export function nextShotDateGroup(s: Pick<AppState, 'images' | 'shotDates' | 'filterDateFrom' | 'filterDateTo'>, asked: ReadonlySet<string>): string[] {
  if (s.filterDateFrom === '' && s.filterDateTo === '') return [];
  const out: string[] = [];
  for (const img of s.images) {
    if (out.length >= SHOT_DATE_GROUP) break;
    if (!Object.prototype.hasOwnProperty.call(s.shotDates, img.id) && !asked.has(img.id)) out.push(img.id);
  }
  return out;
}

/** The dates of an answer for every asked id. */
export function shotDatesOf(ids: readonly string[], records: ReadonlyArray<Record<string, unknown>>): Record<string, string | null> {
  const byId = new Map(records.map((r) => [r.id, r]));
  return Object.fromEntries(ids.map((id) => {
    const at = byId.get(id)?.shot_at;
    return [id, typeof at === 'string' && at !== '' ? at : null];
  }));
}

export function useShotDates(store: AppStore, read: (s: AppState, ids: string[]) => Promise<Array<Record<string, unknown>>>): void {
  useEffect(() => {
    const asked = new Set<string>();
    let busy = false;
    let seen: readonly unknown[] = [];
    const step = () => {
      const s = store.getState();
      const inputs = [s.images, s.shotDates, s.filterDateFrom, s.filterDateTo];
      if (busy || inputs.every((v, i) => v === seen[i])) return;
      seen = inputs;
      const ids = nextShotDateGroup(s, asked);
      if (ids.length === 0) return;
      busy = true;
      for (const id of ids) asked.add(id);
      void read(s, ids)
        .then(
          (records) => store.dispatch({ type: 'set_shot_dates', dates: shotDatesOf(ids, records) }),
          () => {
            console.warn('shot dates: the read failed');
            store.dispatch({ type: 'set_shot_dates', dates: Object.fromEntries(ids.map((id) => [id, null])) });
          },
        )
        .finally(() => {
          busy = false;
          step();
        });
    };
    const unsub = store.subscribe(step);
    step();
    return unsub;
  }, [store, read]);
}
