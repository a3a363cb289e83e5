// The golden graph records (tests/data/ui-graphs/, written by the compile tests) against the back
// end's registry: every node type is one it knows, and every numeric or switch parameter is one it
// declares for that type or one its graph builder reads beside the registry.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { UiGraphWire } from './compile';
import { readRegistry, registryToolPath, warnSkipped } from './registryTool.testkit';

const GOLDEN_DIR = fileURLToPath(new URL('../../../tests/data/ui-graphs/', import.meta.url));

/** Parameters the back end reads although the registry does not declare them: the develop
 * options of the image source, and the compositing state of a blend that the engine-graph
 * builder admits as hidden parameters. */
const READ_BESIDE_REGISTRY: Readonly<Record<string, readonly string[]>> = {
  'tervix.image_source': ['camera_wb', 'camera_matrix'],
  'tervix.blend': ['adjustment', 'adjustment_delta', 'content_placed', 'mask_baked'],
};

const tool = registryToolPath();
if (!tool) warnSkipped('golden graph records contract');

function goldenRecords(): Array<[string, UiGraphWire]> {
  return readdirSync(GOLDEN_DIR)
    .filter((f) => f.endsWith('.json'))
    .sort()
    .map((f) => [f, JSON.parse(readFileSync(path.join(GOLDEN_DIR, f), 'utf8')) as UiGraphWire]);
}

describe.skipIf(!tool)('golden graph records against the back end registry', () => {
  const registry = tool ? readRegistry(tool) : [];
  const declared = new Map(registry.map((t) => [t.id, new Set(t.params.filter((p) => p.kind === 'number' || p.kind === 'boolean').map((p) => p.name))]));
  const records = goldenRecords();

  it('has records to check', () => {
    expect(records.length).toBeGreaterThan(10);
  });

  it.each(records)('%s uses only declared node types and numeric parameters', (_file, record) => {
    const unknown: string[] = [];
    for (const n of record.nodes) {
      const names = declared.get(n.type);
      if (!names) {
        unknown.push(`${n.id}: type ${n.type}`);
        continue;
      }
      const beside = READ_BESIDE_REGISTRY[n.type] ?? [];
      for (const [name, value] of Object.entries(n.params)) {
        if (typeof value !== 'number' && typeof value !== 'boolean') continue;
        if (!names.has(name) && !beside.includes(name)) unknown.push(`${n.id} (${n.type}): ${name}`);
      }
    }
    expect(unknown).toEqual([]);
  });
});
