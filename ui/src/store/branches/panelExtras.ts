// Small actions of the Develop panel: the active photograph's link overrides (node and parameter
// keys "node:<id>", "param:<node id>|<param>" whose edits stay this photograph's own while it is
// linked) and the selection split under the panel (minimised, or closed with the select tool).
import { stringList, type Branch } from '../helpers';

/** "toggle_link_override" {keys}: when any key is set all of them are removed, else all are added
 * (duplicates ignored); no keys change nothing. */
const toggleLinkOverride: Branch = (state, action) => {
  const keys = [...new Set(stringList(action.keys))];
  if (keys.length === 0) return state;
  const present = keys.some((k) => state.linkOverrides.includes(k));
  const linkOverrides = present ? state.linkOverrides.filter((k) => !keys.includes(k)) : [...state.linkOverrides, ...keys.filter((k) => !state.linkOverrides.includes(k))];
  return { ...state, linkOverrides };
};

export const PANEL_EXTRA_BRANCHES: Readonly<Record<string, Branch>> = {
  toggle_link_override: toggleLinkOverride,
  toggle_selection_split: (state) => ({ ...state, selectionSplitMin: !state.selectionSplitMin }),
  close_selection_split: (state) => (state.selectionSplitClosed && state.tool !== 'select' ? state : { ...state, selectionSplitClosed: true, tool: state.tool === 'select' ? 'none' : state.tool }),
};
