// The viewer: the active photograph's current frame, zoomed, panned and turned in its stage; the
// pixel readout under the pointer; the full-resolution patch when magnified; the navigator and
// the loupe. Outside the desktop shell the frame is the photograph's picture with a CSS
// approximation of the edit.
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type PointerEvent } from 'react';
import { liveGraph } from '../backend/wrappers/graphEntry';
import { previewMaskNode } from '../backend/wrappers/previewArgs';
import { previewFilter } from '../backend/wrappers/previewFilter';
import { imageMetadata, renderOriginal, renderRoi, needsFullRes, cancelRender, type RegionFrame } from '../backend/wrappers';
import { useCanvasNav, useHoldSpace } from '../chrome/navigation';
import { publishViewerReadout } from '../chrome/readouts';
import { bindingFor, displayBinding, modifierNames, type HotkeyOverrides } from '../index/hotkeys';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import type { AppState } from '../store';
import { framePixel, frameLayout, lumaPercent, readoutParts, sameReadout, type ReadoutProps, resolutionReadout, toFrame, trueScale, truePercent, visibleRegion, zoomButtons, zoomReadout, type Size } from './geometry';
import { Loupe, type LoupeSource } from './Loupe';
import { Navigator } from './Navigator';
import { decodePicture as decode, requestUuid as uuid, RoiRequester } from '../backend/wrappers/roi';
import { useFrameSwap, type FrameOffer } from './frameSwap';
import { decodeLive, drawInto, imageOffer, LiveFrames } from './liveFrames';
import { pictureSlots } from '../backend/envelope';
import { decodedFrame } from '../tools/decodedFrame';
import { CropBar } from '../tools/CropBar';
import { CropOverlay, StraightenOverlay } from '../tools/CropOverlay';
import { autoColorOver, chosenLineColor, lineStyleVars, overlayLineWidth } from './overlayLine';
import { GridWarpOverlay } from '../tools/GridWarpOverlay';
import { ChartOverlay } from '../tools/ChartOverlay';
import { FocusPickOverlay, LightRigOverlay } from '../tools/DepthOverlays';
import { DepthJobs } from '../sectionface/DepthFaces';
import { BrightSpotSearch } from '../sectionface/OpticsFaces';
import { SelectionAnts as SelectionAntsOf } from '../tools/SelectionAnts';
import { frameRectOf } from '../selectionfield/outline';
import { SelectDialog } from '../sectionface/SelectionPanel';
import { SelectionOverlay } from '../tools/SelectionOverlay';
import { SmartOverlay } from '../tools/SmartOverlay';
import { MatteJobs as MatteJobsOf } from '../tools/MatteJobs';
import { PolishOverlay } from '../tools/PolishOverlay';
import { ShapeWarpOverlay } from '../tools/ShapeWarpOverlay';
import { SplitAfter, SplitControls } from '../tools/SplitView';
import { QuadEdit as QuadEditOf, TakeGrid as TakeGridOf } from '../tools/MultiViews';
import { gizmoNode, LinearGizmo, RadialGizmo } from '../tools/MaskGizmos';
import { ArtToolbar } from '../tools/ArtToolbar';
import { STROKE_TOOLS } from '../sectionface/brush';
import { StrokeOverlay } from '../tools/StrokeOverlay';
import { QuadOverlay } from '../tools/QuadOverlay';
import { TransformPreview } from '../tools/TransformPreview';
import { StrokePainter } from '../tools/StrokePainter';
import { AbCompare as AbCompareOf } from '../tools/AbCompare';
import { TakesMenu as TakesMenuOf } from '../tools/TakesMenu';
import { BwPickOverlay, BwSeparateOverlay, CurvePickOverlayOf, ToneEqPickOverlay, WbPickOverlay, ZonePlaceOverlay } from '../tools/PickOverlays';
import { ConsolePickOverlay, CsetDropperOverlay, PairPickOverlay, RecolorMatchOverlay, RecolorPickOverlay } from '../tools/ColorPickOverlays';
import { GamutBadge, InspectOverlay, InspectPanel, InspectPin } from '../tools/InspectPanel';
import { ProfileDrawOverlay, ProfileEditOverlay, ProfileLineShown as ProfileLineShownOf } from '../tools/ProfileLine';
import { RangePickOverlay } from '../tools/RangePickOverlay';
import { ObjectPickOverlay } from '../tools/ObjectPickOverlay';
import { LinkNote, ProbeBadge, ViewerToolButtons, ViewerToolNotes } from './HeaderTools';

// The viewer renders again with each frame that lands; the views it holds that read the store by
// themselves render only when what they are given changes. (Wrapped here: the tools' chunk is
// read before the framework is ready.)
const SelectionAnts = memo(SelectionAntsOf);
const MatteJobs = memo(MatteJobsOf);
const QuadEdit = memo(QuadEditOf);
const TakeGrid = memo(TakeGridOf);
const AbCompare = memo(AbCompareOf);
const TakesMenu = memo(TakesMenuOf);
const ProfileLineShown = memo(ProfileLineShownOf);

export interface ViewerProps {
  /** The render pump's frame, with the photograph it belongs to. */
  frame: { url: string; imageId: string; version?: number } | null;
  inShell: boolean;
  /** The frames as they land, where the viewer may draw a gesture's frames by itself: it sets
   * `drawing` while it does, and the frame it is handed then stands still. */
  live?: { feed: FrameFeed; drawing: { current: boolean } };
}

interface Patch {
  imageId: string;
  url: string;
  rect: readonly number[];
  frame: unknown;
  key: string;
}


/** The colour of the shown picture at a frame position, read by drawing that one pixel of its
 * decoded copy into a 1 x 1 canvas kept in `keep`; null when the picture cannot be read or its
 * copy is still decoding (`ready` runs once it is decoded). */
export function pixelUnder(shown: HTMLImageElement, fx: number, fy: number, keep: { current: HTMLCanvasElement | null }, ready: () => void = () => {}): [number, number, number] | null {
  if (!shown.complete || shown.naturalWidth === 0 || shown.naturalHeight === 0) return null;
  const img = decodedFrame(shown.currentSrc || shown.src, ready);
  if (!img) return null;
  try {
    const c = keep.current ?? document.createElement('canvas');
    c.width = 1;
    c.height = 1;
    keep.current = c;
    const g = c.getContext('2d', { willReadFrequently: true });
    if (!g) return null;
    const q = framePixel(fx, fy, { w: img.width, h: img.height });
    g.clearRect(0, 0, 1, 1);
    g.drawImage(img, q.x, q.y, 1, 1, 0, 0, 1, 1);
    const d = g.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2]];
  } catch {
    return null;
  }
}

function sizeOf(v: unknown): Size | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as { w?: unknown; h?: unknown; width?: unknown; height?: unknown };
  const w = typeof o.w === 'number' ? o.w : typeof o.width === 'number' ? o.width : null;
  const h = typeof o.h === 'number' ? o.h : typeof o.height === 'number' ? o.height : null;
  return w !== null && h !== null && w > 0 && h > 0 ? { w, h } : null;
}

/** The crop of the first Crop & Rotate node as frame fractions. */
function cropOf(s: AppState): { w: number; h: number } {
  const crop = s.nodes.find((n) => n.type === 'tervix.crop_rotate' && n.enabled !== false);
  const w = crop?.params?.crop_w;
  const h = crop?.params?.crop_h;
  return { w: typeof w === 'number' && w > 0 ? w : 1, h: typeof h === 'number' && h > 0 ? h : 1 };
}

/** The look signature a patch must still match. */
const lookSignature = (s: AppState) => JSON.stringify([previewMaskNode(s), s.lookPreview, s.gamutView, s.maskRed, s.brushOverlayStrength]);

function useDevicePixelRatio(): number {
  const [dpr, setDpr] = useState(() => window.devicePixelRatio || 1);
  useEffect(() => {
    const query = window.matchMedia?.(`(resolution: ${dpr}dppx)`);
    const change = () => setDpr(window.devicePixelRatio || 1);
    query?.addEventListener?.('change', change);
    return () => query?.removeEventListener?.('change', change);
  }, [dpr]);
  return dpr;
}

/** What an empty window says while no folder is open: how to start. */
function StartLine() {
  const empty = useSelect((s) => s.images.length === 0 && s.activeFolderPath === null && s.activeCollection === null);
  const chord = useSelect((s) => bindingFor('file.open', (s.prefs.hotkeys ?? {}) as HotkeyOverrides));
  if (!empty) return null;
  const key = chord === '' ? '' : ` (${displayBinding(chord)})`;
  return (
    <div className="start-line" data-testid="viewer-start">
      {`To begin, open a folder of photographs: File › Open folder…${key}, or + Folder in the Library.`}
    </div>
  );
}

export const Viewer = memo(function Viewer({ frame: handed, inShell, live }: ViewerProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const active = useSelect((s) => s.activeImage);
  const entry = useSelect((s) => s.images.find((i) => i.id === s.activeImage) ?? null);
  const zoom = useSelect((s) => s.viewerZoom);
  const view = useSelect((s) => s.view);
  const compare = useSelect((s) => s.compare);
  const splitOn = useSelect((s) => s.splitOn);
  const gesture = useSelect((s) => s.gesture);
  const prefs = useSelect((s) => s.prefs);
  // What changes with every move of a slider is read only where it is used, so a drag does not
  // render the viewer again for each value: the edit's nodes only for the CSS approximation
  // outside the shell, the crop's parameters for the before picture, and the render version only
  // while nothing moves (the full-resolution patch and the loupe's slice wait for stillness).
  const nodes = useSelect((s) => (inShell ? null : s.nodes));
  const cropParams = useSelect((s) => JSON.stringify(s.nodes.find((n) => n.type === 'tervix.crop_rotate')?.params ?? {}));
  const renderVersion = useSelect((s) => (s.gesture === null ? s.renderVersion : null));
  const previewNonce = useSelect((s) => s.previewNonce);
  const look = useSelect(lookSignature);
  const tool = useSelect((s) => s.tool);
  // The pick tool aimed at an object mask is the object tool.
  const objectPick = useSelect((s) => s.tool === 'pick' && s.pickNode !== null && s.nodes.some((n) => n.id === s.pickNode && n.type === 'tervix.matte_mask'));
  const depthTool = useSelect((s) => (s.chartPlace !== null ? 'chart' : s.dofPick ? 'focus' : s.keyLightPick ? 'rig' : null));
  const finishTab = useSelect((s) => s.panelTab === 'layers' || s.panelTabBottom === 'layers');
  const selectMethod = useSelect((s) => s.selectMethod);
  const gizmo = useSelect(gizmoNode);
  const picker = useSelect((s) => (s.curvePick !== null ? 'curve' : s.wbPick !== null ? 'wb' : s.toneEqPick !== null ? 'toneeq' : s.zonePlace !== null ? 'zone' : s.bwPick ? 'bw' : s.bwSeparate !== null ? 'separate' : s.inspectPick ? 'inspect' : s.profileDraw ? 'profile' : s.profileEdit && s.profileLine !== null ? 'profile-edit' : s.consolePick !== null ? 'console' : s.recolorPairPick !== null ? 'pair' : s.csetDropper !== null ? 'cset' : s.recolorPick !== null ? 'recolor' : s.recolorMatch !== null ? 'match' : null));
  const gamutOn = useSelect((s) => s.gamutView);
  const inspecting = useSelect((s) => s.inspectPoint !== null);
  // In the Develop and Graph workspaces the inspect panel has its own column beside the viewer.
  const inspectDocked = useSelect((s) => s.mode === 'simple' || s.mode === 'advanced');
  // While the crop ring turns, the held frame turns by the angle turned so far.
  const ringTurn = useSelect((s) => {
    if (s.tool !== 'crop' || s.gesture === null || typeof s.cropTurnFrom !== 'number') return 0;
    const crop = s.nodes.find((n) => n.type === 'tervix.crop_rotate');
    const angle = crop?.params?.angle;
    return typeof angle === 'number' ? angle - s.cropTurnFrom : 0;
  });
  // While a gesture's frames are drawn into the live canvas, the image element keeps its picture
  // (not with a tool or picker on the picture, nor with the views that show other frames beside it).
  const besideViews = useSelect((s) => s.multiTakes.length >= 2 || s.quadEdit !== null);
  const liveOn = live !== undefined && inShell && gesture !== null && !compare && !splitOn && tool === 'none' && picker === null && depthTool === null && !besideViews;
  if (live) live.drawing.current = liveOn;
  // The frame handed stands still while the canvas draws; the feed has the newest.
  const frame = live ? live.feed.get() : handed;
  const dpr = useDevicePixelRatio();
  const stage = useRef<HTMLDivElement>(null);
  const imgRef = useRef<HTMLImageElement>(null);
  // The shown picture element as the overlays read it, one function for the viewer's life so the
  // overlays that take it are not rendered again with each frame.
  const shownImage = useCallback(() => imgRef.current, []);
  const chosenLine = useSelect(chosenLineColor);
  const lineWidth = useSelect(overlayLineWidth);
  const [autoLine, setAutoLine] = useState<string | null>(null);
  // Switched to automatic while a picture is up: its colour is read at once.
  useEffect(() => {
    if (chosenLine === null) setAutoLine(autoColorOver(imgRef.current));
  }, [chosenLine]);
  const patchRef = useRef<HTMLImageElement>(null);
  const [stageCss, setStageCss] = useState<Size | null>(null);
  const [natural, setNatural] = useState<{ id: string; size: Size } | null>(null);
  const [fullSize, setFullSize] = useState<{ id: string; size: Size } | null>(null);
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);
  const [compareFrame, setCompareFrame] = useState<{ url: string; key: string } | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  // The pixel readout reads a decoded copy of the frame; once it is decoded the readout is read again.
  const [, setPixelsDecoded] = useState(0);
  const pixelsDecoded = useCallback(() => setPixelsDecoded((n) => n + 1), []);
  const space = useHoldSpace();
  const pan = useRef<{ x: number; y: number } | null>(null);

  // Stage size: CSS pixels for layout, device pixels into the store.
  useEffect(() => {
    const el = stage.current;
    if (!el) return undefined;
    const read = () => {
      const cs = getComputedStyle(el);
      const w = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      const h = el.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
      setStageCss((old) => (old && old.w === w && old.h === h ? old : { w, h }));
      dispatch({ type: 'set_stage_px', w: w * (window.devicePixelRatio || 1), h: h * (window.devicePixelRatio || 1) });
    };
    read();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(read) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [dispatch, dpr]);

  // The photograph's full size, once per photograph.
  useEffect(() => {
    if (!inShell || active === '') return undefined;
    let live = true;
    imageMetadata(store.getState(), active)
      .then((meta) => {
        const m = meta as { width?: unknown; height?: unknown; orientation?: unknown } | null;
        if (!live || !m || typeof m.width !== 'number' || typeof m.height !== 'number') return;
        const odd = typeof m.orientation === 'number' && m.orientation >= 5 && m.orientation <= 8;
        const size = odd ? { w: m.height, h: m.width } : { w: m.width, h: m.height };
        setFullSize({ id: active, size });
        dispatch({ type: 'set_source_size', id: active, ...size });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [active, inShell, store, dispatch]);

  // The before picture of before/after and split, inside the shell.
  const compareKey = `${active}|${cropParams}`;
  useEffect(() => {
    if (!inShell || !(compare || splitOn)) return undefined;
    let live = true;
    void renderOriginal(store.getState()).then((answer) => {
      if (live && answer) setCompareFrame({ url: answer.url, key: compareKey });
    });
    return () => {
      live = false;
    };
  }, [compare, splitOn, compareKey, inShell, store]);

  const engineFrame = frame && frame.imageId === active ? frame : null;
  const unreadable = typeof entry?.unreadable === 'string' && engineFrame === null ? entry.unreadable : null;
  const cssApprox = useMemo(() => {
    if (inShell || !entry || nodes === null) return undefined;
    const edit = compare ? '' : previewFilter(liveGraph({ ...store.getState(), nodes }));
    const own = entry.filter && entry.filter !== 'none' ? entry.filter : '';
    const all = `${own} ${edit === 'none' ? '' : edit}`.trim();
    return all === '' ? undefined : all;
  }, [inShell, entry, compare, nodes, store]);
  let src: string | null = null;
  if (!compare && !splitOn && engineFrame) src = engineFrame.url;
  else if ((compare || splitOn) && compareFrame && compareFrame.key === compareKey) src = compareFrame.url;
  else src = entry?.src || null;
  // The image element takes one address at a time: a frame landing while the last still loads
  // follows once that one is in, so a fast drag's frames reach the screen.
  const wanted: FrameOffer = { url: src, engine: engineFrame !== null && src === engineFrame.url, key: active };
  const imageWanted = useRef(wanted);
  imageWanted.current = imageOffer(imageWanted.current, wanted, liveOn);
  const swap = useFrameSwap(imageWanted.current);
  // The gesture's frames, drawn into the canvas over the picture; the canvas is hidden once the
  // picture has loaded a frame after the gesture (or holds the newest already).
  const liveCanvas = useRef<HTMLCanvasElement>(null);
  const liveFrames = useMemo(
    () =>
      new LiveFrames(
        (url) => decodeLive(url, pictureSlots.pictureOf(url)),
        (bitmap) => {
          if (!liveCanvas.current) throw new Error('no live canvas');
          drawInto(liveCanvas.current, bitmap);
        },
      ),
    [],
  );
  const imageLoaded = useRef<string | null>(null);
  const hideLive = useCallback(() => {
    liveFrames.stop();
    if (liveCanvas.current) liveCanvas.current.style.visibility = 'hidden';
  }, [liveFrames]);
  const shownUrl = swap.shown.url;
  useEffect(() => {
    if (!liveOn || !live) {
      if (imageLoaded.current === shownUrl) hideLive();
      return undefined;
    }
    const follow = () => {
      const f = live.feed.get();
      if (f && f.imageId === active && (liveFrames.drawn !== null || f.url !== shownUrl)) liveFrames.offer(f.url);
    };
    follow();
    return live.feed.subscribe(follow);
  }, [liveOn, live, active, shownUrl, liveFrames, hideLive]);
  useEffect(() => hideLive, [active, hideLive]);
  const filter = swap.shown.engine ? undefined : cssApprox;

  const nat = natural && natural.id === active ? natural.size : null;
  const patch = (view.roiPatch as Patch | null) ?? null;
  const recorded = sizeOf(view.frameDims[active]);
  const crop = cropOf(store.getState());
  const full = sizeOf(patch?.frame) ?? recorded ?? (fullSize && fullSize.id === active ? { w: Math.max(1, fullSize.size.w * crop.w), h: Math.max(1, fullSize.size.h * crop.h) } : null);
  const stageSize = stageCss ?? { w: 0, h: 0 };
  const layout = nat ? frameLayout(zoom, view.zoomScale, nat, full, stageSize, dpr) : null;
  const percent = layout && full ? truePercent(layout.shownW, full.w, dpr) : null;
  const readout = zoomReadout(zoom, view.zoomScale, percent);
  const buttons = zoomButtons(zoom, view.zoomScale, percent);
  const fitLayout = nat ? frameLayout('fit', 1, nat, full, stageSize, dpr) : null;
  const unit = trueScale(zoom, (full ?? nat ?? { w: 0 }).w, fitLayout?.w ?? 0, dpr);

  useEffect(() => {
    publishViewerReadout({ zoom: readout, resolution: resolutionReadout(full, nat) });
  }, [readout, full?.w, full?.h, nat?.w, nat?.h]); // eslint-disable-line react-hooks/exhaustive-deps

  // Forget the natural size when the photograph changes.
  useEffect(() => setNatural(null), [active]);

  // The frame's long side on screen in device pixels: the live edge of a drag's frames follows it.
  const shownPx = layout ? Math.ceil(Math.max(layout.w, layout.h) * layout.cssScale * dpr) : null;
  useEffect(() => {
    if (shownPx !== null && shownPx > 0) dispatch({ type: 'set_shown_px', px: shownPx });
  }, [shownPx, dispatch]);

  const pose = layout ? { pan: view.pan, rotation: view.viewRotation, cssScale: layout.cssScale, frame: { w: layout.w, h: layout.h } } : null;

  // Full-resolution patch.
  const roi = useMemo(
    () =>
      new RoiRequester({
        render: (rect, token) => renderRoi(store.getState(), rect, token),
        cancel: (t) => void cancelRender(t),
        decode,
        uuid,
        land: (f: RegionFrame, key) => {
          if (f.imageId !== undefined && f.imageId !== store.getState().activeImage) return;
          dispatch({ type: 'set_roi_patch', patch: { imageId: store.getState().activeImage, url: f.url, rect: f.rect, frame: f.frame, key } });
        },
      }),
    [store, dispatch],
  );
  useEffect(() => () => roi.stop(), [roi]);
  const [slice, setSlice] = useState<{ url: string; rect: readonly number[]; key: string } | null>(null);
  const sliceRef = useRef<HTMLImageElement | null>(null);
  const loupeRoi = useMemo(
    () =>
      new RoiRequester({
        render: (rect, token) => renderRoi(store.getState(), rect, token, 'loupe'),
        cancel: (t) => void cancelRender(t),
        decode: async (url) => {
          const img = new Image();
          img.src = url;
          const ok = await img.decode().then(
            () => true,
            () => false,
          );
          sliceRef.current = ok ? img : null;
          return ok;
        },
        uuid,
        land: (f: RegionFrame, key) => setSlice({ url: f.url, rect: f.rect, key }),
        prefix: 'loupe',
        retries: 0,
      }),
    [store],
  );
  useEffect(() => () => loupeRoi.stop(), [loupeRoi]);
  const wantPatch = inShell && needsFullRes({ viewerZoom: String(zoom), view }) && !compare && !splitOn && stageCss !== null && gesture === null && pose !== null;
  const region = wantPatch && pose && stageCss ? visibleRegion(stageCss, pose) : null;
  const roiKey = region ? JSON.stringify([region, active, renderVersion, previewNonce, look]) : null;
  useEffect(() => {
    if (!patch) roi.forget();
  }, [patch, roi]);
  useEffect(() => {
    roi.update(region && roiKey ? { key: roiKey, rect: region } : null);
  }, [roiKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const patchShown =
    patch !== null && patch.imageId === active && needsFullRes({ viewerZoom: String(zoom), view }) && !compare && gesture === null && patch.key.endsWith(`${JSON.stringify(look)}]`);
  // The ants refine their outline over the patch on screen.
  const antsPatchRect = useMemo(() => (patchShown && patch ? frameRectOf(patch.rect) : null), [patchShown, patch]);

  // Wheel and middle-button navigation.
  const claimWheel = useCallback(
    (e: WheelEvent) => {
      const p = store.getState().prefs;
      if (!p.loupeOn) return false;
      const rate = p.viewerZoomRate * (e.altKey ? 0.5 : 1);
      const factor = Math.exp((p.wheelZoomInverted ? 1 : -1) * (e.deltaY || e.deltaX) * rate);
      if (e.ctrlKey || e.metaKey) {
        const r = Math.min(300, Math.max(40, p.loupeRadius * factor));
        if (Math.round(r) !== Math.round(p.loupeRadius)) dispatch({ type: 'set_prefs', prefs: { loupeRadius: Math.round(r) } });
      } else {
        const m = Math.min(16, Math.max(1.5, p.loupeMagnification * factor));
        if (Math.round(m * 10) !== Math.round(p.loupeMagnification * 10)) dispatch({ type: 'set_prefs', prefs: { loupeMagnification: Math.round(m * 10) / 10 } });
      }
      return true;
    },
    [store, dispatch],
  );
  useCanvasNav(stage, {
    onZoom: (factor, cx, cy) => dispatch({ type: 'zoom_viewer', factor, cx, cy, unit }),
    onPan: (dx, dy) => dispatch({ type: 'pan_viewer', dx, dy }),
    onRotate: (delta) => dispatch({ type: 'rotate_view', delta }),
    onResetRotation: () => dispatch({ type: 'reset_view_rotation' }),
    zoomRate: prefs.viewerZoomRate,
    rotationStep: prefs.viewerRotationStep,
    invertZoom: prefs.wheelZoomInverted,
    claimWheel,
  });

  // A landed frame only records its size: the pixel readout reads the one pixel under the pointer
  // when it is asked, so no frame is copied on the main thread as it lands.
  const loaded = () => {
    swap.settled();
    const img = imgRef.current;
    imageLoaded.current = swap.shown.url;
    if (!liveOn) hideLive();
    if (!img) return;
    const w = img.naturalWidth;
    const h = img.naturalHeight;
    if (chosenLine === null) setAutoLine(autoColorOver(img));
    setNatural((old) => (old && old.id === active && old.size.w === w && old.size.h === h ? old : { id: active, size: { w, h } }));
  };
  const stageDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button === 0 && space.current) {
      pan.current = { x: e.clientX, y: e.clientY };
      e.currentTarget.setPointerCapture?.(e.pointerId);
    }
  };
  const stageMove = (e: PointerEvent<HTMLDivElement>) => {
    const el = stage.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPointer({ x: e.clientX - r.left, y: e.clientY - r.top });
    if (pan.current) {
      dispatch({ type: 'pan_viewer', dx: e.clientX - pan.current.x, dy: e.clientY - pan.current.y });
      pan.current = { x: e.clientX, y: e.clientY };
    }
  };
  const stageUp = () => (pan.current = null);

  const centre = stageCss && stage.current ? { x: stage.current.clientWidth / 2, y: stage.current.clientHeight / 2 } : null;
  const frameAt = pointer && pose && centre ? toFrame({ x: pointer.x - centre.x, y: pointer.y - centre.y }, pose) : null;
  const overFrame = frameAt !== null && frameAt.x >= 0 && frameAt.x <= 1 && frameAt.y >= 0 && frameAt.y <= 1;
  const readoutSize = full ?? nat;
  let pixel: { x: number; y: number; rgb: [number, number, number] | null } | null = null;
  if (overFrame && frameAt && readoutSize) {
    const p = framePixel(frameAt.x, frameAt.y, readoutSize);
    const img = imgRef.current;
    const rgb = img && nat ? pixelUnder(img, frameAt.x, frameAt.y, canvas, pixelsDecoded) : null;
    pixel = { ...p, rgb };
  }

  // The loupe's slice: the area under the glass at full resolution, when nothing on screen covers
  // it at true pixels and the view is still.
  const loupeArea =
    inShell && prefs.loupeOn && frameAt && overFrame && layout && full && gesture === null && !compare && !splitOn && store.getState().lookPreview === null
      ? (() => {
          const perFramePx = (layout.shownW / full.w) * prefs.loupeMagnification;
          const hw = prefs.loupeRadius / perFramePx / full.w;
          const hh = prefs.loupeRadius / perFramePx / full.h;
          const snap = (v: number) => Math.round(v * 256) / 256;
          const x = snap(Math.max(0, frameAt.x - hw));
          const y = snap(Math.max(0, frameAt.y - hh));
          return [x, y, snap(Math.min(1 - x, 2 * hw)), snap(Math.min(1 - y, 2 * hh))] as const;
        })()
      : null;
  const frameTrue = nat !== null && full !== null && nat.w >= 0.98 * full.w;
  const patchCovers =
    patchShown && patch && loupeArea
      ? patch.rect[0] <= loupeArea[0] && patch.rect[1] <= loupeArea[1] && patch.rect[0] + patch.rect[2] >= loupeArea[0] + loupeArea[2] && patch.rect[1] + patch.rect[3] >= loupeArea[1] + loupeArea[3]
      : false;
  const sliceKey = loupeArea && !frameTrue && !patchCovers ? JSON.stringify([loupeArea, active, renderVersion, previewNonce, look]) : null;
  useEffect(() => {
    loupeRoi.update(sliceKey && loupeArea ? { key: sliceKey, rect: loupeArea } : null);
  }, [sliceKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const sliceShown = slice !== null && sliceKey !== null && slice.key === sliceKey;

  const mods = modifierNames();
  const stageHint = `Scroll zooms · ${mods.shift}/${mods.ctrl}+scroll pans · ${mods.alt}+scroll zooms finer · SPACE or middle-drag pans · ${mods.shift} or ${mods.ctrl} +${mods.alt}+scroll rotates the view`;
  const shown = layout ? { w: layout.w * layout.cssScale, h: layout.h * layout.cssScale } : null;
  const navigatorShown = prefs.navigatorOn && shown && stageCss && (shown.w > stageCss.w + 0.5 || shown.h > stageCss.h + 0.5) && src;
  const loupeShown = prefs.loupeOn && pointer && frameAt && overFrame && layout && full !== undefined;
  const loupeSources: LoupeSource[] = useMemo(
    () => [
      { image: () => imgRef.current, rect: [0, 0, 1, 1] },
      ...(patchShown && patch ? [{ image: () => patchRef.current, rect: patch.rect }] : []),
      ...(sliceShown && slice ? [{ image: () => sliceRef.current, rect: slice.rect }] : []),
    ],
    [src, patchShown, patch, nat, sliceShown, slice], // eslint-disable-line react-hooks/exhaustive-deps
  );

  return (
    <div className="viewer" data-testid="viewer">
      <div className="viewer-header" data-testid="viewer-header">
        <button className={`btn${gamutOn ? ' on' : ''}`} data-testid="btn-gamut" data-hint="Mark what no display can show: red for colors outside the gamut, white for the highlight clip; the badge names the node responsible" onClick={() => dispatch({ type: 'toggle_gamut_view' })}>
          Gamut
        </button>
        <button className={`btn${picker === 'inspect' || inspecting ? ' on' : ''}`} data-testid="btn-inspect" data-hint="Inspect: click a point of the photograph and see what every node of the edit does to it" onClick={() => dispatch({ type: inspecting && picker !== 'inspect' ? 'close_inspect' : 'toggle_inspect_pick' })}>
          Inspect
        </button>
        <ViewerToolButtons />
        <button className={`btn${compare ? ' on' : ''}`} data-testid="btn-before-after" data-hint="Before and after: the photograph as it came, beside your edit" data-hint-cmd="view.before_after" onClick={() => dispatch({ type: 'toggle_compare' })}>
          Before/After
        </button>
        <button className={`btn${splitOn ? ' on' : ''}`} data-testid="btn-split" data-hint="Split the view between before and after" data-hint-cmd="view.split" onClick={() => dispatch({ type: 'toggle_split' })}>
          Split
        </button>
        <button className={`btn${prefs.loupeOn ? ' on' : ''}`} data-testid="btn-loupe" data-hint="A magnifying glass under the pointer" data-hint-cmd="view.loupe" onClick={() => dispatch({ type: 'set_prefs', prefs: { loupeOn: !prefs.loupeOn } })}>
          Loupe
        </button>
        <ViewerToolNotes />
        <PixelReadout pixel={pixel} size={readoutSize} />
        <LinkNote />
        {src && <TakesMenu />}
        <div className="seg">
          <button className={`btn${buttons.fit ? ' on' : ''}`} data-testid="btn-zoom-fit" data-hint="Fit the photograph in the viewer" data-hint-cmd="view.zoom.fit" onClick={() => dispatch({ type: 'set_zoom', zoom: 'fit' })}>
            Fit
          </button>
          <button className={`btn${buttons.hundred ? ' on' : ''}`} data-testid="btn-zoom-100" data-hint="One pixel of the photograph to one pixel of the screen" data-hint-cmd="view.zoom.100" onClick={() => dispatch({ type: 'set_zoom', zoom: '100' })}>
            100%
          </button>
        </div>
      </div>
      {tool === 'crop' && <CropBar />}
      {splitOn && !compare && <SplitControls />}
      <div
        ref={stage}
        className={`viewer-stage${space.current ? ' panning' : ''}`}
        data-testid="viewer-stage"
        data-hint={stageHint}
        onPointerDown={stageDown}
        onPointerMove={stageMove}
        onPointerUp={stageUp}
        onPointerLeave={() => setPointer(null)}
      >
        {(compare || splitOn) && <div className="compare-badge">BEFORE</div>}
        {src ? (
          <div
            className="stage-frame"
            style={
              layout
                ? {
                    width: layout.w,
                    height: layout.h,
                    transform: `translate(-50%, -50%) translate(${Math.round(view.pan.x * dpr) / dpr}px, ${Math.round(view.pan.y * dpr) / dpr}px) rotate(${view.viewRotation}deg) scale(${layout.cssScale})`,
                    ['--ants-zoom' as string]: String(layout.cssScale),
                    ...lineStyleVars(chosenLine ?? autoLine ?? autoColorOver(null), lineWidth, layout.cssScale),
                  }
                : { visibility: 'hidden', transform: 'translate(-50%, -50%)' }
            }
          >
            <img
              ref={imgRef}
              key={active}
              className="frame"
              src={swap.shown.url ?? undefined}
              alt="Photograph in the viewer"
              data-testid="viewer-image"
              data-image-id={active}
              data-engine={swap.shown.engine ? 'true' : 'false'}
              data-render-version={engineFrame && swap.shown.url === engineFrame.url ? engineFrame.version : undefined}
              draggable={false}
              onLoad={loaded}
              onError={swap.settled}
              style={filter || ringTurn !== 0 ? { filter, transform: ringTurn !== 0 ? `rotate(${ringTurn}deg)` : undefined } : undefined}
            />
            {live && inShell && (
              <canvas
                ref={liveCanvas}
                key={`live-${active}`}
                className="frame-live"
                data-testid="viewer-live"
                aria-hidden="true"
                style={{ position: 'absolute', left: 0, top: 0, width: '100%', height: '100%', pointerEvents: 'none', transform: ringTurn !== 0 ? `rotate(${ringTurn}deg)` : undefined }}
              />
            )}
            {patchShown && patch && (
              <img
                ref={patchRef}
                className="roi-patch"
                data-testid="roi-patch"
                src={patch.url}
                alt=""
                style={{ left: `${patch.rect[0] * 100}%`, top: `${patch.rect[1] * 100}%`, width: `${patch.rect[2] * 100}%`, height: `${patch.rect[3] * 100}%` }}
              />
            )}
            {splitOn && !compare && engineFrame && src && src !== engineFrame.url && <SplitAfter url={engineFrame.url} before={src} />}
            {gizmo && layout && (gizmo.type === 'tervix.radial_mask' ? <RadialGizmo node={gizmo} zoom={layout.cssScale} rotation={view.viewRotation} /> : <LinearGizmo node={gizmo} zoom={layout.cssScale} rotation={view.viewRotation} />)}
            {tool === 'crop' && layout && <CropOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {tool === 'gridwarp' && layout && <GridWarpOverlay zoom={layout.cssScale} rotation={view.viewRotation} image={shownImage} />}
            {tool === 'shapewarp' && layout && <ShapeWarpOverlay zoom={layout.cssScale} rotation={view.viewRotation} image={shownImage} />}
            {STROKE_TOOLS.has(tool) && finishTab && layout && <StrokeOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {(tool === 'transform' || tool === 'warp') && finishTab && layout && <TransformPreview image={shownImage} frameUrl={engineFrame?.url ?? null} zoom={layout.cssScale} />}
            {(tool === 'transform' || tool === 'warp') && finishTab && layout && <QuadOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {tool === 'brush' && layout && <StrokePainter zoom={layout.cssScale} rotation={view.viewRotation} frame={src} />}
            {layout && <AbCompare />}
            {layout && <SelectionAnts image={shownImage} aspect={layout.w / Math.max(1, layout.h)} patchRect={antsPatchRect} />}
            {((tool === 'select' && selectMethod === 'smart') || tool === 'smart') && layout && <SmartOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {tool === 'polish' && layout && <PolishOverlay zoom={layout.cssScale} rotation={view.viewRotation} aspect={layout.w / Math.max(1, layout.h)} />}
            {tool === 'select' && selectMethod !== 'smart' && layout && <SelectionOverlay zoom={layout.cssScale} rotation={view.viewRotation} image={shownImage} aspect={layout.w / Math.max(1, layout.h)} />}
            {picker === 'curve' && layout && stageCss && <CurvePickOverlayOf zoom={layout.cssScale} rotation={view.viewRotation} stageHeight={stageCss.h} />}
            {picker === 'wb' && layout && <WbPickOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'toneeq' && layout && <ToneEqPickOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'zone' && layout && <ZonePlaceOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'separate' && layout && <BwSeparateOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'bw' && layout && <BwPickOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'inspect' && layout && <InspectOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {inspecting && layout && <InspectPin zoom={layout.cssScale} />}
            {layout && <ProfileLineShown zoom={layout.cssScale} />}
            {picker === 'profile' && layout && <ProfileDrawOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'profile-edit' && layout && <ProfileEditOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === null && tool === 'pick' && layout && (objectPick ? <ObjectPickOverlay zoom={layout.cssScale} rotation={view.viewRotation} /> : <RangePickOverlay zoom={layout.cssScale} rotation={view.viewRotation} />)}
            {picker === 'console' && layout && <ConsolePickOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'pair' && layout && <PairPickOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'cset' && layout && <CsetDropperOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'recolor' && layout && <RecolorPickOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {picker === 'match' && layout && <RecolorMatchOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {depthTool === 'chart' && layout && <ChartOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {depthTool === 'rig' && layout && <LightRigOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
            {depthTool === 'focus' && layout && <FocusPickOverlay zoom={layout.cssScale} rotation={view.viewRotation} />}
          </div>
        ) : unreadable ? null : (
          <div className="viewer-loading" data-testid="viewer-loading">
            <img src="/tervix-icon.svg" width={48} height={48} alt="" />
            {active !== '' ? (
              <div className="bar">
                <div />
              </div>
            ) : (
              <StartLine />
            )}
          </div>
        )}
        {finishTab && src && <ArtToolbar />}
        <ProbeBadge />
        {inspecting && !inspectDocked && <InspectPanel />}
        {gamutOn && inShell && <GamutBadge />}
        <TakeGrid liveUrl={engineFrame?.url ?? null} inShell={inShell} />
        <QuadEdit liveUrl={engineFrame?.url ?? null} inShell={inShell} />
        <SelectDialog />
        <MatteJobs />
        <DepthJobs />
        <BrightSpotSearch />
        {tool === 'straighten' && src && <StraightenOverlay zoom={layout?.cssScale ?? 1} rotation={view.viewRotation} />}
        {unreadable && (
          <div className="viewer-unreadable" data-testid="viewer-unreadable" role="status">
            <img src="/tervix-icon.svg" width={48} height={48} alt="" />
            <div className="title">This file cannot be shown</div>
            <div className="message">{unreadable}</div>
          </div>
        )}
        {navigatorShown && shown && stageCss && src && (
          <Navigator src={swap.shown.url ?? src} filter={filter} stage={stageCss} shown={shown} pan={view.pan} sizePercent={prefs.navigatorSize} corner={prefs.navigatorCorner} dispatch={dispatch} />
        )}
        {loupeShown && pointer && frameAt && layout && (
          <Loupe
            at={pointer}
            frameAt={frameAt}
            radius={prefs.loupeRadius}
            magnification={prefs.loupeMagnification}
            rotation={view.viewRotation}
            shownW={layout.shownW}
            fullW={(full ?? nat ?? { w: 1 }).w}
            fullH={(full ?? nat ?? { h: 1 }).h}
            dpr={dpr}
            sources={loupeSources}
            percent={percent}
          />
        )}
      </div>
    </div>
  );
});

/** The render pump's frames as they land: read at once, not with the window's low-priority
 * update, so a drag's picture is swapped in while the panels catch up. */
export interface FrameFeed {
  get(): ViewerProps['frame'];
  subscribe(listener: () => void): () => void;
}

/** The viewer following the frame feed by itself. */
export const LiveViewer = memo(function LiveViewer({ feed, inShell }: { feed: FrameFeed; inShell: boolean }) {
  // While the viewer draws a gesture's frames into its canvas, the frame it is handed stands still,
  // so the frames landing render nothing.
  const drawing = useRef(false);
  const held = useRef<ViewerProps['frame']>(null);
  const frame = useSyncExternalStore(feed.subscribe, () => {
    if (!drawing.current) held.current = feed.get();
    return held.current;
  });
  const live = useMemo(() => ({ feed, drawing }), [feed]);
  return <Viewer frame={frame} inShell={inShell} live={live} />;
});

const CHAR_PX = 7;

/** The pixel readout: position, colour and luminance in slots of fixed width. */
const PixelReadout = memo(function PixelReadout({ pixel, size }: ReadoutProps) {
  const slot = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(400);
  useEffect(() => {
    const el = slot.current;
    if (!el || typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  if (!pixel || !size) return <div ref={slot} className="pixel-readout" data-testid="pixel-readout" />;
  const posChars = Math.max(3, String(Math.max(size.w, size.h)).length);
  const widths = { pos: (posChars * 2 + 6) * CHAR_PX, rgb: pixel.rgb ? 15 * CHAR_PX + 16 : 0, luma: pixel.rgb ? 7 * CHAR_PX : 0 };
  const parts = readoutParts(width, widths);
  const pad = (n: number, chars: number) => String(n).padStart(chars, '\u2007');
  return (
    <div ref={slot} className="pixel-readout" data-testid="pixel-readout">
      {parts.includes('pos') && (
        <span>
          X {pad(pixel.x, posChars)} Y {pad(pixel.y, posChars)}
        </span>
      )}
      {parts.includes('rgb') && pixel.rgb && (
        <span>
          <span className="swatch" style={{ background: `rgb(${pixel.rgb.join(',')})` }} /> R {pad(pixel.rgb[0], 3)} G {pad(pixel.rgb[1], 3)} B {pad(pixel.rgb[2], 3)}
        </span>
      )}
      {parts.includes('luma') && pixel.rgb && <span>L {pad(lumaPercent(...pixel.rgb), 3)}%</span>}
    </div>
  );
}, sameReadout);
