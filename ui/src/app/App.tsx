// The main window.
import { useEffect, useState } from 'react';
import { invoke, isDesktopShell } from '../../shell/core';
import { listen } from '../../shell/event';
import { TitleBar } from '../chrome/TitleBar';

interface PopoutSpec {
  label: string;
  title: string;
  width: number;
  height: number;
}

const POPOUTS: PopoutSpec[] = [
  { label: 'spectrum', title: 'Tervix Spectrums', width: 960, height: 540 },
  { label: 'takes', title: 'Tervix Takes', width: 820, height: 620 },
  { label: 'bend', title: 'Tervix Color Bend', width: 720, height: 720 },
  { label: 'console', title: 'Tervix Console', width: 820, height: 480 },
  { label: 'curves', title: 'Tervix Curves', width: 760, height: 560 },
];

interface OpenResult {
  existed: boolean;
  note: string | null;
}

export function App() {
  const inShell = isDesktopShell();
  const [build, setBuild] = useState('');
  const [popped, setPopped] = useState<Record<string, boolean>>({});
  const [notice, setNotice] = useState('');

  useEffect(() => {
    if (!inShell) return;
    invoke<string>('build_info').then(setBuild, (e) => setNotice(String(e)));
    let stop: (() => void) | undefined;
    let cancelled = false;
    listen<string>('tervix:dock', (e) => setPopped((p) => ({ ...p, [e.payload]: false }))).then((u) => {
      if (cancelled) u();
      else stop = u;
    });
    return () => {
      cancelled = true;
      stop?.();
    };
  }, [inShell]);

  const popOut = (spec: PopoutSpec) => {
    const command = spec.label === 'graph' ? invoke<OpenResult>('open_graph_window') : invoke<OpenResult>('open_popout', { ...spec, x: null, y: null });
    command.then(
      (r) => {
        setPopped((p) => ({ ...p, [spec.label]: true }));
        if (r.note) setNotice(r.note);
      },
      (e) => setNotice(String(e)),
    );
  };

  const all: PopoutSpec[] = [{ label: 'graph', title: 'Tervix Graph', width: 1100, height: 760 }, ...POPOUTS];
  return (
    <div data-testid="view-main">
      <TitleBar title="Tervix" />
      <div className="panel">
        <div data-testid="build-info">{build}</div>
        {all.map((spec) => (
          <div className="row" key={spec.label}>
            <button data-testid={`popout-${spec.label}`} data-hint={`Show ${spec.title} in its own window.`} onClick={() => popOut(spec)}>
              {spec.title}
            </button>
            <span data-testid={`popout-state-${spec.label}`}>{popped[spec.label] ? 'popped' : 'docked'}</span>
          </div>
        ))}
        <button data-testid="quit" data-hint="Save and quit Tervix." onClick={() => void invoke('quit_app').catch((e) => setNotice(String(e)))}>
          Quit
        </button>
        <div data-testid="notice">{notice}</div>
      </div>
    </div>
  );
}
