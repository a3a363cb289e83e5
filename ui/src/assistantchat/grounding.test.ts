import { describe, expect, it } from 'vitest';
import { groundingPhrases } from './grounding';

describe('grounding phrases of a question', () => {
  it.each([
    ['how do I darken the sky in this photo', ['the sky']],
    ['fix this photo', []],
    ['brighten my dog’s face and the red car', ["the dog's face", 'the red car']],
    ['brighten the dog’s', ["the dog"]],
    ['lift the sky shadows a little', ['the sky']],
    ['warm up the Eiffel Tower', []],
    ['select the bride the groom and the cake', ['the bride', 'the groom']],
    ['crop the whole picture', []],
    ['darken the background', []],
    ['the', []],
  ])('%j asks for %j', (q, phrases) => {
    expect(groundingPhrases(q)).toEqual(phrases);
  });
});
