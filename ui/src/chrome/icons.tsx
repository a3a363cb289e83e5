// Small line icons drawn in the text's colour, for marks and buttons whose symbol no font on the
// machine may carry (a symbol the fonts lack shows as an empty box).
import { memo } from 'react';

interface IconProps {
  /** The icon's edge in pixels. */
  size?: number;
}

const frame = (size: number) => ({ width: size, height: size, viewBox: '0 0 16 16', 'aria-hidden': true as const, className: 'icon-glyph' });

/** Two overlapping windows: open in a window of its own, or a copy. */
export const WindowsIcon = memo(function WindowsIcon({ size = 12 }: IconProps) {
  return (
    <svg {...frame(size)} fill="none" stroke="currentColor" strokeWidth={1.4}>
      <rect x={5.5} y={1.5} width={9} height={9} rx={1} />
      <path d="M10.5 10.5v3a1 1 0 0 1-1 1h-7a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1h3" />
    </svg>
  );
});

/** A waste bin: the trash. */
export const TrashIcon = memo(function TrashIcon({ size = 12 }: IconProps) {
  return (
    <svg {...frame(size)} fill="none" stroke="currentColor" strokeWidth={1.4} strokeLinecap="round">
      <path d="M2.5 4h11M6 4V2.5h4V4M4 4l.8 9.6a1 1 0 0 0 1 .9h4.4a1 1 0 0 0 1-.9L12 4M6.8 6.5v5.5M9.2 6.5v5.5" />
    </svg>
  );
});
