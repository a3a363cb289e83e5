// The parts of a section's body besides its rows and widgets: the Grain's pattern menu, the
// Halation block (isolated view, depth badge, film format), the black-and-white treatment of the
// sections that host it, and the wrappers of the blocks other views build (pending until they
// land), before or after the rows as the body orders them.
import { memo } from 'react';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { useStoreValue } from './FaceControls';
import { MenuField } from './MenuField';
import { ColorSetsBlock } from './ColorSets';
import { BwMix } from './MeasureFaces';
import { GrainFrameBlock } from './ToneFaces';
import { SECTION_BLOCKS } from './opticsBlocks';
import type { SectionSpec } from './sections';
import { GridWarpControls, ShapeWarpControls } from './WarpControls';

type Dispatch = (a: Action) => void;

const GRAIN_PATTERNS = [
  { id: 'fine', label: 'Fine' },
  { id: 'standard', label: 'Standard' },
  { id: 'coarse', label: 'Coarse' },
  { id: 'cinema', label: 'Cinema' },
];

const FORMATS = ['8mm', '16mm', '35mm', '65mm'];
const formatHint = (f: string): string =>
  f === '35mm' ? '35mm: the reference gauge, the spread as set' : f === '65mm' ? '65mm: a large gauge, enlarged less, a tighter halation' : `${f}: a small gauge, enlarged more for viewing, a larger and more prominent halation`;

/** The blocks of the sections' bodies, by section, before and after the rows. */
const PENDING: Readonly<Record<string, { before?: string[]; after?: string[] }>> = {
  Sharpening: { before: ['sharpen-recipes'] },
  'Lens Flare': { before: ['flare-panel', 'depth-rows'], after: ['flare-streak-color'] },
  'Noise Reduction': { after: ['noise-auto', 'denoise-method'] },
  Detail: { after: ['detail-eq'] },
  'Depth Map': { after: ['depth-tools'] },
  'Depth Lighting': { before: ['depth-rows'], after: ['light-list'] },
  Fog: { before: ['depth-rows'] },
  'Depth of Field': { before: ['depth-rows'], after: ['lens-character'] },
  'Color Checker': { after: ['color-checker'] },
  Lens: { after: ['lens-profile'] },
};

/** The sections whose own body parts (besides their blocks) read the node. */
const NODE_BODIES: ReadonlySet<string> = new Set(['Grain', 'Halation', 'Grid Warp', 'Shape Warp']);

/** Whether a body side reads the section's node: a change of its settings alone (each step of a
 * drag) renders the other sides' bodies not at all. */
const readsNode = (title: string, side: 'before' | 'after') => (PENDING[title]?.[side]?.length ?? 0) > 0 || NODE_BODIES.has(title);

export const sameBody =
  (side: 'before' | 'after') =>
  (a: { section: SectionSpec; node: GraphNode | undefined; frameUrl?: string | null; dispatch: Dispatch }, b: typeof a): boolean =>
    a.section === b.section && a.dispatch === b.dispatch && a.frameUrl === b.frameUrl && (a.node === b.node || !readsNode(a.section.title, side));

/** The blocks by name: the built one, or its pending wrapper. */
const blocks = (names: readonly string[] | undefined, node: GraphNode | undefined, dispatch: Dispatch) =>
  (names ?? []).map((n) => {
    const Block = SECTION_BLOCKS[n];
    return Block ? <Block key={n} node={node} dispatch={dispatch} /> : <div key={n} className="face-block" data-testid={`face-block-${n}`} data-pending />;
  });

export const BodyBefore = memo(function BodyBefore({ section, node, dispatch }: { section: SectionSpec; node: GraphNode | undefined; dispatch: Dispatch }) {
  return (
    <>
      {blocks(PENDING[section.title]?.before, node, dispatch)}
      {section.title === 'Grain' && node && (
        <div className="row option-row" data-node={node.id} data-param="pattern" data-testid="grain-pattern">
          <span className="label">Pattern</span>
          <MenuField
            value={node.textParams?.pattern ?? 'standard'}
            options={GRAIN_PATTERNS}
            label="Pattern"
            testid="grain-pattern-menu"
            node={node.id}
            param="pattern"
            hint="The grain's character: fine, standard or coarse clumps, or cinema's mix of a coarse field under a fine one"
            onChange={(value) => dispatch({ type: 'set_text_param', id: node.id, param: 'pattern', value })}
          />
        </div>
      )}
    </>
  );
}, sameBody('before'));

function HalationBlock({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const view = useStoreValue((s) => s.halationView, false);
  const depth = useStoreValue((s) => s.wires.some((w) => w.to === node.id && (w.toPort === 'depth' || w.kind === 'depth')), true);
  const format = node.textParams?.format ?? '35mm';
  return (
    <div className="face-block" data-testid="halation-block">
      <div className="row">
        <button className={view ? 'chip on' : 'chip'} aria-pressed={view} data-testid="halation-view" data-hint="Show only what will bloom: the thresholded, background-gated highlights as white on black" onClick={() => dispatch({ type: 'toggle_halation_view' })}>
          View isolated regions
        </button>
        {!depth && (
          <span className="badge" data-testid="halation-no-depth">
            NO DEPTH MAP
          </span>
        )}
      </div>
      <div className="row option-row" data-node={node.id} data-param="format">
        <span className="label">Format</span>
        <MenuField
          value={format}
          options={FORMATS.map((f) => ({ id: f, label: f, hint: formatHint(f) }))}
          label="Format"
          testid="halation-format-menu"
          node={node.id}
          param="format"
          hint={formatHint(format)}
          onChange={(value) => dispatch({ type: 'set_text_param', id: node.id, param: 'format', value })}
        />
      </div>
    </div>
  );
}

/** Color or black and white: the black-and-white node's amount 0 or 100; above 0 its mix face. */
const Treatment = memo(function Treatment({ bw, frameUrl, dispatch }: { bw: GraphNode; frameUrl: string | null; dispatch: Dispatch }) {
  const amount = bw.params?.amount ?? 0;
  const set = (value: number) => dispatch({ type: 'set_param', id: bw.id, param: 'amount', value });
  return (
    <div className="face-block" data-testid="bw-treatment">
      <div className="row">
        <span className="label">Treatment</span>
        <button className={amount === 0 ? 'chip on' : 'chip'} data-testid="bw-treatment-color" data-hint="Color: the photograph as shot" onClick={() => set(0)}>
          Color
        </button>
        <button className={amount > 0 ? 'chip on' : 'chip'} data-testid="bw-treatment-bw" data-hint="Black and white: the channel mixer decides the tones" onClick={() => set(100)}>
          Black and white
        </button>
      </div>
      {amount > 0 && <BwMix bw={bw} frameUrl={frameUrl} dispatch={dispatch} />}
    </div>
  );
});

const UNBUILT_BW: GraphNode = { id: 'bw', type: 'tervix.black_white', name: 'Black & White', params: {} } as GraphNode;

export const BodyAfter = memo(function BodyAfter({ section, node, frameUrl = null, dispatch }: { section: SectionSpec; node: GraphNode | undefined; frameUrl?: string | null; dispatch: Dispatch }) {
  const found = useStoreValue((s) => (section.bwHost ? (s.nodes.find((n) => n.id === 'bw') ?? null) : undefined), undefined);
  // Until the conversion is first used it has no node: the treatment still offers it, and its
  // first change builds the node.
  const bw = found === null ? UNBUILT_BW : found;
  return (
    <>
      {blocks(PENDING[section.title]?.after, node, dispatch)}
      {section.title === 'Halation' && node && <HalationBlock node={node} dispatch={dispatch} />}
      {section.title === 'Grain' && node && <GrainFrameBlock node={node} dispatch={dispatch} />}
      {section.title === 'Grid Warp' && <GridWarpControls node={node} target={null} dispatch={dispatch} />}
      {section.title === 'Shape Warp' && <ShapeWarpControls node={node} target={null} dispatch={dispatch} />}
      {bw && <Treatment bw={bw} frameUrl={frameUrl} dispatch={dispatch} />}
      {section.title === 'Recolor' && <ColorSetsBlock frameUrl={frameUrl} dispatch={dispatch} />}
    </>
  );
}, sameBody('after'));
