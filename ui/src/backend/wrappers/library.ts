// Library, folders, trash, ratings, flags, keywords, collections and metadata.
import { addLogCatalogRoot } from '../../log/log';
import { demoCreateFolder, demoRenameFolder, demoSubfolders } from './demo';
import { emptyList, nil, none, run, type EditorState, type LibraryRow } from '../call';

export interface FolderListing {
  name: string;
  path: string;
  images: LibraryRow[];
  subfolders: Array<{ name: string; path: string }>;
  /** The folder's pictures the library does not list (WebP, GIF, JPEG XL). */
  unlisted?: number;
}

export interface FolderRecord {
  id: number;
  name: string;
  path: string;
  count: number;
  lastOpened: string | number | null;
}

interface FolderRow {
  id: number;
  name: string;
  path: string;
  count: number;
  last_opened: string | number | null;
}

export interface CatalogImage {
  id: string;
  name: string;
  folderId: number;
  edited: boolean;
}

interface CatalogImageRow {
  id: string;
  name: string;
  folder_id: number;
  edited: boolean;
}

export interface RelinkResult {
  relinked: number;
  stillMissing: number;
  taken: number;
  ambiguous?: number;
}

interface RelinkRow {
  relinked: number;
  still_missing: number;
  taken?: number;
  ambiguous?: number;
}

const folderOf = (row: FolderRow): FolderRecord => ({
  id: row.id,
  name: row.name,
  path: row.path,
  count: row.count,
  lastOpened: row.last_opened,
});

const catalogImageOf = (row: CatalogImageRow): CatalogImage => ({ id: row.id, name: row.name, folderId: row.folder_id, edited: row.edited });

/** The folder's listing; null when nothing was opened: the pick was cancelled or nothing was
 * chosen (the back end answers both with a listing whose path is empty). */
export async function openFolder(path?: string | null): Promise<FolderListing | null> {
  const listing = await run<FolderListing | null>('open_folder', { path: path ?? null }, nil);
  if (!listing || typeof listing.path !== 'string' || listing.path === '') return null;
  addLogCatalogRoot(listing.path);
  return listing;
}

export const editedFolders = () => run<string[]>('edited_folders', undefined, emptyList);
export const listSubfolders = (path: string) => run<Array<{ name: string; path: string }>>('list_subfolders', { path }, () => demoSubfolders(path));
export const createFolder = (parent: string, name: string) => run<string | null>('create_folder', { parent, name }, () => demoCreateFolder(parent, name));
export const renameFolder = (path: string, name: string) => run<string | null>('rename_folder', { path, name }, () => demoRenameFolder(path, name));
export async function listFolders(): Promise<FolderRecord[]> {
  return ((await run<FolderRow[] | null>('list_folders', undefined, emptyList)) ?? []).map(folderOf);
}
export interface SubtreeCounts {
  folders: number;
  images: number;
  trashed: number;
}

/** The demonstration's folder counts by path (steerable from outside). */
export const mockSubtreeCounts = new Map<string, SubtreeCounts>();

export const folderSubtreeCounts = (path: string, only = false) =>
  run<SubtreeCounts>('folder_subtree_counts', { path, only }, () => mockSubtreeCounts.get(path) ?? { folders: 0, images: 0, trashed: 0 });
/** One checked folder and the ids of its photographs whose file is gone. */
export interface FolderMissingRow {
  path: string;
  missing: string[];
}
export const foldersMissing = (paths: string[]) => run<FolderMissingRow[] | null>('folders_missing', { paths }, emptyList);
export const hideFolder = (path: string) => run<number>('hide_folder', { path }, () => 0);
export const hiddenInFolder = (path: string) => run<number>('hidden_in_folder', { path }, () => 0);
export const recoverHidden = (path: string) => run<number>('recover_hidden', { path }, () => 0);
export const hiddenFolderPaths = () => run<string[]>('hidden_folder_paths', undefined, emptyList);
export const foldersWithHidden = () => run<string[]>('folders_with_hidden', undefined, emptyList);
export const flushFolder = (path: string, only = false) =>
  run<{ folders: number; images: number }>('flush_folder', { path, only }, () => ({ folders: 0, images: 0 }));
export const revealFolder = (path: string) => run<void>('reveal_folder', { path }, none);
export async function lastSessionFolder(): Promise<FolderRecord | null> {
  const row = await run<FolderRow | null>('last_session_folder', undefined, nil);
  return row ? folderOf(row) : null;
}
/** A slice of the listing and the whole-catalog filters it keeps to; each left out asks for none. */
export interface CatalogImagesQuery {
  offset?: number;
  limit?: number;
  minRating?: number;
  flag?: 'pick' | 'reject' | 'none';
}
/** The listing asked for as columns: one array a field, each in the listing's order (a whole
 * library's listing is then a fraction of the text, every key written once). */
interface CatalogImageColumns {
  ids: string[];
  names: string[];
  folder_ids: number[];
  edited: number[];
}
const noColumns = (): CatalogImageColumns => ({ ids: [], names: [], folder_ids: [], edited: [] });

/** The photographs of one folder, or of the whole visible library for null, by name then id. */
export async function catalogImages(folderId: number | null, query: CatalogImagesQuery = {}): Promise<CatalogImage[]> {
  const columns = (await run<CatalogImageColumns | null>('catalog_images', { folderId, ...query, columns: true }, noColumns)) ?? noColumns();
  const images: CatalogImage[] = new Array<CatalogImage>(columns.ids.length);
  for (let i = 0; i < images.length; i += 1) {
    images[i] = { id: columns.ids[i], name: columns.names[i], folderId: columns.folder_ids[i], edited: columns.edited[i] === 1 };
  }
  return images;
}
export async function catalogFolderImages(path: string): Promise<CatalogImage[] | null> {
  const rows = await run<CatalogImageRow[] | null>('catalog_folder_images', { path }, nil);
  return rows ? rows.map(catalogImageOf) : null;
}
export const moveImagesToTrash = (imageIds: string[]) => run<unknown>('move_images_to_trash', { imageIds }, none);
/** The answer of "missing_trashed_photos": the trashed photographs whose file is gone from .trash
 * (ids and paths in parallel), and how many on drives that are not connected were not checked. */
export interface MissingTrashedAnswer {
  ids?: unknown;
  paths?: unknown;
  skipped?: unknown;
  skipped_volumes?: unknown;
}
export const missingTrashedPhotos = () => run<MissingTrashedAnswer | null>('missing_trashed_photos', undefined, nil);
export const forgetMissingTrashedPhotos = (imageIds: string[]) => run<unknown>('forget_missing_trashed_photos', { imageIds }, none);
export const forgetMissingPhotos = (imageIds: string[]) => run<unknown>('forget_missing_photos', { imageIds }, none);
export const foldersWithTrash = () => run<string[]>('folders_with_trash', undefined, emptyList);
/** The photographs in the trash: one folder's, or the whole catalog's. */
export const trashedImages = (path?: string) => run<LibraryRow[]>('trashed_images', path === undefined ? undefined : { path }, emptyList);
/** Puts photographs back where they came from; answers the move report (moved_ids, failed). */
export const restoreImagesFromTrash = (imageIds: string[]) => run<unknown>('restore_images_from_trash', { imageIds }, none);
export const revealTrash = (path: string) => run<void>('reveal_trash', { path }, none);
export const pickRelinkTarget = (imageId: string) => run<string | null>('pick_relink_target', { imageId }, nil);
export const pickRelinkFolder = () => run<string | null>('pick_relink_folder', undefined, nil);

function relinkOf(row: RelinkRow, withAmbiguous: boolean): RelinkResult {
  const out: RelinkResult = { relinked: row.relinked, stillMissing: row.still_missing, taken: row.taken ?? 0 };
  if (withAmbiguous) out.ambiguous = row.ambiguous ?? 0;
  return out;
}

export async function relinkImage(imageId: string, newPath: string): Promise<RelinkResult> {
  return relinkOf(await run<RelinkRow>('relink_image', { imageId, newPath }, () => ({ relinked: 0, still_missing: 0 })), false);
}
export async function relinkFolder(imageIds: string[], root: string): Promise<RelinkResult> {
  return relinkOf(await run<RelinkRow>('relink_folder', { imageIds, root }, () => ({ relinked: 0, still_missing: 0 })), true);
}

// --- Ratings, flags, keywords, collections, metadata ------------------------------------------

export interface CollectionRecord {
  id: number;
  name: string;
  count: number;
  hasLook: boolean;
}

export interface DeletedCollection {
  id: number;
  name: string;
  graphId: string | null;
  members: string[];
}

export const persistRating = (imageId: string, stars: number) => run<void>('set_image_rating', { imageId, stars }, none);
export const persistFlag = (imageId: string, flag: string) => run<void>('set_image_flag', { imageId, flag }, none);
export const setImageLinkGroup = (imageIds: string[], group: string | null) => run<void>('set_image_link_group', { imageIds, group }, none);
export const imageKeywords = (imageId: string) => run<string[]>('image_keywords', { imageId }, emptyList);
export const allKeywords = () => run<string[]>('all_keywords', undefined, emptyList);
export const imagesWithKeyword = (keyword: string) => run<string[]>('keyword_images', { keyword }, emptyList);
export const setImageKeywords = (imageId: string, keywords: string[]) => run<void>('set_image_keywords', { imageId, keywords }, none);
export async function listCollections(): Promise<CollectionRecord[]> {
  const rows = (await run<Array<{ id: number; name: string; count: number; has_look: boolean }> | null>('list_collections', undefined, emptyList)) ?? [];
  return rows.map((r) => ({ id: r.id, name: r.name, count: r.count, hasLook: r.has_look }));
}
export const createCollection = (name: string) => run<number | null>('create_collection', { name }, nil);
export const renameCollection = (collectionId: number, name: string) => run<void>('rename_collection', { collectionId, name }, none);
export async function deleteCollection(collectionId: number): Promise<DeletedCollection | null> {
  const row = await run<{ id: number; name: string; graph_id: string | null; members: string[] } | null>('delete_collection', { collectionId }, nil);
  return row ? { id: row.id, name: row.name, graphId: row.graph_id, members: row.members } : null;
}
export const restoreCollection = (collection: DeletedCollection) =>
  run<void>(
    'restore_collection',
    { collection: { id: collection.id, name: collection.name, graph_id: collection.graphId, members: collection.members } },
    none,
  );
export const addToCollection = (collectionId: number, imageId: string) => run<void>('add_to_collection', { collectionId, imageId }, none);
export const removeFromCollection = (collectionId: number, imageId: string) => run<void>('remove_from_collection', { collectionId, imageId }, none);
export const loadCollection = (collectionId: number) => run<LibraryRow[]>('load_collection', { collectionId }, emptyList);

/** The demonstration metadata record of a library entry. */
function demoMetadata(state: EditorState, imageId: string): Record<string, unknown> | null {
  const entry = state.images.find((e) => e.id === imageId);
  if (!entry) return null;
  return {
    id: entry.id,
    name: entry.name,
    path: entry.name,
    size: 0,
    modified: 0,
    stars: entry.stars,
    flag: entry.flag,
    edited: entry.edited,
    sidecar: false,
    shot_at: (entry as unknown as { shotAt?: unknown }).shotAt ?? null,
  };
}

export const imageMetadata = (state: EditorState, imageId: string) =>
  run<Record<string, unknown> | null>('image_metadata', { imageId }, () => demoMetadata(state, imageId));
export const imageMetadataAll = (imageId: string) => run<Array<{ group: string; name: string; value: string }>>('image_metadata_all', { imageId }, emptyList);
export const folderMetadata = (state: EditorState, imageIds: string[]) =>
  run<Array<Record<string, unknown>>>('folder_metadata', { imageIds }, () =>
    imageIds.map((id) => demoMetadata(state, id)).filter((m): m is Record<string, unknown> => m !== null),
  );
export const writeImageMetadata = (imageId: string, activeTake: string, takes: unknown) =>
  run<void>('write_image_metadata', { imageId, activeTake, takes }, none);
