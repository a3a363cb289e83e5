// Short replies to the assistant's tour offer: "yes", "no" and "show me" in their many wordings.
// A reply is normalised (lower case, straight apostrophes, letters, apostrophes and blanks only)
// and must be made wholly of the known phrases and their filler words, at most 8 words.

export type ReplyKind = 'yes' | 'no' | 'show' | null;

const MAX_WORDS = 8;

const YES = [
  'yes', 'yeah', 'yea', 'yep', 'yup', 'ya', 'y', 'sure', 'ok', 'okay', 'k', 'alright', 'all right', 'absolutely', 'definitely',
  'certainly', 'of course', 'go ahead', 'go for it', 'do it', 'please do', 'show me', 'show me how', 'show me that', 'show it',
  "let's go", 'lets go', "let's do it", 'lets do it', "let's see", 'lets see', 'sounds good', 'why not', 'i would', "i'd like that",
  'i would like that', "i'd love that", 'that would be great', 'great', 'please',
];
const NO = [
  'no', 'nope', 'nah', 'no thanks', 'no thank you', 'not now', 'not right now', 'not yet', 'maybe later', 'later', "i'm good", 'im good',
  "i'm ok", 'im ok', "i'm fine", 'im fine', "that's ok", 'thats ok', "that's okay", 'thats okay', 'not really', "don't", 'dont', 'no need',
  'skip it', 'never mind', 'nevermind',
];
const AROUND = ['please', 'thanks', 'thank you', 'then', 'now', 'sure'];
const SHOW = [
  'show me', 'show me how', 'show me that', 'show me please', 'show it to me', 'give me a tour', 'a tour', 'tour', 'tour please',
  'walk me through it', 'walk me through that', 'guide me', 'guide me through it',
];
const SHOW_BEFORE = ['please', 'can you', 'could you', 'would you', 'will you', 'just', 'ok', 'okay', 'then'];
const SHOW_AFTER = ['please', 'then', 'now', 'thanks'];

const words = (phrases: readonly string[]) => phrases.map((p) => p.split(' '));
const YES_W = words(YES);
const NO_W = words(NO);
const AROUND_W = words(AROUND);
const SHOW_W = words(SHOW);
const BEFORE_W = words(SHOW_BEFORE);
const AFTER_W = words(SHOW_AFTER);

/** The reply's words after normalising, or null when it has more than 8. */
export function replyWords(text: string): string[] | null {
  const plain = text
    .toLowerCase()
    .replace(/[\u2018\u2019\u02bc]/g, "'")
    .replace(/[^a-z' ]+/g, ' ');
  const w = plain.split(' ').filter((x) => x !== '' && x !== "'");
  return w.length <= MAX_WORDS ? w : null;
}

const startsWith = (w: readonly string[], at: number, phrase: readonly string[]) => phrase.every((p, i) => w[at + i] === p);

/** Whether the words split wholly into core phrases and fillers, with at least one core phrase. */
function madeOf(w: readonly string[], core: readonly string[][], fillers: readonly string[][]): boolean {
  // ok[i] bit 1: the first i words split with fillers only; bit 2: with a core phrase among them.
  const ok = new Array<number>(w.length + 1).fill(0);
  ok[0] = 1;
  for (let i = 0; i < w.length; i += 1) {
    if (ok[i] === 0) continue;
    for (const p of core) if (startsWith(w, i, p)) ok[i + p.length] |= 2;
    for (const p of fillers) if (startsWith(w, i, p)) ok[i + p.length] |= ok[i];
  }
  return (ok[w.length] & 2) !== 0;
}

function isShowMe(w: readonly string[]): boolean {
  const prefixes = [[] as string[], ...BEFORE_W];
  const suffixes = [[] as string[], ...AFTER_W];
  return prefixes.some((pre) =>
    startsWith(w, 0, pre) && SHOW_W.some((s) => startsWith(w, pre.length, s) && suffixes.some((suf) => pre.length + s.length + suf.length === w.length && startsWith(w, pre.length + s.length, suf))),
  );
}

/** What a reply to the tour offer says: "show" for a show-me, else "yes" or "no", else null. */
export function readReply(text: string): ReplyKind {
  const w = replyWords(text);
  if (w === null || w.length === 0) return null;
  if (isShowMe(w)) return 'show';
  if (madeOf(w, YES_W, AROUND_W)) return 'yes';
  if (madeOf(w, NO_W, AROUND_W)) return 'no';
  return null;
}
