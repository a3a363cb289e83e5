// The console's Assistant tab: the conversation with the user's own model server, its server
// check, the turns with their cited chapters and tour offers, and the question field.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { askPictureReport } from '../assistantchat/pictureRelay';
import { AssistantSession } from '../assistantchat/session';
import { ASSISTANT_DO, ASSISTANT_SETTINGS_CHANNEL, ASSISTANT_SETTINGS_REQUEST, readSettings, type RelayedSettings } from '../assistantchat/relay';
import { readStatus, sendTour, TOUR_STATUS } from '../assistantchat/tourRelay';
import { OFFER } from '../assistantchat/tours';
import type { Turn } from '../assistantchat/state';
import { assistantChat, assistantContextLength, assistantValidate, listDocs, readDoc } from '../backend/wrappers/services';
import { readAddressCheck } from '../dialogs/assistantSetup';
import { sendCommand, transport } from '../transport/transport';

/** The one conversation of this page. */
export const assistantSession = new AssistantSession({
  chat: assistantChat,
  contextLength: assistantContextLength,
  listDocs,
  readDoc: async (file) => (await readDoc(file)) ?? null,
  pictureReport: (question) => askPictureReport(transport(), question),
  startTour: (tour) => sendTour(transport(), tour),
});

/** The photograph block of the request: the main window measures the picture; the pages here
 * know only that one is open. */
const PHOTO_OPEN = "THE OPEN PHOTOGRAPH (facts read from its edit; you cannot see the picture itself)";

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

function TourLine({ id, index, settings, status, steps }: { id: string; index: number; settings: { address: string; model: string }; status: string | undefined; steps: number }) {
  const tour = assistantSession.tourOf(id);
  const ended = status === 'finished' || status === 'stopped';
  return (
    <div data-testid="assistant-tour" data-status={status ?? ''}>
      <span className="dim" data-testid="assistant-tour-status">{tourStatusText(status, steps)}</span>{' '}
      <button className="chip" data-testid="assistant-tour-show" onClick={() => void assistantSession.showTour(index, settings)}>
        SHOW ME
      </button>
      {ended && tour && tour.followUps.length > 0 && (
        <div data-testid="assistant-tour-learn">
          Learn more:{' '}
          {tour.followUps.map((f, i) => (
            <button
              key={i}
              className="chip"
              data-testid={`assistant-tour-follow-${i}`}
              onClick={() => (f.kind === 'help' && f.file ? sendCommand({ type: 'open_docs', file: f.file }) : f.question && void assistantSession.ask(f.question, settings, { workspace: null, photo: PHOTO_OPEN }))}
            >
              {f.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function TurnView({ turn, index, newest, busy, settings, tours, tourSteps }: { turn: Turn; index: number; newest: boolean; busy: boolean; settings: { address: string; model: string }; tours: Record<string, string>; tourSteps: Record<string, number> }) {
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
          <button className="chip" data-testid="assistant-show-me" onClick={() => void assistantSession.showTour(index, settings)}>
            SHOW ME
          </button>
        </div>
      )}
      {turn.tour === 'building' && <div className="dim" data-testid="assistant-tour-building">Making the guided tour of these steps...</div>}
      {typeof turn.tour === 'object' && <TourLine id={turn.tour.id} index={index} settings={settings} status={tours[turn.tour.id]} steps={tourSteps[turn.tour.id] ?? 0} />}
    </div>
  );
}

export function AssistantTab({ settings }: { settings: RelayedSettings }) {
  const conversation = useSyncExternalStore(
    (l) => assistantSession.subscribe(l),
    () => assistantSession.conversation,
  );
  const server = useServerCheck(settings.address);
  const [question, setQuestion] = useState('');
  const s = { address: settings.address, model: settings.model };
  // The main window reports the tours it runs, and sends the questions asked from a tour's card.
  const { address, model } = settings;
  useEffect(() => {
    const t = transport();
    const offStatus = t.subscribe(TOUR_STATUS, (payload) => {
      const r = readStatus(payload);
      if (r) assistantSession.tourStatus(r.id, r.status, r.steps);
    });
    const offDo = t.subscribe(ASSISTANT_DO, (payload) => {
      const p = payload as { do?: unknown; question?: unknown; about?: unknown } | null;
      if (!p || p.do !== 'ask' || typeof p.question !== 'string') return;
      void assistantSession.ask(p.question.slice(0, 6000), { address, model }, { workspace: null, photo: PHOTO_OPEN }, typeof p.about === 'string' ? p.about.slice(0, 6000) : undefined);
    });
    return () => {
      offStatus();
      offDo();
    };
  }, [address, model]);
  const ask = () => {
    const q = question.trim();
    if (q === '' || conversation.busy) return;
    setQuestion('');
    void assistantSession.ask(q, s, { workspace: null, photo: PHOTO_OPEN });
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
        <button className="chip" data-testid="assistant-clear" aria-label="Clear the conversation" onClick={() => assistantSession.clear()}>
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
          <button className="chip" data-testid="assistant-vision-dismiss" onClick={() => assistantSession.dismissHint()}>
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
          conversation.turns.map((t, i) => <TurnView key={i} turn={t} index={i} newest={i === conversation.turns.length - 1} busy={conversation.busy} settings={s} tours={conversation.tours} tourSteps={conversation.tourSteps} />)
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
          <button className="chip" data-testid="assistant-stop" onClick={() => assistantSession.stop()}>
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

