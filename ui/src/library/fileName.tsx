// A photograph's file name where there is no room for all of it: the beginning gives way (cut
// with an ellipsis) and the end that tells names of one shoot apart stays, "stre…_8.jpg" rather
// than "stre…", with the whole name on hover.
import { memo } from 'react';

/** The end of a name that stays in view: the extension with, before it, the stem's last run of
 * digits (a frame number), else the stem's last three characters. */
export function distinguishingEnd(name: string): string {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : '';
  const digits = /\d+$/.exec(stem)?.[0] ?? '';
  const kept = digits !== '' ? digits.slice(-8) : stem.slice(-3);
  return `${kept}${ext.slice(0, 8)}`;
}

/** The name as a beginning that shrinks and an end that stays. */
export const FileName = memo(function FileName({ name, className = 'name' }: { name: string; className?: string }) {
  const end = distinguishingEnd(name);
  const head = name.slice(0, name.length - end.length);
  return (
    <span className={`${className} file-name`} title={name} data-name={name}>
      <span className="head">{head}</span>
      <span className="tail">{end}</span>
    </span>
  );
});
