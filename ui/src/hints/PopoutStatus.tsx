// The status line of a pop-out window: one strip 22 pixels high that shows the window's hint,
// announced politely to assistive technology.
import { useHint } from './hooks';

export function PopoutStatus({ testId }: { testId: string }) {
  const hint = useHint();
  return (
    <div className="popout-status" data-testid={testId} role="status" aria-live="polite">
      {hint ?? ''}
    </div>
  );
}
