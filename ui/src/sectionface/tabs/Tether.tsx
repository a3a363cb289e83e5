// The Tether tab of the Develop panel: a watched folder that the camera's own tether software
// writes into, and a camera over USB (card watch, capture, live view, focus and exposure). Every
// arrival lands in the catalog through the back end; this tab polls, imports the rows into the
// strip, fetches their thumbnails and, with Advance on, makes the newest one active.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAppStore, useSelect } from '../../store/appStore';
import { entryFromRow, listCollections, loadThumbnail, pickExportFolder, type CollectionRecord } from '../../backend/wrappers';
import {
  tetherPoll,
  tetherStart,
  tetherStop,
  usbCameraAutofocus,
  usbCameraCapture,
  usbCameraConnect,
  usbCameraDisconnect,
  usbCameraExposure,
  usbCameraFocusDrive,
  usbCameraLiveviewFrame,
  usbCameraLiveviewStart,
  usbCameraLiveviewStop,
  usbCameraPoll,
  usbCameraScan,
  usbCameraSetExposure,
  usbCameraStatus,
} from '../../backend/wrappers/services';
import { isDesktopShell } from '../../port/shellPort';
import { flashStatus } from '../../hints/hints';
import { logMsg } from '../../log/log';
import {
  captureRefusal,
  cameraStatusLine,
  countArrivals,
  errorText,
  exposureChoices,
  folderStatus,
  fpsText,
  importArrivals,
  LIVEVIEW_MAX_FAILURES,
  LIVEVIEW_RETRY_MS,
  openSession,
  pollInterval,
  readCameraStatus,
  readExposure,
  readScan,
  type CameraView,
  type ExposureView,
  type SessionCounts,
  type UsbDeviceView,
} from './tetherModel';

/** Where diagnostics and feedback about camera bodies go; set per build. */
export const SUPPORT_ADDRESS = 'support@tervix.app';

const ABOUT_WATCH =
  "Only needed when the camera's own tether software (LUMIX Tether, EOS Utility, …) writes photos to disk: point this at the folder it writes into, and every arrival imports. With a camera connected over USB below, frames come straight off the body and this stays empty.";
const NAMING_HINT = 'Applied on ingest. Tokens: {name} original, {seq} session counter, {date} YYYYMMDD. Empty keeps the original name; nothing is ever overwritten.';
const START_NOTE = 'START SESSION watches the Watch folder for arrivals. A camera connected over USB below needs no Start: its frames land on their own.';
const NO_DEVICES = 'No camera seen on USB. Check the cable, that the body is on, and that its USB mode offers PTP / PC Remote rather than charging or card reader.';
const NO_REMOTE =
  'This body offers no remote shutter in its current USB mode, so the CAPTURE button stays off; the card watch above still works. On Lumix bodies, USB mode PC tether / PC Remote is what unlocks remote capture: pick it on the camera, then disconnect and connect again.';
/** The body's focus-drive values: closer in big and small steps, farther in small and big. */
const FOCUS_STEPS: ReadonlyArray<{ mode: number; id: string; label: string; glyph: string }> = [
  { mode: 1, id: 'near-big', label: 'Focus closer, big step', glyph: '«' },
  { mode: 2, id: 'near-small', label: 'Focus closer, small step', glyph: '‹' },
  { mode: 3, id: 'far-small', label: 'Focus farther, small step', glyph: '›' },
  { mode: 4, id: 'far-big', label: 'Focus farther, big step', glyph: '»' },
];

const collectionId = (c: unknown): number | null => {
  if (typeof c === 'number' && Number.isInteger(c)) return c;
  if (typeof c === 'object' && c !== null && typeof (c as { id?: unknown }).id === 'number') return (c as { id: number }).id;
  return null;
};

/** Brings the arrivals of one answer into the strip; answers the new counters. */
function useImport() {
  const store = useAppStore();
  return useCallback(
    (answer: unknown, counts: SessionCounts, collection: number | null, advance: boolean): Promise<SessionCounts> =>
      importArrivals(answer, counts, collection, advance, {
        listCollections,
        loadThumbnail,
        entryFromRow: (row) => entryFromRow(row),
        dispatch: (action) => store.dispatch(action as Parameters<typeof store.dispatch>[0]),
        state: () => {
          const s = store.getState();
          return { activeFolderPath: s.activeFolderPath, thumbnailEdge: s.prefs.thumbnailEdge };
        },
        log: logMsg,
      }),
    [store],
  );
}

export function TetherTab() {
  const store = useAppStore();
  const prefs = useSelect((s) => s.prefs);
  const activeCollection = useSelect((s) => s.activeCollection);
  const importAnswer = useImport();
  const interval = pollInterval(prefs.tetherPollMs);
  const desktop = isDesktopShell();

  // Session settings.
  const [watchFolder, setWatchFolder] = useState('');
  const [dest, setDest] = useState(prefs.tetherDestination);
  const [pattern, setPattern] = useState(prefs.tetherNamingPattern);
  const [collection, setCollection] = useState<number | null>(() => collectionId(activeCollection));
  const [advance, setAdvance] = useState(prefs.tetherAutoAdvance !== false);
  const [collections, setCollections] = useState<CollectionRecord[]>([]);
  // Read by polls already in flight, so a switch flipped meanwhile counts for their arrivals.
  const advanceRef = useRef(advance);
  advanceRef.current = advance;
  const options = { dest: dest === '' ? null : dest, pattern, collection };
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const hasTarget = dest !== '' || watchFolder !== '';

  useEffect(() => {
    void listCollections().then(setCollections, (e: unknown) => logMsg('error', `Collections: ${errorText(e)}`));
  }, []);

  // ---- Folder watch ----
  const [running, setRunning] = useState(false);
  const [counts, setCounts] = useState<SessionCounts>({ count: 0, last: null });
  const countsRef = useRef(counts);
  const start = async () => {
    try {
      await tetherStart(watchFolder);
      countsRef.current = { count: 0, last: null };
      setCounts(countsRef.current);
      setRunning(true);
    } catch (e) {
      logMsg('error', `Tether start: ${errorText(e)}`);
    }
  };
  const stop = async () => {
    setRunning(false);
    try {
      await tetherStop();
    } catch (e) {
      logMsg('warn', `Tether stop: ${errorText(e)}`);
    }
  };
  useEffect(() => {
    if (!running) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      try {
        const o = optionsRef.current;
        const answer = await tetherPoll(o);
        if (!live) return;
        countsRef.current = await importAnswer(answer, countsRef.current, o.collection, advanceRef.current);
        if (live) setCounts(countsRef.current);
      } catch (e) {
        logMsg('error', `Tether poll: ${errorText(e)}`);
      }
      if (live) timer = setTimeout(tick, interval);
    };
    void tick();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [running, interval, importAnswer]);

  // ---- USB camera ----
  const [scanning, setScanning] = useState(false);
  const [devices, setDevices] = useState<UsbDeviceView[]>([]);
  const [report, setReport] = useState('');
  const [camera, setCamera] = useState<CameraView | null>(null);
  const [connecting, setConnecting] = useState(false);
  const connectingRef = useRef(false);
  const [exposure, setExposure] = useState<ExposureView | null>(null);
  const [settingExposure, setSettingExposure] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const capturingRef = useRef(false);
  const [afOnCapture, setAfOnCapture] = useState(false);
  const [live, setLive] = useState(false);
  const [frame, setFrame] = useState<string | null>(null);
  const [fps, setFps] = useState('measuring…');
  const camCounts = useRef<SessionCounts>({ count: 0, last: null });

  const scan = useCallback(async () => {
    setScanning(true);
    try {
      const r = readScan(await usbCameraScan());
      setDevices(r.devices);
      setReport(r.report);
    } catch (e) {
      logMsg('error', `Camera scan: ${errorText(e)}`);
    } finally {
      setScanning(false);
    }
  }, []);
  const readExposureNow = useCallback(async () => {
    try {
      setExposure(readExposure(await usbCameraExposure()));
    } catch (e) {
      logMsg('warn', `Exposure read: ${errorText(e)}`);
    }
  }, []);
  useEffect(() => {
    void scan();
    void openSession(usbCameraStatus, logMsg).then((cam) => {
      if (cam) {
        setCamera(cam);
        void readExposureNow();
      }
    });
  }, [scan, readExposureNow]);

  const connect = async (key: string) => {
    if (connectingRef.current) return;
    connectingRef.current = true;
    setConnecting(true);
    try {
      const cam = readCameraStatus(await usbCameraConnect(key));
      setCamera(cam);
      if (cam) void readExposureNow();
    } catch (e) {
      logMsg('error', `Camera connect: ${errorText(e)}`);
    } finally {
      connectingRef.current = false;
      setConnecting(false);
    }
  };
  const stopLive = useCallback(async () => {
    setLive(false);
    setFrame(null);
    try {
      await usbCameraLiveviewStop();
    } catch (e) {
      logMsg('warn', `Live view stop: ${errorText(e)}`);
    }
  }, []);
  const disconnect = useCallback(async () => {
    await stopLive();
    try {
      await usbCameraDisconnect();
    } catch (e) {
      logMsg('warn', `Camera disconnect: ${errorText(e)}`);
    }
    setCamera(null);
    setExposure(null);
    void scan();
  }, [scan, stopLive]);

  // The card watch: every arrival on the body's card imports while a target is set.
  useEffect(() => {
    if (!camera || !hasTarget) return;
    let on = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      try {
        const o = optionsRef.current;
        const answer = await usbCameraPoll(o);
        if (!on) return;
        camCounts.current = await importAnswer(answer, camCounts.current, o.collection, advanceRef.current);
      } catch (e) {
        if (!on) return;
        logMsg('error', `Camera watch stopped: ${errorText(e)}`);
        setCamera(null);
        void disconnect();
        return;
      }
      if (on) timer = setTimeout(tick, interval);
    };
    timer = setTimeout(tick, interval);
    return () => {
      on = false;
      clearTimeout(timer);
    };
  }, [camera, hasTarget, interval, importAnswer, disconnect]);

  const capture = async () => {
    if (capturingRef.current) return;
    capturingRef.current = true;
    setCapturing(true);
    try {
      const o = optionsRef.current;
      const answer = await usbCameraCapture({ ...o, af: afOnCapture });
      camCounts.current = await importAnswer(answer, camCounts.current, o.collection, advanceRef.current);
      logMsg('info', 'Captured frame imported');
      void readExposureNow();
    } catch (e) {
      logMsg('error', `Capture: ${errorText(e)}`);
    } finally {
      capturingRef.current = false;
      setCapturing(false);
    }
  };

  // Live view: one frame after another, the rate measured each second.
  useEffect(() => {
    if (!live) return;
    let on = true;
    let failures = 0;
    let frames = 0;
    let since = performance.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    setFps('measuring…');
    const rate = setInterval(() => {
      const now = performance.now();
      setFps(fpsText(frames, now - since));
      frames = 0;
      since = now;
    }, 1000);
    const next = async () => {
      let wait = 0;
      try {
        const answer = await usbCameraLiveviewFrame();
        if (!on) return;
        failures = 0;
        if (typeof answer === 'string' && answer.startsWith('data:image/')) {
          frames += 1;
          setFrame(answer);
        } else wait = LIVEVIEW_RETRY_MS;
      } catch (e) {
        if (!on) return;
        failures += 1;
        if (failures >= LIVEVIEW_MAX_FAILURES) {
          logMsg('error', `Live view stopped after repeated frame errors (${errorText(e)})`);
          void stopLive();
          return;
        }
        wait = LIVEVIEW_RETRY_MS;
      }
      if (capturingRef.current) wait = Math.max(wait, LIVEVIEW_RETRY_MS);
      if (on) timer = setTimeout(next, wait);
    };
    void next();
    return () => {
      on = false;
      clearTimeout(timer);
      clearInterval(rate);
    };
  }, [live, stopLive]);
  const startLive = async () => {
    try {
      await usbCameraLiveviewStart();
      setFrame(null);
      setLive(true);
    } catch (e) {
      logMsg('error', `Live view: ${errorText(e)}`);
    }
  };

  const focus = async (mode: number) => {
    try {
      await usbCameraFocusDrive(mode);
    } catch (e) {
      logMsg('error', `Focus drive: ${errorText(e)}`);
    }
  };
  const autofocus = async () => {
    try {
      await usbCameraAutofocus();
    } catch (e) {
      logMsg('error', `Autofocus: ${errorText(e)}`);
    }
  };
  const setExposureValue = async (code: number, value: number) => {
    setSettingExposure(true);
    try {
      setExposure(readExposure(await usbCameraSetExposure(code, value)));
    } catch (e) {
      logMsg('error', `Exposure: ${errorText(e)}`);
    } finally {
      setSettingExposure(false);
    }
  };
  const copyDiagnostics = async () => {
    const lines = [report, ...(camera?.report ?? [])].filter((l) => l !== '').join('\n');
    logMsg('info', lines);
    if (typeof navigator === 'undefined' || !navigator.clipboard) {
      flashStatus('No clipboard here; the same lines are in the console log');
      return;
    }
    try {
      await navigator.clipboard.writeText(lines);
      flashStatus('Camera diagnostics copied');
    } catch {
      flashStatus('Clipboard refused; the same lines are in the console log');
    }
  };
  const pick = async (set: (p: string) => void) => {
    try {
      const p = await pickExportFolder();
      if (p) set(p);
    } catch (e) {
      logMsg('error', `Folder pick: ${errorText(e)}`);
    }
  };

  const refusal = camera ? captureRefusal(hasTarget, camera.canCapture) : null;
  const status = folderStatus(running, watchFolder, counts);

  return (
    <div className="face-block tether-tab" data-testid="tether-tab">
      <div className="face-heading">WATCHED FOLDER</div>
      <label className="row">
        <span className="label">Watch folder</span>
        <input data-testid="tether-watch-folder" value={watchFolder} placeholder="Pick a folder to watch…" disabled={running} onChange={(e) => setWatchFolder(e.target.value)} />
        <button className="chip" data-testid="tether-watch-pick" data-hint="Pick a folder to watch…" disabled={running} onClick={() => void pick(setWatchFolder)}>
          …
        </button>
      </label>
      <div className="face-note" data-testid="tether-watch-about" title="About">
        {ABOUT_WATCH}
      </div>
      <label className="row">
        <span className="label">Destination</span>
        <input data-testid="tether-dest" value={dest} data-hint="Set the folder the photos will write to" onChange={(e) => setDest(e.target.value)} />
        <button className="chip" data-testid="tether-dest-pick" data-hint="Set the folder the photos will write to" onClick={() => void pick(setDest)}>
          …
        </button>
      </label>
      <label className="row">
        <span className="label">Naming</span>
        <input data-testid="tether-naming" value={pattern} placeholder="{date}-{seq}-{name}" data-hint={NAMING_HINT} onChange={(e) => setPattern(e.target.value)} />
      </label>
      <label className="row">
        <span className="label">Collection</span>
        <select data-testid="tether-collection" data-hint="Add arrivals to collection" value={collection ?? ''} onChange={(e) => setCollection(e.target.value === '' ? null : Number(e.target.value))}>
          <option value="">None</option>
          {collections.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      <label className="row">
        <input type="checkbox" data-testid="tether-advance" data-hint="Each arrival becomes the active photograph the moment it lands" checked={advance} onChange={(e) => setAdvance(e.target.checked)} />
        <span className="label">Advance</span>
      </label>
      <div className="row">
        {running ? (
          <button className="chip" data-testid="tether-stop" data-hint="Stops watching; frames already imported stay" onClick={() => void stop()}>
            STOP
          </button>
        ) : (
          <button
            className="chip"
            data-testid="tether-start"
            data-hint={watchFolder === '' ? 'Starts watching the folder for new frames; pick a Watch folder first' : !desktop ? 'Starts watching the folder for new frames; only in the desktop app' : 'Starts watching the folder for new frames'}
            disabled={watchFolder === '' || !desktop}
            onClick={() => void start()}
          >
            START SESSION
          </button>
        )}
        <span className="dim" data-testid="tether-status">
          {status}
        </span>
      </div>
      <div className="face-note">{START_NOTE}</div>

      <div className="face-heading">USB CAMERA</div>
      {camera ? (
        <div data-testid="tether-camera">
          <div className="row">
            <span>{camera.name}</span>
            {exposure?.battery != null && <span data-testid="tether-battery">Battery {exposure.battery}%</span>}
          </div>
          <div className="dim" data-testid="tether-camera-status">
            {cameraStatusLine(hasTarget)}
          </div>
          <div className="row">
            <button className="chip" data-testid="tether-capture" data-hint={refusal ? `Fires the shutter; the frame lands through the session import path. ${refusal}` : 'Fires the shutter; the frame lands through the session import path'} disabled={refusal !== null || capturing} onClick={() => void capture()}>
              {capturing ? 'CAPTURING…' : 'CAPTURE'}
            </button>
            <label>
              <input
                type="checkbox"
                data-testid="tether-af-capture"
                data-hint="Runs one autofocus sweep before each capture; a body already in AF focuses on its own, and a body in MF refuses the sweep but still fires"
                checked={afOnCapture}
                onChange={(e) => setAfOnCapture(e.target.checked)}
              />
              AF on capture
            </label>
          </div>
          {!camera.canCapture && <div className="face-note">{NO_REMOTE}</div>}
          <div className="row">
            <button className="chip" data-testid="tether-liveview" data-hint="Streams the body's live view into the panel; the rate shown is measured, not promised" onClick={() => void (live ? stopLive() : startLive())}>
              {live ? 'STOP LIVE VIEW' : 'LIVE VIEW'}
            </button>
            {live && (
              <span className="dim" data-testid="tether-fps">
                {frame === null ? 'Starting the stream…' : fps}
              </span>
            )}
          </div>
          {live && frame && <img data-testid="tether-liveview-frame" src={frame} alt="Live view" style={{ width: '100%' }} />}
          {live ? (
            <div className="row" data-testid="tether-focus">
              {FOCUS_STEPS.map((f) => (
                <button key={f.id} className="chip" aria-label={f.label} data-hint={f.label} data-testid={`tether-focus-${f.id}`} onClick={() => void focus(f.mode)}>
                  {f.glyph}
                </button>
              ))}
              <button className="chip" data-testid="tether-autofocus" data-hint="Run one autofocus sweep; the body or lens must be in AF" onClick={() => void autofocus()}>
                Autofocus
              </button>
            </div>
          ) : (
            <div className="face-note">Focus drive works over the live view stream; turn LIVE VIEW on first</div>
          )}
          {exposure && (
            <div data-testid="tether-exposure">
              {exposure.controls.map((c) => (
                <label className="row" key={c.code}>
                  <span className="label">{c.label}</span>
                  <select
                    data-testid={`tether-exposure-${c.key}`}
                    data-hint="The choices are the body's own list for its current mode; changing one sets the camera and re-reads"
                    value={c.current}
                    disabled={settingExposure}
                    onChange={(e) => void setExposureValue(c.code, Number(e.target.value))}
                  >
                    {exposureChoices(c).map((o) => (
                      <option key={o.value} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                  </select>
                </label>
              ))}
              {exposure.failed.map((f) => (
                <div className="face-note" key={f}>
                  The body did not answer for {f}
                </div>
              ))}
            </div>
          )}
          <div className="row">
            <button className="chip" data-testid="tether-disconnect" data-hint="Closes the camera session and releases the USB interface" onClick={() => void disconnect()}>
              DISCONNECT
            </button>
          </div>
        </div>
      ) : (
        <div data-testid="tether-devices">
          {devices.length === 0 ? (
            <div className="face-note" data-testid="tether-no-devices">
              {scanning ? 'Scanning the USB bus…' : NO_DEVICES}
            </div>
          ) : (
            devices.map((d) => (
              <div className="row" key={d.key} data-testid={`tether-device-${d.key}`}>
                <span>{d.name}</span>
                <span className="dim">{d.ids}</span>
                <span className="dim" data-testid="tether-device-verdict">
                  {d.label}
                </span>
                {d.ptp && (
                  <button className="chip" data-testid="tether-connect" data-hint="Opens a PTP session and reads what the body can do" onClick={() => void connect(d.key)}>
                    {connecting ? 'CONNECTING…' : 'CONNECT'}
                  </button>
                )}
              </div>
            ))
          )}
        </div>
      )}
      <div className="row">
        {!camera && (
          <button className="chip" data-testid="tether-refresh" data-hint="Re-scans the USB bus for cameras" disabled={scanning} onClick={() => void scan()}>
            {scanning ? 'SCANNING…' : 'REFRESH'}
          </button>
        )}
        <button className="chip" data-testid="tether-diagnostics" data-hint="Copies the scan report for a bug report; this is how bodies neither of us owns get supported" onClick={() => void copyDiagnostics()}>
          COPY DIAGNOSTICS
        </button>
      </div>
      <div className="face-note" data-testid="tether-disclaimer">
        <strong>DISCLAIMER: Early Preview</strong>
        <p>
          The folder watch works with any camera whose own software writes its frames into a folder. Direct USB capture was built against one camera maker's body; other bodies are untested. COPY DIAGNOSTICS makes the report to send when one misbehaves. Diagnostics and
          feedback: {SUPPORT_ADDRESS}.
        </p>
      </div>
    </div>
  );
}
