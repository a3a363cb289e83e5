// Window roles: which top-level view a window shows.
import { isDesktopShell } from '../../shell/core';

export const AUX_ROLES = ['graph', 'spectrum', 'takes', 'bend', 'console'] as const;
export const TOOL_KINDS = ['wheels', 'curves', 'toneeq', 'recolor', 'colorconsole'] as const;

export type ToolKind = (typeof TOOL_KINDS)[number];
export type WindowRole = 'main' | (typeof AUX_ROLES)[number] | ToolKind;

const NAMED: ReadonlySet<string> = new Set<string>([...AUX_ROLES, ...TOOL_KINDS]);

export function isToolKind(role: string): role is ToolKind {
  return (TOOL_KINDS as readonly string[]).includes(role);
}

/** The role named by the address alone: its "view" parameter when that names an auxiliary
 * window or a tool kind, "main" for anything else. */
export function windowRole(query: string = typeof location === 'undefined' ? '' : location.search): WindowRole {
  const view = new URLSearchParams(query).get('view');
  return view !== null && NAMED.has(view) ? (view as WindowRole) : 'main';
}

/** The role the boot uses: the address's role when it is not "main"; otherwise, inside the shell,
 * the label of this window ("main" for any label that is not a role); outside it, "main". */
export async function resolveWindowRole(
  query?: string,
  inShell: () => boolean = isDesktopShell,
  currentLabel: () => Promise<string> | string = defaultLabel,
): Promise<WindowRole> {
  const byAddress = windowRole(query);
  if (byAddress !== 'main') return byAddress;
  if (!inShell()) return 'main';
  try {
    const label = await currentLabel();
    return NAMED.has(label) ? (label as WindowRole) : 'main';
  } catch {
    return 'main';
  }
}

async function defaultLabel(): Promise<string> {
  const { getCurrentWindow } = await import('../../shell/window');
  return getCurrentWindow().label;
}
