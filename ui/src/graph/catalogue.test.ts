import { describe, expect, it } from 'vitest';
import { breadcrumb, CATALOGUE, catalogueEntry, paletteTree, searchCatalogue, type CatalogueEntry } from './catalogue';
import { isKnownType, PORT_MAP, portFlags, seatPort, seatRole, seatTooltip } from './ports';

const names = (entries: readonly CatalogueEntry[]) => entries.map((e) => e.name);

describe('node catalogue', () => {
  it('knows the 112 types of the port map, offering 109 in the palette', () => {
    expect(PORT_MAP.size).toBe(112);
    expect(CATALOGUE).toHaveLength(112);
    expect(CATALOGUE.every((e) => isKnownType(e.type))).toBe(true);
    expect(CATALOGUE.filter((e) => e.section !== undefined)).toHaveLength(109);
    expect(new Set(CATALOGUE.map((e) => e.type)).size).toBe(112);
  });

  it('gives each entry the section family as category unless it names its own', () => {
    expect(catalogueEntry('tervix.transform')?.cat).toBe('utility');
    expect(catalogueEntry('tervix.crop_rotate')?.cat).toBe('source');
    expect(catalogueEntry('tervix.compare')?.cat).toBe('masking');
    expect(catalogueEntry('tervix.gamut_map')?.cat).toBe('color');
    expect(catalogueEntry('tervix.fx_glow')?.cat).toBe('detail');
    expect(catalogueEntry('tervix.group')?.cat).toBe('group');
    expect(isKnownType('tervix.group')).toBe(false);
  });

  it('builds a palette tree of five families and twenty sections, each sorted by name', () => {
    const tree = paletteTree();
    expect(tree.map((f) => f.family.id)).toEqual(['source', 'color', 'detail', 'masking', 'utility']);
    expect(tree.flatMap((f) => f.sections)).toHaveLength(20);
    const composite = tree.flatMap((f) => f.sections).find((s) => s.section.id === 'composite')!;
    expect(names(composite.entries)).toEqual(['Blend Mode', 'Fill', 'Gradient', 'Lift', 'Merge']);
  });

  it('puts a type without a section into "more_" under its family label', () => {
    const tree = paletteTree([...CATALOGUE.filter((e) => e.section === 'output'), catalogueEntry('tervix.split_tone')!]);
    expect(tree.map((f) => [f.family.id, f.sections.map((s) => `${s.section.id}:${s.section.label}`)])).toEqual([
      ['color', ['more_color:Color']],
      ['utility', ['output:Output']],
    ]);
  });

  it.each([
    ['tervix.exposure', 'Color > Tone > Exposure'],
    ['tervix.transform', 'Source > Geometry > Transform'],
    ['tervix.split_tone', null],
    ['tervix.nothing', null],
  ])('breadcrumb of %s', (type, expected) => {
    expect(breadcrumb(type)).toBe(expected);
  });

  it('ranks name prefixes first: "exp" lists Exposure first', () => {
    expect(searchCatalogue('exp')[0].name).toBe('Exposure');
    expect(searchCatalogue('  EXP ')[0].name).toBe('Exposure');
  });

  it('finds High Pass for "hpss" by letters in order', () => {
    expect(names(searchCatalogue('hpss'))).toContain('High Pass');
  });

  it('finds types through their section with three letters, not with two', () => {
    expect(names(searchCatalogue('mas'))).toContain('Edge Field');
    expect(names(searchCatalogue('ma'))).not.toContain('Edge Field');
  });

  it('orders equal scores by shorter name, then by name; an empty query finds nothing', () => {
    const hits = searchCatalogue('blur');
    expect(hits[0].name).toBe('Blur');
    expect(searchCatalogue('   ')).toEqual([]);
  });
});

describe('card seats', () => {
  it.each([
    ['tervix.compare', { maskOut: true, hasIn: true, maskIn: false }],
    ['tervix.merge', { hasIn: true, hasIn2: true, maskIn: false }],
    ['tervix.output', { hasOut: false, alphaIn: true }],
    ['tervix.image_source', { hasIn: false, hasOut: true }],
    ['tervix.channel_join', { hasIn2: true, hasIn3: true, maskIn: false, alphaIn: true }],
    ['tervix.invert_mask', { maskIn: false, maskOut: true }],
    ['tervix.guided_filter_mask', { maskIn: true, maskOut: true }],
    ['tervix.edge_field', { maskIn: true }],
    ['tervix.displacement_map', { maskIn: true, alphaIn: true }],
    ['tervix.depth_map', { depthOut: true, maskIn: false }],
    ['tervix.fog', { depthIn: true, maskIn: true }],
    ['tervix.file', { hasIn: false, fileMaskOut: true }],
    ['tervix.luminance_extract', { maskOut: true }],
    ['tervix.tone_mask', { maskOut: false }],
  ])('%s', (type, flags) => {
    expect(portFlags(type)).toMatchObject(flags);
  });

  it.each([
    ['tervix.blend', 'in', 'base'],
    ['tervix.blend', 'in2', 'blend'],
    ['tervix.merge', 'in2', 'fg'],
    ['tervix.export_layer', 'in', 'image'],
    ['tervix.luma_chroma_join', 'in2', 'chroma'],
    ['tervix.guided_filter', 'in2', 'guide'],
    ['tervix.channel_join', 'in3', 'b'],
    ['tervix.guided_filter_mask', 'mask', 'target'],
    ['tervix.edge_field', 'mask', 'field'],
    ['tervix.displacement_map', 'mask', 'x'],
    ['tervix.displacement_map', 'alpha', 'y'],
    ['tervix.exposure', 'mask', 'mask'],
  ])('seat of %s %s stands for port %s', (type, seat, port) => {
    expect(seatPort(type, seat)).toBe(port);
  });

  it('labels seat roles and writes tooltips with the back-end port', () => {
    expect(seatRole('tervix.conditional', 'in2')).toBe('then branch');
    expect(seatRole('tervix.exposure', 'in')).toBeNull();
    const tip = seatTooltip({ id: 'gf', type: 'tervix.guided_filter', name: 'Guided Filter' }, 'in2');
    expect(tip.tip).toBe('Guided Filter.guide');
    expect(tip.hint).toBe('Guided Filter.guide · Guide input: takes rgb; its edges decide where the picture is kept. Optional: unwired, the picture guides itself.');
    expect(seatTooltip({ id: 'j', type: 'tervix.channel_join', name: 'Join' }, 'in2').hint).toContain('The green plane');
    expect(seatTooltip({ id: 'art', type: 'tervix.group', name: 'Finish' }, 'in2').tip).toBe('Finish.frame');
  });
});
