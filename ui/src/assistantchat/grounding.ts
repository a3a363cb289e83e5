// The things a question names, asked of the captioning model as grounding phrases: "the sky" in
// "how do I darken the sky in this photo", none in "fix this photo".

const MAX_PHRASES = 2;
const PHRASE_WORDS = 3;

const DETERMINERS: ReadonlySet<string> = new Set(['the', 'this', 'that', 'these', 'those', 'my', 'his', 'her', 'their', 'its', 'our', 'your']);
const COMMON: ReadonlySet<string> = new Set([
  'a', 'an', 'and', 'or', 'but', 'so', 'in', 'on', 'at', 'of', 'to', 'for', 'with', 'from', 'by', 'into', 'onto', 'over', 'under', 'up', 'down', 'out', 'off', 'than', 'then',
  'is', 'are', 'was', 'were', 'be', 'been', 'look', 'looks', 'seem', 'seems', 'more', 'less', 'too', 'very', 'much', 'it', 'i', 'me', 'you', 'we', 'they', 'can', 'could',
  'should', 'would', 'will', 'do', 'does', 'how', 'what', 'when', 'where', 'why', 'which', 'if', 'as', 'not', 'without', 'while', 'make', 'get', 'stand', 'pop',
  'brighter', 'darker', 'lighter', 'warmer', 'cooler', 'sharper', 'softer', 'better', 'again',
]);
/** Words about tone, colour, editing or position, dropped from a phrase's end. */
const TRAILING: ReadonlySet<string> = new Set([
  'shadow', 'shadows', 'highlight', 'highlights', 'color', 'colors', 'colour', 'colours', 'contrast', 'curve', 'curves', 'slider', 'sliders', 'layer', 'layers', 'mask', 'masks',
  'crop', 'light', 'lights', 'background', 'foreground', 'left', 'right', 'top', 'bottom', 'side', 'edge', 'edges', 'center', 'centre', 'middle', 'tone', 'tones', 'exposure',
  'brightness', 'saturation', 'area', 'areas', 'part', 'parts',
]);
const GENERIC: ReadonlySet<string> = new Set([
  'photo', 'photos', 'picture', 'pictures', 'image', 'images', 'shot', 'shots', 'frame', 'frames', 'edit', 'edits', 'file', 'files', 'scene', 'scenes', 'version', 'versions',
  'take', 'takes', 'result', 'results', 'way', 'whole', 'rest', 'thing', 'things',
]);
/** At most two things the question names, each as "the" and its words: "how do I darken the sky
 * in this photo" names "the sky"; a proper name or a word for the picture itself names nothing. */
export function groundingPhrases(question: string): string[] {
  const words = question.replace(/[\u2018\u2019]/g, "'").split(/[^A-Za-z']+/).filter((w) => w !== '');
  const out: string[] = [];
  for (let i = 0; i < words.length && out.length < MAX_PHRASES; i += 1) {
    if (!DETERMINERS.has(words[i].toLowerCase())) continue;
    const taken: string[] = [];
    for (let j = i + 1; j < words.length && taken.length < PHRASE_WORDS; j += 1) {
      const w = words[j].toLowerCase();
      if (DETERMINERS.has(w) || COMMON.has(w)) break;
      taken.push(words[j]);
    }
    if (taken.length === 0 || taken.some((w) => /[A-Z]/.test(w))) continue;
    let phrase = taken.map((w) => w.toLowerCase());
    while (phrase.length > 0 && TRAILING.has(phrase[phrase.length - 1].replace(/'s$/, ''))) phrase.pop();
    if (phrase.length > 0) phrase[phrase.length - 1] = phrase[phrase.length - 1].replace(/'s$/, '');
    phrase = phrase.filter((w, k, l) => w !== '' && l.indexOf(w) === k);
    if (phrase.length === 0 || phrase.some((w) => GENERIC.has(w))) continue;
    const text = `the ${phrase.join(' ')}`;
    if (!out.includes(text)) out.push(text);
  }
  return out;
}
