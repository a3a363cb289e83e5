// The back end's node-type registry as the built developer tool prints it (`tervix-dev
// registry`), for the tests that hold the pages' tables and records against it. The tool is taken
// from TERVIX_DEV, else from the test build; without it those tests are skipped.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export interface RegistryParam {
  name: string;
  kind: string;
  default: unknown;
  min: number | null;
  max: number | null;
}

export interface RegistryType {
  id: string;
  params: RegistryParam[];
  inputs: Array<{ name: string; kind: string }>;
}

export const BUILT_TOOL = fileURLToPath(new URL('../../../build/test/tools/tervix-dev/tervix-dev', import.meta.url));

/** The tool's path, or null when it is not built. */
export function registryToolPath(): string | null {
  const fromEnv = process.env.TERVIX_DEV;
  if (fromEnv && existsSync(fromEnv)) return fromEnv;
  return existsSync(BUILT_TOOL) ? BUILT_TOOL : null;
}

export function readRegistry(path: string): RegistryType[] {
  const out = execFileSync(path, ['registry'], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  return (JSON.parse(out) as { types: RegistryType[] }).types;
}

/** Warns once that a contract is skipped for want of the tool. */
export function warnSkipped(what: string): void {
  console.warn(`${what} skipped: no tervix-dev at TERVIX_DEV or ${BUILT_TOOL}; build it with "ninja -C build/test tervix-dev"`);
}
