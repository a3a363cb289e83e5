// The Export panel's lines about Export Layer nodes and the Output node's wired alpha: how many
// layers the chosen format carries, and what it drops.

const EXPORT_LAYER = 'tervix.export_layer';
const ALPHA_FORMATS = new Set(['png', 'png16', 'tiff', 'tiff32', 'exr']);

interface NodeLike {
  id: string;
  type: string;
  enabled?: boolean;
}
interface WireLike {
  from: string;
  to: string;
  toPort?: string;
}

/** Export Layer nodes that are enabled and have a wire coming in. */
export function exportLayerCount(nodes: readonly NodeLike[], wires: readonly WireLike[]): number {
  const fed = new Set(wires.map((w) => w.to));
  return nodes.filter((n) => n.type === EXPORT_LAYER && n.enabled !== false && fed.has(n.id)).length;
}

const layers = (n: number) => `${n} export layer${n === 1 ? '' : 's'}`;

/** The layers line for a format, or null without export layers. */
export function exportLayersLine(n: number, format: string, included: boolean): string | null {
  if (n === 0) return null;
  if (format === 'exr' || format === 'tiff' || format === 'tiff32') {
    if (!included) return `${layers(n)} left out; the picture alone`;
    return format === 'exr' ? `${layers(n)}, one EXR` : `${layers(n)}, ${n} sibling TIFF${n === 1 ? '' : 's'}`;
  }
  return `${layers(n)} need${n === 1 ? 's' : ''} TIFF or EXR; ${format.toUpperCase()} drops them`;
}

/** The warning when the Output node's alpha is wired and the format has no alpha, or null. */
export function alphaWarning(wires: readonly WireLike[], format: string): string | null {
  const wired = wires.some((w) => w.to === 'output' && w.toPort === 'alpha');
  return wired && !ALPHA_FORMATS.has(format) ? `The wired alpha needs PNG, TIFF or EXR; ${format.toUpperCase()} drops it` : null;
}
