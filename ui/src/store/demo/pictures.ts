// The demonstration photographs of the browser-mode library (their sources and licences are in
// LICENSES.txt beside them) and the test pattern the pages serve at a fixed address.
import demo01 from './demo-01.jpg';
import demo02 from './demo-02.jpg';
import demo03 from './demo-03.jpg';
import demo04 from './demo-04.jpg';
import demo05 from './demo-05.jpg';
import demo06 from './demo-06.jpg';
import demo07 from './demo-07.jpg';
import demo08 from './demo-08.jpg';
import demo09 from './demo-09.jpg';

export const DEMO_PICTURES: readonly string[] = [demo01, demo02, demo03, demo04, demo05, demo06, demo07, demo08, demo09];
export const TEST_PATTERN = '/sample/test-pattern.png';

/** The demonstration picture at a place in a listing, the nine in turn. */
export const demoPicture = (index: number): string => DEMO_PICTURES[((index % DEMO_PICTURES.length) + DEMO_PICTURES.length) % DEMO_PICTURES.length];
