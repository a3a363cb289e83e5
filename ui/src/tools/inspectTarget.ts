// Where a node of the inspect trace lives in the Develop panel: the section that edits it and
// the adjustment layer it belongs to, so that a click on its name can open it there.
import { SECTIONS, sectionNodes } from '../sectionface/sections';
import type { Action, AppState } from '../store';

const LAYER_NODE = /^(layer_\d+)_/;

export interface InspectTarget {
  section: string | null;
  layerId: string | null;
  layerName: string | null;
}

/** The section and layer of a node (none when the Develop panel does not show it). */
export function inspectTarget(s: Pick<AppState, 'nodes'>, id: string): InspectTarget {
  const m = LAYER_NODE.exec(id);
  const layerId = m ? `${m[1]}_adj` : null;
  const layer = layerId === null ? undefined : s.nodes.find((n) => n.id === layerId);
  const activeLayer = layer ? layerId : null;
  const spec = SECTIONS.find((sp) => sectionNodes(sp, { nodes: s.nodes, activeLayer }).some((n) => n.id === id));
  return { section: spec?.title ?? null, layerId: activeLayer, layerName: layer ? (layer.name ?? layerId) : null };
}

/** What a click on a traced node's name does, said in its hint. */
export function inspectClickText(t: InspectTarget, develop: boolean): string {
  if (develop && t.section !== null) return `click to open ${t.section}${t.layerName ? ` on ${t.layerName}` : ''}`;
  if (develop && t.layerName !== null) return `click to select ${t.layerName}`;
  return 'click to select the node';
}

/** The actions of a click on a traced node's name: the node is selected; in the Develop
 * workspace its layer is made active and its section opened and flashed on the adjust tab. */
export function inspectClickActions(t: InspectTarget, id: string, develop: boolean): Action[] {
  const out: Action[] = [{ type: 'select_nodes', ids: [id] }];
  if (!develop) return out;
  if (t.layerId !== null) out.push({ type: 'set_active_layer', id: t.layerId });
  if (t.section !== null) out.push({ type: 'set_panel_tab', tab: 'adjust' }, { type: 'open_section', title: t.section }, { type: 'flash_control', section: t.section, param: '' });
  return out;
}
