/** The selection methods, in the tool's order. */
export const SELECT_METHODS: ReadonlyArray<[id: string, label: string, hint: string]> = [
  ['rect', 'Rectangle', 'Drag a rectangle; SHIFT keeps it square'],
  ['ellipse', 'Ellipse', 'Drag an oval; SHIFT keeps it circular'],
  ['pen', 'Pen', 'Click for a corner, drag for a curve; double-click, ENTER or click the first point to close'],
  ['freehand', 'Freehand', 'Drag an outline; smoothing evens out the shakes'],
  ['magnetic', 'Magnetic', 'Trace near an edge and the path snaps onto it'],
  ['paint', 'Color brush', 'Drag over the colors you want; everything like them is selected'],
  ['wand', 'Color pick', 'Click one color to select everything like it'],
  ['region', 'Region Select', "Click a region and the picture's own structure selects it; Tolerance sets how much counts as one region"],
  ['smart', 'Smart click', "Click what you mean and the model finds its edges; ALT-click carves away"],
];
