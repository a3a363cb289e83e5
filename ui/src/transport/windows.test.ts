import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeShellPort } from '../port/fakeShellPort';
import { setShellPort, type ShellPort } from '../port/shellPort';
import { getEntries } from '../log/log';
import {
  closeTakesWindow,
  followPopout,
  installStatusFlash,
  openConsoleWindow,
  openGraphWindow,
  openTakesWindow,
  openToolWindow,
} from './windows';

let port: FakeShellPort;
let previous: ShellPort;
let flashes: Array<[string, number]>;

beforeEach(() => {
  port = new FakeShellPort();
  previous = setShellPort(port);
  flashes = [];
  installStatusFlash((text, seconds) => flashes.push([text, seconds]));
  port.on('open_popout', () => ({ existed: false, note: null }));
  port.on('close_popout', () => null);
  port.on('open_graph_window', () => ({ existed: true, note: 'could not be focused: no display' }));
});

afterEach(() => setShellPort(previous));

const lastMessages = (n: number) =>
  getEntries()
    .slice(-n)
    .map((e) => [e.level, e.message]);

describe('opening and closing in the shell', () => {
  it('sends each window its title and size, and the console its position', async () => {
    await openTakesWindow();
    await openToolWindow('colorconsole');
    await openConsoleWindow(40, 60);
    await openConsoleWindow();
    await closeTakesWindow();
    expect(port.calls.map((c) => [c.command, c.args])).toEqual([
      ['open_popout', { label: 'takes', title: 'Tervix Takes', width: 820, height: 620 }],
      ['open_popout', { label: 'colorconsole', title: 'Tervix Color Tune', width: 920, height: 520 }],
      ['open_popout', { label: 'console', title: 'Tervix Console', width: 820, height: 480, x: 40, y: 60 }],
      ['open_popout', { label: 'console', title: 'Tervix Console', width: 820, height: 480, x: null, y: null }],
      ['close_popout', { label: 'takes' }],
    ]);
  });

  it('reports a note that came with the open answer', async () => {
    await openGraphWindow();
    expect(port.calls[0]).toEqual({ command: 'open_graph_window', args: undefined });
    expect(lastMessages(1)).toEqual([['warn', 'Graph window is open but could not be focused: no display']]);
    expect(flashes).toEqual([['Graph window is open but could not be focused: no display', 6]]);
  });
});

describe('followPopout', () => {
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('reports a failed open, then lets the main window clear its flag', async () => {
    let cleared = false;
    followPopout(true, 'Takes', () => Promise.reject('window takes is not open'), async () => {}, () => (cleared = true));
    await flush();
    expect(cleared).toBe(true);
    expect(lastMessages(1)).toEqual([['error', 'Takes window could not open: window takes is not open']]);
    expect(flashes).toEqual([['Takes window could not open: window takes is not open', 8]]);
  });

  it('a failed close is reported but clears nothing', async () => {
    let cleared = false;
    followPopout(false, 'Console', async () => {}, () => Promise.reject(new Error('gone')), () => (cleared = true));
    await flush();
    expect(cleared).toBe(false);
    expect(flashes).toEqual([['Console window could not close: gone', 8]]);
  });

  it('a silenced failure is not reported', async () => {
    let cleared = false;
    const silence = followPopout(true, 'Takes', () => new Promise((_, reject) => setTimeout(() => reject('late'), 5)), async () => {}, () => (cleared = true));
    silence();
    await new Promise((r) => setTimeout(r, 20));
    expect(flashes).toEqual([]);
    expect(cleared).toBe(false);
  });

  it('runs the open or the close function by the flag', async () => {
    const ran: string[] = [];
    followPopout(true, 'Takes', async () => void ran.push('open'), async () => void ran.push('close'));
    followPopout(false, 'Takes', async () => void ran.push('open'), async () => void ran.push('close'));
    await flush();
    expect(ran).toEqual(['open', 'close']);
  });
});

describe('opening and closing in a browser', () => {
  const opened: Array<[string, string, string]> = [];
  let answer: { closed: boolean; focused: number; focus(): void; close(): void } | null;
  const realWindow = (globalThis as { window?: unknown }).window;

  beforeEach(() => {
    port.inShell = false;
    opened.length = 0;
    answer = {
      closed: false,
      focused: 0,
      focus() {
        this.focused += 1;
      },
      close() {
        this.closed = true;
      },
    };
    (globalThis as { window?: unknown }).window = {
      open: (url: string, name: string, features: string) => {
        opened.push([url, name, features]);
        return answer;
      },
    };
  });

  afterEach(() => {
    (globalThis as { window?: unknown }).window = realWindow;
  });

  it('opens the console once at its position and focuses it the second time', async () => {
    const first = answer!;
    await openConsoleWindow(-5, 30);
    await openConsoleWindow(100, 100);
    expect(opened).toEqual([['?view=console', 'tervix-console', 'width=820,height=480,left=0,top=30']]);
    expect(first.focused).toBe(1);
    const { closeConsoleWindow } = await import('./windows');
    await closeConsoleWindow();
    expect(first.closed).toBe(true);
    expect(port.calls).toEqual([]);
  });

  it('a blocked pop-up fails with the pop-up advice', async () => {
    answer = null;
    await expect(openToolWindow('curves')).rejects.toThrow('Allow pop-ups for Tervix, then try again');
    expect(opened).toEqual([['?view=curves', 'tervix-curves', 'width=760,height=560']]);
  });
});
