// The Develop panel's scope strip: the scopes of the viewer's frame above the sections, or, while
// they are out in their own window, the bar that brings them back.
import { useDispatch, useSelect } from '../app/store';
import { ScopePanel } from './ScopePanel';

export function ScopeStrip({ frameUrl }: { frameUrl: string | null }) {
  const dispatch = useDispatch();
  const out = useSelect((s) => s.spectrumsPoppedOut);
  const nonce = useSelect((s) => s.previewNonce);
  const line = useSelect((s) => s.profileLine);
  // The radius is kept in the photograph's pixels; the scope reads it against the frame's width.
  const radius = useSelect((s) => s.profileRadius / Math.max(1, s.sourceSizes[s.activeImage]?.w ?? 1));
  const drawing = useSelect((s) => s.profileDraw);
  const editing = useSelect((s) => s.profileEdit);
  const band = useSelect((s) => s.profileBand);
  const radiusPx = useSelect((s) => s.profileRadius);
  const harmony = useSelect((s) => s.harmony);
  if (out)
    return (
      <div className="face-block popped-bar" data-testid="spectrum-bar">
        <span>Spectrums</span> <span className="dim">in their own window</span>
        <button className="chip" data-hint="Bring the scopes back into the panel" onClick={() => dispatch({ type: 'set_spectrums_popped_out', out: false })}>
          Bring back
        </button>
      </div>
    );
  return (
    <div className="face-block scope-strip" data-testid="scope-strip">
      <ScopePanel
        frameUrl={frameUrl}
        nonce={nonce}
        harmony={{ ...harmony, set: (value) => dispatch({ type: 'set_harmony', value }) }}
        onPopOut={() => dispatch({ type: 'set_spectrums_popped_out', out: true })}
        profile={{ points: line?.points ?? null, radius, drawing, onDraw: () => dispatch({ type: 'toggle_profile_draw' }), onClear: () => dispatch({ type: 'set_profile_line', line: null }), onHover: (t) => dispatch({ type: 'set_profile_hover', t }),
          editing,
          onEdit: () => dispatch({ type: 'toggle_profile_edit' }),
          band,
          onBand: () => dispatch({ type: 'toggle_profile_band' }),
          radiusPx,
          onRadius: (radius) => dispatch({ type: 'set_profile_radius', radius }),
        }}
      />
    </div>
  );
}
