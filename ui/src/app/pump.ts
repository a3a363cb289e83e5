// The preview render pump of the main window: keeps the viewer's frame equal to the current edit.
// It asks the back end for a fast frame during a gesture, a preview-tier frame when the gesture
// ends, a sharp frame of a held look and a full-resolution settle frame after stillness; throws
// away answers that no longer match the edit; swaps frames in only after they decoded (its decode
// dependency may leave a drag's small inline frames to the viewer's own load) and never behind the
// one on screen; retries failures with back-off while the last good frame stays; and
// cancels superseded slow renders. At most one ordinary and one slow render are in flight.
import type { PumpView } from '../store/shownFrame';
import type { PreviewFrame } from '../backend/wrappers/previews';
import type { PreviewOptions } from '../backend/wrappers/previewArgs';
import { patientMs } from '../backend/patience';
import { isMergedName } from '../store/library';
import type { AppState } from '../store/state';

export const FAILURE_LIMIT = 5;
export const RETRY_BASE_MS = 1000;
export const LOOK_WAIT_MS = 250;
export const SETTLE_AFTER_MS = 600;
export const DECODE_LIMIT_MS = 10000;
export const SETTLE_DECODE_LIMIT_MS = 20000;
export const SLOW_RENDER_MS = 250;

export const HICCUP = 'Engine preview hiccup: holding the last good frame and retrying.';
export const HOLDING = 'Engine preview failed; holding the last good frame until the next edit.';
export const MISSING_FILE =
  "Nothing to render: the photograph's file is not where the catalog says it is. Put it back, or relink it from the thumbnail's right-click menu.";
const HIGH_EFFICIENCY_NEF =
  "Nikon's High Efficiency RAW is not supported yet. Record Lossless compressed RAW, or convert the file to DNG and open that. See Help > User Documentation > Library.";

export type { PumpView };

export type PumpLevel = 'debug' | 'info' | 'warn' | 'error';

export interface PumpDeps {
  state(): AppState;
  renderPreview(state: AppState, options: PreviewOptions): Promise<PreviewFrame>;
  /** Decodes the picture; false when it failed or took longer than the limit. */
  decode(url: string, limitMs: number): Promise<boolean>;
  cancelRender(token: string): void;
  settleIsLive(url: string): boolean;
  discardSettle(url: string): void;
  releaseSettles(): void;
  /** The mask node, overlay and edge arguments a render of the state carries. */
  maskNode(state: AppState): string | null;
  maskOverlay(state: AppState, maskNode: string | null): boolean;
  previewEdge(state: AppState): number;
  settleWanted(state: AppState): boolean;
  serializeGraph(state: AppState): unknown;
  uuid(): string;
  now(): number;
  publish(view: PumpView, lowPriority: boolean): void;
  /** Shows a status message; the pump's messages belong to the photograph they were shown for. */
  flash(text: string, seconds: number): void;
  /** Takes a status message down early, only while it is still the one shown. */
  unflash(text: string): void;
  /** A file the decoders refuse: its tile and the viewer show the file's own message (null: the
   * file reads again, the message goes). */
  refused(imageId: string, line: string | null): void;
  log(level: PumpLevel, text: string): void;
}

interface Landed {
  image: string;
  version: number;
  sourceIdentity: string | undefined;
  look: string | null;
}

interface LastSettle {
  sig: string;
  url: string;
  imageId: string;
  sourceIdentity: string;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The keys that wake the pump, read from the state, each by name. */
export function wakeKeys(s: AppState, deps: Pick<PumpDeps, 'previewEdge' | 'settleWanted'>): Record<string, unknown> {
  return {
    renderVersion: s.renderVersion,
    activeImage: s.activeImage,
    tool: s.tool,
    maskView: s.maskView,
    depthView: s.depthView,
    depthViewFit: (s as { depthViewFit?: unknown }).depthViewFit ?? null,
    halationView: s.halationView,
    detailEqView: s.detailEqView,
    influenceView: s.influenceView,
    collisionView: s.collisionView,
    collisionTolerance: s.collisionTolerance,
    bwSeparate: s.bwSeparate,
    zonesView: s.zonesView,
    zoneHover: s.zoneHover,
    activeLayer: s.activeLayer,
    previewNonce: s.previewNonce,
    quadPreview: s.gestureOwner === 'quad-preview',
    probeNode: s.probeNode,
    csetMaskView: s.csetMaskView,
    csetDropper: s.csetDropper,
    gamutView: s.gamutView,
    maskRed: s.maskRed,
    overlayColor: s.prefs.maskOverlayColor,
    previewEdge: deps.previewEdge(s),
    gesturePreviewEdge: s.prefs.gesturePreviewEdge,
    settledPreview: s.prefs.settledPreview,
    settleQuality: s.prefs.settleQuality,
    graphLoading: s.graphLoading,
    panelTab: s.panelTab,
    artActive: s.artActive,
    selection: s.selection,
    still: s.gesture === null,
    lookPreview: s.lookPreview,
    settleWanted: deps.settleWanted(s),
  };
}

/** The state a render with the crop tool up is asked with: every crop-and-rotate node shows the
 * whole frame, so the viewer can draw the crop over it. */
export function withCropOpened(s: AppState): AppState {
  if (s.tool !== 'crop') return s;
  const whole = { crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 1 };
  const nodes = s.nodes.map((n) => (n.type === 'tervix.crop_rotate' ? { ...n, params: { ...n.params, ...whole } } : n));
  return { ...s, nodes };
}

/** The file name a failure text names: the part after the last ": " when it holds a path. */
export function pathOfError(error: string): string | null {
  const at = error.lastIndexOf(': ');
  if (at < 0) return null;
  const tail = error.slice(at + 2).trim();
  return /[\\/]/.test(tail) ? tail : null;
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export type ErrorKind = 'memory' | 'no-retry' | 'merging' | 'missing' | 'unsupported' | 'other';

/** The road of each failure kind the back end names in its answer. */
const ANSWER_KINDS: Record<string, ErrorKind> = {
  memory: 'memory',
  missing: 'missing',
  unsupported: 'unsupported',
  damaged: 'unsupported',
  unreadable: 'unsupported',
};

const roadOfKind = (answerKind: string | null): ErrorKind | undefined =>
  answerKind !== null && Object.prototype.hasOwnProperty.call(ANSWER_KINDS, answerKind) ? ANSWER_KINDS[answerKind] : undefined;

/** True for the kinds of a file the decoders refuse (not retried; the file's message shown). */
export function refusedKind(answerKind: string | null): boolean {
  return roadOfKind(answerKind) === 'unsupported';
}

/** Which road a render failure takes: the kind the back end named when it named one, else what
 * the text says. */
export function errorKind(error: string, s: AppState, answerKind: string | null = null): ErrorKind {
  const named = roadOfKind(answerKind);
  if (named !== undefined) return named;
  const lower = error.toLowerCase();
  if (error.includes('Not enough memory') || error.includes('exceed addressable memory')) return 'memory';
  if (error.includes('Stitch canceled') || error.startsWith('Stack merge set aside')) return 'no-retry';
  if (error === 'render_preview did not answer within 30s') {
    const merge = s.stackMerges[s.activeImage] as { full?: unknown } | undefined;
    if (merge && merge.full !== true) return 'merging';
  }
  if (lower.includes('no such file or directory') || lower.includes('os error 2') || lower.includes('is missing or moved')) return 'missing';
  if (error.includes('cannot be developed') || error.includes('thumbnail could be read') || error.includes('read as noise rather than a photograph')) return 'unsupported';
  return 'other';
}

/** The status line of an unsupported file. */
export function unsupportedLine(error: string): string {
  const path = pathOfError(error);
  const who = path ? baseName(path) : 'This photograph';
  if (error.includes('Nikon High Efficiency NEF')) return `${who}: ${HIGH_EFFICIENCY_NEF}`;
  let reason = path ? error.slice(0, error.lastIndexOf(': ')) : error;
  const cut = reason.indexOf('unsupported: ');
  if (cut >= 0) reason = reason.slice(cut + 'unsupported: '.length);
  return `${who}: ${reason}`;
}

export class RenderPump {
  private view: PumpView = { frame: null, previewError: null, previewMs: null, previewBackend: null, renderSeq: 0, heldLook: false };
  private failures = 0;
  private warned = new Set<string>();
  private inFlight = false;
  private dirty = false;
  private wakeLookWait: (() => void) | null = null;
  private slowToken: string | null = null;
  private landed: Landed | null = null;
  private lastSettle: LastSettle | null = null;
  private seen = new Set<string>();
  private wakeRecord: Record<string, unknown> | null = null;
  private stopped = false;
  private onlySettle = false;
  /** The status message last shown for the active photograph. */
  private flashed: string | null = null;
  /** Ends a retry back-off early: set while the pump sleeps before a retry. */
  private wakeBackoff: (() => void) | null = null;
  private zoomKey: string | null = null;
  /** The next gesture frame, asked while the last answer's picture decodes. */
  private ahead: { state: AppState; started: number; answer: Promise<PreviewFrame> } | null = null;
  /** The state whose answer's picture is decoding, while it decodes. */
  private decoding: AppState | null = null;

  constructor(private readonly deps: PumpDeps) {}

  current(): PumpView {
    return this.view;
  }

  /** True while a pass runs: a frame, a held look's sharp frame or a settle frame asked, decoding
   * or waited for. */
  busy(): boolean {
    return this.inFlight;
  }

  failureCount(): number {
    return this.failures;
  }

  stop(): void {
    this.stopped = true;
  }

  /** Called on every store change: enters the pump when a wake key changed. */
  wake(): void {
    if (this.stopped) return;
    const s = this.deps.state();
    if (s.gestureOwner === 'quad-preview' && s.gesture !== null) return;
    // A zoom asks no new frame of its own, but a retry waiting for its turn is due now.
    const zoomKey = `${String(s.viewerZoom)}|${s.view.zoomScale}`;
    if (zoomKey !== this.zoomKey) {
      this.zoomKey = zoomKey;
      this.wakeBackoff?.();
    }
    const keys = wakeKeys(s, this.deps);
    const before = this.wakeRecord;
    this.wakeRecord = keys;
    if (before !== null) {
      const changed = Object.keys(keys).filter((k) => !Object.is(keys[k], before[k]));
      if (changed.length === 0) return;
      this.deps.log('debug', `render pump: woke on ${changed.join(', ')}`);
      if (before.activeImage !== keys.activeImage) this.photographChanged();
      this.onlySettle = changed.length === 1 && changed[0] === 'settleWanted' && this.landed !== null;
    }
    void this.enter();
  }

  /** A new active photograph: the settle frames are let go, the shown values and the previous
   * photograph's status message are taken down. */
  private photographChanged(): void {
    if (this.flashed !== null) this.deps.unflash(this.flashed);
    this.flashed = null;
    this.lastSettle = null;
    this.deps.releaseSettles();
    this.landed = null;
    this.failures = 0;
    this.update({ frame: null, previewError: null, previewMs: null, previewBackend: null }, false);
  }

  private update(patch: Partial<PumpView>, lowPriority: boolean, raise = false): void {
    this.view = { ...this.view, ...patch, renderSeq: raise ? this.view.renderSeq + 1 : this.view.renderSeq };
    this.deps.publish(this.view, lowPriority);
  }

  private flash(text: string, seconds: number): void {
    this.flashed = text;
    this.deps.flash(text, seconds);
  }

  private async enter(): Promise<void> {
    if (this.inFlight) {
      this.dirty = true;
      this.wakeLookWait?.();
      // A new photograph, edit or view is asked for at once, not after the retry's wait.
      this.wakeBackoff?.();
      this.deps.log('debug', 'render pump: render in flight, marked dirty for another pass');
      // A move while the last answer decodes and the engine is idle is asked for at once.
      if (this.decoding !== null && this.ahead === null) this.askAhead(this.decoding);
      if (this.slowToken !== null) {
        this.deps.log('debug', `render pump: canceling ${this.slowToken}`);
        this.deps.cancelRender(this.slowToken);
        this.slowToken = null;
      }
      return;
    }
    this.inFlight = true;
    try {
      do {
        const skipOrdinary = this.onlySettle;
        this.onlySettle = false;
        const landed = skipOrdinary ? this.landed : await this.ordinaryPasses();
        if (this.stopped || this.dirty || landed === null) continue;
        if (landed.look !== null) await this.sharpenLook(landed);
        if (!this.dirty && !this.stopped) await this.settle();
      } while ((this.dirty || this.ahead !== null) && !this.stopped);
    } finally {
      this.inFlight = false;
    }
  }

  /** The inner loop: ordinary frames until nothing is dirty. Answers the landed frame of the
   * last pass, or null when nothing landed. */
  private async ordinaryPasses(): Promise<Landed | null> {
    let landed: Landed | null = null;
    do {
      // A render asked ahead covers every change before it; only later ones mark the pump dirty.
      if (this.ahead === null) this.dirty = false;
      const result = await this.onePass();
      if (result === 'stop') return null;
      if (result !== 'none') landed = result;
    } while ((this.dirty || this.ahead !== null) && !this.stopped);
    return landed;
  }

  /** During a gesture, the next frame is asked as soon as an answer is in, while that answer's
   * picture decodes: the engine renders while the page decodes, so a frame takes the longer of
   * the two instead of their sum. */
  private askAhead(asked: AppState): void {
    const now = this.deps.state();
    if (!this.dirty || this.stopped || now.gesture === null || now.activeImage !== asked.activeImage || now.graphLoading === now.activeImage) return;
    if (now.tool === 'crop' && now.cropTurnFrom !== undefined && now.cropTurnFrom !== null) return;
    this.dirty = false;
    this.deps.log('debug', `render pump: request for ${now.activeImage} tier=fast asked ahead v${now.renderVersion}`);
    this.ahead = { state: now, started: this.deps.now(), answer: this.deps.renderPreview(withCropOpened(now), {}) };
  }

  private stopReason(s: AppState): string | null {
    const k = s.activeImage;
    if (k === '') {
      this.update({ frame: null, previewError: null }, false);
      return '';
    }
    const name = s.images.find((i) => i.id === k)?.name ?? '';
    if (isMergedName(name) && (k in s.stackCanceled || k in s.stitchCanceled)) {
      this.failures = 0;
      const pano = k in s.stitchCanceled;
      return `render pump: ${k} is a canceled ${pano ? 'panorama' : 'stack'}; not rendering it until ${pano ? 'Stitch' : 'Merge'} again`;
    }
    if (s.graphLoading === k) return `render pump: ${k} waiting for its saved graph, nothing rendered`;
    if (s.tool === 'crop' && s.gesture !== null && s.cropTurnFrom !== undefined && s.cropTurnFrom !== null) {
      return 'render pump: crop ring turning, frame held until release';
    }
    return null;
  }

  /** The fields an answer must still match. */
  private matchKey(s: AppState): string {
    const mask = this.deps.maskNode(s);
    return JSON.stringify([
      s.previewNonce,
      s.lookPreview,
      mask,
      s.gamutView,
      this.deps.maskOverlay(s, mask),
      s.prefs.maskOverlayColor,
      s.brushOverlayStrength,
    ]);
  }

  private superseded(asked: AppState, imageId: string | undefined): AppState | null {
    const now = this.deps.state();
    const k = asked.activeImage;
    if (now.activeImage !== k || (imageId !== undefined && imageId !== k) || this.matchKey(now) !== this.matchKey(asked)) return now;
    return null;
  }

  private async onePass(): Promise<Landed | 'stop' | 'none'> {
    const ahead = this.ahead;
    this.ahead = null;
    const s = ahead?.state ?? this.deps.state();
    if (ahead === null) {
      const reason = this.stopReason(s);
      if (reason !== null) {
        if (reason !== '') this.deps.log('debug', reason);
        return 'stop';
      }
    }
    const k = s.activeImage;
    const gesture = s.gesture !== null;
    if (ahead === null) this.deps.log('debug', `render pump: request for ${k} tier=${gesture ? 'fast' : 'preview'} tool=${s.tool === 'none' ? 'none' : s.tool} v${s.renderVersion}`);
    const started = ahead?.started ?? this.deps.now();
    const answer = await (ahead?.answer ?? this.deps.renderPreview(withCropOpened(s), {}));
    if (this.stopped) return 'stop';
    const answerId = answer.url !== null ? answer.imageId : undefined;
    const newer = this.superseded(s, answerId);
    if (newer) {
      this.deps.log('debug', `render pump: SUPERSEDED frame for ${answerId ?? k} (active now ${newer.activeImage}) after ${Math.round(this.deps.now() - started)}ms, discarded`);
      // Run again only for a newer state: an answer that names another photograph for the same
      // state would otherwise be asked for again and again.
      if (newer !== s) this.dirty = true;
      return 'none';
    }
    const error = answer.url === null ? (answer.error ?? null) : null;
    if (error !== null && this.view.heldLook && this.deps.state().lookPreview === null) this.update({ frame: null, heldLook: false }, false);
    if (answer.url !== null && answer.memoryNotice) this.flash(answer.memoryNotice, 10);
    if (error !== null) return this.failed(s, error, answer.url === null ? (answer.errorKind ?? null) : null);
    this.failures = 0;
    this.warned.clear();
    if (answer.url === null) return 'none';
    this.askAhead(s);
    this.decoding = s;
    const decoded = await this.deps.decode(answer.url, patientMs(DECODE_LIMIT_MS)).finally(() => {
      this.decoding = null;
    });
    void decoded;
    if (this.stopped) return 'stop';
    const newer2 = this.superseded(s, answer.imageId);
    if (newer2) {
      if (newer2 !== s) this.dirty = true;
      return 'none';
    }
    if (this.landed && this.landed.image === k && s.renderVersion < this.landed.version) {
      this.deps.log('debug', `render pump: frame for ${k} v${s.renderVersion} is older than the one on screen (v${this.landed.version}), discarded`);
      return 'none';
    }
    const roundTrip = Math.round(this.deps.now() - started);
    const ms = answer.ms ?? 0;
    this.deps.log('debug', `render pump: frame landed for ${k} in ${ms}ms engine, ${roundTrip}ms round trip incl. decode, backend=${answer.backend ?? 'unknown'}`);
    const landed: Landed = { image: k, version: s.renderVersion, sourceIdentity: answer.sourceIdentity, look: s.lookPreview };
    this.landed = landed;
    if (typeof s.images.find((i) => i.id === k)?.unreadable === 'string') this.deps.refused(k, null);
    this.update({ frame: { url: answer.url, imageId: k, version: s.renderVersion }, heldLook: s.lookPreview !== null, previewError: null, previewMs: ms, previewBackend: answer.backend ?? null }, gesture, true);
    if (!this.seen.has(k)) {
      this.seen.add(k);
      this.deps.log('debug', `render pump: cold decode of ${k} in ${ms}ms`);
    } else if (ms > SLOW_RENDER_MS) {
      this.deps.log('warn', `Slow engine render: ${ms}ms`);
    }
    return landed;
  }

  private warnOnce(key: string, level: PumpLevel, text: string): void {
    if (this.warned.has(key)) return;
    this.warned.add(key);
    this.deps.log(level, text);
  }

  private async failed(s: AppState, error: string, answerKind: string | null): Promise<'stop' | 'none'> {
    const kind = errorKind(error, s, answerKind);
    const settleFailures = () => {
      this.failures = 0;
      this.warned.clear();
    };
    switch (kind) {
      case 'memory':
        this.flash(error, 10);
        this.update({ previewError: error }, false, true);
        settleFailures();
        return 'stop';
      case 'no-retry':
      case 'merging':
        this.failures = 0;
        return 'stop';
      case 'missing': {
        const path = pathOfError(error);
        const line = path ? `${MISSING_FILE} Expected at ${path}` : `${MISSING_FILE} ${error}`;
        this.flash(line, 10);
        this.warnOnce(`missing:${path ?? error}`, 'warn', line);
        this.failures = 0;
        this.update({ previewError: error }, false, true);
        return this.dirty ? 'none' : 'stop';
      }
      case 'unsupported': {
        const line = unsupportedLine(error);
        this.flash(line, 20);
        this.deps.refused(s.activeImage, line);
        const path = pathOfError(error);
        const logged = error.includes('Nikon High Efficiency NEF') ? `${line} (see the progress list) ${path ?? ''}`.trim() : line;
        this.warnOnce(`unsupported:${error}`, 'warn', logged);
        this.failures = 0;
        this.update({ previewError: error }, false, true);
        return 'stop';
      }
      default:
        break;
    }
    if (this.failures < FAILURE_LIMIT) {
      this.failures += 1;
      const waitMs = RETRY_BASE_MS * 2 ** (this.failures - 1);
      this.deps.log('warn', `Engine preview failed: ${error}; retry ${this.failures}/${FAILURE_LIMIT} in ${waitMs / 1000}s`);
      if (this.failures === 1) this.flash(HICCUP, 6);
      this.update({ previewError: error }, false, true);
      await this.backoff(waitMs);
      this.dirty = true;
      return 'none';
    }
    this.deps.log('error', `Engine preview failed ${FAILURE_LIMIT} times in a row; holding the last good frame until the next edit. Last error: ${error}`);
    this.flash(HOLDING, 8);
    settleFailures();
    this.update({ previewError: error }, false, true);
    return 'stop';
  }

  /** The wait before a retry: `ms`, ended early when the pump is woken (a new photograph, edit
   * or view needs its frame now). */
  private backoff(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        if (this.wakeBackoff === done) this.wakeBackoff = null;
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.wakeBackoff = done;
    });
  }

  /** Waits up to `ms`; entering the pump ends the wait early. */
  private waitOrWake(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(done, ms);
      const self = this;
      function done() {
        clearTimeout(timer);
        if (self.wakeLookWait === done) self.wakeLookWait = null;
        resolve();
      }
      this.wakeLookWait = done;
    });
  }

  private async sharpenLook(landed: Landed): Promise<void> {
    await this.waitOrWake(LOOK_WAIT_MS);
    const s = this.deps.state();
    const same = (t: AppState) =>
      !this.dirty && t.lookPreview === landed.look && t.activeImage === landed.image && t.renderVersion === landed.version && t.gesture === null && this.matchKey(t) === this.matchKey(s);
    if (!same(s)) return;
    const token = `look:${this.deps.uuid()}`;
    this.slowToken = token;
    const answer = await this.deps.renderPreview(s, { lookSharp: true, cancelToken: token });
    if (this.slowToken === token) this.slowToken = null;
    if (answer.url === null || this.stopped) return;
    await this.deps.decode(answer.url, patientMs(DECODE_LIMIT_MS));
    if (!same(this.deps.state())) {
      this.deps.log('debug', `render pump: look ${landed.look} preview-tier frame discarded, the press ended or the view moved`);
      return;
    }
    this.deps.log('debug', `render pump: look ${landed.look} at the preview tier for ${landed.image} in ${answer.ms ?? 0}ms engine`);
    this.update({ frame: { url: answer.url, imageId: landed.image, version: landed.version }, heldLook: true }, false, true);
  }

  private settleSignature(s: AppState): string {
    const mask = this.deps.maskNode(s);
    return JSON.stringify([
      s.activeImage,
      s.previewNonce,
      this.deps.serializeGraph(s),
      mask,
      s.gamutView,
      this.deps.maskOverlay(s, mask),
      s.prefs.maskOverlayColor ?? 'red',
      s.brushOverlayStrength ?? 0.5,
      s.prefs.settleQuality,
    ]);
  }

  private async settle(): Promise<void> {
    const landed = this.landed;
    const start = this.deps.state();
    if (landed === null || landed.image !== start.activeImage || !this.deps.settleWanted(start)) return;
    await sleep(SETTLE_AFTER_MS);
    const still = (t: AppState) =>
      !this.dirty && !this.stopped && t.activeImage === landed.image && t.renderVersion === landed.version && t.lookPreview === null && t.gesture === null && this.deps.settleWanted(t);
    const s = this.deps.state();
    if (!still(s)) return;
    const sig = this.settleSignature(s);
    const last = this.lastSettle;
    if (last && last.imageId === s.activeImage && last.sig === sig && last.sourceIdentity === landed.sourceIdentity && this.deps.settleIsLive(last.url)) {
      if (await this.deps.decode(last.url, patientMs(SETTLE_DECODE_LIMIT_MS))) {
        this.deps.log('debug', `render pump: full-resolution frame for ${s.activeImage} v${s.renderVersion} is the last settle's, swapped back in`);
        this.update({ frame: { url: last.url, imageId: s.activeImage, version: s.renderVersion }, heldLook: false }, false, true);
        return;
      }
    }
    const token = `settle:${this.deps.uuid()}`;
    this.slowToken = token;
    const started = this.deps.now();
    const answer = await this.deps.renderPreview(s, { settle: true, cancelToken: token });
    if (this.slowToken === token) this.slowToken = null;
    const ok = answer.url !== null && answer.imageId === s.activeImage && (await this.deps.decode(answer.url, patientMs(SETTLE_DECODE_LIMIT_MS))) && still(this.deps.state());
    if (!ok || answer.url === null) {
      const why = answer.url === null && answer.error ? `: ${answer.error}` : '';
      this.deps.log('debug', `render pump: full-resolution settle for ${s.activeImage} discarded${why}`);
      if (answer.url !== null) this.deps.discardSettle(answer.url);
      return;
    }
    if (answer.sourceIdentity !== undefined && !answer.memoryNotice) this.lastSettle = { sig, url: answer.url, imageId: s.activeImage, sourceIdentity: answer.sourceIdentity };
    this.deps.log('debug', `render pump: frame landed for ${s.activeImage} in ${answer.ms ?? 0}ms engine, ${Math.round(this.deps.now() - started)}ms round trip incl. decode, backend=${answer.backend ?? 'unknown'} (full resolution)`);
    this.update({ frame: { url: answer.url, imageId: s.activeImage, version: s.renderVersion }, heldLook: false, previewMs: answer.ms ?? null }, false, true);
  }
}
