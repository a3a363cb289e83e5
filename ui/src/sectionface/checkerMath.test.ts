// The chart face's arithmetic; the Lab (D50) conversions against the shared vectors of
// tests/data/color/, and the program's chart palette (as tervix-dev prints it, when it is built)
// against the same vectors.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { registryToolPath, warnSkipped } from '../graph/registryTool.testkit';
import {
  cellName, chartIdOf, chartRecord, DEFAULT_QUAD, hexToLab, labToHex, labToLinearSrgb, linearSrgbToLab, matrixOf, patchUnitCentre, provenance, quadMap, readFitReport,
  readPlacement, readQuad, regrid, reportHead, toggleExcluded, typedLab, writePlacement, type CellTarget,
} from './checkerMath';

const VECTORS = JSON.parse(readFileSync(fileURLToPath(new URL('../../../tests/data/color/lab_d50.json', import.meta.url)), 'utf8')) as {
  cases: Array<{ name: string; lab: number[]; linear: number[]; srgb: number[]; hex: string }>;
};

describe('the quad and the placement', () => {
  it.each([
    ['three corners', '[[0.1,0.1],[0.9,0.1],[0.9,0.9]]'],
    ['five corners', '[[0,0],[1,0],[1,1],[0,1],[0.5,0.5]]'],
    ['a corner not a pair', '[[0,0],[1,0],[1,1],[0]]'],
    ['a non-number', '[[0,0],[1,0],[1,1],[0,"1"]]'],
    ['not JSON', '[[0,0],'],
    ['blank', ''],
  ])('%s reads as the default quad', (_what, text) => expect(readQuad(text)).toEqual(DEFAULT_QUAD));

  it('reads four corners as they are', () => {
    expect(readQuad('[[0.1,0.2],[0.9,0.1],[0.95,0.8],[0.05,0.9]]')).toEqual([[0.1, 0.2], [0.9, 0.1], [0.95, 0.8], [0.05, 0.9]]);
  });

  it('keeps good nudges and exclusions and drops the rest', () => {
    const p = readPlacement(JSON.stringify({ nudged: { 3: [0.5, 0.25], x: [0, 0], 4: [1], 5: [2, -1] }, excluded: [2, 2, 'a', -1, 999, 7] }));
    expect(p).toEqual({ nudged: { 3: [0.5, 0.25], 5: [1, 0] }, excluded: [2, 7] });
    expect(readPlacement('nonsense')).toEqual({ nudged: {}, excluded: [] });
  });

  it('clicking a patch twice includes it again', () => {
    const once = toggleExcluded({ nudged: {}, excluded: [] }, 4);
    expect(once.excluded).toEqual([4]);
    const twice = toggleExcluded(once, 4);
    expect(twice.excluded).toEqual([]);
    expect(writePlacement(twice)).toBe('');
  });

  it('maps the unit square onto the quad corners, and a patch centre through it', () => {
    const q = readQuad('[[0.1,0.2],[0.9,0.1],[0.95,0.8],[0.05,0.9]]');
    const map = quadMap(q);
    const corners = [[0, 0], [1, 0], [1, 1], [0, 1]].map(([u, v]) => map(u, v));
    corners.forEach((c, i) => {
      expect(c[0]).toBeCloseTo(q[i][0], 9);
      expect(c[1]).toBeCloseTo(q[i][1], 9);
    });
    expect(patchUnitCentre(7, 4, 6, { nudged: {}, excluded: [] })).toEqual([1.5 / 6, 1.5 / 4]);
    expect(patchUnitCentre(7, 4, 6, { nudged: { 7: [0.3, 0.3] }, excluded: [] })).toEqual([0.3, 0.3]);
    expect(cellName(7, 6)).toBe('B2');
    expect(cellName(0, 6)).toBe('A1');
  });
});

describe('the fit report', () => {
  it('reads only a fit with a numeric mean dE and a patch list', () => {
    expect(readFitReport('{"mean_de":"2","patches":[]}')).toBeNull();
    expect(readFitReport('{"mean_de":2}')).toBeNull();
    const r = readFitReport(JSON.stringify({ mean_de: 2.345, illuminant: 'D50', camera: 'Cam X', when: '2026-12-20T10:00:00Z', patches: [{ index: 0, name: 'A1', de: 3.1 }, { index: 'x', de: 1 }] }))!;
    expect(reportHead(r)).toBe('Mean dE 2.3 over 1 patches · D50 light');
    expect(provenance(r)).toBe('Fitted on Cam X · 2026-12-20');
    expect(provenance({ ...r, name: 'Studio', camera: '' })).toBe('Studio · 2026-12-20');
  });

  it('a preset node without matrix entries counts the diagonal as 1 and the rest as 0', () => {
    expect(matrixOf({ m01: 0.2 })).toEqual([1, 0.2, 0, 0, 1, 0, 0, 0, 1]);
    expect(matrixOf(undefined)).toEqual([1, 0, 0, 0, 1, 0, 0, 0, 1]);
  });
});

describe('custom charts', () => {
  it.each([
    ['My Card #2', 'custom-my-card-2'],
    ['  Studio   Grey  ', 'custom-studio-grey'],
    ['###', 'custom-chart'],
    ['Ünïcode card', 'custom-n-code-card'],
  ])('%j saves as %s', (name, id) => expect(chartIdOf(name)).toBe(id));

  it('a grid change keeps each target at its row and column where it still fits', () => {
    const t = (name: string): CellTarget => ({ name, lab: [50, 0, 0], rgb: [0.5, 0.5, 0.5], neutral: true });
    const cells = [t('a'), null, t('c'), t('d'), null, t('f')]; // 2 x 3
    const smaller = regrid(cells, 3, 2, 2);
    expect(smaller.map((c) => c?.name ?? null)).toEqual(['a', null, 'd', null]);
    const larger = regrid(cells, 3, 3, 4);
    expect(larger.map((c) => c?.name ?? null)).toEqual(['a', null, 'c', null, 'd', null, 'f', null, null, null, null, null]);
    const rec = chartRecord('My Card #2', 2, 3, cells);
    expect(rec).toMatchObject({ id: 'custom-my-card-2', source: 'Custom chart', neutrals: [0, 2, 3, 5], skin: [] });
    expect(rec.patches[1]).toEqual({ name: 'A2', lab: null });
  });

  it('typed Lab values must lie in range', () => {
    expect(typedLab('50', '0', '0')).toEqual([50, 0, 0]);
    expect(typedLab('101', '0', '0')).toBeNull();
    expect(typedLab('50', '-129', '0')).toBeNull();
    expect(typedLab('50', '', '0')).toBeNull();
  });
});

describe('Lab D50 through Bradford to D65 sRGB', () => {
  it.each(VECTORS.cases.map((c) => [c.name, c] as const))('%s matches the shared vectors', (_name, c) => {
    const lin = labToLinearSrgb(c.lab);
    lin.forEach((v, i) => expect(Math.abs(v - c.linear[i])).toBeLessThan(2e-4));
    expect(labToHex(c.lab)).toBe(c.hex);
  });

  it('goes back to Lab within rounding', () => {
    for (const c of VECTORS.cases) {
      if (c.linear.some((v) => v < 0)) continue;
      linearSrgbToLab(c.linear).forEach((v, i) => expect(Math.abs(v - c.lab[i])).toBeLessThan(0.01));
    }
    expect(hexToLab('#ffffff')).toEqual([100, 0, 0]);
    expect(hexToLab('nothing')).toBeNull();
  });
});

const tool = registryToolPath();
if (!tool) warnSkipped('chart palette vectors');

describe.skipIf(!tool)("the program's chart palette", () => {
  it('shows each vector patch it holds as the vectors encode its Lab', () => {
    const out = execFileSync(tool!, ['chart', 'palette'], { encoding: 'utf8', maxBuffer: 16 * 1024 * 1024 });
    const palette = (JSON.parse(out) as { palette: Array<{ name: string; lab: number[]; rgb: number[] }> }).palette;
    let checked = 0;
    for (const c of VECTORS.cases) {
      const entry = palette.find((e) => e.name === c.name && e.lab.every((v, i) => Math.abs(v - c.lab[i]) < 1e-9));
      if (!entry) continue;
      entry.rgb.forEach((v, i) => expect(Math.abs(v - c.srgb[i]), `${c.name} channel ${i}`).toBeLessThan(2e-4));
      checked++;
    }
    expect(checked).toBeGreaterThanOrEqual(10);
  });
});
