// A section's face: its widgets before, its parameter rows (with headings and row widgets) for
// the nodes they edit, its widgets after. The Develop panel and the node inspector both show it.
import { memo } from 'react';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { ParamRow } from './ParamRow';
import { SectionWidget, type WidgetContext } from './SectionWidgets';
import { rowDefault, rowRange, sectionSlug, type SectionSpec, type WidgetKind } from './sections';

export interface SectionFaceProps {
  section: SectionSpec;
  node: GraphNode | undefined;
  /** The other nodes rows edit, by id (only those the section's rows name). */
  rowNodes: Readonly<Record<string, GraphNode | undefined>>;
  curveFace: string;
  frameUrl: string | null;
  width: number;
  poppedOut: boolean;
  dispatch: (action: Action) => void;
}

export const SectionFace = memo(function SectionFace(p: SectionFaceProps) {
  const ctx: WidgetContext = { node: p.node, curveFace: p.curveFace, frameUrl: p.frameUrl, width: p.width, poppedOut: p.poppedOut, dispatch: p.dispatch };
  const widgets = (kinds: readonly WidgetKind[] | undefined) => (kinds ?? []).map((k) => <SectionWidget key={k} kind={k} ctx={ctx} />);
  return (
    <div className="section-face" data-testid={`section-face-${sectionSlug(p.section.title)}`}>
      {widgets(p.section.widgets.before)}
      {p.section.rows.map((row) => {
        const node = row.node === undefined ? p.node : p.rowNodes[row.node];
        if (row.when && !row.when(p.node, p.rowNodes)) return null;
        const id = node?.id ?? row.node;
        if (id === undefined) return null;
        const range = rowRange(p.section, row, node);
        return (
          <div key={`${id}.${row.param}`}>
            {widgets(row.widgets?.before)}
            <ParamRow
              nodeId={id}
              param={row.param}
              label={row.label}
              heading={row.heading}
              value={node?.params?.[row.param] ?? rowDefault(p.section, row, node)}
              range={range}
              centered={row.centered}
              dispatch={p.dispatch}
            />
            {widgets(row.widgets?.after)}
          </div>
        );
      })}
      {widgets(p.section.widgets.after)}
    </div>
  );
});
