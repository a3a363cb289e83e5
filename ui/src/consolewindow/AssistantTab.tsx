// The console's Assistant tab: the main window's conversation with the user's own model server,
// mirrored here, its server check, the turns with their cited chapters and tour offers, and the
// question field; every request goes to the main window.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { ChatMirror, type ChatView } from '../assistantchat/chatRelay';
import { ASSISTANT_SETTINGS_CHANNEL, ASSISTANT_SETTINGS_REQUEST, readSettings, type RelayedSettings } from '../assistantchat/relay';
import type { FollowUp } from '../assistantchat/tourRunner';
import { OFFER } from '../assistantchat/tours';
import type { Turn } from '../assistantchat/state';
import { assistantContextLength, assistantValidate } from '../backend/wrappers/services';
import { readAddressCheck } from '../dialogs/assistantSetup';
import { sendCommand, transport } from '../transport/transport';

/** This window's copy of the main window's conversation. */
export const chat = new ChatMirror();

export const VISION_HINT = 'Let the assistant know what is in your photograph: the Florence-2 download in Preferences > Assistant runs on this computer.';
const NO_CITE = 'This answer names no chapter of the guide; treat it with care.';
const THINKING = 'Thinking. A local model can take a minute.';

type ServerState = { kind: 'checking' } | { kind: 'failed' } | { kind: 'checked'; connected: boolean; text: string; models: string[] };

/** The assistant settings the main window publishes; asked for once on mounting. */
export function useRelayedSettings(): RelayedSettings | null {
  const [settings, setSettings] = useState<RelayedSettings | null>(null);
  useEffect(() => {
    const t = transport();
    const off = t.subscribe(ASSISTANT_SETTINGS_CHANNEL, (payload) => setSettings(readSettings(payload)));
    t.send(ASSISTANT_SETTINGS_REQUEST, null);
    return off;
  }, []);
  return settings;
}

/** The server check of an address, run again whenever the address changes. */
function useServerCheck(address: string): ServerState {
  const [state, setState] = useState<ServerState>({ kind: 'checking' });
  useEffect(() => {
    let live = true;
    setState({ kind: 'checking' });
    assistantValidate(address).then(
      (answer) => {
        const check = readAddressCheck(answer, address);
        if (live) setState({ kind: 'checked', connected: check.connected, text: check.text, models: check.models.map((m) => m.id) });
      },
      () => live && setState({ kind: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [address]);
  return state;
}

/** A small Markdown subset: headings, lists, paragraphs, inline code, bold and italic. */
function Inline({ text }: { text: string }) {
  const parts = text.split(/(`[^`]+`|\*\*[^*]+\*\*|\*[^*]+\*)/g);
  return (
    <>
      {parts.map((p, i) =>
        p.startsWith('`') && p.endsWith('`') && p.length > 1 ? <code key={i}>{p.slice(1, -1)}</code> : p.startsWith('**') && p.endsWith('**') && p.length > 3 ? <strong key={i}>{p.slice(2, -2)}</strong> : p.startsWith('*') && p.endsWith('*') && p.length > 2 ? <em key={i}>{p.slice(1, -1)}</em> : p,
      )}
    </>
  );
}

export function Markdown({ text }: { text: string }) {
  const blocks = text.split(/\n{2,}/);
  return (
    <>
      {blocks.map((b, i) => {
        const lines = b.split('\n');
        const h = /^(#{1,4})\s+(.*)$/.exec(lines[0]);
        if (h && lines.length === 1) return <strong key={i} className="md-heading"><Inline text={h[2]} /></strong>;
        if (lines.every((l) => /^\s*(\d+[.)]|[-*])\s|^\s{2,}\S/.test(l))) {
          const numbered = /^\s*\d/.test(lines[0]);
          const items: string[] = [];
          for (const l of lines) if (/^\s*(\d+[.)]|[-*])\s/.test(l)) items.push(l.replace(/^\s*(\d+[.)]|[-*])\s+/, ''));
          else items[items.length - 1] += ` ${l.trim()}`;
          const List = numbered ? 'ol' : 'ul';
          return <List key={i}>{items.map((it, j) => <li key={j}><Inline text={it} /></li>)}</List>;
        }
        return (
          <p key={i}>
            {lines.map((l, j) => (
              <span key={j}>
                {j > 0 && <br />}
                <Inline text={l} />
              </span>
            ))}
          </p>
        );
      })}
    </>
  );
}

/** The line under an answer whose tour was made. */
export function tourStatusText(status: string | undefined, steps: number): string {
  if (status === 'running') return `The tour is running in the main window, ${steps} ${steps === 1 ? 'step' : 'steps'}.`;
  if (status === 'finished') return 'Tour done.';
  if (status === 'stopped') return 'Tour stopped.';
  return 'A guided tour of these steps, in the main window.';
}

function TourLine({ index, status, steps, followUps }: { index: number; status: string | undefined; steps: number; followUps: readonly FollowUp[] }) {
  const ended = status === 'finished' || status === 'stopped';
  return (
    <div data-testid="assistant-tour" data-status={status ?? ''}>
      <span className="dim" data-testid="assistant-tour-status">{tourStatusText(status, steps)}</span>{' '}
      <button className="chip" data-testid="assistant-tour-show" onClick={() => chat.send({ do: 'show', turn: index })}>
        SHOW ME
      </button>
      {ended && followUps.length > 0 && (
        <div data-testid="assistant-tour-learn">
          Learn more:{' '}
          {followUps.map((f, i) => (
            <button
              key={i}
              className="chip"
              data-testid={`assistant-tour-follow-${i}`}
              onClick={() => (f.kind === 'help' && f.file ? sendCommand({ type: 'open_docs', file: f.file }) : f.question && chat.send({ do: 'ask', question: f.question }))}
            >
              {f.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function TurnView({ turn, index, newest, view }: { turn: Turn; index: number; newest: boolean; view: ChatView }) {
  const busy = view.busy;
  const head = turn.role === 'user' ? 'YOU' : turn.role === 'assistant' ? 'ASSISTANT' : 'NOT ANSWERED';
  return (
    <div className={`assistant-turn ${turn.role}`} data-testid={`assistant-turn-${index}`} data-role={turn.role}>
      <div className="dim">{head}</div>
      {turn.role === 'user' ? <p>{turn.text}</p> : <Markdown text={turn.text} />}
      {turn.role === 'assistant' && !turn.local && (turn.cites && turn.cites.length > 0 ? (
        <div data-testid="assistant-cites">
          From the guide:{' '}
          {turn.cites.map((c) => (
            <button key={c.file} className="chip" data-testid="assistant-cite" data-file={c.file} data-hint={`Opens ${c.title} in the documentation viewer`} onClick={() => sendCommand({ type: 'open_docs', file: c.file })}>
              {c.title}
            </button>
          ))}
        </div>
      ) : (
        <div className="dim" data-testid="assistant-no-cite">{NO_CITE}</div>
      ))}
      {newest && !busy && turn.tour === 'offered' && (
        <div data-testid="assistant-tour-offer">
          {OFFER}{' '}
          <button className="chip" data-testid="assistant-show-me" onClick={() => chat.send({ do: 'show', turn: index })}>
            SHOW ME
          </button>
        </div>
      )}
      {turn.tour === 'building' && <div className="dim" data-testid="assistant-tour-building">Making the guided tour of these steps...</div>}
      {typeof turn.tour === 'object' && <TourLine index={index} status={view.tours[turn.tour.id]} steps={view.tourSteps[turn.tour.id] ?? 0} followUps={view.followUps[turn.tour.id] ?? []} />}
    </div>
  );
}

export function AssistantTab({ settings }: { settings: RelayedSettings }) {
  // The model's context length, found here for the main window's budget.
  useEffect(() => {
    const key = `${settings.address} ${settings.model}`;
    assistantContextLength(settings.address, settings.model).then(
      (tokens) => chat.send({ do: 'context', key, tokens: typeof tokens === 'number' && tokens > 0 ? tokens : null }),
      () => chat.send({ do: 'context', key, tokens: null }),
    );
  }, [settings.address, settings.model]);
  const conversation = useSyncExternalStore(
    (l) => chat.subscribe(l),
    () => chat.view,
  );
  const server = useServerCheck(settings.address);
  const [question, setQuestion] = useState('');
  const ask = () => {
    const q = question.trim();
    if (q === '' || conversation.busy) return;
    setQuestion('');
    chat.send({ do: 'ask', question: q });
  };
  let notice: string | null = null;
  if (server.kind === 'failed') notice = `Not connected: the server at ${settings.address} could not be checked.`;
  else if (server.kind === 'checked' && !server.connected) notice = `Not connected. ${server.text}`;
  else if (server.kind === 'checked' && !server.models.includes(settings.model)) notice = `Not connected to ${settings.model}: the server no longer lists it. Load it again, or pick another model.`;
  return (
    <div className="assistant-tab" data-testid="assistant-tab">
      <div className="console-bar">
        <span className="dim" data-testid="assistant-server">
          {server.kind === 'checking' ? 'checking' : server.kind === 'checked' && server.connected ? server.text : ''}
        </span>
        <span className="grow" />
        <button className="chip" data-testid="assistant-clear" aria-label="Clear the conversation" onClick={() => chat.send({ do: 'clear' })}>
          Clear
        </button>
      </div>
      {notice && (
        <div className="face-note" data-testid="assistant-offline">
          {notice}{' '}
          <button className="chip" data-testid="assistant-prefs" onClick={() => sendCommand({ type: 'open_prefs', landing: 'assistant-server' })}>
            PREFERENCES
          </button>
        </div>
      )}
      {conversation.visionHint === 'showing' && (
        <div className="face-note" data-testid="assistant-vision-hint">
          {VISION_HINT}{' '}
          <button className="chip" data-testid="assistant-vision-prefs" onClick={() => sendCommand({ type: 'open_prefs', landing: 'assistant-florence' })}>
            PREFERENCES
          </button>{' '}
          <button className="chip" data-testid="assistant-vision-dismiss" onClick={() => chat.send({ do: 'dismiss-hint' })}>
            DISMISS
          </button>
        </div>
      )}
      <div className="assistant-turns" data-testid="assistant-turns">
        {conversation.turns.length === 0 ? (
          <p className="dim" data-testid="assistant-intro">
            Ask how to do something in Tervix. Answers come from the user guide, through {settings.model} on {settings.address}, and name the chapters they used. The assistant reads the guide only: it cannot change your photographs, the graph or the catalog, and it can be wrong, so check what it says against the chapter.
          </p>
        ) : (
          conversation.turns.map((t, i) => <TurnView key={i} turn={t} index={i} newest={i === conversation.turns.length - 1} view={conversation} />)
        )}
        {conversation.busy && <p className="dim" data-testid="assistant-thinking">{THINKING}</p>}
      </div>
      <div className="console-bar">
        <textarea
          data-testid="assistant-input"
          placeholder="How do I..."
          value={question}
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              ask();
            }
          }}
        />
        {conversation.busy ? (
          <button className="chip" data-testid="assistant-stop" onClick={() => chat.send({ do: 'stop' })}>
            STOP
          </button>
        ) : (
          <button className="chip" data-testid="assistant-ask" disabled={question.trim() === ''} onClick={ask}>
            ASK
          </button>
        )}
      </div>
    </div>
  );
}

