// What a node card says about its node beyond its name: the source file, the badge, the depth
// output's convention, the smart mask's state, the mask-off state, the seat hints, and the mask
// heads drawn where mask wires enter a card.
import { seatOf, type GraphNode, type GraphWire } from '../graph/model';
import { seatTooltip } from '../graph/ports';
import { smartCardLabel } from '../sectionface/maskFaces';
import { inputSeats, type Level, type OutPort, type Pt } from './layout';

/** The depth output's convention, shown beside its seat. */
export const DEPTH_CONVENTION = '0 NEAR · 1 FAR';
export const MASK_HEAD_HINT = 'Drag to move this mask to another node, or to empty space to remove it';

export interface CardLines {
  /** The file a file node reads, by its name. */
  file: string | null;
  badge: string | null;
  /** The smart mask's state while its mask is empty. */
  smart: string | null;
  /** The node's mask is switched off: it applies everywhere. */
  maskOff: boolean;
}

const fileName = (path: string) => path.split(/[\\/]/).filter((p) => p !== '').pop() ?? '';

/** The card's extra lines; `smartInstalled` is null while the model's status is not known. */
export function cardLines(n: GraphNode, smartInstalled: boolean | null): CardLines {
  const path = n.type === 'tervix.file' ? (n.textParams?.path ?? '').trim() : '';
  const badge = typeof n.badge === 'string' && n.badge.trim() !== '' ? n.badge.trim() : null;
  const smart = n.type === 'tervix.smart_mask' && smartInstalled !== null ? smartCardLabel(n, smartInstalled) : null;
  return { file: path === '' ? null : fileName(path) || path, badge, smart, maskOff: (n.params?.mask_off ?? 0) !== 0 };
}

/** The hint of an input seat: the node's port and what it takes. */
export const inputSeatHint = (n: GraphNode, seat: string): string => seatTooltip(n, seat === 'depth' ? 'depthIn' : seat).hint;

/** The hint of an output seat. */
export function outputSeatHint(n: GraphNode, port: OutPort): string {
  const seat = port === 'depth' ? 'depthOut' : port === 'fileMask' ? 'fileMaskOut' : n.maskOut === true ? 'maskOut' : 'out';
  return seatTooltip(n, seat).hint;
}

export interface MaskHead {
  wire: GraphWire;
  /** The seat's centre, in graph units. */
  at: Pt;
  testId: string;
}

const HEAD_SEATS = new Set(['mask', 'alpha', 'depth']);

/** One head per mask wire that enters a mask, alpha or depth seat of a card of the level. */
export function maskHeads(level: Level): MaskHead[] {
  const byId = new Map(level.nodes.map((n) => [n.id, n]));
  const heads: MaskHead[] = [];
  for (const w of level.wires) {
    const seat = seatOf(w);
    if (w.kind !== 'mask' || !HEAD_SEATS.has(seat)) continue;
    const target = byId.get(w.to);
    if (!target || !byId.has(w.from)) continue;
    const s = inputSeats(target).find((x) => x.seat === seat);
    if (s) heads.push({ wire: w, at: s.at, testId: `mask-head-${w.to}-${seat}` });
  }
  return heads;
}
