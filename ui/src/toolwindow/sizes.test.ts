import { describe, expect, test } from 'vitest';
import type { ToolKind } from '../index/roles';
import { BEND_DISC_START, bendDiscSize, STAGE_START, windowedFace, type WindowedFace } from './sizes';

describe('a tool window sizes its face from the stage', () => {
  test.each<[string, ToolKind, { w: number; h: number }, WindowedFace]>([
    ['curves in a roomy stage', 'curves', { w: 724, h: 488 }, { width: 688, graphHeight: 382 }],
    ['curves in a small stage keep their smallest width and height', 'curves', { w: 300, h: 250 }, { width: 320, graphHeight: 220 }],
    ['the tone equaliser', 'toneeq', { w: 824, h: 468 }, { width: 788, graphHeight: 318 }],
    ['the tone equaliser at its smallest', 'toneeq', { w: 380, h: 380 }, { width: 360, graphHeight: 240 }],
    ['recolour', 'recolor', { w: 844, h: 528 }, { width: 808, graphHeight: 388 }],
    ['recolour at its smallest', 'recolor', { w: 400, h: 300 }, { width: 380, graphHeight: 240 }],
    ['the colour console', 'colorconsole', { w: 884, h: 448 }, { width: 848, graphHeight: 388 }],
    ['the colour console at its smallest', 'colorconsole', { w: 440, h: 300 }, { width: 420, graphHeight: 280 }],
    // Wheels: three discs across, each keeping 24 pixels, or the height less the reserve.
    ['wheels bound by the width', 'wheels', { w: 640, h: 600 }, { width: 604, graphHeight: 454, disc: 176 }],
    ['wheels bound by the height', 'wheels', { w: 864, h: 388 }, { width: 828, graphHeight: 242, disc: 242 }],
    ['wheels in a tiny stage keep 120', 'wheels', { w: 200, h: 150 }, { width: 164, graphHeight: 4, disc: 120 }],
    ['wheels with the disc one pixel short of the width bound', 'wheels', { w: 641, h: 600 }, { width: 605, graphHeight: 454, disc: 176 }],
  ])('%s', (_l, kind, stage, want) => {
    expect(windowedFace(kind, stage)).toEqual(want);
  });

  test('before the first measurement the stage is 600 by 400', () => {
    expect(windowedFace('curves', STAGE_START)).toEqual({ width: 564, graphHeight: 294 });
  });
});

describe('the Color Bend window sizes its disc', () => {
  test.each<[string, number, { w: number; h: number }, number, number]>([
    ['bound by the height less what shows below the disc', BEND_DISC_START, { w: 684, h: 648 }, 120, 528],
    ['bound by the width', BEND_DISC_START, { w: 300, h: 900 }, 120, 300],
    ['never under 180', BEND_DISC_START, { w: 150, h: 200 }, 120, 180],
    ['a change of 6 pixels is not taken', 528, { w: 684, h: 654 }, 120, 528],
    ['a change of 7 pixels is', 528, { w: 684, h: 655 }, 120, 535],
    ['smaller by 7 too', 528, { w: 684, h: 641 }, 120, 521],
    ['a fractional room rounds', BEND_DISC_START, { w: 684, h: 600.6 }, 120, 481],
  ])('%s', (_l, prev, room, below, want) => {
    expect(bendDiscSize(prev, room, below)).toBe(want);
  });

  test('the disc starts at 420', () => {
    expect(BEND_DISC_START).toBe(420);
    expect(bendDiscSize(BEND_DISC_START, { w: 600, h: 544 }, 120)).toBe(BEND_DISC_START);
  });
});
