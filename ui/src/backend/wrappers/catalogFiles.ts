// Catalog files, backups, recovery bundles, the schema update and caches.
import { tellDenoiseCacheChanged } from '../../events/backendEvents';
import { emptyList, nil, none, run } from '../call';
import { flushSavesForRecovery, type UpgradePending } from '../command';

export interface RecentCatalog {
  path: string;
  [field: string]: unknown;
}

/** The demonstration's remembered catalogs (read-only from outside). */
const demoRecent: RecentCatalog[] = [];
export const mockRecentCatalogs: readonly RecentCatalog[] = demoRecent;

export async function recentCatalogs(checkAvailability = false, all = false): Promise<RecentCatalog[]> {
  const list = await run<RecentCatalog[] | null>('recent_catalogs', { checkAvailability, all }, () => demoRecent.slice(0, all ? 40 : 10));
  return list ?? [];
}
export async function forgetRecentCatalog(path: string): Promise<RecentCatalog[]> {
  return (await run<RecentCatalog[] | null>('forget_recent_catalog', { path }, emptyList)) ?? [];
}
export async function clearRecentCatalogs(): Promise<RecentCatalog[]> {
  return (await run<RecentCatalog[] | null>('clear_recent_catalogs', {}, emptyList)) ?? [];
}
export async function runScheduledBackup(folder: string | null | undefined, everyDays: number): Promise<unknown> {
  if (!folder || !(everyDays > 0)) return null;
  return run<unknown>('run_scheduled_backup', { folder, everyDays }, nil);
}
export const pickCatalogFile = () => run<string | null>('pick_catalog_file', undefined, nil);
export const pickCatalogDestination = (suggested: string) => run<string | null>('pick_catalog_destination', { suggested }, nil);
export const catalogInfo = () => run<Record<string, unknown> | null>('catalog_info', undefined, nil);
export const revealCatalog = () => run<void>('reveal_catalog', undefined, none);
export const backupCatalog = (dest: string, includeThumbnails = false) => run<unknown>('backup_catalog', { dest, includeThumbnails }, nil);
export const pickRecoveryDestination = () => run<string | null>('pick_recovery_destination', undefined, nil);
/** Waits for every save to land first (in the browser too); a failure there ends it. */
export async function createRecoveryBundle(dest: string): Promise<unknown> {
  await flushSavesForRecovery();
  return run<unknown>('create_recovery_bundle', { dest }, nil);
}
export const verifyRecoveryBundle = (path: string) => run<unknown>('verify_recovery_bundle', { path }, nil);
export const createCatalog = (path: string) => run<unknown>('create_catalog', { path }, nil);
export const openCatalog = (path: string) => run<unknown>('open_catalog', { path }, nil);
export const restoreCatalog = (source: string) => run<unknown>('restore_catalog', { source }, nil);
/** A copy the active catalog can be restored from (`path` is what `restoreCatalog` takes): a
 * backup file, or the catalog inside a recovery bundle; `modified` in seconds since 1970. */
export type RecoveryCopy = { kind: 'backup' | 'bundle'; name: string; path: string; folder: string; modified: number };
/** The active catalog's backups and recovery bundles found where they are written, newest first. */
export const recoveryCopies = () => run<RecoveryCopy[]>('recovery_copies', undefined, emptyList);
export const moveCatalog = (dest: string) => run<unknown>('move_catalog', { dest }, nil);
export const importCatalog = (path: string) => run<unknown>('import_catalog', { path }, nil);
export async function catalogUpgradeCheck(): Promise<UpgradePending | null> {
  const row = await run<{ path: string; from: number; to: number; app_version?: string } | null>('catalog_upgrade_check', undefined, nil);
  return row ? { path: row.path, from: row.from, to: row.to, appVersion: row.app_version ?? '' } : null;
}
export const catalogUpgradeApprove = (path: string, backup: boolean) => run<unknown>('catalog_upgrade_approve', { path, backup }, nil);
export const catalogUpgradeAlwaysBackup = () => run<boolean>('catalog_upgrade_policy', undefined, () => false);
export const setCatalogUpgradeAlwaysBackup = (alwaysBackup: boolean) => run<void>('set_catalog_upgrade_policy', { alwaysBackup }, none);
export const quitApp = () => run<void>('quit_app', undefined, none);
export const storageInfo = () => run<Record<string, unknown> | null>('storage_info', undefined, nil);
export const clearThumbnails = () => run<unknown>('clear_thumbnails', undefined, none);
export const clearProxies = () => run<unknown>('clear_proxies', undefined, none);
export async function clearSmartRasters(): Promise<unknown> {
  const answer = await run<unknown>('clear_smart_rasters', undefined, none);
  tellDenoiseCacheChanged(true);
  return answer;
}
export const revealProxies = () => run<void>('reveal_proxies', undefined, none);
export const revealSmartRasters = () => run<void>('reveal_smart_rasters', undefined, none);
export const revealModels = () => run<void>('reveal_models', undefined, none);
