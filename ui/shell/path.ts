// The application's folders, as the back end reports them when the page connects.
import { requireConnection } from './transport';

async function paths() {
  return (await requireConnection().whenReady()).paths;
}

function need(value: string | undefined, name: string): string {
  if (!value) throw `the ${name} folder is not known`;
  return value;
}

export async function appDataDir(): Promise<string> {
  return need((await paths()).appData, 'application-data');
}
export async function appCacheDir(): Promise<string> {
  return need((await paths()).appCache, 'application cache');
}
export async function homeDir(): Promise<string> {
  return need((await paths()).home, 'home');
}
