// When a photograph was taken and how high the sun stood: read from its metadata entries (the
// camera's local time, its GPS position, date and time stamps or time offset) and the solar
// position equations of the NOAA calculator, with the usual refraction correction.
import type { CaptureFacts } from './report';

export interface MetaEntry {
  group: string;
  name: string;
  value: string;
}

function lookup(entries: readonly MetaEntry[], group: string, name: string): string | null {
  const exact = entries.find((e) => e.group === group && e.name === name);
  const any = exact ?? entries.find((e) => e.name === name);
  return any && typeof any.value === 'string' ? any.value : null;
}

interface LocalTime {
  y: number;
  mo: number;
  d: number;
  h: number;
  mi: number;
  s: number;
}

function readTime(text: string | null): LocalTime | null {
  const m = text ? /^\s*(\d{4})[:-](\d{2})[:-](\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(text) : null;
  if (!m) return null;
  const [y, mo, d, h, mi, s] = [m[1], m[2], m[3], m[4], m[5], m[6] ?? '0'].map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return null;
  return { y, mo, d, h, mi, s };
}

/** Degrees from "51 deg 30' 12.5\" N", "51, 30, 12.5" and the like; negative for S and W. */
function readDegrees(text: string | null, ref: string | null): number | null {
  const nums = text?.match(/-?\d+(?:\.\d+)?/g)?.map(Number) ?? [];
  if (nums.length === 0) return null;
  const [deg, min = 0, sec = 0] = nums;
  let v = Math.abs(deg) + min / 60 + sec / 3600;
  const hemisphere = (ref ?? text ?? '').trim().toUpperCase();
  if (deg < 0 || /^[SW]/.test(ref?.trim().toUpperCase() ?? '') || /[SW]\s*$/.test(hemisphere)) v = -v;
  return v;
}

function readOffset(text: string | null): number | null {
  const m = text ? /^\s*([+-])(\d{2}):?(\d{2})\s*$/.exec(text) : null;
  if (!m) return null;
  return (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3]));
}

const utcOf = (t: LocalTime, minusMinutes: number) => Date.UTC(t.y, t.mo - 1, t.d, t.h, t.mi, t.s) - minusMinutes * 60000;
const pad = (n: number) => String(n).padStart(2, '0');

/** The sun's elevation in degrees at a moment and place. */
export function sunElevation(utcMs: number, lat: number, lon: number): number {
  const rad = Math.PI / 180;
  const jd = utcMs / 86400000 + 2440587.5;
  const t = (jd - 2451545) / 36525;
  const l0 = (280.46646 + t * (36000.76983 + t * 0.0003032)) % 360;
  const m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const c = Math.sin(m * rad) * (1.914602 - t * (0.004817 + 0.000014 * t)) + Math.sin(2 * m * rad) * (0.019993 - 0.000101 * t) + Math.sin(3 * m * rad) * 0.000289;
  const trueLong = l0 + c;
  const omega = 125.04 - 1934.136 * t;
  const lambda = trueLong - 0.00569 - 0.00478 * Math.sin(omega * rad);
  const eps0 = 23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
  const eps = eps0 + 0.00256 * Math.cos(omega * rad);
  const decl = Math.asin(Math.sin(eps * rad) * Math.sin(lambda * rad)) / rad;
  const y = Math.tan((eps / 2) * rad) ** 2;
  const eqTime = (4 / rad) * (y * Math.sin(2 * l0 * rad) - 2 * e * Math.sin(m * rad) + 4 * e * y * Math.sin(m * rad) * Math.cos(2 * l0 * rad) - 0.5 * y * y * Math.sin(4 * l0 * rad) - 1.25 * e * e * Math.sin(2 * m * rad));
  const minutes = (((utcMs / 60000) % 1440) + 1440) % 1440;
  const trueSolar = (((minutes + eqTime + 4 * lon) % 1440) + 1440) % 1440;
  const hourAngle = trueSolar / 4 < 0 ? trueSolar / 4 + 180 : trueSolar / 4 - 180;
  const cosZenith = Math.sin(lat * rad) * Math.sin(decl * rad) + Math.cos(lat * rad) * Math.cos(decl * rad) * Math.cos(hourAngle * rad);
  const elevation = 90 - Math.acos(Math.min(1, Math.max(-1, cosZenith))) / rad;
  return elevation + refraction(elevation);
}

function refraction(el: number): number {
  if (el > 85) return 0;
  const rad = Math.PI / 180;
  const te = Math.tan(el * rad);
  let arcsec: number;
  if (el > 5) arcsec = 58.1 / te - 0.07 / te ** 3 + 0.000086 / te ** 5;
  else if (el > -0.575) arcsec = 1735 + el * (-518.2 + el * (103.4 + el * (-12.79 + el * 0.711)));
  else arcsec = -20.772 / te;
  return arcsec / 3600;
}

export const sunPhase = (el: number) => (el > 6 ? 'day' : el >= -4 ? 'golden hour' : el >= -18 ? 'twilight' : 'night');

/** The capture facts of a metadata list, or null when it holds neither a time nor a position. */
export function captureFacts(entries: readonly MetaEntry[]): CaptureFacts | null {
  const local = readTime(lookup(entries, 'EXIF', 'Date/Time Original') ?? lookup(entries, 'EXIF', 'Create Date'));
  const lat = readDegrees(lookup(entries, 'GPS', 'GPS Latitude'), lookup(entries, 'GPS', 'GPS Latitude Ref'));
  const lon = readDegrees(lookup(entries, 'GPS', 'GPS Longitude'), lookup(entries, 'GPS', 'GPS Longitude Ref'));
  const placed = lat !== null && lon !== null && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;
  if (!local) return null;
  const localText = `${local.y}-${pad(local.mo)}-${pad(local.d)} ${pad(local.h)}:${pad(local.mi)}`;
  if (!placed) return { local: localText, sun: null };
  const gpsDate = lookup(entries, 'GPS', 'GPS Date Stamp');
  const gpsTime = lookup(entries, 'GPS', 'GPS Time Stamp');
  const gps = gpsDate && gpsTime ? readTime(`${gpsDate.trim()} ${gpsTime.trim()}`) : null;
  const offset = readOffset(lookup(entries, 'EXIF', 'Offset Time Original') ?? lookup(entries, 'EXIF', 'Offset Time'));
  let utc: number;
  let approximate = false;
  if (gps) utc = utcOf(gps, 0);
  else if (offset !== null) utc = utcOf(local, offset);
  else {
    utc = utcOf(local, Math.round(lon / 15) * 60);
    approximate = true;
  }
  const elevation = sunElevation(utc, lat, lon);
  return { local: localText, sun: { elevation, phase: sunPhase(elevation), approximate } };
}
