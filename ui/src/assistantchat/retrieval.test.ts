import { describe, expect, it } from 'vitest';
import { buildIndex, queryTerms, rankChapters, scoreSections, sectionsOf, stem, tokens } from './retrieval';

describe('tokens and stems', () => {
  it.each([
    ['stories', 'story'],
    ['glasses', 'glass'],
    ['boxes', 'box'],
    ['branches', 'branch'],
    ['layers', 'layer'],
    ['focus', 'focus'],
    ['cropping', 'cropp'],
    ['exported', 'export'],
    ['rotation', 'rotat'],
    ['quickly', 'quick'],
    ['straighten', 'straight'],
    ['image', 'imag'],
    ['its', 'its'],
  ])('%s stems to %s', (word, s) => {
    expect(stem(word)).toBe(s);
  });

  it('drops stop words, one-letter runs and "\'s"', () => {
    expect(tokens("How do I crop the photo's edges to 16:9 in Tervix?")).toEqual(['crop', 'photo', 'edge', '16']);
  });

  it('adds pairs, joined words and synonyms with their weights', () => {
    const q = queryTerms('black and white look');
    expect(q.get('black')).toBe(1);
    expect(q.get('black whit')).toBe(0.6);
    expect(q.get('blackwhit')).toBe(1);
    const mono = queryTerms('make it mono');
    expect(mono.get('black')).toBe(0.5);
    // The synonym meets the stem the index holds for "white".
    expect(mono.get('whit')).toBe(0.5);
    const index = buildIndex([{ file: 'bw.md', title: 'Black and White', text: '# Black and White\n\nConvert to black and white.' }, { file: 'x.md', title: 'Other', text: 'Colour.' }]);
    expect(rankChapters(scoreSections(index, 'monochrome'))[0]).toMatchObject({ file: 'bw.md' });
    expect(rankChapters(scoreSections(index, 'monochrome'))[0].score).toBeGreaterThan(0);
  });
});

const GUIDE = [
  {
    file: 'develop/crop.md',
    title: 'Crop and Straighten',
    text: '# Crop and Straighten\n\nCut the frame and level the horizon.\n\n## Aspect ratios\n\nChoose Photo > Crop / Straighten > Crop to Aspect Ratio and pick 16:9.\n\n```\n## not a heading\n```\n\n### Straighten\n\nDrag the straighten tool along the horizon.',
  },
  { file: 'export.md', title: 'Exporting', text: '# Exporting\n\nWrite JPEG and TIFF files.\n\n## Quality\n\nSet the JPEG quality.' },
  { file: 'graph/nodes/crop.md', title: 'Crop node', text: '# Crop node\n\nThe crop node cuts the image in the graph.' },
];

describe('ranked retrieval', () => {
  it('cuts chapters at headings of levels 2 to 4, not inside code', () => {
    const s = sectionsOf(GUIDE[0]);
    expect(s.map((x) => x.heading)).toEqual(['', 'Aspect ratios', 'Straighten']);
    expect(s[1].text).toContain('## not a heading');
  });

  it('ranks the chapter that answers the question first, and the graph chapters by workspace', () => {
    const index = buildIndex(GUIDE);
    const develop = rankChapters(scoreSections(index, 'How do I crop to 16:9?', 'Develop'));
    expect(develop[0].file).toBe('develop/crop.md');
    const graph = scoreSections(index, 'crop', 'Graph');
    const graphScore = graph.find((s) => s.section.file === 'graph/nodes/crop.md')!.score;
    const plain = scoreSections(index, 'crop', null).find((s) => s.section.file === 'graph/nodes/crop.md')!.score;
    expect(graphScore).toBeCloseTo(plain * 3, 6);
    expect(rankChapters(scoreSections(index, 'jpeg quality'))[0].file).toBe('export.md');
  });

  it('a question with no known word scores nothing, ties in file order', () => {
    const ranked = rankChapters(scoreSections(buildIndex(GUIDE), 'zebra'));
    expect(ranked.map((r) => r.score)).toEqual([0, 0, 0]);
    expect(ranked.map((r) => r.file)).toEqual(['develop/crop.md', 'export.md', 'graph/nodes/crop.md']);
  });
});
