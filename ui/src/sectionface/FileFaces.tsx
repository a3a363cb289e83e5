// The blocks of the node faces that name files and outputs: the LUT's file and info line, the
// File node's image, page or layer and colour space, the export layer's name, and the brush
// mask's strokes. Choosers that come back empty change nothing.
import { useEffect, useState } from 'react';
import { lutInfo, pickImageFile, pickLutFile } from '../backend/wrappers';
import type { GraphNode, GraphWire } from '../graph/model';
import { logMsg } from '../log/log';
import type { Action } from '../store';
import { fileLine, lutLine, readLutInfo, strokeCount } from './groupFace';
import { OptionRow } from './Rows';

type Dispatch = (a: Action) => void;

const MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

/** A file line and a "CHOOSE…" button that sets the node's path from a chooser. */
function FileChooser({ node, empty, emptyHint, hint, pick, dispatch }: { node: GraphNode; empty: string; emptyHint: string; hint: string; pick: () => Promise<string | null>; dispatch: Dispatch }) {
  const line = fileLine(node.textParams?.path ?? '', empty, emptyHint);
  const choose = async () => {
    try {
      const path = await pick();
      if (path) dispatch({ type: 'set_text_param', id: node.id, param: 'path', value: path });
    } catch (e) {
      logMsg('error', `Choosing a file failed: ${String(e).replace(/^Error: /, '')}`);
    }
  };
  return (
    <div className="row file-line" data-testid={`file-line-${node.id}`}>
      <span className="file-name" data-hint={line.hint} data-testid={`file-name-${node.id}`}>
        {line.label}
      </span>
      <button className="chip" data-hint={hint} data-testid={`file-choose-${node.id}`} onClick={() => void choose()}>
        CHOOSE…
      </button>
    </div>
  );
}

export function LutBlock({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const path = node.textParams?.path ?? '';
  const [info, setInfo] = useState<{ size: number; title: string } | null>(null);
  useEffect(() => {
    let live = true;
    setInfo(null);
    void lutInfo(path).then((i) => live && setInfo(readLutInfo(i)));
    return () => {
      live = false;
    };
  }, [path]);
  return (
    <div className="face-block" data-testid="face-block-lut">
      <FileChooser node={node} empty="No LUT chosen" emptyHint="No LUT chosen yet; the node passes the image through untouched" hint="Choose a .cube 3D LUT; it is applied to the display-encoded image" pick={pickLutFile} dispatch={dispatch} />
      {info && (
        <div className="face-note" data-testid="lut-info">
          {lutLine(info)}
        </div>
      )}
    </div>
  );
}

/** A text parameter typed into a field, committed on leaving or Enter. */
function TextParamField({ node, param, label, placeholder, hint, dispatch }: { node: GraphNode; param: string; label: string; placeholder: string; hint: string; dispatch: Dispatch }) {
  const stored = node.textParams?.[param] ?? '';
  const [draft, setDraft] = useState<string | null>(null);
  const leave = () => {
    if (draft !== null && draft !== stored) dispatch({ type: 'set_text_param', id: node.id, param, value: draft });
    setDraft(null);
  };
  return (
    <div className="row text-param" data-node={node.id} data-param={param} data-testid={`text-${node.id}-${param}`}>
      <span className="label">{label}</span>
      <input className="edit-field" aria-label={label} placeholder={placeholder} data-hint={hint} value={draft ?? stored} onChange={(e) => setDraft(e.target.value)} onBlur={leave} onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()} />
    </div>
  );
}

export function FileBlock({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  return (
    <div className="face-block" data-testid="face-block-file">
      <FileChooser node={node} empty="No file chosen" emptyHint="No file chosen yet; the node outputs a transparent pixel" hint="Choose an image from disk: a second photograph, a texture, a logo" pick={pickImageFile} dispatch={dispatch} />
      <TextParamField
        node={node}
        param="layer"
        label="Layer"
        placeholder="first page"
        hint="A multi-page TIFF: page 2, page 3 ... read that page; A reads the first page with its alpha on the mask diamond. An OpenEXR: a layer group's name reads that group. Empty is the first picture."
        dispatch={dispatch}
      />
      <OptionRow node={node} param="space" label="Space" dispatch={dispatch} />
      {node.bakedFrom !== undefined && node.bakedFrom !== null && (
        <button className="chip" data-testid="face-block-unbake" data-hint="Turn this baked layer back into its live Warp layer. The warp then bends whatever is below it now." onClick={() => dispatch({ type: 'art_unbake_warp', id: node.id })}>
          Unbake
        </button>
      )}
    </div>
  );
}

export function ExportLayerBlock({ node, wires, dispatch }: { node: GraphNode; wires: readonly GraphWire[]; dispatch: Dispatch }) {
  const label = (node.name ?? node.id).replace(/\s*Export Layer$/, '');
  const depth = wires.some((w) => w.to === node.id && (w.kind === 'depth' || w.fromPort === 'depth'));
  return (
    <div className="face-block" data-testid="face-block-export-layer">
      <TextParamField node={node} param="name" label="Name" placeholder={label} hint="The layer's name in the EXR or sibling TIFF filename. Empty uses the card's label without Export Layer." dispatch={dispatch} />
      {depth && <div className="face-note">Written near black, far white (the EXR depth convention)</div>}
    </div>
  );
}

export function BrushMaskBlock({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const n = node.strokes?.length ?? 0;
  return (
    <div className="face-block" data-testid="face-block-brush-mask">
      <div data-testid="brush-stroke-count">{strokeCount(n)}</div>
      <div className="face-note">Paint with the Brush tool in the viewer. Hold {MAC ? 'Option' : 'Alt'} to erase.</div>
      <button className="chip" data-testid="brush-clear-strokes" disabled={n === 0} onClick={() => dispatch({ type: 'clear_strokes', id: node.id })}>
        Clear strokes
      </button>
    </div>
  );
}
