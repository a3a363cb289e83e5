// The web view's own context menu shows only in text fields or over a text selection.
export function contextMenuAllowed(target: EventTarget | null, selection: string): boolean {
  if (selection.length > 0) return true;
  const element = target as HTMLElement | null;
  if (!element || typeof element.closest !== 'function') return false;
  return element.closest('input, textarea, [contenteditable=""], [contenteditable="true"]') !== null;
}

/** Installs the rule on the document; with `allowAlt`, a right click with Alt held also shows
 * the web view's menu. */
export function suppressContextMenu(doc: Document, allowAlt = false): void {
  doc.addEventListener('contextmenu', (e) => {
    if (allowAlt && e.altKey) return;
    if (!contextMenuAllowed(e.target, doc.getSelection()?.toString() ?? '')) e.preventDefault();
  });
}
