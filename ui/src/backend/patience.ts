// How many times longer than its limits say the page waits on the back end and the browser: 1,
// unless the end-to-end tests stretch them (their harness sets `__tervixTestPatience` before the
// page loads), so that a test on a slow, busy machine is not cut short by a limit meant for a
// person at a workstation. Only waits that end in giving up are stretched, never a safety check.

/** The largest factor taken. */
export const MOST_PATIENCE = 100;

/** The factor: a number from 1 to MOST_PATIENCE set on the page's global object, else 1. */
export function testPatience(scope: { __tervixTestPatience?: unknown } = globalThis as { __tervixTestPatience?: unknown }): number {
  const value = scope.__tervixTestPatience;
  return typeof value === 'number' && Number.isFinite(value) && value >= 1 ? Math.min(value, MOST_PATIENCE) : 1;
}

/** A limit in milliseconds, stretched by the factor. */
export const patientMs = (ms: number): number => ms * testPatience();
