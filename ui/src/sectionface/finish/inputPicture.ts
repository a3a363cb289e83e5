// The picture entering a node, for the histogram behind an editor that acts on it: the card of
// the node feeding its main seat (a Finish layer's the composite below it, found inside its
// group), asked for once the edit settles; the picture on screen stands in while it loads.
import { useContext, useEffect, useState } from 'react';
import { nodeThumbs } from '../../backend/wrappers';
import type { EditorState } from '../../backend/call';
import { mainInputSource, type GraphNode, type GraphWire } from '../../graph/model';
import type { AppState } from '../../store';
import { useStoreValue } from '../FaceControls';
import { StoreContext } from '../../store/appStore';

/** The long side of the card a histogram is counted from (the largest card the back end makes). */
export const INPUT_PICTURE_EDGE = 400;
/** How long the edit stays still before the card is asked for. */
export const INPUT_PICTURE_SETTLE_MS = 250;

/** The node feeding a node's main seat, on the level that holds the node (the top or a group's
 * inside, searched without recursion); null when the node is not there or nothing feeds it. */
export function inputFeedOf(nodes: readonly GraphNode[], wires: readonly GraphWire[], nodeId: string): string | null {
  const levels: Array<{ nodes: readonly GraphNode[]; wires: readonly GraphWire[] }> = [{ nodes, wires }];
  while (levels.length > 0) {
    const level = levels.pop()!;
    if (level.nodes.some((n) => n.id === nodeId)) return mainInputSource(level, nodeId);
    for (const n of level.nodes) if (Array.isArray(n.groupNodes)) levels.push({ nodes: n.groupNodes, wires: n.groupWires ?? [] });
  }
  return null;
}

type CardRequest = (state: EditorState, nodeIds: string[], edge: number) => Promise<unknown>;

/** The card of the picture entering the node, or null when it has no feed or no card came back. */
export async function nodeInputPicture(state: AppState, nodeId: string, request: CardRequest = nodeThumbs): Promise<string | null> {
  const feed = inputFeedOf(state.nodes, state.wires, nodeId);
  if (feed === null) return null;
  const answer = await request(state as unknown as EditorState, [feed], INPUT_PICTURE_EDGE);
  const url = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>)[feed] : undefined;
  return typeof url === 'string' && url !== '' ? url : null;
}

/** A card that came back, with the node and photograph it was asked for. */
export interface InputCard {
  node: string;
  image: string;
  url: string;
}

/** The picture a histogram is counted from: the node's input card when it is this node's on this
 * photograph, else the picture on screen. */
export const histogramPicture = (card: InputCard | null, nodeId: string, image: string, frameUrl: string | null): string | null =>
  card !== null && card.node === nodeId && card.image === image ? card.url : frameUrl;

/** The picture entering `nodeId` (none: the screen picture), asked for again whenever the edit
 * settles after a change; while it loads, when no card comes back and where no store is at hand
 * (a window showing a snapshot), the screen picture. */
export function useNodeInputPicture(nodeId: string | null, frameUrl: string | null): string | null {
  const store = useContext(StoreContext);
  const version = useStoreValue((s) => s.renderVersion, 0);
  const still = useStoreValue((s) => s.gesture === null, true);
  const image = useStoreValue((s) => s.activeImage, '');
  const [card, setCard] = useState<InputCard | null>(null);
  useEffect(() => {
    if (store === null || nodeId === null || !still || image === '') return;
    let live = true;
    const timer = setTimeout(() => {
      void nodeInputPicture(store.getState(), nodeId).then((url) => {
        if (live && url !== null) setCard({ node: nodeId, image, url });
      });
    }, INPUT_PICTURE_SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [store, nodeId, version, still, image]);
  return nodeId === null ? frameUrl : histogramPicture(card, nodeId, image, frameUrl);
}
