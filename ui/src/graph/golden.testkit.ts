// Golden graph records: each compiled record of a test case is also a file in
// tests/data/ui-graphs/ (the back end's graph reader reads the same files). A missing file is
// written, a changed record fails; TERVIX_UPDATE_GOLDEN=1 rewrites them.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect } from 'vitest';
import type { UiGraphWire } from './compile';

export const GOLDEN_DIR = fileURLToPath(new URL('../../../tests/data/ui-graphs/', import.meta.url));

export function matchesGolden(name: string, record: UiGraphWire): void {
  const file = path.join(GOLDEN_DIR, `${name}.json`);
  const text = `${JSON.stringify(record, null, 2)}\n`;
  if (!existsSync(file) || process.env.TERVIX_UPDATE_GOLDEN === '1') {
    mkdirSync(GOLDEN_DIR, { recursive: true });
    writeFileSync(file, text);
    return;
  }
  expect(text, `${file} no longer matches the compiled record`).toBe(readFileSync(file, 'utf8'));
}
