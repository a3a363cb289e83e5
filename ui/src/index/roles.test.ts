import { describe, expect, it } from 'vitest';
import { resolveWindowRole, windowRole } from './roles';

describe('windowRole', () => {
  it.each([
    ['', 'main'],
    ['?view=console', 'console'],
    ['?view=colorconsole', 'colorconsole'],
    ['?view=settings', 'main'],
    ['?view=graph&x=1', 'graph'],
    ['?view=Graph', 'main'],
    ['?view=', 'main'],
    ['?label=takes', 'main'],
    ['?view=wheels', 'wheels'],
  ])('%s -> %s', (query, role) => {
    expect(windowRole(query)).toBe(role);
  });
});

describe('resolveWindowRole', () => {
  const inShell = () => true;
  const outside = () => false;
  it.each([
    // query, in shell, window label, role
    ['?view=console', inShell, 'main', 'console'],
    ['', inShell, 'takes', 'takes'],
    ['', inShell, 'recolor', 'recolor'],
    ['', inShell, 'main', 'main'],
    ['', inShell, 'preview', 'main'],
    ['', outside, 'takes', 'main'],
    ['?view=bend', outside, 'x', 'bend'],
  ] as const)('%s in shell %s with label %s -> %s', async (query, shell, label, role) => {
    expect(await resolveWindowRole(query, shell, () => label)).toBe(role);
  });

  it('a failing window query gives the main role', async () => {
    const failing = async () => {
      throw new Error('no window');
    };
    expect(await resolveWindowRole('', inShell, failing)).toBe('main');
  });
});
