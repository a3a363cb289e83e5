import { describe, expect, it } from 'vitest';
import { correctMenuPaths } from './menuPaths';

describe('menu paths in answers', () => {
  it.each([
    ['Choose Node > Masking > Masks > Morphology in the menu bar.', 'Choose Node > Masking > Mask Tools > Morphology in the menu bar.'],
    ['Add > Masking > Masks > Morphology, then wire it.', 'Add > Masking > Mask Tools > Morphology, then wire it.'],
    ['Pick Detail > Blur & Smooth > Morphology', 'Pick Masking > Mask Tools > Morphology'],
    ['Use Detail > Sharpen & Detail > Blur to soften.', 'Use Detail > Blur & Smooth > Blur to soften.'],
    ['Masking > Mask Tools > Morphology is right already.', 'Masking > Mask Tools > Morphology is right already.'],
    ['Masking > Morphology names no section.', 'Masking > Morphology names no section.'],
    ['Masking > Blur & Smooth > Morphology has a section of another category.', 'Masking > Blur & Smooth > Morphology has a section of another category.'],
    ['Choose Photo > Crop / Straighten > Crop to Aspect Ratio.', 'Choose Photo > Crop / Straighten > Crop to Aspect Ratio.'],
    ['Type `Node > Masking > Masks > Morphology` exactly.', 'Type `Node > Masking > Masks > Morphology` exactly.'],
    ['The label "Masking > Masks > Morphology" stays.', 'The label "Masking > Masks > Morphology" stays.'],
    ['> Masking > Masks > Morphology', '> Masking > Masks > Morphology'],
    ['    Masking > Masks > Morphology', '    Masking > Masks > Morphology'],
    ['```\nMasking > Masks > Morphology\n```\nThen Masking > Masks > Morphology.', '```\nMasking > Masks > Morphology\n```\nThen Masking > Mask Tools > Morphology.'],
  ])('%j reads %j', (written, shown) => {
    expect(correctMenuPaths(written)).toBe(shown);
  });
});
