// The Collections section of the Library panel: the "+" chip and its name field, and one row per
// collection: its name (a click opens it, a double-click renames it), the look badge, the button
// that adds the open photograph (or takes it out of the open collection), the count and delete.
import { memo, useState, type KeyboardEvent } from 'react';
import { useDispatch, useSelect } from '../app/store';
import type { CollectionRecord } from '../backend/wrappers/library';
import { useLibrary } from './context';

function NameField({ initial, placeholder, testid, onDone }: { initial: string; placeholder: string; testid: string; onDone(name: string | null): void }) {
  const [text, setText] = useState(initial);
  const keys = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter') onDone(text.trim() === '' ? null : text.trim());
    else if (e.key === 'Escape') onDone(null);
  };
  return (
    <input
      className="name-field"
      data-testid={testid}
      autoFocus
      placeholder={placeholder}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onFocus={(e) => e.currentTarget.select()}
      onKeyDown={keys}
      onBlur={() => onDone(null)}
    />
  );
}

export const Collections = memo(function Collections() {
  const dispatch = useDispatch();
  const { collections: steps, flows } = useLibrary();
  const rows = useSelect((s) => s.collections) as unknown as CollectionRecord[];
  const open = useSelect((s) => s.activeCollection);
  const active = useSelect((s) => s.activeImage);
  const [making, setMaking] = useState(false);
  const [renaming, setRenaming] = useState<number | null>(null);

  const toggleMember = async (c: CollectionRecord) => {
    if (!active) return;
    if (open === c.id) await steps.changeMembership([active], 'remove', { id: c.id, name: c.name });
    else await steps.changeMembership([active], 'add', { id: c.id, name: c.name });
  };
  const askDelete = (c: CollectionRecord) =>
    dispatch({
      type: 'ask_confirm',
      action: { type: 'delete_collection', kind: 'delete_collection', id: c.id, name: c.name, count: c.count, open: open === c.id, back: flows.lastFolder },
    });

  return (
    <div
      className="collections"
      data-testid="collections-list"
      onClick={(e) => {
        if (e.target === e.currentTarget && typeof open === 'number') void flows.leaveCollection();
      }}
    >
      <div className="row" style={{ justifyContent: 'flex-end' }}>
        <button className="btn chip" data-testid="collection-new" data-hint="Make a new collection" onClick={() => setMaking(true)}>
          +
        </button>
      </div>
      {making && (
        <NameField
          initial=""
          placeholder="Collection name"
          testid="collection-name"
          onDone={(name) => {
            setMaking(false);
            if (name) void steps.create(name);
          }}
        />
      )}
      {rows.length === 0 && !making && <div className="panel-note">No collections yet.</div>}
      {rows.map((c) => (
        <div key={c.id} className={`folder-row${open === c.id ? ' on' : ''}`} data-testid="collection-row" data-name={c.name}>
          {renaming === c.id ? (
            <NameField
              initial={c.name}
              placeholder="Collection name"
              testid="collection-rename"
              onDone={(name) => {
                setRenaming(null);
                if (name && name !== c.name) void steps.rename(c.id, name);
              }}
            />
          ) : (
            <span
              className="name"
              data-testid="collection-open"
              data-hint="Show this collection's photographs; double-click to rename it"
              onClick={() => void flows.openCollection(c.id, c.name)}
              onDoubleClick={() => setRenaming(c.id)}
            >
              {c.name}
            </span>
          )}
          {c.hasLook && <span className="kicker">LOOK</span>}
          <button
            className="btn chip"
            data-testid="collection-member"
            disabled={!active}
            data-hint={open === c.id ? 'Take the open photograph out of this collection' : 'Add the open photograph to this collection'}
            onClick={() => void toggleMember(c)}
          >
            {open === c.id ? '−' : '+'}
          </button>
          <span className="count" data-testid="collection-count">
            {c.count}
          </span>
          <button className="btn chip" data-testid="collection-delete" data-hint="Delete this collection (its photographs stay); Undo brings it back" onClick={() => askDelete(c)}>
            ✕
          </button>
        </div>
      ))}
    </div>
  );
});
