// The documentation viewer: the contents tree, the search, the open page rendered from the small
// Markdown subset (as text nodes only), links inside the guide with a back history, and images
// read once per page through the back end.
import { Fragment, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { listDocs, readDoc, readDocAsset } from '../backend/wrappers';
import { logMsg } from '../log/log';
import { SearchDialog } from './SearchDialog';
import { buildContents, headingId, nothingMatched, parseMarkdown, pathTo, resolveDocLink, resolveInGuide, searchDocs, type Block, type ContentsNode, type DocPage, type Inline } from './docs';

const IMAGE_TYPES: Readonly<Record<string, string>> = { svg: 'image/svg+xml', png: 'image/png' };

interface PageView {
  file: string;
  anchor: string | null;
}

function InlineView({ inlines, from, open, images }: { inlines: Inline[]; from: string; open(file: string, anchor: string | null): void; images: Map<string, string | null> }) {
  return (
    <>
      {inlines.map((it, i) => {
        switch (it.kind) {
          case 'text':
            return <Fragment key={i}>{it.text}</Fragment>;
          case 'code':
            return <code key={i}>{it.text}</code>;
          case 'bold':
            return <b key={i}>{it.text}</b>;
          case 'italic':
            return <i key={i}>{it.text}</i>;
          case 'link': {
            const to = resolveDocLink(from, it.target);
            if (!to) return <Fragment key={i}>{`${it.text} (${it.target})`}</Fragment>;
            return (
              <a key={i} href="#" data-testid="doc-link" onClick={(e) => (e.preventDefault(), open(to.file, to.anchor))}>
                {it.text}
              </a>
            );
          }
          case 'image': {
            const file = resolveInGuide(from, it.file);
            const data = file ? images.get(file) : null;
            const type = file ? IMAGE_TYPES[file.split('.').pop()?.toLowerCase() ?? ''] : undefined;
            return data && type ? <img key={i} alt={it.alt} src={`data:${type};base64,${data}`} /> : <Fragment key={i}>{it.alt}</Fragment>;
          }
          default:
            return null;
        }
      })}
    </>
  );
}

function BlockView({ block, ...p }: { block: Block; from: string; open(file: string, anchor: string | null): void; images: Map<string, string | null> }) {
  const inl = (inlines: Inline[]) => <InlineView inlines={inlines} {...p} />;
  switch (block.kind) {
    case 'code':
      return <pre className="doc-code">{block.text}</pre>;
    case 'note':
      return <div className="doc-note">{inl(block.inlines)}</div>;
    case 'heading': {
      const H = `h${block.level}` as 'h1' | 'h2' | 'h3';
      return <H id={block.id}>{inl(block.inlines)}</H>;
    }
    case 'list': {
      const L = block.ordered ? 'ol' : 'ul';
      return (
        <L>
          {block.items.map((item, i) => (
            <li key={i}>{inl(item)}</li>
          ))}
        </L>
      );
    }
    case 'table':
      return (
        <table className="doc-table">
          <thead>
            <tr>
              {block.head.map((c, i) => (
                <th key={i}>{inl(c)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.map((row, r) => (
              <tr key={r}>
                {row.map((c, i) => (
                  <td key={i}>{inl(c)}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    default:
      return <p>{inl(block.inlines)}</p>;
  }
}

/** The image files a page shows, resolved inside the guide. */
function imagesOf(file: string, blocks: readonly Block[]): string[] {
  const out = new Set<string>();
  const work: Inline[][] = [];
  for (const b of blocks) {
    if (b.kind === 'para' || b.kind === 'note' || b.kind === 'heading') work.push(b.inlines);
    else if (b.kind === 'list') work.push(...b.items);
    else if (b.kind === 'table') work.push(...b.head, ...b.rows.flat());
  }
  for (const inlines of work)
    for (const it of inlines) {
      if (it.kind !== 'image') continue;
      const f = resolveInGuide(file, it.file);
      if (f) out.add(f);
    }
  return [...out];
}

function Tree({ nodes, open, expanded, toggle, current }: { nodes: ContentsNode[]; open(file: string): void; expanded: Set<string>; toggle(file: string): void; current: string | null }): ReactNode {
  return (
    <ul className="doc-tree">
      {nodes.map((n) => (
        <li key={n.file}>
          {n.children.length > 0 && (
            <button className="doc-fold" aria-expanded={expanded.has(n.file)} data-testid={`doc-fold-${n.file}`} onClick={() => toggle(n.file)}>
              {expanded.has(n.file) ? '▾' : '▸'}
            </button>
          )}
          <a href="#" className={current === n.file ? 'on' : undefined} data-testid={`doc-tree-${n.file}`} onClick={(e) => (e.preventDefault(), open(n.file))}>
            {n.title}
          </a>
          {n.children.length > 0 && expanded.has(n.file) && <Tree nodes={n.children} open={open} expanded={expanded} toggle={toggle} current={current} />}
        </li>
      ))}
    </ul>
  );
}

export function Docs() {
  const { dispatch } = useAppStore();
  const first = useSelect((s) => s.docsFile);
  const [pages, setPages] = useState<DocPage[]>([]);
  const [texts, setTexts] = useState<Map<string, string>>(new Map());
  const [view, setView] = useState<PageView | null>(null);
  const [back, setBack] = useState<PageView[]>([]);
  const [query, setQuery] = useState('');
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [images, setImages] = useState<Map<string, string | null>>(new Map());
  const pageBox = useRef<HTMLDivElement>(null);

  // Every page is read once as the viewer opens.
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const list = await listDocs();
        const read = new Map<string, string>();
        await Promise.all(
          list.map(async (p) => {
            const text = await readDoc(p.file).catch(() => null);
            if (typeof text === 'string') read.set(p.file, text);
          }),
        );
        if (!live) return;
        setPages(list);
        setTexts(read);
        const start = first && list.some((p) => p.file === first) ? first : (list.find((p) => p.file === 'README.md') ?? list[0])?.file;
        if (start) setView({ file: start, anchor: null });
      } catch (e) {
        logMsg('error', `The user guide could not be read: ${String(e instanceof Error ? e.message : e).replace(/^Error: /, '')}`);
      }
    })();
    return () => {
      live = false;
    };
  }, [first]);

  const textOf = (file: string) => texts.get(file) ?? null;
  const tree = useMemo(() => buildContents(pages, (f) => texts.get(f) ?? null), [pages, texts]);
  const blocks = useMemo(() => (view ? parseMarkdown(texts.get(view.file) ?? '') : []), [view, texts]);
  const titleOf = (file: string) => pages.find((p) => p.file === file)?.title ?? file;

  // The page's images, each read once.
  useEffect(() => {
    if (!view) return undefined;
    let live = true;
    const files = imagesOf(view.file, blocks);
    setImages(new Map());
    void Promise.all(files.map(async (f) => [f, await readDocAsset(f).catch(() => null)] as const)).then((got) => {
      if (live) setImages(new Map(got.map(([f, d]) => [f, typeof d === 'string' ? d : null])));
    });
    return () => {
      live = false;
    };
  }, [view?.file, blocks]); // eslint-disable-line react-hooks/exhaustive-deps

  // A pending anchor goes to the top once the page is there.
  useEffect(() => {
    if (!view) return;
    const box = pageBox.current;
    if (!box) return;
    if (view.anchor) box.querySelector(`#${CSS.escape(headingId(view.anchor))}`)?.scrollIntoView({ block: 'start' });
    else box.scrollTop = 0;
  }, [view, blocks]);

  const expandTo = (file: string) => setExpanded((e) => new Set([...e, ...pathTo(tree, file)]));
  const choose = (file: string) => {
    setQuery('');
    expandTo(file);
    setView({ file, anchor: null });
  };
  const follow = (file: string, anchor: string | null) => {
    if (!view) return;
    if (file === view.file) return setView({ file, anchor });
    if (!texts.has(file)) return logMsg('warn', `The user guide has no page ${file}.`);
    setBack((b) => [...b, view]);
    setView({ file, anchor });
  };

  const hits = searchDocs(pages, textOf, query);
  return (
    <SearchDialog idPrefix="docs" title="User Documentation" testid="docs" className="docs-dialog" placeholder="Search documentation..." query={query} onQuery={setQuery} onClose={() => dispatch({ type: 'close_docs' })}>
          <div className="docs-side" data-testid="docs-contents">
            <Tree nodes={tree} open={choose} expanded={expanded} toggle={(f) => setExpanded((e) => (e.has(f) ? new Set([...e].filter((x) => x !== f)) : new Set([...e, f])))} current={view?.file ?? null} />
          </div>
          <div className="prefs-body docs-page" ref={pageBox} data-testid="docs-page">
            {query.trim() !== '' ? (
              <div data-testid="docs-results">
                <div className="prefs-heading">Search results</div>
                {hits.length === 0 ? (
                  <div className="prefs-note">{nothingMatched(query.trim())}</div>
                ) : (
                  hits.map((h) => (
                    <button key={h.file} className="prefs-result" data-testid={`docs-result-${h.file}`} onClick={() => choose(h.file)}>
                      <b>{h.title}</b>
                      {h.excerpt && <div className="prefs-desc">{h.excerpt}</div>}
                    </button>
                  ))
                )}
              </div>
            ) : (
              <>
                {back.length > 0 && (
                  <button
                    className="btn"
                    data-testid="docs-back"
                    onClick={() => {
                      setView(back[back.length - 1]);
                      setBack((b) => b.slice(0, -1));
                    }}
                  >
                    Back to {titleOf(back[back.length - 1].file)}
                  </button>
                )}
                {view &&
                  blocks.map((b, i) => <BlockView key={`${view.file}-${i}`} block={b} from={view.file} open={follow} images={images} />)}
              </>
            )}
          </div>
    </SearchDialog>
  );
}
