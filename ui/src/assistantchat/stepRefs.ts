// The references a tour step names: "node.blur" for a card, "port.blur.in" for one of its seats.

/** The node type a step reference names ("node.blur", "port.blur.in"), or null. */
export const typeOfRef = (ref: string | undefined): string | null =>
  ref?.startsWith('node.') ? `tervix.${ref.slice(5)}` : ref?.startsWith('port.') ? `tervix.${ref.slice(5, ref.lastIndexOf('.'))}` : null;
/** The seat a port reference names (its last part). */
export const seatOfRef = (ref: string | undefined) => (ref ? ref.slice(ref.lastIndexOf('.') + 1) : '');
