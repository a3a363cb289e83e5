// The filter fields' texts and the date field's rule: a typed date is read by the store's date
// parser, rewritten in its canonical form and committed; an unreadable one keeps its text, shows
// the parser's message and clears that limit.
import { dateBound, parseDateField } from '../store/library';

export interface DateCommit {
  /** The field's text after the commit. */
  text: string;
  /** The limit committed: canonical, or '' for none. */
  limit: string;
  error: string | null;
}

export function dateCommit(typed: string): DateCommit {
  const field = parseDateField(typed);
  if (field === null) return { text: '', limit: '', error: null };
  if ('error' in field) return { text: typed, limit: '', error: field.error };
  return { text: field.text, limit: field.text, error: null };
}

/** The note beside the date fields. */
export function dateNote(from: string, to: string, unknown: number): string {
  if (from !== '' && to !== '' && dateBound(from, 'from') > dateBound(to, 'to')) return 'From is after To';
  if ((from !== '' || to !== '') && unknown > 0) return `${unknown} ${unknown === 1 ? 'has' : 'have'} no date`;
  return '';
}

/** The flags chip's label. */
export function flagLabel(picksOnly: boolean, hideRejected: boolean, inverted: boolean): string {
  if (picksOnly) return inverted ? 'Picks hidden' : 'Picks only';
  if (hideRejected) return inverted ? 'Rejects only' : 'Rejects hidden';
  return 'Picks and rejects: off';
}

export const EDITED_LABELS: Readonly<Record<string, string>> = { all: 'Edited: off', edited: 'Edited only', unedited: 'Untouched only' };
