// Back-end commands that answered "… is not built yet" in this run: the menu rows that call them
// stay disabled with that text as their reason instead of failing again.
const NOT_BUILT = /is not built yet/;
const known = new Map<string, string>();

/** Notes a failure of `command` when it says the command is not built. */
export function noteUnbuilt(command: string, error: string): void {
  if (NOT_BUILT.test(error)) known.set(command, error.replace(/^Error: /, ''));
}

/** The reason a command cannot run, or null. */
export const unbuiltReason = (command: string): string | null => known.get(command) ?? null;

export function forgetUnbuilt(): void {
  known.clear();
}
