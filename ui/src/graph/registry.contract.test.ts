// The pages' node tables against the back end's own registry, printed by the built developer
// tool (`tervix-dev registry`): the same 112 type ids, the same input ports with the same kinds,
// the same numeric defaults and the same slider ranges.
import { describe, expect, it } from 'vitest';
import { CATALOGUE } from './catalogue';
import { NUMERIC_DEFAULTS, paramRange } from './params';
import { PORT_MAP } from './ports';
import { readRegistry, registryToolPath, warnSkipped } from './registryTool.testkit';

const tool = registryToolPath();
if (!tool) warnSkipped('registry contract');

describe.skipIf(!tool)('node tables against the back end registry', () => {
  const registry = tool ? readRegistry(tool) : [];
  const byId = new Map(registry.map((t) => [t.id, t]));

  it('has the same 112 type ids', () => {
    const ids = registry.map((t) => t.id).sort();
    expect(ids).toHaveLength(112);
    expect([...PORT_MAP.keys()].sort()).toEqual(ids);
    expect(CATALOGUE.map((e) => e.type).sort()).toEqual(ids);
  });

  it('names every input port with the kind the registry gives it', () => {
    const mismatches: string[] = [];
    for (const [type, ports] of PORT_MAP) {
      const theirs = (byId.get(type)?.inputs ?? []).map((p) => `${p.name}:${p.kind}`).sort();
      const ours = ports.map((p) => `${p.name}:${p.kind}`).sort();
      if (theirs.join(' ') !== ours.join(' ')) mismatches.push(`${type}: ours ${ours.join(' ')}; registry ${theirs.join(' ')}`);
    }
    expect(mismatches).toEqual([]);
  });

  it('has every numeric default of the registry, switches as 0 or 1', () => {
    const theirs: Record<string, Record<string, number>> = {};
    for (const t of registry) {
      for (const p of t.params) {
        if (p.kind === 'number') (theirs[t.id] ??= {})[p.name] = p.default as number;
        else if (p.kind === 'boolean') (theirs[t.id] ??= {})[p.name] = p.default ? 1 : 0;
      }
    }
    expect(NUMERIC_DEFAULTS).toEqual(theirs);
  });

  it('ranges every numeric parameter as the registry does', () => {
    const mismatches: string[] = [];
    for (const t of registry) {
      for (const p of t.params) {
        if (p.kind !== 'number' || p.min === null || p.max === null) continue;
        const [low, high] = paramRange(p.name, t.id);
        if (low !== p.min || high !== p.max) mismatches.push(`${t.id} ${p.name}: ours ${low}..${high}; registry ${p.min}..${p.max}`);
      }
    }
    expect(mismatches).toEqual([]);
  });
});
