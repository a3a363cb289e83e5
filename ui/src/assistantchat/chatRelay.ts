// The conversation between windows: it lives in the main window, which sends its whole state on
// every change and to a console that says hello; the console mirrors it and sends the user's
// requests (ask, show a tour, stop, clear, dismiss the hint). Both directions are read with
// bounds, so a broken or hostile message changes nothing.
import type { Transport } from '../transport/transport';
import { ASSISTANT_DO } from './relay';
import type { AskContext, AssistantSession, AssistantSettings } from './session';
import type { Conversation, Turn } from './state';
import type { FollowUp } from './tourRunner';

export const CHAT_STATE = 'tervix:assistant-chat';

const MAX_TURNS = 400;
const MAX_TEXT = 40000;
const MAX_QUESTION = 12000;
const MAX_CITES = 24;
const MAX_TOURS = 200;

/** The conversation as the console shows it: the main window's state without its model history
 * and generation, with the follow-ups of each tour made (by tour id). */
export type ChatView = Pick<Conversation, 'turns' | 'busy' | 'visionHint' | 'tours' | 'tourSteps' | 'reveal'> & { followUps: Record<string, FollowUp[]> };

export const emptyView = (): ChatView => ({ turns: [], busy: false, visionHint: 'unseen', tours: {}, tourSteps: {}, followUps: {}, reveal: false });

export type ChatDo =
  | { do: 'ask'; question: string; about?: string }
  | { do: 'show'; turn: number }
  | { do: 'stop' }
  | { do: 'clear' }
  | { do: 'dismiss-hint' }
  | { do: 'context'; key: string; tokens: number | null }
  | { do: 'hello' }
  | { do: 'revealed' };

const str = (v: unknown, cap: number) => (typeof v === 'string' ? v.slice(0, cap) : null);
const SIMPLE: ReadonlySet<string> = new Set(['stop', 'clear', 'dismiss-hint', 'hello', 'revealed']);

/** A request from the console, or null when it is not one. */
export function readChatDo(payload: unknown): ChatDo | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.do !== 'string') return null;
  if (SIMPLE.has(p.do)) return { do: p.do } as ChatDo;
  if (p.do === 'ask') {
    const question = str(p.question, MAX_QUESTION);
    if (question === null) return null;
    const about = str(p.about, MAX_QUESTION);
    return about === null ? { do: 'ask', question } : { do: 'ask', question, about };
  }
  if (p.do === 'show') return Number.isInteger(p.turn) && (p.turn as number) >= 0 ? { do: 'show', turn: p.turn as number } : null;
  if (p.do === 'context') {
    const key = str(p.key, 600);
    const tokens = typeof p.tokens === 'number' && Number.isFinite(p.tokens) && p.tokens > 0 ? Math.floor(p.tokens) : null;
    return key === null ? null : { do: 'context', key, tokens };
  }
  return null;
}

function readTurn(v: unknown): Turn | null {
  if (typeof v !== 'object' || v === null) return null;
  const t = v as Record<string, unknown>;
  if (t.role !== 'user' && t.role !== 'assistant' && t.role !== 'error') return null;
  const turn: Turn = { role: t.role, text: str(t.text, MAX_TEXT) ?? '' };
  if (Array.isArray(t.cites)) {
    turn.cites = t.cites
      .slice(0, MAX_CITES)
      .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null && typeof (c as Record<string, unknown>).file === 'string')
      .map((c) => ({ file: str(c.file, 300) ?? '', title: str(c.title, 300) ?? '' }));
  }
  const tour = t.tour;
  if (tour === 'offered' || tour === 'building' || tour === 'none') turn.tour = tour;
  else if (typeof tour === 'object' && tour !== null && typeof (tour as { id?: unknown }).id === 'string') turn.tour = { id: ((tour as { id: string }).id).slice(0, 80) };
  if (t.local === true) turn.local = true;
  return turn;
}

function readRecord<T>(v: unknown, read: (x: unknown) => T | null): Record<string, T> {
  const out: Record<string, T> = {};
  if (typeof v !== 'object' || v === null) return out;
  for (const [k, x] of Object.entries(v).slice(0, MAX_TOURS)) {
    const r = read(x);
    if (r !== null) out[k.slice(0, 80)] = r;
  }
  return out;
}

function readFollowUps(v: unknown): FollowUp[] | null {
  if (!Array.isArray(v)) return null;
  return v
    .slice(0, 3)
    .filter((f): f is Record<string, unknown> => typeof f === 'object' && f !== null && typeof (f as Record<string, unknown>).label === 'string' && ((f as Record<string, unknown>).kind === 'help' || (f as Record<string, unknown>).kind === 'ask'))
    .map((f) => ({ label: str(f.label, 300) ?? '', kind: f.kind as FollowUp['kind'], ...(typeof f.file === 'string' ? { file: f.file.slice(0, 300) } : {}), ...(typeof f.question === 'string' ? { question: f.question.slice(0, MAX_QUESTION) } : {}) }));
}

/** The conversation as received, or null when it is not one. */
export function readChatView(payload: unknown): ChatView | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (!Array.isArray(p.turns)) return null;
  const hint = p.visionHint === 'showing' || p.visionHint === 'done' ? p.visionHint : 'unseen';
  return {
    turns: p.turns.slice(-MAX_TURNS).map(readTurn).filter((t): t is Turn => t !== null),
    busy: p.busy === true,
    visionHint: hint,
    tours: readRecord(p.tours, (x) => (typeof x === 'string' ? x.slice(0, 20) : null)),
    tourSteps: readRecord(p.tourSteps, (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null)),
    followUps: readRecord(p.followUps, readFollowUps),
    reveal: p.reveal === true,
  };
}

/** The view of a session's conversation. */
export function viewOf(session: AssistantSession): ChatView {
  const c = session.conversation;
  const followUps: Record<string, FollowUp[]> = {};
  for (const id of Object.keys(c.tours)) followUps[id] = session.tourOf(id)?.followUps ?? [];
  return { turns: c.turns, busy: c.busy, visionHint: c.visionHint, tours: c.tours, tourSteps: c.tourSteps, followUps, reveal: c.reveal };
}

/** The main window's side: sends the state on every change and on hello; runs the requests. */
export function serveChat(t: Transport, session: AssistantSession, settings: () => AssistantSettings, context: () => AskContext): () => void {
  const send = () => t.send(CHAT_STATE, viewOf(session));
  const offChange = session.subscribe(send);
  const offDo = t.subscribe(ASSISTANT_DO, (payload) => {
    const d = readChatDo(payload);
    if (!d) return;
    if (d.do === 'hello') send();
    else if (d.do === 'ask') void session.ask(d.question, settings(), context(), d.about);
    else if (d.do === 'show') void session.showTour(d.turn, settings());
    else if (d.do === 'stop') session.stop();
    else if (d.do === 'clear') session.clear();
    else if (d.do === 'dismiss-hint') session.dismissHint();
    else if (d.do === 'revealed') session.revealed();
    else if (d.do === 'context') session.setContextLength(d.key, d.tokens);
  });
  return () => {
    offChange();
    offDo();
  };
}

/** The console's copy of the conversation, and its requests to the main window. */
export class ChatMirror {
  view: ChatView = emptyView();
  private readonly listeners = new Set<() => void>();
  private t: Transport | null = null;

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Follows the main window's state; says hello so it sends the current one. */
  connect(t: Transport): () => void {
    this.t = t;
    const off = t.subscribe(CHAT_STATE, (payload) => {
      const v = readChatView(payload);
      if (!v) return;
      this.view = v;
      for (const l of [...this.listeners]) l();
    });
    t.send(ASSISTANT_DO, { do: 'hello' });
    return () => {
      off();
      if (this.t === t) this.t = null;
    };
  }

  send(d: ChatDo): void {
    this.t?.send(ASSISTANT_DO, d);
  }
}
