// A text input that edits a draft: Enter or leaving the field hands the draft over, Escape drops
// it (and only then keeps the key from the dialog around it, which Escape otherwise closes).
import { useState } from 'react';

export interface DraftInputProps {
  testid: string;
  value: string;
  onCommit(text: string): void;
  hint?: string;
  placeholder?: string;
  className?: string;
  numeric?: boolean;
}

export function DraftInput({ testid, value, onCommit, hint, placeholder, className, numeric }: DraftInputProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    onCommit(draft);
  };
  return (
    <input
      type="text"
      inputMode={numeric ? 'numeric' : undefined}
      className={className}
      data-testid={testid}
      data-hint={hint}
      placeholder={placeholder}
      value={draft ?? value}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape' && draft !== null) {
          e.stopPropagation();
          setDraft(null);
        }
      }}
    />
  );
}
