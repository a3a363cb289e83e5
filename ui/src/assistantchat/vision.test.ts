import { describe, expect, it } from 'vitest';
import { describePicture, FLORENCE_MISSING, groundingPhrases, measureBox, placeOf, readVisionAnswers, visionBlock, visionTasks, VISION_HEADING, type TaskAnswer } from './vision';

describe('the things a question names', () => {
  it.each([
    ['how do I darken the sky in this photo', ['the sky']],
    ['fix this photo', []],
    ['Make the red car and the old barn brighter', ['the red car', 'the old barn']],
    ["Brighten the dog's face, the cat and the bird", ["the dog's face", 'the cat']],
    ['Lift the shadows of the mountain background', ['the mountain']],
    ['Is the Eiffel Tower too dark?', []],
    ['Warm up the whole picture', []],
    ['Cool the sky sky color', ['the sky']],
    ['the', []],
  ])('%j asks for %j', (question, phrases) => {
    expect(groundingPhrases(question)).toEqual(phrases);
  });

  it('sends the detailed caption, the objects and one grounding task per phrase', () => {
    expect(visionTasks(['the sky'])).toEqual([{ task: 'detailed_caption' }, { task: 'objects' }, { task: 'grounding', phrase: 'the sky' }]);
  });
});

describe('where a box is', () => {
  it.each([
    [{ x0: 0, y0: 0, x1: 1, y1: 0.7 }, 'most of the picture'],
    [{ x0: 0.4, y0: 0.4, x1: 0.6, y1: 0.6 }, 'center'],
    [{ x0: 0, y0: 0.4, x1: 0.2, y1: 0.6 }, 'middle left'],
    [{ x0: 0.4, y0: 0, x1: 0.6, y1: 0.2 }, 'top center'],
    [{ x0: 0.8, y0: 0.8, x1: 1, y1: 1 }, 'bottom right'],
  ])('%j is %s', (box, place) => {
    expect(placeOf({ label: '', ...box })).toBe(place);
  });
});

/** A picture whose left half is black and right half white. */
function halves(w = 40, h = 20) {
  const rgba = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) rgba.set(x < w / 2 ? [0, 0, 0, 255] : [255, 255, 255, 255], (y * w + x) * 4);
  return { rgba, w, h };
}

describe('the block', () => {
  const answers = (grounding: TaskAnswer['regions'] = []): TaskAnswer[] => [
    { text: 'A white dog sits   on a black sofa next to a woman.', regions: [] },
    {
      text: '',
      regions: [
        { label: 'dog', x0: 0.5, y0: 0, x1: 1, y1: 1 },
        { label: 'person', x0: 0, y0: 0, x1: 0.3, y1: 0.5 },
        { label: 'lamp', x0: 0, y0: 0, x1: 0.05, y1: 0.05 },
        { label: 'cushion', x0: 0, y0: 0.5, x1: 0.4, y1: 1 },
        { label: 'dog', x0: 0.5, y0: 0, x1: 1, y1: 0.98 },
      ],
    },
    { text: '', regions: grounding },
  ];

  it('describes, names the phrase with its note, keeps mentioned or large objects and measures each region', () => {
    const text = visionBlock(answers([{ label: 'dog', x0: 0.5, y0: 0, x1: 1, y1: 1 }, { label: 'dog', x0: 0, y0: 0, x1: 0.2, y1: 0.2 }]), ['the dog'], halves());
    expect(text.split('\n')).toEqual([
      VISION_HEADING,
      'Description: A white dog sits on a black sofa next to a woman.',
      'Regions (x, y as fractions from the top left; mean brightness and color measured by Tervix):',
      '- "the dog" (the question\'s words, and 1 more place): middle right, x 0.50-1.00, y 0.00-1.00, 50% of the picture, mean +2.5 EV (rest black EV), neutral, saturation 0.00',
      '- cushion (not in the description): bottom left, x 0.00-0.40, y 0.50-1.00, 20% of the picture, mean black EV (rest +1.8 EV), neutral, saturation 0.00',
      '- person: top left, x 0.00-0.30, y 0.00-0.50, 15% of the picture, mean black EV (rest +1.7 EV), neutral, saturation 0.00',
    ]);
  });

  it('a phrase without boxes is not found; the log copy leaves the phrases out; no objects says so', () => {
    const text = visionBlock(answers(), ['the sky'], null);
    expect(text).toContain('Not found: "the sky"');
    expect(text).toContain('- dog: middle right, x 0.50-1.00, y 0.00-1.00\n');
    // The lamp is neither in the description nor 1 % of the picture; the second dog is the first.
    expect(text).not.toContain('lamp');
    expect(text.match(/- dog/g)).toHaveLength(1);
    expect(visionBlock(answers([{ label: 'sky', x0: 0, y0: 0, x1: 1, y1: 0.3 }]), ['the sky'], null, false)).not.toContain('the sky');
    expect(visionBlock([{ text: '', regions: [] }, { text: '', regions: [] }], [], null)).toBe(`${VISION_HEADING}\nRegions: no objects found.`);
  });

  it('a label the model found in place of the phrase says so; objects past four are counted', () => {
    const many = Array.from({ length: 7 }, (_, i) => ({ label: 'cow', x0: i * 0.14, y0: 0, x1: i * 0.14 + 0.12, y1: 0.5 }));
    const text = visionBlock([{ text: 'Cows in a field.', regions: [] }, { text: '', regions: many }, { text: '', regions: [{ label: 'animal', x0: 0, y0: 0.6, x1: 0.3, y1: 1 }] }], ['the calf'], null);
    expect(text).toContain('- "the calf" (the question\'s words, found only as the label "animal", so the box may hold more): bottom left');
    expect(text).toContain('Also found: 4 more cow');
  });

  it('the caption is cut at 260 characters at a word', () => {
    const text = visionBlock([{ text: `${'word '.repeat(80)}end`, regions: [] }], [], null);
    const line = text.split('\n')[1];
    expect(line.length).toBeLessThanOrEqual('Description: '.length + 263);
    expect(line.endsWith('word...')).toBe(true);
  });

  it('the half-black, half-white picture measures its white half as white and the rest as black', () => {
    expect(measureBox(halves(), { label: '', x0: 0.5, y0: 0, x1: 1, y1: 1 })).toBe('50% of the picture, mean +2.5 EV (rest black EV), neutral, saturation 0.00');
    expect(measureBox(halves(), { label: '', x0: 1, y0: 1, x1: 1, y1: 1 })).toBeNull();
  });
});

describe('reading and asking the model', () => {
  it('reads junk as empty answers, boxes clamped and ordered', () => {
    expect(readVisionAnswers(null, 2)).toEqual([{ text: '', regions: [] }, { text: '', regions: [] }]);
    expect(readVisionAnswers([{ text: 'x', regions: [{ label: 'a', x0: 0.9, y0: -1, x1: 0.1, y1: 2 }, { x0: 'a' }, null] }], 1)).toEqual([{ text: 'x', regions: [{ label: 'a', x0: 0.1, y0: 0, x1: 0.9, y1: 1 }] }]);
  });

  it.each([
    ['ok', async () => [{ text: 'A sky.', regions: [] }, { text: '', regions: [] }, { text: '', regions: [] }]],
    ['missing', async () => Promise.reject(new Error(`Error: ${FLORENCE_MISSING}. Download it in Preferences.`))],
    ['failed', async () => Promise.reject(new Error('out of memory'))],
    ['late', () => new Promise<unknown>(() => undefined)],
  ])('a model that answers %s', async (status, describe) => {
    const got = await describePicture('darken the sky', describe, null, 30);
    expect(got.status).toBe(status);
    expect(got.text === null).toBe(status !== 'ok');
    if (status === 'ok') expect(got.text).toContain('Description: A sky.');
  });
});
