// Keyboard commands of the pages: one table of every command (id, label, menu group, scope,
// default binding, blurb), the user's overrides on top of it, the rules that turn a key press into
// a binding text and a binding text into the commands it runs, the conflict rule, the overrides'
// export and import text, and how bindings are shown on a Mac. Which code runs for an id belongs
// to the views that own the commands.

export type HotkeyScope = 'global' | 'develop' | 'graph' | 'brush' | 'canvas';

export interface HotkeyEntry {
  id: string;
  label: string;
  group: string;
  scope: HotkeyScope;
  /** The default binding text, empty for none. */
  binding: string;
  blurb?: string;
}

/** The user's overrides: id -> binding text; an id present with the empty text is unbound. */
export type HotkeyOverrides = Readonly<Record<string, unknown>>;

/** The menu groups, in display order. */
export const HOTKEY_GROUPS: readonly string[] = ['File', 'Edit', 'Select', 'Layer', 'Workspace', 'View', 'Culling', 'Tools', 'Finish Tools', 'Develop', 'Graph', 'Nodes', 'Photo'];

const e = (id: string, label: string, group: string, scope: HotkeyScope, binding: string, blurb?: string): HotkeyEntry =>
  blurb === undefined ? { id, label, group, scope, binding } : { id, label, group, scope, binding, blurb };

/** Every keyboard command, in table order. */
export const HOTKEY_TABLE: readonly HotkeyEntry[] = [
  e('file.open', 'Open Folder…', 'File', 'global', 'Ctrl+Shift+O'),
  e('file.export', 'Export Panel', 'File', 'global', 'Ctrl+E'),
  e('app.preferences', 'Preferences…', 'File', 'global', 'Ctrl+,'),
  e('catalog.manage', 'Catalogs and recovery…', 'File', 'global', ''),
  e('edit.undo', 'Undo', 'Edit', 'global', 'Ctrl+Z'),
  e('edit.redo', 'Redo', 'Edit', 'global', 'Ctrl+Shift+Z'),
  e('edit.reset', 'Reset All Edits', 'Edit', 'global', ''),
  e('image.trash', 'Move to Trash…', 'Edit', 'global', ''),
  e('edit.delete', 'Delete Selected Nodes', 'Edit', 'graph', 'Delete'),
  e('edit.deleteKeep', 'Delete Nodes (invert reconnect)', 'Edit', 'graph', 'Shift+Delete'),
  e('graph.group', 'Group Selection', 'Edit', 'graph', 'Ctrl+G'),
  e('graph.ungroup', 'Ungroup', 'Edit', 'graph', 'Ctrl+Shift+G'),
  e('edit.duplicate', 'Duplicate Selected Nodes', 'Edit', 'graph', 'Ctrl+D'),
  e('layer.range', 'New Range Layer', 'Layer', 'develop', 'Ctrl+Shift+R'),
  e('layer.radial', 'New Radial Layer', 'Layer', 'develop', 'Ctrl+Shift+A'),
  e('layer.linear', 'New Linear Layer', 'Layer', 'develop', 'Ctrl+Shift+L'),
  e('layer.brush', 'New Brush Layer', 'Layer', 'develop', 'Ctrl+Shift+B'),
  e('layer.selection', 'New Selection Layer', 'Layer', 'develop', ''),
  e('layer.smart', 'New Smart Layer', 'Layer', 'develop', ''),
  e('view.mode.next', 'Next Workspace', 'Workspace', 'global', 'Ctrl+Tab'),
  e('view.mode.prev', 'Previous Workspace', 'Workspace', 'global', 'Ctrl+Shift+Tab'),
  e('view.mode.toggle', 'Toggle Develop / Graph', 'Workspace', 'global', 'N'),
  e('view.mode.develop', 'Develop Mode', 'Workspace', 'global', ''),
  e('view.mode.graph', 'Graph Mode', 'Workspace', 'global', ''),
  e('view.mode.canvas', 'Canvas Mode', 'Workspace', 'global', ''),
  e('view.browser', 'Show / Hide Library', 'Workspace', 'global', 'Shift+L'),
  e('view.ribbon', 'Show / Hide Filmstrip', 'Workspace', 'global', 'Shift+T'),
  e('panel.adjustments', 'Adjustments Tab', 'Workspace', 'global', 'Shift+Alt+A'),
  e('panel.history', 'History Tab', 'Workspace', 'global', 'Shift+Alt+H'),
  e('panel.presets', 'Presets Tab', 'Workspace', 'global', 'Shift+Alt+P'),
  e('view.console', 'Show / Hide Console', 'Workspace', 'global', 'Ctrl+`'),
  e('window.graph', 'Graph in Its Own Window', 'Workspace', 'global', ''),
  e('window.spectrums', 'Spectrums Window', 'Workspace', 'global', ''),
  e('window.takes', 'Takes Window', 'Workspace', 'global', ''),
  e('window.bend', 'Color Bend Window', 'Workspace', 'global', ''),
  e('window.dock_all', 'Bring All Windows Back', 'Workspace', 'global', ''),
  e('view.layout_reset', 'Reset Layout', 'Workspace', 'global', ''),
  e('view.fullscreen', 'Full Screen', 'Workspace', 'global', ''),
  e('view.center_window', 'Center Main Window', 'Workspace', 'global', ''),
  e('view.canvas_nodes', 'Show / Hide Canvas Nodes', 'Workspace', 'canvas', '`'),
  e('view.sections.expand', 'Expand All Sections', 'View', 'global', '', 'Opens every adjustment section, the filtered-out ones too; hidden sections stay hidden'),
  e('view.sections.collapse', 'Collapse All Sections', 'View', 'global', '', 'Folds every adjustment section, the filtered-out ones too; hidden sections stay hidden'),
  e('view.zoom.in', 'Zoom In', 'View', 'global', 'Ctrl+='),
  e('view.zoom.out', 'Zoom Out', 'View', 'global', 'Ctrl+-'),
  e('view.zoom.fit', 'Fit to Window', 'View', 'global', 'Ctrl+0'),
  e('view.zoom.100', 'Zoom to 100%', 'View', 'global', 'Ctrl+1'),
  e('view.fit', 'Fit the Photograph', 'View', 'develop', 'F', 'The frame key, viewer flavor; Ctrl+0 works in every workspace'),
  e('view.before_after', 'Before / After', 'View', 'global', ''),
  e('view.split', 'Split View', 'View', 'global', ''),
  e('view.navigator', 'Navigator', 'View', 'global', ''),
  e('view.loupe', 'Loupe', 'View', 'global', 'L', 'A magnifying glass under the pointer; the zoom keys and the wheel change its magnification while it is up, and Escape puts it down'),
  e('view.loupe.bigger', 'Bigger Loupe', 'View', 'global', 'Ctrl+Shift+=', 'Only while the Loupe is up'),
  e('view.loupe.smaller', 'Smaller Loupe', 'View', 'global', 'Ctrl+Shift+-', 'Only while the Loupe is up'),
  e('nav.next_image', 'Next Photo', 'Culling', 'global', 'ArrowDown'),
  e('nav.prev_image', 'Previous Photo', 'Culling', 'global', 'ArrowUp'),
  e('rate.0', 'Clear Rating', 'Culling', 'global', '0'),
  e('rate.1', 'Rate 1 Star', 'Culling', 'global', '1'),
  e('rate.2', 'Rate 2 Stars', 'Culling', 'global', '2'),
  e('rate.3', 'Rate 3 Stars', 'Culling', 'global', '3'),
  e('rate.4', 'Rate 4 Stars', 'Culling', 'global', '4'),
  e('rate.5', 'Rate 5 Stars', 'Culling', 'global', '5'),
  e('rate.up', 'Increase Rating', 'Culling', 'global', ']'),
  e('rate.down', 'Decrease Rating', 'Culling', 'global', '['),
  e('flag.pick', 'Pick', 'Culling', 'global', 'P'),
  e('flag.reject', 'Reject', 'Culling', 'global', 'X'),
  e('flag.none', 'Clear Flag', 'Culling', 'global', 'U'),
  e('select.all', 'Select All', 'Select', 'develop', 'Ctrl+A'),
  e('select.none', 'Deselect', 'Select', 'develop', 'Ctrl+D'),
  e('select.invert', 'Invert Selection', 'Select', 'develop', 'Ctrl+Shift+I'),
  e('select.to_layer', 'Isolate Selection', 'Select', 'develop', '', 'A new pixel layer holding the picture inside the selection'),
  e('layer.via_copy', 'New Layer via Copy', 'Layer', 'develop', 'Ctrl+J', 'Copy the pixels inside the selection to a new layer you can move and warp'),
  e('select.layer_pixels', 'Select Layer Pixels', 'Select', 'develop', '', 'Select the shape of what is visible on the active layer'),
  e('layer.transform', 'Transform Layer', 'Select', 'develop', '', 'Move, scale and rotate the active layer about its own pixels'),
  e('layer.warp', 'Warp Layer', 'Select', 'develop', '', 'Drag the four corners of the active layer independently'),
  e('select.polish', 'Polish Selection…', 'Select', 'develop', ''),
  e('select.remove_object', 'Remove Object', 'Select', 'develop', ''),
  e('select.smooth', 'Smooth Selection…', 'Select', 'develop', ''),
  e('select.feather', 'Feather Selection…', 'Select', 'develop', ''),
  e('select.resize', 'Resize Selection…', 'Select', 'develop', ''),
  e('select.fill', 'Fill Selection', 'Select', 'develop', ''),
  e('select.range.luma', 'Select by Luma Range…', 'Select', 'develop', ''),
  e('select.range.color', 'Select by Color Range…', 'Select', 'develop', ''),
  e('select.range.contrast', 'Select by Contrast…', 'Select', 'develop', ''),
  e('select.range.depth', 'Select by Depth Range…', 'Select', 'develop', ''),
  e('brush.swap', 'Swap Paint / Erase', 'Tools', 'brush', 'X'),
  e('brush.size.down', 'Smaller Brush', 'Tools', 'brush', '['),
  e('brush.size.up', 'Bigger Brush', 'Tools', 'brush', ']'),
  e('brush.grain.ccw', 'Turn Grain Left', 'Tools', 'brush', 'Alt+['),
  e('brush.grain.cw', 'Turn Grain Right', 'Tools', 'brush', 'Alt+]'),
  e('brush.grain.ccw.fine', 'Turn Grain Left a Little', 'Tools', 'brush', 'Shift+Alt+['),
  e('brush.grain.cw.fine', 'Turn Grain Right a Little', 'Tools', 'brush', 'Shift+Alt+]'),
  e('brush.soft.down', 'Harder Brush Edge', 'Tools', 'brush', 'Shift+['),
  e('brush.soft.up', 'Softer Brush Edge', 'Tools', 'brush', 'Shift+]'),
  e('tool.crop', 'Crop Tool', 'Tools', 'global', 'Shift+C'),
  e('tool.straighten', 'Straighten Tool', 'Tools', 'global', 'Shift+S'),
  e('tool.gridwarp', 'Grid Warp Tool', 'Tools', 'global', 'Shift+G'),
  e('tool.shapewarp', 'Shape Warp Tool', 'Tools', 'global', 'Shift+W'),
  e('tool.brush', 'Brush Tool', 'Tools', 'global', ''),
  e('tool.pick', 'Eyedropper', 'Tools', 'global', 'I'),
  e('view.inspect', 'Inspect a Pixel', 'Tools', 'global', ''),
  e('tool.cancel', 'Cancel Tool', 'Tools', 'global', 'Escape'),
  e('tool.apply', 'Apply Tool', 'Tools', 'global', 'Enter'),
  e('art.cursor', 'Cursor (put tools away)', 'Finish Tools', 'global', 'V', 'While the Finish toolbar is on screen; puts the Selection Tool away anywhere'),
  e('art.shape', 'Transform / Warp Tool', 'Finish Tools', 'global', 'T', 'Arms whichever half the toolbar button last used'),
  e('art.select', 'Selection Tool', 'Finish Tools', 'global', 'M', 'Works in Develop, Graph and Canvas, selection panel or not'),
  e('art.select.cycle', 'Next Selection Method', 'Finish Tools', 'global', 'Shift+M', 'Arms the select tool and steps Draw-with to the next method, wrapping at the end'),
  e('art.paint', 'Paint Brush', 'Finish Tools', 'global', 'B', 'Only while the Finish toolbar is on screen'),
  e('art.dodgeburn', 'Dodge / Burn', 'Finish Tools', 'global', 'O', 'Only while the Finish toolbar is on screen'),
  e('art.repair', 'Clone / Heal', 'Finish Tools', 'global', 'H', 'Needs a pixel layer under it, like the button'),
  e('art.blur', 'Blur / Blend', 'Finish Tools', 'global', 'R', 'Needs a pixel layer under it, like the button'),
  e('art.fill', 'Fill Brush', 'Finish Tools', 'global', 'G', 'Makes its own layer when none is in hand'),
  e('art.erase', 'Eraser', 'Finish Tools', 'global', 'E', 'Needs a pixel layer under it, like the button'),
  e('graph.frame', 'Frame Nodes', 'Graph', 'graph', 'F', 'Center the selected nodes, or everything when nothing is selected'),
  e('develop.keynav', 'Adjust by Key', 'Develop', 'develop', 'A', 'Letters over each section, then over its controls'),
  e('develop.nudge.up', 'Increase Control', 'Develop', 'develop', 'D'),
  e('develop.nudge.down', 'Decrease Control', 'Develop', 'develop', 'A'),
  e('develop.nudge.y_up', 'Move Wheel Up', 'Develop', 'develop', 'W'),
  e('develop.nudge.y_down', 'Move Wheel Down', 'Develop', 'develop', 'S'),
  e('develop.next_control', 'Next Control', 'Develop', 'develop', 'J'),
  e('develop.prev_control', 'Previous Control', 'Develop', 'develop', 'K'),
  e('node.palette', 'Find a Node…', 'Nodes', 'graph', 'Shift+Space'),
  e('node.disable', 'Disable / Enable Node', 'Nodes', 'graph', 'D'),
  e('node.rename', 'Rename Node', 'Nodes', 'graph', 'F2'),
  e('graph.search', 'Find in Graph', 'Nodes', 'graph', '/'),
  e('node.upstream', 'Select Upstream', 'Nodes', 'graph', 'Ctrl+U'),
  e('node.outside', 'Grade the Outside', 'Nodes', 'graph', 'Alt+O'),
  e('photo.stack.hdr', 'Merge to HDR…', 'Photo', 'global', ''),
  e('photo.stack.mean', 'Merge to Long Exposure…', 'Photo', 'global', ''),
  e('photo.stack.median', 'Merge to Median…', 'Photo', 'global', ''),
  e('photo.stack.max', 'Merge to Light Trails…', 'Photo', 'global', ''),
  e('photo.panorama', 'Stitch to Panorama…', 'Photo', 'global', ''),
  e('photo.flip_h', 'Flip Horizontal', 'Photo', 'global', ''),
  e('photo.flip_v', 'Flip Vertical', 'Photo', 'global', ''),
  e('photo.rotate_right', 'Rotate 90° Right', 'Photo', 'global', ''),
  e('photo.rotate_left', 'Rotate 90° Left', 'Photo', 'global', ''),
  e('photo.rotate_180', 'Rotate 180°', 'Photo', 'global', ''),
  e('photo.bake', 'Bake to Image…', 'Photo', 'global', '', 'Freeze the edits in a new photograph beside the original'),
  e('photo.reset_edits', 'Reset All Edits', 'Photo', 'global', ''),
];

const BY_ID: ReadonlyMap<string, HotkeyEntry> = new Map(HOTKEY_TABLE.map((h) => [h.id, h]));

export function hotkeyEntry(id: string): HotkeyEntry | undefined {
  return BY_ID.get(id);
}

// ---- Key presses ----

/** Shifted symbols and the unshifted keys they sit on. */
const SHIFTED: Readonly<Record<string, string>> = { '<': ',', '>': '.', '"': "'", ':': ';', '{': '[', '}': ']', '?': '/', '+': '=', _: '-', '~': '`' };

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

/** The binding text of a key press: modifiers in the order Ctrl (Ctrl or Command), Shift, Alt,
 * each followed by "+", then the key ("Space", a named key, a shifted symbol as its unshifted
 * key, any other character in upper case). */
export function hotkeyFromEvent(e: KeyPress): string {
  let key: string;
  if (e.key === ' ' || e.code === 'Space') key = 'Space';
  else if (e.key.length > 1) key = e.key;
  else key = SHIFTED[e.key] ?? e.key.toUpperCase();
  const mods = [e.ctrlKey || e.metaKey ? 'Ctrl+' : '', e.shiftKey ? 'Shift+' : '', e.altKey ? 'Alt+' : ''].join('');
  return mods + key;
}

export function isModifierKey(key: string): boolean {
  return key === 'Control' || key === 'Meta' || key === 'Alt' || key === 'Shift' || key === 'CapsLock';
}

// ---- Bindings ----

/** The binding of an id: the override when the record has the id (even the empty text), else the
 * default. An override that is not text counts as absent. */
export function bindingFor(id: string, overrides: HotkeyOverrides = {}): string {
  const own = Object.prototype.hasOwnProperty.call(overrides, id) ? overrides[id] : undefined;
  if (typeof own === 'string') return own;
  return BY_ID.get(id)?.binding ?? '';
}

/** Binding text -> the ids bound to it, scoped ids before global ones (the caller takes the first
 * whose scope applies). */
export function bindingMap(overrides: HotkeyOverrides = {}): Map<string, string[]> {
  const map = new Map<string, string[]>();
  const add = (h: HotkeyEntry) => {
    const binding = bindingFor(h.id, overrides);
    if (binding === '') return;
    const ids = map.get(binding);
    if (ids) ids.push(h.id);
    else map.set(binding, [h.id]);
  };
  for (const h of HOTKEY_TABLE) if (h.scope !== 'global') add(h);
  for (const h of HOTKEY_TABLE) if (h.scope === 'global') add(h);
  return map;
}

/** The bindings that conflict: leaving out the nudge keys of the develop navigation and the
 * brush's keys, two or more ids remain and one of them is global or two share a scope. */
export function hotkeyConflicts(overrides: HotkeyOverrides = {}): string[] {
  const out: string[] = [];
  for (const [binding, ids] of bindingMap(overrides)) {
    const counted = ids.map((id) => BY_ID.get(id)!).filter((h) => !h.id.startsWith('develop.nudge.') && h.scope !== 'brush');
    if (counted.length < 2) continue;
    const scopes = counted.map((h) => h.scope);
    if (scopes.includes('global') || new Set(scopes).size < scopes.length) out.push(binding);
  }
  return out;
}

/** The entries whose label, group, id or current binding holds the query (any case); all for a
 * blank query. */
export function searchHotkeys(query: string, overrides: HotkeyOverrides = {}): HotkeyEntry[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...HOTKEY_TABLE];
  return HOTKEY_TABLE.filter((h) => [h.label, h.group, h.id, bindingFor(h.id, overrides)].some((t) => t.toLowerCase().includes(q)));
}

/** The ids a pop-out graph window may forward to the main window. */
export function isGraphHotkey(id: string): boolean {
  return id === 'edit.undo' || id === 'edit.redo' || BY_ID.get(id)?.scope === 'graph';
}

// ---- Export and import ----

export const HOTKEY_IMPORT_INVALID = 'the text is not a hotkey map (invalid JSON)';

/** The overrides that differ from the defaults, as the export text. */
export function exportHotkeys(overrides: HotkeyOverrides = {}): string {
  const hotkeys: Record<string, string> = {};
  for (const h of HOTKEY_TABLE) {
    const binding = bindingFor(h.id, overrides);
    if (binding !== h.binding) hotkeys[h.id] = binding;
  }
  return JSON.stringify({ version: 1, hotkeys }, null, 2);
}

/** Reads an export text: the entries of known ids with text bindings, and the ids dropped.
 * Text that is not JSON fails. */
export function importHotkeys(text: string): { hotkeys: Record<string, string>; dropped: string[] } {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(HOTKEY_IMPORT_INVALID);
  }
  const table = typeof value === 'object' && value !== null ? (value as { hotkeys?: unknown }).hotkeys : undefined;
  const hotkeys: Record<string, string> = {};
  const dropped: string[] = [];
  if (typeof table === 'object' && table !== null && !Array.isArray(table)) {
    for (const [id, binding] of Object.entries(table)) {
      if (BY_ID.has(id) && typeof binding === 'string') hotkeys[id] = binding;
      else dropped.push(id);
    }
  }
  return { hotkeys, dropped };
}

// ---- Where keys belong ----

/** Input types whose keys the hotkeys may still take. */
const NON_TEXT_INPUTS: ReadonlySet<string> = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'file']);

/** The parts of an element the typing test reads. */
export interface KeyTarget {
  tagName?: string;
  type?: string;
  isContentEditable?: boolean;
  getAttribute?(name: string): string | null;
  closest?(selector: string): KeyTarget | null;
  classList?: { contains(name: string): boolean };
}

export interface KeyEventLike extends KeyPress {
  defaultPrevented?: boolean;
  target: KeyTarget | null;
}

/** A guided tour's card, which keeps the hotkeys working inside it. */
const TOUR_CARD = '[data-testid="tour-card"]';

/** True when the hotkeys should leave a key alone: already handled, typed into a text field,
 * pressed inside a dialog or menu (but Escape, and but a tour card), or a plain Space or Enter on
 * a button or switch. */
export function isTypingTarget(e: KeyEventLike): boolean {
  if (e.defaultPrevented) return true;
  const t = e.target;
  if (!t) return false;
  const tag = (t.tagName ?? '').toUpperCase();
  if (tag === 'TEXTAREA' || t.isContentEditable) return true;
  if (tag === 'INPUT' && !NON_TEXT_INPUTS.has((t.type ?? 'text').toLowerCase())) return true;
  const box = t.closest?.('[role="dialog"], [role="menu"]') ?? null;
  if (box && !(box.closest?.(TOUR_CARD) ?? null) && e.key !== 'Escape') return true;
  const plain = !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
  if (plain && (e.key === ' ' || e.key === 'Enter')) {
    if (tag === 'BUTTON' || t.getAttribute?.('role') === 'switch' || t.getAttribute?.('role') === 'button') return true;
  }
  return false;
}

// ---- The Mac ----

let macPlatform: boolean | null = null;

/** True when the browser's platform name says "mac" (asked once). */
export function isMacPlatform(): boolean {
  if (macPlatform === null) {
    const nav = typeof navigator === 'undefined' ? undefined : (navigator as Navigator & { userAgentData?: { platform?: string } });
    const platform = nav?.userAgentData?.platform ?? nav?.platform ?? '';
    macPlatform = /mac/i.test(platform);
  }
  return macPlatform;
}

/** How a binding is shown: on a Mac as glyphs ("⌃" for Ctrl with Tab, then "⌥", "⇧", then "⌘"
 * for Ctrl with any other key) followed by the key; elsewhere the binding text itself. */
export function displayBinding(binding: string, mac: boolean = isMacPlatform()): string {
  if (!mac || binding === '') return binding;
  const parts = binding.split('+');
  let key = parts.pop() ?? '';
  if (key === '' && binding.endsWith('+')) key = '+';
  const mods = new Set(parts);
  const ctrl = mods.has('Ctrl');
  const tab = key === 'Tab';
  return `${ctrl && tab ? '⌃' : ''}${mods.has('Alt') ? '⌥' : ''}${mods.has('Shift') ? '⇧' : ''}${ctrl && !tab ? '⌘' : ''}${key}`;
}

/** Modifier names as the pointer hints show them. */
export function modifierNames(mac: boolean = isMacPlatform()): { ctrl: string; alt: string; shift: string } {
  return mac ? { ctrl: '⌘', alt: '⌥', shift: '⇧' } : { ctrl: 'CTRL', alt: 'ALT', shift: 'SHIFT' };
}
