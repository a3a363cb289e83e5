// Model replies are outside input: seeded random and mutated replies go through every reader,
// which must answer a value or a reason and never throw or hang.
import { describe, expect, it } from 'vitest';
import { takeCitations } from './citations';
import { correctMenuPaths } from './menuPaths';
import { readReplyJson, routedChapters } from './replyJson';
import { readReply } from './replies';
import { readTourPlan, type Stop } from './tours';
import { readArrivals, readExposure, readScan } from '../sectionface/tabs/tetherModel';
import { stopCatalogue } from './stops';
import { exampleNetworks, MAX_PLAN_STEPS, repairPlan } from './tourPlan';
import { readTour } from './tourRelay';
import { readPictureAnswer } from './pictureRelay';
import { readVisionAnswers, visionBlock } from './vision';

function rng(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}
const ALPHABET = '{}[]",:\\ \n`>abcxyz0123456789.-_/\u00e9\u2019';
const SEEDS = [
  '{"chapters": ["export.md", "./develop/crop.md"]}',
  '```json\n{"steps": [{"stop": "menu.photo", "say": "Open it"}, {"stop": "graph.connect", "from": "a", "to": "b"},]}\n```',
  'Choose Node > Masking > Masks > Morphology.\nSources: export.md, Exporting',
];
const STOPS = new Map<string, Stop>([['menu.photo', { id: 'menu.photo', name: 'Photo', about: 'The Photo menu.' }]]);

function mutate(text: string, r: () => number): string {
  let t = text;
  const edits = 1 + Math.floor(r() * 8);
  for (let i = 0; i < edits; i += 1) {
    const at = Math.floor(r() * (t.length + 1));
    const c = ALPHABET[Math.floor(r() * ALPHABET.length)];
    const kind = r();
    t = kind < 0.4 ? t.slice(0, at) + c + t.slice(at) : kind < 0.8 ? t.slice(0, at) + t.slice(at + 1) : t.slice(0, at) + c.repeat(1 + Math.floor(r() * 50)) + t.slice(at);
  }
  return t;
}

describe('model reply readers under junk', () => {
  it('2,000 random and mutated replies are read without a throw', () => {
    const r = rng(114);
    const known = new Set(['export.md', 'develop/crop.md']);
    const chapters = [{ file: 'export.md', title: 'Exporting', text: '' }];
    for (let i = 0; i < 2000; i += 1) {
      const reply = i % 2 === 0 ? mutate(SEEDS[i % SEEDS.length], r) : Array.from({ length: Math.floor(r() * 200) }, () => ALPHABET[Math.floor(r() * ALPHABET.length)]).join('');
      expect(() => {
        readReplyJson(reply, true);
        for (const p of routedChapters(reply, known)) expect(known.has(p)).toBe(true);
        const plan = readTourPlan(reply, STOPS);
        if (plan.ok) for (const s of plan.steps) expect(STOPS.has(s.stop) || s.stop === 'graph.connect').toBe(true);
        takeCitations(reply, chapters);
        correctMenuPaths(reply);
        readReply(reply);
      }).not.toThrow();
    }
  });

  it('tour plans of junk against the whole catalogue read, repair and cross windows within bounds', () => {
    const r = rng(113);
    const stops = stopCatalogue();
    const ids = ['menu.photo', 'graph.add.blur', 'graph.splice', 'graph.connect', 'port.blur.out', 'port.output.in', 'port.blur.mask', 'node.blur', 'graph.add.luminance_range_mask', 'nope'];
    for (let i = 0; i < 1000; i += 1) {
      const steps = Array.from({ length: Math.floor(r() * 20) }, () => ({ stop: ids[Math.floor(r() * ids.length)], say: 'Do it', from: r() < 0.3 ? ids[Math.floor(r() * ids.length)] : undefined, to: r() < 0.3 ? ids[Math.floor(r() * ids.length)] : undefined }));
      const reply = mutate(JSON.stringify({ steps }), r);
      expect(() => {
        const plan = readTourPlan(reply, stops);
        if (!plan.ok) return;
        const fixed = repairPlan(plan.steps, 'Add a Blur node and a Luminance Mask node, then connect them.', stops);
        if (fixed.whole) expect(fixed.steps.length).toBeLessThanOrEqual(MAX_PLAN_STEPS);
        for (const s of fixed.steps) expect(stops.has(s.stop)).toBe(true);
        const sent = readTour(JSON.parse(JSON.stringify({ id: 't', question: 'q', steps: fixed.steps, followUps: [] })), (id) => stops.has(id));
        if (sent) expect(sent.steps.length).toBeLessThanOrEqual(MAX_PLAN_STEPS);
      }).not.toThrow();
    }
  });

  it('guide pages of example networks, mutated, read to networks with titles and known types', () => {
    const r = rng(29);
    const page = '# Example networks\n\n## Soft shadows\nText.\n\n```\nExposure.out -> Blur.in\nLuminance Mask.out -> Blur.mask\n```\n\n## Building your own\n- Tips.\n';
    for (let i = 0; i < 1000; i += 1) {
      const text = mutate(page, r);
      const nets = exampleNetworks(text);
      for (const n of nets) {
        expect(n.title).not.toMatch(/^building your own$/i);
        for (const t of n.types) expect(t.startsWith('tervix.')).toBe(true);
      }
    }
  });

  it('back-end answers of any shape read to well-typed records', () => {
    const r = rng(7);
    const junk = (depth: number): unknown => {
      const k = r();
      if (depth > 3 || k < 0.2) return [null, 1, -1, 4294967296, 'x', true, Number.NaN][Math.floor(r() * 7)];
      if (k < 0.6) return Array.from({ length: Math.floor(r() * 4) }, () => junk(depth + 1));
      const keys = ['devices', 'images', 'controls', 'session_count', 'id', 'name', 'verdict', 'code', 'current', 'allowed', 'battery', 'failed', 'folder', 'text', 'regions', 'label', 'x0', 'y1', 'where', 'photo', 'selected', 'florence'];
      return Object.fromEntries(Array.from({ length: Math.floor(r() * 5) }, () => [keys[Math.floor(r() * keys.length)], junk(depth + 1)]));
    };
    for (let i = 0; i < 1000; i += 1) {
      const v = junk(0);
      // The captioning model's answers and the main window's picture answer.
      const answers = readVisionAnswers(v, 3);
      for (const a of answers) for (const b of a.regions) expect(b.x0 <= b.x1 && b.y0 <= b.y1 && b.x0 >= 0 && b.y1 <= 1).toBe(true);
      expect(typeof visionBlock(answers, ['the sky'], null)).toBe('string');
      if (typeof v === 'object' && v !== null && !Array.isArray(v)) expect(() => readPictureAnswer(v as Record<string, unknown>)).not.toThrow();
      const scan = readScan(v);
      const exposure = readExposure(v);
      const arrivals = readArrivals(v);
      for (const d of scan.devices) expect(d.ids).toMatch(/^[0-9a-f]{4}:[0-9a-f]{4}$/);
      for (const c of exposure.controls) expect(c.allowed.every((n) => Number.isInteger(n) && n >= 0)).toBe(true);
      expect(Number.isInteger(arrivals.sessionCount) && arrivals.sessionCount >= 0).toBe(true);
      for (const row of arrivals.rows) expect(typeof row.id === 'string' && row.id !== '').toBe(true);
    }
  });
});
