// A section's face: its widgets before, its parameter rows (with headings and row widgets) for
// the nodes they edit, its widgets after. The Develop panel and the node inspector both show it.
import { memo } from 'react';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { FlagRow, OptionRow } from './Rows';
import { ParamRow } from './ParamRow';
import { SectionWidget, windowed, type WidgetContext, type WindowSizes } from './SectionWidgets';
import { BodyAfter, BodyBefore } from './SectionBody';
import { ToneProfileBlock } from './ToneFaces';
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
  /** "Adjust by Key": letters by "<node id>|<param>", and the control being adjusted. */
  letters?: ReadonlyMap<string, string>;
  live?: string | null;
  /** The photograph's link override keys (rows overridden are marked). */
  overrides?: readonly string[];
  /** In a tool window: the sizes the window gives the face's editor. */
  sized?: WindowSizes;
}

/** The rows a face drops in a window of its own, where its widgets show them instead. */
const WINDOW_DROPS: Readonly<Record<string, readonly string[]>> = { 'Color Tune': ['smoothing'] };

export const SectionFace = memo(function SectionFace(p: SectionFaceProps) {
  const ctx: WidgetContext = { node: p.node, curveFace: p.curveFace, frameUrl: p.frameUrl, width: p.width, poppedOut: p.poppedOut, dispatch: p.dispatch, sized: p.sized };
  const widgets = (kinds: readonly WidgetKind[] | undefined) => (kinds ?? []).map((k) => <SectionWidget key={k} kind={k} ctx={ctx} />);
  const profile = p.rowNodes.profile;
  const dropped = windowed() ? (WINDOW_DROPS[p.section.title] ?? []) : [];
  return (
    <div className="section-face" data-testid={`section-face-${sectionSlug(p.section.title)}`}>
      {p.section.title === 'Source' && p.node && (
        <div className="source-block" data-testid="source-block">
          <FlagRow node={p.node} param="camera_wb" label="As-shot white balance" dispatch={p.dispatch} />
          <OptionRow node={p.node} param="highlights" label="Highlights" dispatch={p.dispatch} />
          <OptionRow node={p.node} param="sharpening" label="Sharpening" dispatch={p.dispatch} />
          {profile && (
            <div className="row flag-row" data-testid="source-tone-profile">
              <span className="label">Tone profile</span>
              <button
                className={profile.enabled !== false ? 'chip on' : 'chip'}
                role="switch"
                aria-checked={profile.enabled !== false}
                onClick={() => p.dispatch({ type: 'set_enabled', id: profile.id, enabled: profile.enabled === false })}
              >
                {profile.enabled !== false ? 'On' : 'Off'}
              </button>
            </div>
          )}
          {profile && profile.enabled !== false && <ToneProfileBlock node={profile} width={p.width} dispatch={p.dispatch} />}
        </div>
      )}
      {widgets(p.section.widgets.before)}
      <BodyBefore section={p.section} node={p.node} dispatch={p.dispatch} />
      {p.section.note !== undefined && p.section.rows.length > 0 && (
        <div className="face-note" data-testid="section-note">
          {p.section.note}
        </div>
      )}
      {p.section.rows.map((row) => {
        const node = row.node === undefined ? p.node : p.rowNodes[row.node];
        if (row.when && !row.when(p.node, p.rowNodes)) return null;
        if (row.node === undefined && dropped.includes(row.param)) return null;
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
              resetTo={rowDefault(p.section, row, node)}
              range={range}
              centered={row.centered}
              letter={p.letters?.get(`${id}|${row.param}`)}
              live={p.live === `${id}|${row.param}`}
              overridden={p.overrides?.includes(`param:${id}|${row.param}`)}
              dispatch={p.dispatch}
            />
            {widgets(row.widgets?.after)}
          </div>
        );
      })}
      {widgets(p.section.widgets.after)}
      <BodyAfter section={p.section} node={p.node} frameUrl={p.frameUrl} dispatch={p.dispatch} />
      {p.section.title === 'Source' && (
        <div className="face-note">
          Base rendering applied before your edits. Baseline is the quiet exposure lift every editor's default profile includes; Toe keeps blacks dense under it. Linear is the raw
          scene-referred develop; Standard and Film add contrast the way a camera JPEG or another editor's default profile would.
        </div>
      )}
    </div>
  );
});
