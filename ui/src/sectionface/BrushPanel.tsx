// The brush panel under the FINISH layers while a painting tool is active ("BRUSH", or "POLISH"
// for the polish tool): strength for dodge and burn, polish modes, radius, opacity and softness
// with their typed fields, the blur rows, the sample-layer and aligned switches, the tip with its
// preview swatch and the grain rows of textured tips.
import { useEffect, useRef, useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { Slider } from '../chrome/Slider';
import type { Action } from '../store';
import { BLUR_STRENGTH_RANGE, BRUSH_TOOLS, FLOW_RANGE, hardnessFromSoftness, isTexturedTip, percentShown, percentTyped, POLISH_MODES, POLISH_PREVIEWS, radiusShown, radiusTyped, RADIUS_RANGE, RADIUS_STEP, TIPS } from './brush';
import { DabPreviewChip, MaskViewChip, WashChip } from './FaceControls';
import { MaskExportTick } from './GroupFace';
import { modifierNames } from '../index/hotkeys';
import { paintTip, previewTip } from './tipPreview';

/** A typed field that commits on Enter or leaving, and only values its parser accepts. */
function TypedField({ shown, parse, commit, testid, label }: { shown: string; parse(text: string): number | null; commit(v: number): void; testid: string; label: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  const done = () => {
    if (draft !== null) {
      const v = parse(draft);
      if (v !== null) commit(v);
    }
    setDraft(null);
  };
  return (
    <input
      className="edit-field typed"
      data-testid={testid}
      aria-label={label}
      value={draft ?? shown}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={done}
      onKeyDown={(e) => {
        if (e.key === 'Enter') done();
        if (e.key === 'Escape') setDraft(null);
      }}
    />
  );
}

function Swatch() {
  const store = useAppStore();
  const key = useSelect((s) => `${s.brushTip}|${s.brushHardness}|${s.brushTextureScale}|${s.brushTextureDepth}|${s.brushTextureAngle}`);
  const flow = useSelect((s) => s.brushFlow);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [state, setState] = useState<'pending' | 'ready' | 'unavailable'>('pending');
  useEffect(() => {
    let live = true;
    setState('pending');
    void previewTip(store.getState()).then((r) => {
      if (!live) return;
      const ctx = canvas.current?.getContext('2d');
      if (!r || !ctx) return setState('unavailable');
      paintTip(ctx, r, flow);
      setState('ready');
    });
    return () => {
      live = false;
    };
  }, [key, flow, store]);
  return <canvas ref={canvas} className="brush-swatch" width={96} height={96} data-testid={state === 'ready' ? 'brush-preview' : `brush-preview-${state}`} />;
}

export function BrushPanel() {
  const store = useAppStore();
  const dispatch = (a: Action) => store.dispatch(a);
  const tool = useSelect((s) => s.tool);
  const radius = useSelect((s) => s.brushRadius);
  const flow = useSelect((s) => s.brushFlow);
  const hardness = useSelect((s) => s.brushHardness);
  const tip = useSelect((s) => s.brushTip);
  const strength = useSelect((s) => s.dodgeStrength);
  const blur = useSelect((s) => s.brushBlurStrength);
  const build = useSelect((s) => s.brushBlurBuild);
  const sample = useSelect((s) => s.brushSampleLayer);
  const aligned = useSelect((s) => s.brushCloneAligned);
  const scale = useSelect((s) => s.brushTextureScale);
  const depth = useSelect((s) => s.brushTextureDepth);
  const angle = useSelect((s) => s.brushTextureAngle);
  const polishMode = useSelect((s) => s.polishMode);
  const polishPreview = useSelect((s) => s.polishPreview);
  const maskView = useSelect((s) => s.maskView !== null && s.maskView !== false);
  const maskRed = useSelect((s) => s.maskRed);
  const overlay = useSelect((s) => s.brushOverlayStrength);
  const showDab = useSelect((s) => s.brushShowDab);
  const showWash = useSelect((s) => s.brushShowWash);
  // The layer whose mask the mask brush paints, and whether its mask is exported as a layer.
  const maskLayer = useSelect((s) => (s.panelTab === 'layers' ? s.artActive : null));
  const maskTicked = useSelect((s) => maskLayer !== null && (s.nodes.find((n) => n.id === 'art')?.groupNodes ?? []).some((n) => n.id === `art_xm_${maskLayer}`));
  const hasMask = useSelect((s) => maskLayer !== null && (s.nodes.find((n) => n.id === 'art')?.groupNodes ?? []).some((n) => n.id === `art_m_${maskLayer}`));
  const mods = modifierNames();
  const [folded, setFolded] = useState(false);
  if (!BRUSH_TOOLS.has(tool)) return null;
  const polish = tool === 'polish';
  return (
    <div className="brush-panel" data-testid="brush-panel">
      <button className="section-title" aria-expanded={!folded} data-hint="The brush settings for painting, cloning, healing and masks" onClick={() => setFolded(!folded)}>
        <span className="caret">{folded ? '▸' : '▾'}</span> {polish ? 'POLISH' : 'BRUSH'}
      </button>
      {!folded && (
        <>
          {(tool === 'dodge' || tool === 'burn') && (
            <Slider label="Strength" testid="brush-strength" hint="How much one pass lightens or darkens. Low and repeated beats high and once." value={strength} lo={1} hi={100} step={1} onChange={(v) => dispatch({ type: 'set_dodge_strength', strength: v })} />
          )}
          {polish && (
            <div className="row chips">
              <select data-testid="brush-polish-mode" aria-label="Polish mode" value={polishMode} onChange={(e) => dispatch({ type: 'set_polish_mode', mode: e.target.value })}>
                {POLISH_MODES.map(([id, label]) => (
                  <option key={id} value={id}>
                    {label}
                  </option>
                ))}
              </select>
              <select data-testid="brush-polish-preview" aria-label="Preview" value={polishPreview} onChange={(e) => dispatch({ type: 'set_polish_preview', mode: e.target.value })}>
                {POLISH_PREVIEWS.map(([id, label, hint]) => (
                  <option key={id} value={id} data-hint={hint}>
                    {label}
                  </option>
                ))}
              </select>
            </div>
          )}
          <div className="row">
            <Slider label="Radius" testid="brush-radius" hint="Brush size · [ and ] while painting" value={radius} lo={RADIUS_RANGE[0]} hi={RADIUS_RANGE[1]} step={RADIUS_STEP} onChange={(v) => dispatch({ type: 'set_brush_radius', radius: v })} />
            <TypedField testid="brush-radius-field" label="Radius" shown={radiusShown(radius)} parse={radiusTyped} commit={(v) => dispatch({ type: 'set_brush_radius', radius: v })} />
          </div>
          <div className="row">
            <Slider
              label="Opacity"
              testid="brush-flow"
              hint={`How much the brush lays down; 100 is full white. ${mods.alt} inverts, ${mods.shift} blends what is already there`}
              value={flow}
              lo={FLOW_RANGE[0]}
              hi={FLOW_RANGE[1]}
              step={0.01}
              onChange={(v) => dispatch({ type: 'set_brush_flow', flow: v })}
            />
            <TypedField testid="brush-flow-field" label="Opacity" shown={percentShown(flow)} parse={(t) => percentTyped(t, FLOW_RANGE[0], FLOW_RANGE[1])} commit={(v) => dispatch({ type: 'set_brush_flow', flow: v })} />
          </div>
          <div className="row">
            <Slider label="Softness" testid="brush-softness" hint={`Edge falloff · ${mods.shift}+[ and ${mods.shift}+] while painting`} value={1 - hardness} lo={0} hi={1} step={0.01} onChange={(v) => dispatch({ type: 'set_brush_hardness', hardness: hardnessFromSoftness(v) })} />
            <TypedField testid="brush-softness-field" label="Softness" shown={percentShown(1 - hardness)} parse={(t) => percentTyped(t, 0, 1)} commit={(v) => dispatch({ type: 'set_brush_hardness', hardness: hardnessFromSoftness(v) })} />
          </div>
          {tool === 'blur' && (
            <>
              <div className="row">
                <Slider
                  label="Blur strength"
                  testid="brush-blur-strength"
                  hint="How far out of focus the brush takes what is underneath, as a percentage of its radius; opacity says how much of that lands"
                  value={blur}
                  lo={BLUR_STRENGTH_RANGE[0]}
                  hi={BLUR_STRENGTH_RANGE[1]}
                  step={0.005}
                  onChange={(v) => dispatch({ type: 'set_brush_blur_strength', strength: v })}
                />
                <TypedField testid="brush-blur-field" label="Blur strength" shown={percentShown(blur)} parse={(t) => percentTyped(t, BLUR_STRENGTH_RANGE[0], BLUR_STRENGTH_RANGE[1])} commit={(v) => dispatch({ type: 'set_brush_blur_strength', strength: v })} />
              </div>
              <Toggle label="Build up" testid="brush-blur-build" on={build} hint="On, a second pass softens further; off, it stops at the strongest pass, so overlaps do not show" set={(on) => dispatch({ type: 'set_brush_blur_build', on })} />
            </>
          )}
          {(tool === 'clone' || tool === 'heal' || tool === 'blur' || tool === 'blend') && (
            <Toggle label="Sample this layer only" testid="brush-sample-layer" on={sample} hint="Reads this layer's own pixels instead of the picture below it, which is the only source a layer inside a group has" set={(on) => dispatch({ type: 'set_brush_sample_layer', on })} />
          )}
          {tool === 'brush' && (
            <>
              <div className="row chips">
                <MaskViewChip on={maskView} red={maskRed} covered={null} dispatch={dispatch} />
                <WashChip on={showWash} dispatch={dispatch} />
                {maskLayer !== null && hasMask && <MaskExportTick id={maskLayer} kind="finish" on={maskTicked} dispatch={dispatch} />}
              </div>
              <div className="row">
                <span className="label">Overlay</span>
                <Slider
                  label="Overlay opacity"
                  testid="brush-overlay-opacity"
                  hint="How strongly the mask overlay (and the brush wash) reads where the mask is white, for this session; Preferences sets where it starts"
                  value={overlay}
                  lo={0}
                  hi={1}
                  step={0.01}
                  disabled={!((maskView && maskRed) || showWash)}
                  onChange={(v) => dispatch({ type: 'set_brush_overlay_strength', strength: v })}
                />
                <TypedField testid="brush-overlay-field" label="Overlay opacity" shown={percentShown(overlay)} parse={(t) => percentTyped(t, 0, 1)} commit={(v) => dispatch({ type: 'set_brush_overlay_strength', strength: v })} />
              </div>
            </>
          )}
          {(tool === 'clone' || tool === 'heal') && (
            <Toggle label="Aligned" testid="brush-aligned" on={aligned} hint="Clone and heal: keep the source at a fixed distance from the cursor, rather than reading from the picked point every stroke" set={(on) => dispatch({ type: 'set_brush_clone_aligned', on })} />
          )}
          <div className="row">
            <span className="label">Tip</span>
            <select data-testid="brush-tip" aria-label="Brush tip" value={tip} onChange={(e) => dispatch({ type: 'set_brush_tip', tip: e.target.value })}>
              {TIPS.map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </select>
            <Swatch />
          </div>
          {isTexturedTip(tip) && (
            <div data-testid="brush-grain">
              <Slider label="Grain size" testid="brush-grain-size" value={scale} lo={0.02} hi={2} step={0.01} readout={(v) => v.toFixed(2)} onChange={(v) => dispatch({ type: 'set_brush_texture', scale: v })} />
              <Slider
                label="Gap opacity"
                testid="brush-gap-opacity"
                hint="How opaque the dark gaps in the grain are. 0 leaves them fully transparent; higher fills them in with gray."
                value={1 - depth}
                lo={0}
                hi={1}
                step={0.01}
                readout={(v) => `${Math.round(v * 100)}`}
                onChange={(v) => dispatch({ type: 'set_brush_texture', depth: 1 - v })}
              />
              <Slider label="Grain angle" testid="brush-grain-angle" hint={`Which way the grain runs · ${mods.alt}+[ and ${mods.alt}+] while painting, ${mods.shift}+${mods.alt} for finer steps`} value={angle} lo={-180} hi={180} step={1} onChange={(v) => dispatch({ type: 'set_brush_texture_angle', angle: Math.round(v) })} />
            </div>
          )}
          <div className="row chips">
            <DabPreviewChip on={showDab} dispatch={dispatch} />
          </div>
        </>
      )}
    </div>
  );
}

function Toggle({ label, testid, on, hint, set }: { label: string; testid: string; on: boolean; hint: string; set(on: boolean): void }) {
  return (
    <div className="row">
      <span className="label">{label}</span>
      <button role="switch" aria-checked={on} className={`switch${on ? ' on' : ''}`} data-testid={testid} data-hint={hint} onClick={() => set(!on)} />
    </div>
  );
}
