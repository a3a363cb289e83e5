// The "console" window: the log shared by every window, and the Python scratchboard with its
// scrollback, connected to the back end's Python session.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { assistantReady } from '../assistantchat/relay';
import { AssistantTab, chat, useRelayedSettings } from './AssistantTab';
import { pickScript, pickScriptSave, pyExec, pyReset, readScript, saveConsoleLog, writeScript } from '../backend/wrappers/services';
import { AuxWindow } from '../chrome/AuxWindow';
import '../popout/popout.css';
import { isMacPlatform } from '../index/hotkeys';
import { clearLog, getEntries, getLogLevel, logAsText, logMsg, logVersion, setLogLevel, subscribeLog, type LogEntry } from '../log/log';
import { CONSOLE_PY_CHANNEL, transport } from '../transport/transport';
import { dockThisWindow } from '../transport/popout';
import { CONSOLE_LABEL } from '../transport/windows';
import {
  announceConsoleWindow,
  clearPy,
  closeTab,
  codeToRun,
  connectPySync,
  consoleState,
  enterAt,
  highlightPython,
  newScratchName,
  onPyChange,
  pushPy,
  restoreScratch,
  runKeyName,
  setEcho,
  setPyBusy,
  setTabs,
  type PySyncMessage,
} from '../console/state';

export const LEVELS: ReadonlyArray<[string, string]> = [
  ['all', 'All levels'],
  ['info', 'Info and up'],
  ['warn', 'Warn and up'],
  ['error', 'Errors only'],
];
const RANK: Readonly<Record<string, number>> = { debug: 0, info: 1, warn: 2, error: 3 };
const LEVEL_COLOUR: Readonly<Record<string, string>> = { error: '#e88a7a', warn: 'var(--warn)', info: 'var(--text-mid)', debug: 'var(--text-faint)' };

/** The log entries a filter shows. */
export function filterLog(entries: readonly LogEntry[], level: string, text: string): LogEntry[] {
  const min = level === 'all' ? 0 : (RANK[level] ?? 0);
  const needle = text.trim().toLowerCase();
  return entries.filter((e) => (RANK[e.level] ?? 0) >= min && (needle === '' || e.message.toLowerCase().includes(needle)));
}

export function logStatus(shown: number, total: number): string {
  if (shown === total) return `${total} ${total === 1 ? 'message' : 'messages'}`;
  return `${shown} of ${total} messages shown`;
}

function LogTab() {
  const version = useSyncExternalStore(subscribeLog, logVersion);
  const entries = useMemo(() => [...getEntries()], [version]);
  const [level, setLevel] = useState('all');
  const [text, setText] = useState('');
  const [done, setDone] = useState<string | null>(null);
  const shown = filterLog(entries, level, text);
  const tick = (which: string) => {
    setDone(which);
    setTimeout(() => setDone(null), 1500);
  };
  return (
    <div className="console-log" data-testid="console-log">
      <div className="console-bar">
        <select data-testid="console-log-level" value={level} onChange={(e) => setLevel(e.target.value)}>
          {LEVELS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
        <input data-testid="console-log-filter" placeholder="Filter…" aria-label="Filter" value={text} onChange={(e) => setText(e.target.value)} />
        <button className="chip" data-testid="console-debug" aria-label="Debug logging" onClick={() => setLogLevel(getLogLevel() === 'debug' ? 'info' : 'debug')}>
          {getLogLevel() === 'debug' ? 'DEBUG' : 'INFO'}
        </button>
        <button
          className="chip"
          data-testid="console-copy"
          aria-label="Copy the whole log"
          onClick={() => void navigator.clipboard?.writeText(logAsText()).then(() => tick('copy'), () => undefined)}
        >
          {done === 'copy' ? '✓' : 'Copy'}
        </button>
        <button
          className="chip"
          data-testid="console-save"
          aria-label="Save the whole log to a file"
          onClick={() =>
            void saveConsoleLog(logAsText()).then((path) => {
              if (path) {
                logMsg('info', `Console saved to ${path}`);
                tick('save');
              }
            })
          }
        >
          {done === 'save' ? '✓' : 'Save'}
        </button>
        <button className="chip" data-testid="console-clear-log" aria-label="Clear the log" onClick={clearLog}>
          Clear
        </button>
      </div>
      <div className="console-lines" data-testid="console-log-lines">
        {entries.length === 0 ? (
          <div className="dim">No messages.</div>
        ) : shown.length === 0 ? (
          <div className="dim">Nothing matches the filter.</div>
        ) : (
          shown.map((e, i) => (
            <div key={i} className="console-line" style={{ color: LEVEL_COLOUR[e.level] }}>{`[${e.time}] ${e.level.toUpperCase()} ${e.message}`}</div>
          ))
        )}
      </div>
      <div className="console-status" data-testid="console-log-status">
        {logStatus(shown.length, entries.length)}
      </div>
    </div>
  );
}

function Code({ text }: { text: string }) {
  return (
    <>
      {highlightPython(text).map((p, i) => (
        <span key={i} style={p.colour ? { color: p.colour } : undefined}>
          {p.text}
        </span>
      ))}
    </>
  );
}

const ENTRY_COLOUR: Readonly<Record<string, string>> = { in: 'var(--text-faint)', out: 'var(--text-body)', err: '#e88a7a', val: '#82aaff', echo: 'var(--text-ghost)' };

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

/** Runs code in the back end's session: the "in" entry, then its output, errors and value. */
export async function runPython(code: string, label?: string): Promise<void> {
  if (code.trim() === '' || consoleState.pyBusy) return;
  pushPy('in', label ?? code);
  setPyBusy(true);
  try {
    const r = await pyExec(code);
    const out = (r?.out ?? '').replace(/\n$/, '');
    const err = (r?.err ?? '').replace(/\n$/, '');
    if (out !== '') pushPy('out', out);
    if (err !== '') pushPy('err', err);
    if (r?.value !== null && r?.value !== undefined) pushPy('val', typeof r.value === 'string' ? r.value : JSON.stringify(r.value));
  } catch (e) {
    pushPy('err', errorText(e));
  } finally {
    setPyBusy(false);
  }
}

function PythonTab() {
  useSyncExternalStore(onPyChange, () => consoleState.pyVer);
  const { pyEntries, tabs, activeTab, pyBusy } = consoleState;
  const tab = tabs[activeTab];
  const area = useRef<HTMLTextAreaElement>(null);
  const back = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void end.current?.scrollIntoView({ block: 'end' });
  }, [pyEntries.length, pyBusy]);
  const edit = (text: string) => setTabs(tabs.map((t, i) => (i === activeTab ? { ...t, text } : t)), activeTab);
  const runKey = runKeyName(isMacPlatform());
  const save = async (ask: boolean) => {
    const path = ask || !tab.path ? await pickScriptSave() : tab.path;
    if (!path) return;
    try {
      await writeScript(path, tab.text);
      const name = path.split(/[\\/]/).pop() ?? path;
      setTabs(tabs.map((t, i) => (i === activeTab ? { ...t, path, saved: t.text, name: t.path ? t.name : name } : t)), activeTab);
      pushPy('out', `# saved ${name}`);
    } catch (e) {
      pushPy('err', errorText(e));
    }
  };
  const open = async () => {
    try {
      const path = await pickScript();
      if (!path) return;
      const text = (await readScript(path)) ?? '';
      const name = path.split(/[\\/]/).pop() ?? path;
      setTabs([...tabs, { name, text, path, saved: text }], tabs.length);
    } catch (e) {
      pushPy('err', errorText(e));
    }
  };
  return (
    <div className="console-py" data-testid="console-python">
      <div className="console-lines" data-testid="py-scrollback">
        {pyEntries.length === 0 && (
          <div className="dim">{`Python console, already connected to this session: tervix is imported and tervix.nodes() lists the open photograph's nodes. Write in the scratchboard below; highlight code and ${runKey} runs it, with nothing highlighted it runs the caret's line.`}</div>
        )}
        {pyEntries.map((e, i) => (
          <div key={i} className={`py-entry ${e.kind}`} data-testid={`py-entry-${e.kind}`} style={{ color: ENTRY_COLOUR[e.kind] }}>
            {e.kind === 'in' ? (
              <>
                {'>>> '}
                <Code text={e.text} />
              </>
            ) : e.kind === 'echo' ? (
              <>
                {'  · '}
                <Code text={e.text} />
              </>
            ) : (
              e.text
            )}
          </div>
        ))}
        {pyBusy && <div className="dim">…</div>}
        <div ref={end} />
      </div>
      <div className="console-bar">
        {tabs.map((t, i) => (
          <span key={i} className={i === activeTab ? 'py-tab on' : 'py-tab'}>
            <button data-testid={`py-tab-${i}`} onClick={() => setTabs(tabs, i)}>
              {t.path && t.saved !== t.text ? `• ${t.name}` : t.name}
            </button>
            {i === activeTab && tabs.length > 1 && (
              <button data-testid={`py-tab-close-${i}`} aria-label="Close this tab" onClick={() => setTabs(closeTab(tabs, activeTab, i).tabs, closeTab(tabs, activeTab, i).active)}>
                ×
              </button>
            )}
          </span>
        ))}
        <button className="chip" data-testid="py-tab-add" aria-label="New scratch tab" onClick={() => setTabs([...tabs, { name: newScratchName(tabs), text: '', path: null, saved: null }], tabs.length)}>
          +
        </button>
        <span className="grow" />
        <button className="chip" data-testid="py-run-tab" aria-label="Run this tab" onClick={() => void runPython(tab.text, `# run ${tab.name}`)}>
          Run
        </button>
        <button className="chip" data-testid="py-open" aria-label="Open a script" onClick={() => void open()}>
          Open
        </button>
        <button className="chip" data-testid="py-save" aria-label="Save" onClick={() => void save(false)}>
          Save
        </button>
        <button className="chip" data-testid="py-save-as" aria-label="Save as" onClick={() => void save(true)}>
          Save as
        </button>
      </div>
      <div className="py-board">
        <div ref={back} className="py-board-back" aria-hidden>
          <Code text={`${tab.text}\n`} />
        </div>
        <textarea
          ref={area}
          data-testid="py-scratch"
          aria-label="Scratchboard"
          spellCheck={false}
          value={tab.text}
          onScroll={(e) => {
            if (back.current) {
              back.current.scrollTop = e.currentTarget.scrollTop;
              back.current.scrollLeft = e.currentTarget.scrollLeft;
            }
          }}
          onChange={(e) => edit(e.target.value)}
          onKeyDown={(e) => {
            const el = e.currentTarget;
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              const code = codeToRun(el.value, el.selectionStart, el.selectionEnd);
              if (code !== null) void runPython(code);
            } else if (e.key === 'Enter') {
              e.preventDefault();
              const r = enterAt(el.value, el.selectionStart);
              edit(r.text);
              requestAnimationFrame(() => el.setSelectionRange(r.caret, r.caret));
            } else if (e.key === 'Tab') {
              e.preventDefault();
              const at = el.selectionStart;
              edit(`${el.value.slice(0, at)}    ${el.value.slice(el.selectionEnd)}`);
              requestAnimationFrame(() => el.setSelectionRange(at + 4, at + 4));
            }
          }}
        />
      </div>
    </div>
  );
}

/** The label tip of the console's buttons: 12 pixels right of and 16 below the pointer, or to
 * its left when its estimated width (5.4 pixels a character and 18) would cross the right edge;
 * all in the panel's own (zoomed) pixels. */
export function labelTipPlace(x: number, y: number, label: string, width: number): { left: number; top: number } {
  const estimate = label.length * 5.4 + 18;
  return { left: x + 12 + estimate > width ? x - 12 - estimate : x + 12, top: y + 16 };
}

interface LabelTip {
  text: string;
  left: number;
  top: number;
}

/** The pointer over the panel as a label tip, or null off any labelled button. */
function labelTipAt(e: MouseEvent, panel: HTMLElement): LabelTip | null {
  const button = e.target instanceof Element ? e.target.closest('button[aria-label]') : null;
  const label = button?.getAttribute('aria-label') ?? '';
  if (label === '') return null;
  const box = panel.getBoundingClientRect();
  const zoom = panel.offsetWidth > 0 ? box.width / panel.offsetWidth : 1;
  const x = (e.clientX - box.left) / zoom;
  const y = (e.clientY - box.top) / zoom;
  return { text: label, ...labelTipPlace(x, y, label, panel.offsetWidth) };
}

/** The label tip over the panel it sits in; only it re-renders as the pointer moves. */
function LabelTipLayer() {
  const self = useRef<HTMLDivElement>(null);
  const [tip, setTip] = useState<LabelTip | null>(null);
  useEffect(() => {
    const panel = self.current?.parentElement;
    if (!panel) return undefined;
    const move = (e: MouseEvent) => setTip(labelTipAt(e, panel));
    const leave = () => setTip(null);
    panel.addEventListener('mousemove', move);
    panel.addEventListener('mouseleave', leave);
    return () => {
      panel.removeEventListener('mousemove', move);
      panel.removeEventListener('mouseleave', leave);
    };
  }, []);
  return (
    <div ref={self} className="console-label-tip" data-testid="console-label-tip" hidden={tip === null} style={tip ? { left: tip.left, top: tip.top } : undefined}>
      {tip?.text}
    </div>
  );
}

export function ConsolePanel() {
  const [tab, setTab] = useState<'log' | 'python' | 'assistant'>('log');
  useSyncExternalStore(onPyChange, () => consoleState.pyVer);
  const assistant = useRelayedSettings();
  const assistantShown = assistantReady(assistant);
  // The conversation is followed while the console is open; when it asks to be revealed (a
  // question asked from the main window) the Assistant tab comes forward.
  useEffect(() => chat.connect(transport()), []);
  const reveal = useSyncExternalStore(
    (l) => chat.subscribe(l),
    () => chat.view.reveal,
  );
  useEffect(() => {
    if (!reveal || !assistantShown) return;
    setTab('assistant');
    chat.send({ do: 'revealed' });
  }, [reveal, assistantShown]);
  return (
    <div className="console-panel popout-fill" data-testid="console-panel">
      <LabelTipLayer />
      <div className="console-bar head">
        <button className={tab === 'log' ? 'chip on' : 'chip'} data-testid="console-tab-log" onClick={() => setTab('log')}>
          LOG
        </button>
        <button className={tab === 'python' ? 'chip on' : 'chip'} data-testid="console-tab-python" onClick={() => setTab('python')}>
          PYTHON
        </button>
        {assistantShown && (
          <button className={tab === 'assistant' ? 'chip on' : 'chip'} data-testid="console-tab-assistant" onClick={() => setTab('assistant')}>
            ASSISTANT
          </button>
        )}
        <span className="grow" />
        {tab === 'python' && (
          <>
            <button className={consoleState.echoOn ? 'chip on' : 'chip'} data-testid="py-echo" aria-label="Echo your actions as Python" onClick={() => setEcho(!consoleState.echoOn)}>
              Echo
            </button>
            <button
              className="chip"
              data-testid="py-reset"
              aria-label="Restart the Python session"
              onClick={() =>
                void pyReset().then(
                  () => pushPy('out', '# session reset'),
                  (e: unknown) => pushPy('err', errorText(e)),
                )
              }
            >
              Restart
            </button>
            <button className="chip" data-testid="py-clear" aria-label="Clear the scrollback" onClick={clearPy}>
              Clear
            </button>
          </>
        )}
      </div>
      {tab === 'python' ? <PythonTab /> : tab === 'assistant' && assistantShown && assistant ? <AssistantTab settings={assistant} /> : <LogTab />}
    </div>
  );
}

/** Joins this page to the console channel (once per page). */
export function connectConsoleChannel(): void {
  const t = transport();
  connectPySync(
    (m: PySyncMessage) => t.send(CONSOLE_PY_CHANNEL, m),
    (handler) => t.subscribe(CONSOLE_PY_CHANNEL, handler),
    { logLevel: getLogLevel },
  );
}

/** The close button in a browser: the main window turns its console off, and the page closes. */
const closeInBrowser = () => void dockThisWindow(transport(), CONSOLE_LABEL);

export function ConsoleWindow() {
  useEffect(() => {
    connectConsoleChannel();
    restoreScratch();
    announceConsoleWindow(true);
    const gone = () => announceConsoleWindow(false);
    window.addEventListener('pagehide', gone);
    return () => {
      window.removeEventListener('pagehide', gone);
      gone();
    };
  }, []);
  return (
    <AuxWindow role="console" title="Tervix Console" statusTestId="console-window-hint" onBrowserClose={closeInBrowser}>
      <ConsolePanel />
    </AuxWindow>
  );
}
