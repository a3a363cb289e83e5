import { describe, expect, it } from 'vitest';
import { DOC_TEXT_LIMIT, buildContents, headingId, nothingMatched, parseInline, parseMarkdown, pathTo, resolveDocLink, resolveInGuide, searchDocs, type DocPage } from './docs';

describe('guide links', () => {
  it.each([
    ['a/b.md', '../other.md#part', { file: 'other.md', anchor: 'part' }],
    ['a/b.md', 'c.md', { file: 'a/c.md', anchor: null }],
    ['a/b.md', './d/e.md', { file: 'a/d/e.md', anchor: null }],
    ['a/b.md', '/top.md', { file: 'top.md', anchor: null }],
    ['a/b.md', '#here', { file: 'a/b.md', anchor: 'here' }],
    ['a/b.md', '../../etc/passwd.md', null],
    ['README.md', '../x.md', null],
    ['a/b.md', 'https://example.com/x.md', null],
    ['a/b.md', '//host/x.md', null],
    ['a/b.md', 'file:///etc/x.md', null],
    ['a/b.md', 'picture.png', null],
    ['a/b.md', '..\\..\\x.md', null],
  ])('from %s the link %s opens %j', (from, target, want) => {
    expect(resolveDocLink(from, target)).toEqual(want);
  });

  it('images resolve inside the guide only', () => {
    expect(resolveInGuide('a/b.md', 'img/x.png')).toBe('a/img/x.png');
    expect(resolveInGuide('a/b.md', '../../x.png')).toBeNull();
  });
});

describe('contents', () => {
  const pages: DocPage[] = [
    { file: 'README.md', title: 'Tervix **Guide**' },
    { file: 'start.md', title: 'Getting started' },
    { file: 'tools/README.md', title: 'Tools' },
    { file: 'tools/crop.md', title: 'The `crop` tool' },
    { file: 'more/README.md', title: 'More' },
    { file: 'more/extra.md', title: 'Extra' },
    { file: 'zz.md', title: 'Lonely' },
  ];
  const texts: Record<string, string> = {
    'README.md': '[Start](start.md) [Tools](tools/README.md) [More](more/README.md) [Web](https://x.md) ![pic](tools/crop.md)',
    'tools/README.md': '[Crop](crop.md) [Up](../start.md)',
    'more/README.md': '[Crop again](../tools/crop.md)',
    'tools/crop.md': '# Crop\nDrag the corners to crop the photograph.',
  };
  const tree = buildContents(pages, (f) => texts[f] ?? null);

  it('puts the root and its children at the top, a page linked from two indexes once, and the rest by folder', () => {
    const shape = (nodes: typeof tree): unknown => nodes.map((n) => (n.children.length ? { [n.file]: shape(n.children) } : n.file));
    expect(shape(tree)).toEqual(['README.md', 'start.md', { 'tools/README.md': ['tools/crop.md'] }, { 'more/README.md': ['more/extra.md'] }, 'zz.md']);
    expect(tree[0].title).toBe('Tervix Guide');
    expect(pathTo(tree, 'tools/crop.md')).toEqual(['tools/README.md']);
  });

  it('stops expanding indexes below five levels, with no recursion on the depth', () => {
    const deep: DocPage[] = [{ file: 'README.md', title: 'root' }];
    const t: Record<string, string> = { 'README.md': '[1](d1/README.md)' };
    let path = '';
    for (let i = 1; i <= 3000; i += 1) {
      path += `d${i}/`;
      deep.push({ file: `${path}README.md`, title: `level ${i}` });
      t[`${path}README.md`] = `[next](d${i + 1}/README.md)`;
    }
    const built = buildContents(deep, (f) => t[f] ?? null);
    let depth = 0;
    for (let n = built[1]; n && n.children.length > 0 && n.children[0].file.endsWith(`d${depth + 2}/README.md`); n = n.children[0]) depth += 1;
    expect(depth).toBe(4);
    // Every page is in the tree once: the ones below the limit under their top-level folder.
    const seen: string[] = [];
    const work = [...built];
    while (work.length > 0) {
      const n = work.pop()!;
      seen.push(n.file);
      work.push(...n.children);
    }
    expect(seen.length).toBe(deep.length);
    expect(new Set(seen).size).toBe(deep.length);
  });

  it('search lists title matches first, then by path, with a cleaned excerpt; nothing found says so', () => {
    const hits = searchDocs(pages, (f) => texts[f] ?? null, 'CROP');
    expect(hits.map((h) => h.file)).toEqual(['tools/crop.md', 'README.md', 'more/README.md', 'tools/README.md']);
    expect(hits[0].excerpt).toBe('Drag the corners to crop the photograph.');
    expect(searchDocs(pages, () => '# crop only in a heading', 'heading')).toEqual([]);
    expect(nothingMatched('zebra')).toBe('Nothing matched "zebra". Search covers every page title and every word in the guide.');
  });
});

describe('the Markdown subset', () => {
  it('reads code, notes, tables, headings, lists and paragraphs', () => {
    const text = ['# The *Crop* tool', '', '> Careful:', '> it cuts.', '', '| a | b |', '|---|:-:|', '| 1 | `2` |', '', '- one', '  more', '* two', '1. three', '', 'Some', 'text.', '```', '<b>not html</b>', '```'].join('\n');
    const kinds = parseMarkdown(text).map((b) => b.kind);
    expect(kinds).toEqual(['heading', 'note', 'table', 'list', 'list', 'para', 'code']);
    const [h, note, table, list, , para, code] = parseMarkdown(text);
    expect(h).toMatchObject({ level: 1, id: 'doc-the-crop-tool' });
    expect(note).toMatchObject({ inlines: [{ kind: 'text', text: 'Careful: it cuts.' }] });
    expect(table).toMatchObject({ rows: [[[{ kind: 'text', text: '1' }], [{ kind: 'code', text: '2' }]]] });
    expect(list).toMatchObject({ ordered: false, items: [[{ kind: 'text', text: 'one more' }], [{ kind: 'text', text: 'two' }]] });
    expect(para).toMatchObject({ inlines: [{ kind: 'text', text: 'Some text.' }] });
    expect(code).toEqual({ kind: 'code', text: '<b>not html</b>' });
  });

  it('reads inline code, bold, italic, links and images; markup stays text', () => {
    expect(parseInline('a `c` **b** *i* [l](x.md) ![p](i.png) <script>')).toEqual([
      { kind: 'text', text: 'a ' },
      { kind: 'code', text: 'c' },
      { kind: 'text', text: ' ' },
      { kind: 'bold', text: 'b' },
      { kind: 'text', text: ' ' },
      { kind: 'italic', text: 'i' },
      { kind: 'text', text: ' ' },
      { kind: 'link', text: 'l', target: 'x.md' },
      { kind: 'text', text: ' ' },
      { kind: 'image', alt: 'p', file: 'i.png' },
      { kind: 'text', text: ' <script>' },
    ]);
    expect(headingId('Use `the_crop` *now*!')).toBe('doc-use-thecrop-now');
  });

  it('random and hostile page texts always read to blocks, within the size limit', () => {
    let seed = 12345;
    const rand = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
    const pieces = ['#', '# ', '> ', '|', '|---|', '```', '- ', '1. ', '  ', '\n', '*', '**', '`', '[', ']', '(', ')', '!', 'x.md', 'word', '\r\n'];
    const texts = ['```\nnever closed', '|a|\n|-|', '> '.repeat(5000), '['.repeat(20000), `${'a'.repeat(DOC_TEXT_LIMIT)}# late`];
    for (let i = 0; i < 300; i += 1) texts.push(Array.from({ length: 1 + Math.floor(rand() * 60) }, () => pieces[Math.floor(rand() * pieces.length)]).join(''));
    for (const t of texts) {
      const blocks = parseMarkdown(t);
      expect(Array.isArray(blocks)).toBe(true);
      for (const b of blocks) expect(['code', 'note', 'table', 'heading', 'list', 'para']).toContain(b.kind);
    }
    expect(parseMarkdown(`${'a'.repeat(DOC_TEXT_LIMIT)}\n# late`).some((b) => b.kind === 'heading')).toBe(false);
  });
});
