// Small helpers the UI benchmarks share: command-line options, quantiles and the printed figures.

/** The value after `--name` on the command line, or undefined. */
export function option(name, args = process.argv.slice(2)) {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
}

/** The q-quantile of the values (NaN for none). */
export function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

export const median = (v) => quantile(v, 0.5);
export const fmt = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
export const verdict = (ok) => (ok ? 'PASS' : 'FAIL');
