// Fitting the top bar into the room of the main window: the bar's own zoom shrinks when its
// children need more width than there is, and the centred title hides before it would run into
// the menus or the right-hand cluster.

/** The bar's zoom: the app zoom times room over needed (never above 1 as a factor), rounded down
 * to 1/1000; null when it would not be smaller than the app zoom (no own zoom then). */
export function barZoom(room: number, needed: number, appZoom: number): number | null {
  if (!(room > 0) || !(needed > 0) || !(appZoom > 0)) return null;
  const factor = Math.min(1, room / needed);
  const zoom = Math.floor(appZoom * factor * 1000 + 1e-9) / 1000;
  return zoom < appZoom ? zoom : null;
}

/** The width the bar's children need: their widths, the gaps between them and the paddings. */
export function neededWidth(childWidths: readonly number[], gap: number, padding: number): number {
  const sum = childWidths.reduce((a, w) => a + w, 0);
  return sum + gap * Math.max(0, childWidths.length - 1) + padding * 2;
}

/** Whether the centred title hides: its centred box comes closer than half a gap to the menu
 * bar's end or to the right cluster's start. */
export function titleHidden(barWidth: number, titleWidth: number, menusEnd: number, rightStart: number, gap: number): boolean {
  const left = (barWidth - titleWidth) / 2;
  const right = left + titleWidth;
  return left < menusEnd + gap / 2 || right > rightStart - gap / 2;
}
