// The last pointer position over a graph editor, in graph units: where the palette adds a node
// when it was opened by a key.
export const lastPointer: { at: { x: number; y: number } | null } = { at: null };
