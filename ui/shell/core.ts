// Calling the back end's named commands.
import { connection, findBridge, requireConnection } from './transport';

/** True when the shell's page bridge is present (a native window, or browser mode with a token). */
export function isDesktopShell(): boolean {
  return findBridge() !== null;
}

/** Calls a command with a JSON argument object; resolves with its JSON answer (or a Uint8Array
 * for byte answers) and rejects with the back end's error text. */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return requireConnection().invoke<T>(command, args);
}

export { connection };
