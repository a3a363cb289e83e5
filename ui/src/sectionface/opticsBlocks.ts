// The built blocks of the depth, optics, detail and colour-checker faces, by the block names the
// section bodies and the node inspector list.
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { ColorCheckerPanel } from './CheckerFaces';
import { DepthMapBlock, DepthToolRows, LightListBlock } from './DepthFaces';
import { DenoiseMethod, DetailEq, FlarePanel, LensCharacterBlock, LensProfileBlock, NoiseAuto, SharpenRecipes, StreakColor } from './OpticsFaces';

export type BlockFace = (p: { node: GraphNode | undefined; dispatch: (a: Action) => void }) => JSX.Element | null;

export const SECTION_BLOCKS: Readonly<Record<string, BlockFace>> = {
  'depth-tools': DepthMapBlock,
  'depth-rows': DepthToolRows,
  'light-list': LightListBlock,
  'flare-panel': FlarePanel,
  'flare-streak-color': StreakColor,
  'noise-auto': NoiseAuto,
  'denoise-method': DenoiseMethod,
  'detail-eq': DetailEq,
  'sharpen-recipes': SharpenRecipes,
  'lens-profile': LensProfileBlock,
  'lens-character': LensCharacterBlock,
  'color-checker': ColorCheckerPanel,
};
