import { describe, expect, it } from 'vitest';
import { captureFacts, sunElevation, sunPhase, type MetaEntry } from './capture';
import { reportText } from './report';

const exif = (name: string, value: string): MetaEntry => ({ group: 'EXIF', name, value });
const gps = (name: string, value: string): MetaEntry => ({ group: 'GPS', name, value });
const LONDON = [gps('GPS Latitude', '51 deg 30\' 0.00"'), gps('GPS Latitude Ref', 'North'), gps('GPS Longitude', '0 deg 7\' 0.00"'), gps('GPS Longitude Ref', 'West')];

describe('capture facts', () => {
  it('an EXIF time and a GPS position without offset or GPS time mark the sun "about"', () => {
    const f = captureFacts([exif('Date/Time Original', '2025:06:21 12:00:00'), ...LONDON])!;
    expect(f.local).toBe('2025-06-21 12:00');
    expect(f.sun!.approximate).toBe(true);
    // Noon at midsummer in London: about 62 degrees.
    expect(f.sun!.elevation).toBeGreaterThan(60);
    expect(f.sun!.elevation).toBeLessThan(63);
    expect(f.sun!.phase).toBe('day');
    expect(reportText(null, { capture: f })).toMatch(/the sun was about 6\d degrees above the horizon: day\.$/);
  });

  it('an offset or the GPS stamps make the time exact', () => {
    const offset = captureFacts([exif('Date/Time Original', '2025:06:21 22:30:00'), exif('Offset Time Original', '+01:00'), ...LONDON])!;
    expect(offset.sun!.approximate).toBe(false);
    expect(offset.sun!.phase).toBe('twilight');
    const stamped = captureFacts([exif('Create Date', '2025-12-21T03:00'), gps('GPS Date Stamp', '2025:12:21'), gps('GPS Time Stamp', '12:00:00'), ...LONDON])!;
    expect(stamped.sun!.approximate).toBe(false);
    expect(stamped.sun!.elevation).toBeGreaterThan(13);
    expect(stamped.sun!.elevation).toBeLessThan(17);
  });

  it.each([
    [[exif('Date/Time Original', '2025:06:21 12:00:00')], { local: '2025-06-21 12:00', sun: null }],
    [[exif('Date/Time Original', '2025:06:21 12:00:00'), gps('GPS Latitude', '95'), gps('GPS Longitude', '10')], { local: '2025-06-21 12:00', sun: null }],
    [[exif('Date/Time Original', 'yesterday')], null],
    [[exif('Date/Time Original', '2025:13:01 12:00:00')], null],
    [[], null],
  ])('%j gives %j', (entries, facts) => {
    expect(captureFacts(entries)).toEqual(facts);
  });

  it.each([
    [10, 'day'],
    [6, 'golden hour'],
    [-4, 'golden hour'],
    [-10, 'twilight'],
    [-20, 'night'],
  ])('an elevation of %s degrees is %s', (el, phase) => {
    expect(sunPhase(el)).toBe(phase);
  });

  it('the sun stands below the horizon at midnight', () => {
    expect(sunElevation(Date.UTC(2025, 5, 21, 0, 0), 51.5, -0.12)).toBeLessThan(0);
  });
});
