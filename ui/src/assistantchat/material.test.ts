import { describe, expect, it } from 'vitest';
import type { Chapter } from './citations';
import { guideMaterial, NO_MATERIAL, tableOfContents } from './material';
import { buildIndex, scoreSections } from './retrieval';

const para = (word: string, n: number) => `${`${word} `.repeat(n).trim()}.`;

const GUIDE: Chapter[] = [
  {
    file: 'export.md',
    title: 'Exporting',
    text: `# Exporting\n\nThe export panel writes finished photographs as JPEG, TIFF or PNG files.\n\n## Sharpening\n\n${para('sharpen export', 60)}\n\n## History of the panel\n\n${para('zzz', 1500)}\n\n## Formats\n\n${para('export jpeg format', 40)}`,
  },
  { file: 'print.md', title: 'Printing', text: `# Printing\n\nPrint a photograph.\n\n## Export for print\n\n${para('export print', 30)}\n\n## Paper\n\n${para('export paper', 30)}\n\n## Ink\n\n${para('export ink', 30)}` },
  { file: 'legal/licence.md', title: 'Licence', text: `# Licence\n\n${para('export licence', 50)}` },
  { file: 'crop.md', title: 'Crop', text: `# Crop\n\n${para('crop straighten', 40)}` },
];

const index = buildIndex(GUIDE);
const material = (question: string, chosen: string[], budget: number) => guideMaterial(GUIDE, scoreSections(index, question), chosen, budget);

describe('guide material', () => {
  it('gives the chosen chapter its first section, then its scored sections, and skips an unscored section longer than the share', () => {
    const m = material('sharpen', ['export.md'], 9000);
    const exportText = m.chapters.find((c) => c.file === 'export.md')!.text;
    expect(exportText.startsWith('The export panel writes')).toBe(true);
    expect(exportText).toContain('## Sharpening');
    expect(exportText).toContain('## Formats');
    expect(exportText).not.toContain('zzz');
    // Sections keep their order in the chapter.
    expect(exportText.indexOf('## Sharpening')).toBeLessThan(exportText.indexOf('## Formats'));
  });

  it('adds at most two sections of each other chapter, never a legal one, after the chosen chapters', () => {
    const m = material('export', ['crop.md'], 9000);
    expect(m.chapters.map((c) => c.file)).toEqual(['crop.md', ...m.chapters.slice(1).map((c) => c.file)]);
    expect(m.chapters.some((c) => c.file.startsWith('legal/'))).toBe(false);
    const print = m.chapters.find((c) => c.file === 'print.md');
    expect(print).toBeDefined();
    expect(print!.text.split('## ').length - 1).toBeLessThanOrEqual(2);
    expect(m.text.startsWith('THE GUIDE MATERIAL\n\n--- CHAPTER crop.md (Crop) ---\n')).toBe(true);
    expect(m.text.endsWith('--- END OF GUIDE ---')).toBe(true);
  });

  it('takes nothing below 300 characters of room, and says so when nothing matched', () => {
    // A share under 300 leaves the chosen chapter out; the room left still takes other chapters.
    expect(material('export', ['export.md'], 500).chapters.map((c) => c.file)).not.toContain('export.md');
    expect(material('export', ['export.md'], 290)).toEqual({ text: NO_MATERIAL, chapters: [] });
    expect(material('nothing here', [], 9000)).toEqual({ text: NO_MATERIAL, chapters: [] });
  });

  it('shortens a section to the chapter share, marked as shortened', () => {
    const m = material('export', ['export.md'], 1400);
    const text = m.chapters[0].text;
    expect(text).toContain('[shortened]');
    expect(text.length).toBeLessThan(800);
  });
});

describe('table of contents', () => {
  const chapters: Chapter[] = [
    { file: 'export.md', title: 'Export', text: '# Export\n\nThe Export panel writes finished photographs to files. It can also resize them for the web and keep their metadata.\n\n## Controls\n\nx\n\n## Naming files\n\ny' },
    { file: 'graph/nodes/blur.md', title: 'Blur', text: '# Blur\n\nShort one.' },
    { file: 'legal/notice.md', title: 'Notice', text: '# Notice\n\nA long paragraph about the licence terms that apply to this program.' },
    { file: 'develop/tone.md', title: 'Tone and contrast', text: '# Tone\n\n![pic](a.png)\n\nA [section](x.md) for **brightness** and _contrast_ of the developed photograph, with curves and levels and more words here.' },
  ];

  it.each([
    [
      false,
      [
        'export.md: panel writes finished photographs to files.',
        'graph/nodes/blur.md',
        'legal/notice.md',
        'develop/tone.md: Tone and contrast: section for brightness and contrast of the...',
      ],
    ],
    [
      true,
      [
        'export.md: panel writes finished photographs to files. It can also resize them for the web and keep their... [Naming files]',
        'graph/nodes/blur.md',
        'legal/notice.md',
        'develop/tone.md: Tone and contrast: section for brightness and contrast of the developed photograph, with curves and levels and more...',
      ],
    ],
  ])('full %s', (full, lines) => {
    expect(tableOfContents(chapters, full).split('\n')).toEqual(lines);
  });
});
