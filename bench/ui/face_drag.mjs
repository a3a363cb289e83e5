// Drags of the measuring faces on a 24-megapixel JPEG in the real program's page, measured in
// headless Chromium (not a timed test: it prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/face_drag.mjs [--photo <jpeg>] [--rounds N] [--only <name>] [--profile [--under <function>]] [--trace <file>]
//
// `--only Exposure` runs the peer's drags alone, each after the same rest as beside a face.
// Each drag is 200 pointer moves in 3 seconds sent as real mouse input: Levels' black handle from
// 0 to 0.3, a tone-equaliser point at -2 EV raised 1 EV, the Color section's Temp track from 0.3
// to 0.45 of its length (about 16,400 to 23,600 K: past about 26,000 K the picture stops
// changing, and identical answers can't be told apart by their bytes), Color
// Tune's Saturation slider of the R band and a Color Bend target from red toward yellow; the
// peer, measured in the same run in alternating rounds, is the Exposure track's drag from -2 to +2.
// Measured for each pointer move: the time until the viewer paints a frame whose render was asked
// at or after that move (so rendered from its value or a later one), split into pointer to
// request, the engine's time (from the preview envelope), the socket and the rest of the round
// trip, the decode of the landed picture and its paint. A picture's paint is the frame the browser
// reports it shown in (element timing), and its load the time the browser reports it loaded: the
// load event comes later, often after the picture is already on screen. Where the browser reports
// no paint, it is taken two animation frames after the load event. A frame the viewer draws into
// its live canvas during a gesture (decoded from the answer's own bytes) is tied to its answer by
// those bytes and taken as painted two animation frames after it is drawn: the browser times the
// paints of image elements only. Bars: p95 under 100 ms, no long
// task over 50 ms. The load average is printed before and after; the figures count only at a load
// below 4.
// With --profile the page's main thread is sampled during each face's drags and the functions it
// spent the most time in (with their callees, and of their own) are printed, --top N of each
// (with --under, only the samples inside the function named, as in `--under onMove`); read
// it on an unminified build (`npx vite build --minify false --outDir <dir>` in ui/, then
// TERVIX_UI_DIST=<dir>). With --renders the page's components are counted each time React renders
// them during a drag (through the hook React offers its developer tools) and the most rendered are
// printed, --top N of them. With FACE_DRAG_TRACE set, each drag's long tasks ([start, ms]) and
// answers ([asked, answered, engine ms]) are printed on the clock of its first move, with the
// commands the page sent during it. With --trace the peer's drag of the last round (with --only
// naming a face, that face's) is recorded as a Chrome trace with each frame's way through the
// compositor (the PipelineReporter stages) into the file named, and its long tasks are printed
// taken apart (garbage collection, events, frame callbacks, layout, commit). The split also gives how long
// each move waited before the page was handed it: the browser hands pointer moves over with the
// next animation frame. `--trace-more <categories>` adds trace categories, comma-separated (as
// `disabled-by-default-v8.gc`, whose events give each collection's reason and the heap's limits).
// With --heap the page's memory is sampled over each drag (the JS heap, the embedder's heap and
// array buffers' backing stores: start, peak and end) and the bytes the page took in are counted
// by where they came from (the socket's binary messages, the workers' answers); --heap-live also
// counts, as the drag ends, the large array buffers that a full collection leaves alive. With
// --trace, --dump takes a detailed memory dump of the browser's processes as the traced drag is
// released and prints the page's largest allocators (decoded pictures, the memory cache, strings
// and buffers, the JS heap, the DOM's heap); the dump takes the page's thread for tens of
// milliseconds itself, so that drag's long tasks do not count.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { launchBrowser, openFolder, pageUrl, serveUiFrom, startProgram } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';
import { longTasksOf, markOf, taskLine } from './trace_tasks.mjs';

const STEPS = 200;
const DRAG_MS = 3000;
const LONG_TASK_BAR_MS = 50;
const P95_BAR_MS = 100;
const QUIET_LOAD = 4;
/** What a --trace of the peer's last drag records: the page's tasks and each frame's way through
 * the compositor to the screen. */
const FRAME_TRACE_CATEGORIES = ['v8', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'blink.user_timing', 'loading', 'cc', 'viz', 'benchmark', 'gpu', ...(option('--trace-more')?.split(',') ?? []), ...(process.argv.includes('--dump') ? ['disabled-by-default-memory-infra'] : [])];
/** The rest between a face's setup and its drag: the peer's own rest after the last drag. */
const REST_MS = 2300;

/** Long tasks, pointer moves, preview renders asked and answered (with the envelope's engine
 * time) and the viewer's pictures loaded and painted, on the page's clock, set up before it boots. */
function observe() {
  window.__tervixTestHooks = true;
  window.__perf = { took: {}, long: [], inputs: [], asked: new Map(), askedBytes: [], answered: [], paints: [], loads: [], timed: [], decoded: new Map(), delivered: [], sent: {}, watching: false };
  // The frames the browser reports each of the viewer's pictures loaded and first shown in.
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.identifier === 'viewer' && e.renderTime > 0) window.__perf.timed.push([e.loadTime, e.renderTime]);
  }).observe({ type: 'element', buffered: true });
  // A picture's address as the page gave it: its attribute, the very text the page set, where the
  // element's `src` would hand the bench a new copy of an inline address on every read (a string of
  // the picture's size the page's memory would then hold until the next collection).
  const addressOf = (img) => img.getAttribute('src') ?? '';
  // When each picture address first finished decoding off the viewer (the render pump's decode),
  // by the address's key: the bench holds no inline address, so the page's memory is its own.
  const decode = HTMLImageElement.prototype.decode;
  HTMLImageElement.prototype.decode = function () {
    const key = keyOf(addressOf(this));
    return decode.call(this).then((v) => {
      window.__perf.decoded.set(key, performance.now());
      return v;
    });
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__perf.long.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.addEventListener('pointermove', (e) => {
    if (!window.__perf.watching || e.buttons === 0) return;
    window.__perf.inputs.push(e.timeStamp);
    // How long the move waited before the page was handed it (the browser hands moves over with
    // the next animation frame).
    window.__perf.delivered.push(performance.now() - e.timeStamp);
  }, true);
  // The envelope's header (engine time) and where its picture starts.
  const envelope = (buffer) => {
    const bytes = new Uint8Array(buffer);
    for (let at = 0; at + 8 <= Math.min(bytes.length, 64); at += 1) {
      if (bytes[at] !== 0x54 || bytes[at + 1] !== 0x50 || bytes[at + 2] !== 0x52 || bytes[at + 3] !== 0x56) continue;
      const length = new DataView(buffer).getUint32(at + 4, true);
      let ms = NaN;
      try {
        const meta = JSON.parse(new TextDecoder().decode(bytes.subarray(at + 8, at + 8 + length)));
        if (typeof meta.ms === 'number') ms = meta.ms;
      } catch {}
      return { ms, picture: bytes.subarray(at + 8 + length) };
    }
    return { ms: NaN, picture: null };
  };
  // An inline address is known by the length of its base64 text and its last 64 digits, worked
  // out from the picture's last bytes (from a multiple of three on, the digits are the same).
  const TAIL = 64;
  const keyOfPicture = (picture) => {
    let from = Math.max(0, picture.length - 48);
    from -= from % 3;
    let text = '';
    for (const b of picture.subarray(from)) text += String.fromCharCode(b);
    return `${Math.ceil(picture.length / 3) * 4}|${btoa(text).slice(-TAIL)}`;
  };
  const keyOfInline = (src) => `${src.length - src.indexOf(',') - 1}|${src.slice(-TAIL)}`;
  const keyOf = (url) => (url.startsWith('data:') ? keyOfInline(url) : url);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (window.__perf.watching && typeof data === 'string') {
      const command = /"cmd":"([^"]+)"/.exec(data)?.[1] ?? /"t":"([^"]+)"/.exec(data)?.[1] ?? '?';
      window.__perf.sent[command] = (window.__perf.sent[command] ?? 0) + 1;
    }
    if (typeof data === 'string' && data.includes('"render_preview"')) {
      const m = JSON.parse(data);
      if (m.t === 'invoke' && !Array.isArray(m.args?.roi) && m.args?.fullRes !== true) {
        window.__perf.asked.set(m.id, performance.now());
        window.__perf.askedBytes.push(data.length);
      }
    }
    return send.call(this, data);
  };
  // Each answer is tied to the picture address the page makes of it: an inline address by its
  // picture's bytes, an object address by catching its making (the bench's listener runs before
  // the page's own, and the page makes the address within the same task).
  let landing = null;
  const bySource = new Map();
  // The picture's width on screen, as the last resize observation saw it: reading its box on
  // each load would force a layout in the middle of the drag being measured.
  const widths = new WeakMap();
  const sizes = new ResizeObserver((seen) => seen.forEach((s) => widths.set(s.target, s.contentRect.width)));
  const shownWidth = (img) => {
    if (!widths.has(img)) {
      widths.set(img, 0);
      sizes.observe(img);
    }
    return widths.get(img);
  };
  // An answer whose picture is byte for byte the one the viewer shows is on screen as it lands:
  // the viewer has nothing to load again.
  const tied = (key, shows) => {
    bySource.set(key, landing);
    const img = document.querySelector('[data-testid="viewer-image"]');
    if (img?.dataset.engine === 'true' && img.complete && shows(addressOf(img))) {
      const now = performance.now();
      window.__perf.paints.push({ ...landing, decoded: now, loaded: now, painted: now, w: img.naturalWidth, h: img.naturalHeight, shownW: shownWidth(img) });
    }
  };
  const createObjectURL = URL.createObjectURL;
  URL.createObjectURL = function (blob) {
    const url = createObjectURL.call(URL, blob);
    if (landing !== null && blob instanceof Blob && blob.type.startsWith('image/')) {
      tied(url, (src) => src === url);
      landing = null;
    }
    return url;
  };
  window.__perf.sourceOf = (url) => bySource.get(keyOf(url)) ?? null;
  // The bytes the page takes in while a drag is watched, by where they come from: the socket's
  // binary messages and the workers' answers (their array buffers).
  const took = (from, bytes) => {
    if (window.__perf.watching) window.__perf.took[from] = (window.__perf.took[from] ?? 0) + bytes;
  };
  const bufferBytes = (v, depth = 0) => {
    if (v instanceof ArrayBuffer) return v.byteLength;
    if (ArrayBuffer.isView(v)) return v.byteLength;
    if (depth > 1 || typeof v !== 'object' || v === null) return 0;
    return Object.values(v).reduce((sum, x) => sum + bufferBytes(x, depth + 1), 0);
  };
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => took('workers', bufferBytes(e.data)));
    }
  };
  // A frame the viewer draws into its live canvas: the socket message's buffer, the blob made of
  // its picture, the bitmap decoded from it and its drawing, each tied to the answer it came in.
  // Such a frame is taken as painted two animation frames after it is drawn (the browser times
  // the paints of image elements only).
  const fromSocket = new WeakMap();
  const PageBlob = window.Blob;
  const blobSource = new WeakMap();
  window.Blob = class extends PageBlob {
    constructor(parts, options) {
      super(parts, options);
      const part = Array.isArray(parts) ? parts[0] : null;
      const source = part && ArrayBuffer.isView(part) ? fromSocket.get(part.buffer) : undefined;
      if (source) blobSource.set(this, source);
    }
  };
  const bitmapSource = new WeakMap();
  const makeBitmap = window.createImageBitmap;
  window.createImageBitmap = function (image, ...rest) {
    const source = blobSource.get(image);
    const made = makeBitmap.call(window, image, ...rest);
    return source ? made.then((bitmap) => (bitmapSource.set(bitmap, source), bitmap)) : made;
  };
  if (typeof window.ImageDecoder === 'function') {
    window.ImageDecoder = class extends window.ImageDecoder {
      constructor(init) {
        super(init);
        this.source = init?.data && ArrayBuffer.isView(init.data) ? fromSocket.get(init.data.buffer) : undefined;
      }
      decode(...options) {
        const made = super.decode(...options);
        return this.source ? made.then((r) => (bitmapSource.set(r.image, this.source), r)) : made;
      }
    };
  }
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    const source = bitmapSource.get(image);
    const result = drawImage.call(this, image, ...rest);
    if (source && this.canvas.dataset?.testid === 'viewer-live') {
      const drawn = performance.now();
      const canvas = this.canvas;
      const shown = { ...source, decoded: drawn, loaded: drawn, w: image.displayWidth ?? image.width, h: image.displayHeight ?? image.height, shownW: shownWidth(canvas) };
      requestAnimationFrame(() => requestAnimationFrame((t) => window.__perf.paints.push({ ...shown, painted: t, timed: false })));
    }
    return result;
  };
  const Socket = WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        landing = null;
        if (typeof e.data === 'string' || e.data.byteLength < 4) return;
        took('socket', e.data.byteLength);
        const id = new DataView(e.data).getUint32(0, true);
        const at = window.__perf.asked.get(id);
        if (at === undefined) return;
        const { ms, picture } = envelope(e.data);
        landing = { asked: at, answered: performance.now(), ms, bytes: e.data.byteLength };
        window.__perf.answered.push(landing);
        fromSocket.set(e.data, landing);
        if (picture !== null && picture.length > 0) {
          const key = keyOfPicture(picture);
          tied(key, (src) => src.startsWith('data:') && keyOfInline(src) === key);
        }
      });
    }
  };
  // Every load of the viewer's picture, in order: the element takes its next address only after
  // the last one's load event, so the picture the browser reports loaded between two load events
  // is the later one's.
  document.addEventListener('load', (e) => {
    const img = e.target;
    if (!(img instanceof HTMLImageElement) || img.dataset.testid !== 'viewer-image') return;
    if (img.getAttribute('elementtiming') !== 'viewer') img.setAttribute('elementtiming', 'viewer');
    const loaded = performance.now();
    const src = addressOf(img);
    const source = img.dataset.engine === 'true' ? window.__perf.sourceOf(src) : null;
    const load = { at: loaded, source, decoded: window.__perf.decoded.get(keyOf(src)) ?? loaded, fallback: null, w: img.naturalWidth, h: img.naturalHeight, shownW: shownWidth(img) };
    window.__perf.loads.push(load);
    if (source !== null) requestAnimationFrame(() => requestAnimationFrame((t) => (load.fallback = t)));
  }, true);
  // The painted pictures of the loads since `from`: the browser's own times where it reported
  // them, else the load event's and two animation frames after it.
  window.__perf.loadedPaints = (from) => {
    const q = window.__perf;
    const out = [];
    q.loads.forEach((load, i) => {
      if (load.at < from || load.source === null) return;
      const before = i > 0 ? q.loads[i - 1].at : -Infinity;
      const timed = q.timed.find(([at]) => at > before && at <= load.at);
      const shown = { ...load.source, w: load.w, h: load.h, shownW: load.shownW };
      if (timed) out.push({ ...shown, decoded: Math.min(load.decoded, timed[0]), loaded: timed[0], painted: timed[1], timed: true, byFrames: load.fallback ?? Infinity });
      else if (load.fallback !== null) out.push({ ...shown, decoded: Math.min(load.decoded, load.at), loaded: load.at, painted: load.fallback, timed: false });
    });
    return out;
  };
}

/** Counts each component React renders while a drag is watched, by name, from the fibers each
 * commit worked on (a subtree React did not enter keeps its old children and is not walked). */
function countRenders() {
  const counts = new Map();
  window.__renders = counts;
  const nameOf = (f) => {
    const t = f.elementType ?? f.type;
    const inner = t?.type ?? t?.render ?? t;
    return inner?.displayName || inner?.name || null;
  };
  const walk = (root) => {
    const stack = [root];
    while (stack.length > 0) {
      const f = stack.pop();
      const prev = f.alternate;
      // A memo with its own comparison holds its component as a child fiber, counted there.
      const component = f.tag === 0 || f.tag === 11 || f.tag === 15;
      if (component && (prev === null || (f.flags & 1) === 1)) {
        const name = nameOf(f);
        if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
      }
      if (prev !== null && f.child === prev.child) continue;
      for (let c = f.child; c !== null; c = c.sibling) stack.push(c);
    }
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => {},
    onScheduleFiberRoot: () => {},
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    onCommitFiberRoot: (_id, root) => {
      if (window.__perf?.watching) walk(root.current);
    },
  };
}

/** For each input, the first painted picture whose render was asked at or after it, with the
 * split of its time. */
function repaints(inputs, paints) {
  const shown = [...paints].sort((a, b) => a.painted - b.painted);
  const out = [];
  for (const t of inputs) {
    const f = shown.find((p) => p.asked >= t);
    if (!f) continue;
    const trip = f.answered - f.asked;
    out.push({ total: f.painted - t, request: f.asked - t, engine: f.ms, socket: trip - (Number.isFinite(f.ms) ? f.ms : 0), decode: f.decoded - f.answered, swap: f.loaded - f.decoded, paint: f.painted - f.loaded });
  }
  return out;
}

/** STEPS pointer moves along `path` (t from 0 to 1 to a point) over DRAG_MS, pressed at the start,
 * sent on their own clock. */
async function drag(page, path) {
  const cdp = await page.context().newCDPSession(page);
  const send = (type, [x, y]) => cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: path(0)[0], y: path(0)[1] });
  await send('mousePressed', path(0));
  const start = performance.now();
  const sent = [];
  for (let i = 1; i <= STEPS; i += 1) {
    const wait = start + (i * DRAG_MS) / STEPS - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    sent.push(send('mouseMoved', path(i / STEPS)));
  }
  await Promise.all(sent);
  await send('mouseReleased', path(1));
  await cdp.detach();
}

/** The page thread's time in each function, callees included, over the profile's samples (only
 * those inside the function `under`, when named). */
function inclusiveTimes(profile, under = null) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const ms = new Map();
  const own = new Map();
  let busy = 0;
  profile.samples.forEach((id, i) => {
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const names = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const f = byId.get(at).callFrame;
      if (f.functionName === '(idle)' || f.functionName === '(program)') break;
      if (f.functionName !== '(root)') names.add(f.functionName || `(anonymous ${f.url.split('/').pop()}:${f.lineNumber})`);
    }
    if (under !== null && !names.has(under)) return;
    if (names.size > 0) busy += dt;
    const f = byId.get(id).callFrame;
    if (names.size > 0) own.set(f.functionName || `(anonymous ${f.url.split('/').pop()}:${f.lineNumber})`, (own.get(f.functionName || `(anonymous ${f.url.split('/').pop()}:${f.lineNumber})`) ?? 0) + dt);
    for (const n of names) ms.set(n, (ms.get(n) ?? 0) + dt);
  });
  return { busy, ms, own };
}

/** Samples the page's memory every 50 ms through `cdp` until the answered function is called,
 * which answers the samples: the V8 heap used, the embedder's heap and array buffers' backing
 * stores (all in bytes). */
function sampleHeap(cdp) {
  const samples = [];
  let on = true;
  const loop = (async () => {
    while (on) {
      const u = await cdp.send('Runtime.getHeapUsage');
      samples.push({ at: performance.now(), used: u.usedSize, embedder: u.embedderHeapUsedSize ?? 0, buffers: u.backingStorageSize ?? 0 });
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  return async () => {
    on = false;
    await loop;
    return samples;
  };
}

/** One line of a drag's memory samples: start, peak and end of each kind, in MB. */
function heapLine(samples) {
  if (samples.length === 0) return 'no samples';
  const mb = (v) => (v / 1048576).toFixed(1);
  const kinds = ['used', 'embedder', 'buffers'];
  return kinds.map((k) => `${k} ${mb(samples[0][k])} -> peak ${mb(Math.max(...samples.map((x) => x[k])))} -> ${mb(samples.at(-1)[k])}`).join('; ');
}

/** The renderer's largest allocators in a trace's memory dumps (the last dump of each renderer),
 * in MB, `top` of them, two levels deep. */
function dumpLine(events, top = 16) {
  const renderers = new Set(events.filter((e) => e.name === 'process_name' && e.args?.name === 'Renderer').map((e) => e.pid));
  const last = new Map();
  for (const e of events) if (e.ph === 'v' && renderers.has(e.pid) && e.args?.dumps?.allocators) last.set(e.pid, e.args.dumps.allocators);
  return [...last.values()].map((allocators) => {
    const rows = Object.entries(allocators)
      .filter(([name, a]) => name.split('/').length <= 2 && a.attrs?.size?.value)
      .map(([name, a]) => [name, parseInt(a.attrs.size.value, 16) / 1048576])
      .sort((a, b) => b[1] - a[1]);
    return rows.slice(0, top).map(([name, mb]) => `${name} ${mb.toFixed(1)}`).join(', ');
  });
}

async function measure(page, path, profiler = null, heap = null, dumper = null) {
  await page.evaluate(() => {
    Object.assign(window.__perf, { took: {}, inputs: [], delivered: [], askedBytes: [], answered: [], paints: [], sent: {}, watching: true });
    performance.mark('face-drag');
  });
  const from = await page.evaluate(() => performance.now());
  if (profiler) await profiler.send('Profiler.start');
  const heapDone = heap ? sampleHeap(heap) : null;
  await drag(page, path);
  if (dumper) await dumper.send('Tracing.requestMemoryDump', { deterministic: false, levelOfDetail: 'detailed' });
  if (heap && process.argv.includes('--heap-live')) {
    for (const proto of ['ArrayBuffer.prototype', 'String.prototype']) {
      const { result } = await heap.send('Runtime.evaluate', { expression: proto });
      const { objects } = await heap.send('Runtime.queryObjects', { prototypeObjectId: result.objectId });
      const { result: r } = await heap.send('Runtime.callFunctionOn', { objectId: objects.objectId, functionDeclaration: 'function () { const big = this.filter((b) => (b.byteLength ?? 0) > 16384); return JSON.stringify({ all: this.length, big: big.length, mb: big.reduce((t, b) => t + b.byteLength, 0) / 1048576 }); }', returnByValue: true });
      console.log(`   live after the drag, ${proto}: ${r.value}`);
    }
  }
  await page.waitForTimeout(1500);
  const heapSamples = heapDone ? await heapDone() : null;
  const profile = profiler ? inclusiveTimes((await profiler.send('Profiler.stop')).profile, option('--under') ?? null) : null;
  const p = await page.evaluate((from) => {
    const q = window.__perf;
    q.watching = false;
    const renders = window.__renders ? [...window.__renders] : [];
    window.__renders?.clear();
    return { renders, tasks: q.long.filter(([s]) => s >= from), inputs: q.inputs, delivered: q.delivered, answered: q.answered, paints: [...q.paints, ...q.loadedPaints(from)], askedBytes: q.askedBytes, sent: q.sent, took: q.took };
  }, from);
  const sized = p.paints[Math.floor(p.paints.length / 2)];
  if (process.env.FACE_DRAG_TRACE) console.log(JSON.stringify({ start: p.inputs[0], last: Math.round(p.inputs.at(-1) - p.inputs[0]), tasks: p.tasks.map(([s, d]) => [Math.round(s - p.inputs[0]), d]), answers: p.answered.map((a) => [Math.round(a.asked - p.inputs[0]), Math.round(a.answered - p.inputs[0]), a.ms]), sent: p.sent, took: p.took }));
  // The same moves with each paint taken two animation frames after its load event, as the bench
  // took them before it read the browser's own paint times.
  const byFrames = repaints(p.inputs, p.paints.map((x) => (x.byFrames === undefined ? x : { ...x, painted: x.byFrames })));
  if (heapSamples) console.log(`   memory over the drag (MB): ${heapLine(heapSamples)}; taken in: ${Object.entries(p.took).map(([k, v]) => `${k} ${(v / 1048576).toFixed(1)}`).join(', ')}`);
  return { profile, renders: p.renders, long: p.tasks.map(([, d]) => d), moves: p.inputs.length, delivered: median(p.delivered), repaints: repaints(p.inputs, p.paints), byFrames, frames: p.answered.length, shown: p.paints.length, timed: `${p.paints.filter((x) => x.timed).length}/${p.paints.filter((x) => x.timed !== undefined).length}`, bytes: median(p.answered.map((a) => a.bytes)), asks: median(p.askedBytes), size: sized ? `${sized.w}x${sized.h} shown ${Math.round(sized.shownW)} px wide` : '' };
}

/** The section open and switched on, with the given control shown and on screen. */
async function sectionWith(page, slug, testid) {
  const control = page.getByTestId(testid);
  if (!(await control.isVisible())) {
    const section = page.getByTestId(`section-${slug}`);
    await section.scrollIntoViewIfNeeded();
    if ((await section.getAttribute('data-on')) === null) await page.getByTestId(`section-switch-${slug}`).click();
    if (!(await control.isVisible()) && (await page.getByTestId(`section-title-${slug}`).getAttribute('aria-expanded')) !== 'true') await page.getByTestId(`section-title-${slug}`).click();
  }
  await control.waitFor({ timeout: 20000 });
  await control.scrollIntoViewIfNeeded();
  return control;
}

const along = (box, from, to, fy = 0.5) => (t) => [box.x + box.width * (from + (to - from) * t), box.y + box.height * fy];

const rounds = Number(option('--rounds') ?? 2);
const only = option('--only') ?? null;
const profiling = process.argv.includes('--profile');
const counting = process.argv.includes('--renders');
const traceFile = option('--trace');
const dumping = process.argv.includes('--dump');
const work = mkdtempSync(join(tmpdir(), 'tervix-face-bench-'));
const program = await startProgram();
const browser = await launchBrowser();
const loadBefore = loadavg();
try {
  const folder = join(work, 'photos');
  mkdirSync(folder);
  const file = join(folder, 'big-24mp.jpg');
  const photo = option('--photo');
  if (photo) execFileSync('cp', [photo, file]);
  else execFileSync('convert', ['-size', '6000x4000', 'plasma:', '-quality', '92', file]);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(observe);
  if (counting) await context.addInitScript(countRenders);
  await serveUiFrom(context);
  const page = await context.newPage();
  await page.goto(pageUrl(program));
  await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 60000 });
  await openFolder(page, folder);
  await page.waitForTimeout(1500);
  const heap = process.argv.includes('--heap') ? await context.newCDPSession(page) : null;
  let profiler = null;
  if (profiling) {
    profiler = await context.newCDPSession(page);
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 250 });
  }

  const drags = {
    "Levels' black handle": async () => {
      const svg = await sectionWith(page, 'levels', 'levels-svg');
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'levels', param: 'black', value: 0 }));
      const box = await svg.boundingBox();
      return (t) => [box.x + 1 + box.width * 0.3 * t, box.y + box.height - 4];
    },
    'a tone-equaliser point': async () => {
      const svg = await sectionWith(page, 'tone-equalizer', 'toneeq-svg');
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_text_param', id: 'toneeq', param: 'points', value: JSON.stringify([-6, -4, -2, 0, 3].map((x) => ({ x, y: 0 }))) }));
      await page.waitForTimeout(300);
      const box = await svg.boundingBox();
      const x = box.x + ((34 + (4 / 9) * 230) * box.width) / 272;
      const y = (ev) => box.y + ((6 + ((2 - ev) / 4) * 149) * box.height) / 170;
      return (t) => [x, y(t)];
    },
    Temp: async () => {
      const track = await sectionWith(page, 'color', 'row-stdcolor-temperature-track');
      return along(await track.boundingBox(), 0.3, 0.45);
    },
    "Color Tune's Saturation": async () => {
      const track = await sectionWith(page, 'color-tune', 'console-track-sat');
      await page.getByTestId('console-band-r').click();
      await track.scrollIntoViewIfNeeded();
      return along(await track.boundingBox(), 0.5, 0.1);
    },
    'a Color Bend target': async () => {
      const disc = await sectionWith(page, 'color-bend', 'bend-disc');
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_params', id: 'bend', values: { src_hue: 0, src_sat: 0.8, dst_hue: 0, dst_sat: 0.8 } }));
      await page.waitForTimeout(300);
      await disc.scrollIntoViewIfNeeded();
      const box = await disc.boundingBox();
      // Disc units: 208 across, radius 94, hue counter-clockwise from the right.
      const at = (hue) => [box.x + ((104 + Math.cos((hue * Math.PI) / 180) * 0.8 * 94) / 208) * box.width, box.y + ((104 - Math.sin((hue * Math.PI) / 180) * 0.8 * 94) / 208) * box.height];
      return (t) => at(60 * t);
    },
  };
  const peer = async () => along(await (await sectionWith(page, 'exposure', 'row-exposure-exposure-track')).boundingBox(), 0.3, 0.7);

  // The traced drag's long tasks, taken apart, from its start on.
  const traced = async (name) => {
    await browser.stopTracing();
    const events = JSON.parse(readFileSync(traceFile, 'utf8')).traceEvents;
    const tasks = longTasksOf(events, LONG_TASK_BAR_MS, markOf(events, 'face-drag'));
    console.log(`   ${name}, traced drag: ${tasks.length === 0 ? `no task over ${LONG_TASK_BAR_MS} ms` : `tasks over ${LONG_TASK_BAR_MS} ms:`}`);
    for (const t of tasks) console.log(`      ${taskLine(t)}`);
    if (dumping) for (const line of dumpLine(events)) console.log(`      the page's memory as the drag was released (MB): ${line}`);
  };
  // With --dump, a detailed memory dump is taken into the trace as the traced drag is released.
  const dumperOf = async () => (dumping ? browser.newBrowserCDPSession() : null);
  const results = Object.fromEntries([...Object.keys(drags), 'peer'].map((k) => [k, []]));
  // `--only Exposure` names the peer: its drags alone, each after the same rest.
  const faces = Object.entries(drags).filter(([n]) => only === null || n.includes(only));
  const sittings = faces.length > 0 ? faces : [[null, null]];
  for (let round = 0; round < rounds; round += 1) {
    for (const [name, up] of sittings) {
      if (up !== null) {
        // A face's setup may edit (a handle or point put back where its drag starts): its preview
        // frame and then, after stillness, the full-resolution settle frame are let come and go,
        // so that the drag starts from the same rest as the peer's, long after its last edit.
        const path = await up();
        await page.waitForTimeout(REST_MS);
        const tracing = traceFile !== undefined && only !== null && round === rounds - 1;
        if (tracing) await browser.startTracing(page, { path: traceFile, categories: FRAME_TRACE_CATEGORIES });
        results[name].push(await measure(page, path, profiler, heap, tracing ? await dumperOf() : null));
        if (tracing) await traced(name);
      } else await page.waitForTimeout(REST_MS);
      await page.waitForTimeout(800);
      const tracing = traceFile !== undefined && (only === null || faces.length === 0) && round === rounds - 1;
      if (tracing) await browser.startTracing(page, { path: traceFile, categories: FRAME_TRACE_CATEGORIES });
      results.peer.push(await measure(page, await peer(), profiler, heap, tracing ? await dumperOf() : null));
      if (tracing) await traced('Exposure (peer)');
      await page.waitForTimeout(800);
    }
  }
  const loadAfter = loadavg();
  const quiet = Math.max(loadBefore[0], loadAfter[0]) < QUIET_LOAD;
  console.log(`face drags of ${STEPS} moves in ${DRAG_MS} ms on a 24 MP JPEG, ${rounds} alternating rounds with the peer (the Exposure track's drag)`);
  console.log(`   load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadAfter.map((v) => v.toFixed(2)).join(' ')}${quiet ? '' : ` (above ${QUIET_LOAD}: these figures do not count)`}`);
  const of = (runs, key, q) => median(runs.map((r) => quantile(r.repaints.map((x) => x[key]).filter(Number.isFinite), q)));
  const peer95 = of(results.peer, 'total', 0.95);
  for (const name of [...Object.keys(drags), 'peer'].filter((n) => results[n].length > 0)) {
    const runs = results[name];
    const p95 = of(runs, 'total', 0.95);
    const p95ByFrames = median(runs.map((r) => quantile(r.byFrames.map((x) => x.total).filter(Number.isFinite), 0.95)));
    const worst = Math.max(0, ...runs.flatMap((r) => r.long));
    const label = name === 'peer' ? 'Exposure (peer)' : name;
    const counted = runs.map((r) => `${r.repaints.length}/${r.moves}`).join(', ');
    console.log(`   ${label}: move to paint median ${fmt(of(runs, 'total', 0.5))} ms, p95 ${fmt(p95)} ms (${fmt(p95 / peer95)} x the peer) (bar ${P95_BAR_MS} ms): ${verdict(p95 < P95_BAR_MS)}; moves painted ${counted}`);
    console.log(`      split (medians): pointer to request ${fmt(of(runs, 'request', 0.5))} ms (the page handed the move after ${fmt(median(runs.map((r) => r.delivered)))} ms), engine ${fmt(of(runs, 'engine', 0.5))} ms, socket and the rest of the trip ${fmt(of(runs, 'socket', 0.5))} ms, decode ${fmt(of(runs, 'decode', 0.5))} ms, to the viewer ${fmt(of(runs, 'swap', 0.5))} ms, paint ${fmt(of(runs, 'paint', 0.5))} ms`);
    console.log(`      frames answered per drag ${runs.map((r) => r.frames).join(', ')}, shown ${runs.map((r) => r.shown).join(', ')} (paints the browser timed ${runs.map((r) => r.timed).join(', ')}; p95 ${fmt(p95ByFrames)} ms with each paint taken two animation frames after its load event), median frame ${fmt(median(runs.map((r) => r.bytes)) / 1024)} kB, median request ${fmt(median(runs.map((r) => r.asks)) / 1024)} kB, last ${runs.at(-1)?.size ?? ''}`);
    console.log(`      longest task ${fmt(worst)} ms (bar ${LONG_TASK_BAR_MS} ms): ${verdict(worst <= LONG_TASK_BAR_MS)}`);
    if (profiling) {
      const sum = (key) => {
        const total = new Map();
        for (const r of runs) for (const [f, ms] of r.profile[key]) total.set(f, (total.get(f) ?? 0) + ms);
        return [...total].sort((a, b) => b[1] - a[1]).slice(0, Number(option('--top') ?? 24)).map(([f, ms]) => `${f} ${fmt(ms / runs.length)}`).join(', ');
      };
      const busy = runs.reduce((t, r) => t + r.profile.busy, 0) / runs.length;
      console.log(`      page thread busy ${fmt(busy)} ms per drag; most time with callees (per drag): ${sum('ms')}`);
      console.log(`      most time of its own (per drag): ${sum('own')}`);
    }
    if (counting) {
      const total = new Map();
      for (const r of runs) for (const [c, n] of r.renders) total.set(c, (total.get(c) ?? 0) + n);
      const top = [...total].sort((a, b) => b[1] - a[1]).slice(0, Number(option('--top') ?? 24));
      console.log(`      components rendered (per drag): ${top.map(([c, n]) => `${c} ${fmt(n / runs.length)}`).join(', ')}`);
    }
  }
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
