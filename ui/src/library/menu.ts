// The logic of the photograph menu and the rows' controls: which photographs an action acts on,
// the star rule, the tags submenu's union and suggestions, and where the menu sits in the window.
import { isMergedName } from '../store/library';
import type { StoreImage } from '../store/state';

/** A menu action's targets: the selection when it holds the clicked photograph, else that one. */
export function menuTargets(id: string, selection: readonly string[]): string[] {
  return selection.includes(id) ? [...selection] : [id];
}

/** Whether a right-click selects the photograph alone first (it lies outside the selection). */
export const selectsAloneOnMenu = (id: string, selection: readonly string[]) => !selection.includes(id);

/** The rating a star click gives: the current rating again clears it. */
export const starClick = (current: number, star: number) => (current === star ? 0 : star);

/** The union of keyword lists, case-insensitive, the first spelling kept. */
export function tagUnion(lists: ReadonlyArray<readonly string[]>): string[] {
  const seen = new Map<string, string>();
  for (const l of lists) for (const k of l) if (!seen.has(k.toLowerCase())) seen.set(k.toLowerCase(), k);
  return [...seen.values()];
}

/** Up to `limit` known keywords containing `typed` (case-insensitive) that none of `carried` has. */
export function tagSuggestions(known: readonly string[], carried: readonly string[], typed: string, limit = 7): string[] {
  const have = new Set(carried.map((k) => k.toLowerCase()));
  const t = typed.trim().toLowerCase();
  return known.filter((k) => !have.has(k.toLowerCase()) && k.toLowerCase().includes(t)).slice(0, limit);
}

/** A keyword field's suggestions: containing the text but not equal to it, at most 8. */
export function keywordSuggestions(known: readonly string[], typed: string): string[] {
  const t = typed.trim().toLowerCase();
  if (t === '') return known.slice(0, 8);
  return known.filter((k) => k.toLowerCase().includes(t) && k.toLowerCase() !== t).slice(0, 8);
}

/** The keyword list with `tag` added (when no spelling of it is there) or removed (every spelling). */
export function withTag(keywords: readonly string[], tag: string, add: boolean): string[] {
  const low = tag.toLowerCase();
  const has = keywords.some((k) => k.toLowerCase() === low);
  if (add) return has ? [...keywords] : [...keywords, tag];
  return keywords.filter((k) => k.toLowerCase() !== low);
}

export const MENU_WIDTH = 170;
const MENU_INSET = 6;

/** The menu's top-left corner: at the pointer, moved to stay 6 pixels inside the window; its
 * height capped to the window less 12 pixels. */
export function menuPlace(x: number, y: number, height: number, winW: number, winH: number): { left: number; top: number; maxHeight: number } {
  const maxHeight = Math.max(0, winH - 2 * MENU_INSET);
  const h = Math.min(height, maxHeight);
  const left = Math.max(MENU_INSET, Math.min(x, winW - MENU_WIDTH - MENU_INSET));
  const top = Math.max(MENU_INSET, Math.min(y, winH - h - MENU_INSET));
  return { left, top, maxHeight };
}

/** The stacks among the loaded photographs a selection's frames could join. */
export function stacksToJoin(images: readonly StoreImage[], targets: readonly string[]): StoreImage[] {
  const chosen = new Set(targets);
  const frames = images.some((img) => chosen.has(img.id) && !isMergedName(img.name));
  if (!frames) return [];
  return images.filter((img) => !chosen.has(img.id) && /\.(stack|tervixstack)$/i.test(img.name));
}
