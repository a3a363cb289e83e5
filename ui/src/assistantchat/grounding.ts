// The things a question names, asked of the captioning model as grounding phrases: "the sky" in
// "how do I darken the sky in this photo", none in "fix this photo".

const DETERMINERS = new Set(['the', 'this', 'that', 'these', 'those', 'my', 'his', 'her', 'their', 'its', 'our', 'your']);
const COMMON = new Set(
  'a an and or but to of in on at for with from by is are was were be been it as if then than so not no into about how what when where why which who do does did can could should would will i me you we up down out over under more less too very just only also all some any'.split(' '),
);
const TRAILING = new Set(
  'shadow shadows highlight highlights color colors colour colours tone tones contrast curve curves slider sliders layer layers mask masks crop light lights background exposure brightness saturation left right top bottom side'.split(' '),
);
const GENERIC = new Set(
  'photo photos picture pictures image images shot shots frame frames edit edits file files scene scenes version versions take takes result results way whole rest thing things'.split(' '),
);
const MAX_PHRASES = 2;
const MAX_WORDS = 3;

/** At most two grounding phrases for a question, each "the" and its words. */
export function groundingPhrases(question: string): string[] {
  const words = question.replace(/[\u2019]/g, "'").match(/[A-Za-z][A-Za-z'-]*/g) ?? [];
  const out: string[] = [];
  for (let i = 0; i < words.length && out.length < MAX_PHRASES; i += 1) {
    if (!DETERMINERS.has(words[i].toLowerCase())) continue;
    const taken: string[] = [];
    let proper = false;
    for (let j = i + 1; j < words.length && taken.length < MAX_WORDS; j += 1) {
      const w = words[j];
      const lower = w.toLowerCase();
      if (COMMON.has(lower) || DETERMINERS.has(lower)) break;
      if (/^[A-Z]/.test(w)) proper = true;
      taken.push(lower);
    }
    if (proper || taken.length === 0) continue;
    while (taken.length > 0 && TRAILING.has(taken[taken.length - 1].replace(/'s$/, ''))) taken.pop();
    if (taken.length > 0) taken[taken.length - 1] = taken[taken.length - 1].replace(/'s$/, '');
    if (taken.length === 0 || taken.some((w) => GENERIC.has(w))) continue;
    const phrase = `the ${[...new Set(taken)].join(' ')}`;
    if (!out.includes(phrase)) out.push(phrase);
  }
  return out;
}
