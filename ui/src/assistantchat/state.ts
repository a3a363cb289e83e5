// The assistant conversation as plain records and the steps that change it. Stopping and
// clearing raise the generation, so an answer that arrives afterwards is dropped; a tour that was
// being built goes back to being offered.

export type TourMark = 'offered' | 'building' | 'none' | { id: string };

export interface Turn {
  role: 'user' | 'assistant' | 'error';
  text: string;
  cites?: Array<{ file: string; title: string }>;
  tour?: TourMark;
  /** A text the pages made themselves, not the model. */
  local?: boolean;
}

export interface Conversation {
  turns: Turn[];
  busy: boolean;
  visionHint: 'unseen' | 'showing' | 'done';
  tours: Record<string, string>;
  tourSteps: Record<string, number>;
  reveal: boolean;
  /** The {role, content} pairs sent to the model so far. */
  history: Array<{ role: 'user' | 'assistant'; content: string }>;
  generation: number;
}

export const STOPPED = 'Stopped. The server may finish the answer on its own; Tervix is no longer waiting for it.';
export const DECLINED = 'All right. Ask another question whenever you like.';
export const NO_TOUR = "I'm sorry, I can't give you a tour of this, but I can answer another question.";

export const emptyConversation = (): Conversation => ({ turns: [], busy: false, visionHint: 'unseen', tours: {}, tourSteps: {}, reveal: false, history: [], generation: 0 });

/** A question goes out: a new generation, the user's turn, busy. */
export const asked = (c: Conversation, question: string): Conversation => ({ ...c, generation: c.generation + 1, busy: true, turns: [...c.turns, { role: 'user', text: question }] });

/** An answer of generation `gen` lands, unless the conversation moved on since. */
export function answered(c: Conversation, gen: number, turn: Turn, exchange?: { question: string; reply: string }): Conversation {
  if (gen !== c.generation) return c;
  const history = exchange ? [...c.history, { role: 'user' as const, content: exchange.question }, { role: 'assistant' as const, content: exchange.reply }] : c.history;
  return { ...c, busy: false, turns: [...c.turns, turn], history };
}

/** A failure of generation `gen`: an error turn without a leading "Error: ". */
export const failed = (c: Conversation, gen: number, error: unknown): Conversation =>
  answered(c, gen, { role: 'error', text: (error instanceof Error ? error.message : String(error)).replace(/^Error: /, '') });

const unbuild = (turns: Turn[]) => turns.map((t) => (t.tour === 'building' ? { ...t, tour: 'offered' as const } : t));

export const stopped = (c: Conversation): Conversation => ({ ...c, generation: c.generation + 1, busy: false, turns: [...unbuild(c.turns), { role: 'error', text: STOPPED, local: true }] });

export const cleared = (c: Conversation): Conversation => ({ ...c, generation: c.generation + 1, busy: false, turns: [], history: [], visionHint: c.visionHint === 'showing' ? 'done' : c.visionHint });

/** The newest turn, when it is an answer the model made (the one a "yes" or "no" replies to). */
export function lastModelAnswer(c: Conversation): Turn | null {
  const t = c.turns[c.turns.length - 1];
  return t && t.role === 'assistant' && !t.local ? t : null;
}

/** The model history to send: the last 6 messages, taken in pairs from the newest back while each
 * pair fits in `bytes` (each message counting its length + 32). */
export function historyToSend(history: Conversation['history'], bytes: number, length: (s: string) => number): Conversation['history'] {
  const last = history.slice(-6);
  const out: Conversation['history'] = [];
  let left = bytes;
  for (let i = last.length - 2; i >= 0; i -= 2) {
    const cost = length(last[i].content) + 32 + length(last[i + 1].content) + 32;
    if (cost > left) break;
    left -= cost;
    out.unshift(last[i], last[i + 1]);
  }
  return out;
}
