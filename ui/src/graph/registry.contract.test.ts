// The pages' node tables against the back end's own registry, printed by the built developer
// tool (`tervix-dev registry`): the same 112 type ids, the same input ports with the same kinds,
// the same numeric defaults and the same slider ranges.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { CATALOGUE } from './catalogue';
import { NUMERIC_DEFAULTS, paramRange } from './params';
import { PORT_MAP } from './ports';

interface RegistryParam {
  name: string;
  kind: string;
  default: unknown;
  min: number | null;
  max: number | null;
}

interface RegistryType {
  id: string;
  params: RegistryParam[];
  inputs: Array<{ name: string; kind: string }>;
}

const BUILT_TOOL = fileURLToPath(new URL('../../../build/test/tools/tervix-dev/tervix-dev', import.meta.url));

function toolPath(): string | null {
  const fromEnv = process.env.TERVIX_DEV;
  if (fromEnv && existsSync(fromEnv)) return fromEnv;
  return existsSync(BUILT_TOOL) ? BUILT_TOOL : null;
}

const tool = toolPath();
if (!tool) {
  console.warn(`registry contract skipped: no tervix-dev at TERVIX_DEV or ${BUILT_TOOL}; build it with "ninja -C build/test tervix-dev"`);
}

function readRegistry(path: string): RegistryType[] {
  const out = execFileSync(path, ['registry'], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  return (JSON.parse(out) as { types: RegistryType[] }).types;
}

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
