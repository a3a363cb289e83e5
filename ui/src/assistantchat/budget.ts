// How much the assistant may send: the byte budget of a request from the model's context length,
// the character budget of guide material, and the refusals when a question cannot fit.

export const DEFAULT_CONTEXT = 4096;
export const BASE_CHARS = 9000;
export const MAX_CHARS = 24000;
export const TOO_LONG = 'That question is too long for the model\'s context. Ask one shorter question at a time.';
export const TOO_SMALL = "The model's context is too small for this question and the picture report. Load it with a larger context, then try again.";

export interface Budget {
  /** The context length in tokens (4096 when the server did not say). */
  context: number;
  /** UTF-8 bytes a whole request may take. */
  bytes: number;
  /** Characters of guide material. */
  chars: number;
  /** More material than the base amount. */
  full: boolean;
}

export function budgetOf(contextTokens: number | null | undefined): Budget {
  const known = typeof contextTokens === 'number' && Number.isFinite(contextTokens) && contextTokens > 0;
  const c = known ? Math.floor(contextTokens) : DEFAULT_CONTEXT;
  const bytes = Math.max(0, (c - 1024) * 3);
  const chars = !known || c <= DEFAULT_CONTEXT ? BASE_CHARS : Math.min(MAX_CHARS, BASE_CHARS + Math.floor((c - DEFAULT_CONTEXT) * 3 * 0.6));
  return { context: c, bytes, chars, full: chars > BASE_CHARS };
}

const encoder = new TextEncoder();
export const utf8Length = (text: string) => encoder.encode(text).length;

/** The refusal for a question longer than the budget allows, or null. */
export function questionRefusal(question: string, budget: Budget): string | null {
  return utf8Length(question) > Math.min(6000, budget.bytes / 3) ? TOO_LONG : null;
}

/** The room left for guide material once the fixed part and the history are counted; the refusal
 * when there is none. */
export function materialRoom(budget: Budget, fixedBytes: number, hasHistory: boolean): { room: number } | { refusal: string } {
  const history = hasHistory ? Math.min(4000, budget.bytes * 0.2) : 0;
  const room = budget.bytes - fixedBytes - history;
  return room <= 0 ? { refusal: TOO_SMALL } : { room: Math.floor(room) };
}

/** Whether an error of the answer call is an HTTP 4xx, which full mode retries at the base size. */
export const isClientError = (message: string) => /HTTP 4\d\d/.test(message);
