// Model ids compared in normalised form: lower case, cut at "@", and format or quantisation tags
// taken off the end, so one model served under several names is recognised as the same.
import { TESTED_ASSISTANT_MODELS } from '../dialogs/assistantSetup';

const TAG = /^(fp16|bf16|f16|f32|fp32|gguf|mlx|int4|int8|\d+bit|i?q\d+(_[a-z0-9]{1,2})*)$/;

export function normaliseModelId(id: string): string {
  let s = id.toLowerCase();
  const at = s.indexOf('@');
  if (at >= 0) s = s.slice(0, at);
  for (;;) {
    const cut = Math.max(s.lastIndexOf('-'), s.lastIndexOf(':'), s.lastIndexOf('.'), s.lastIndexOf('/'));
    if (cut < 0 || !TAG.test(s.slice(cut + 1))) return s;
    s = s.slice(0, cut);
  }
}

const TESTED = new Set(TESTED_ASSISTANT_MODELS.map((m) => normaliseModelId(m.model)));

/** Whether a model is one the assistant was tested with, or one the user acknowledged. */
export function modelStanding(id: string, acknowledged: readonly string[] = []): 'tested' | 'acknowledged' | 'untested' {
  const n = normaliseModelId(id);
  if (TESTED.has(n)) return 'tested';
  return acknowledged.some((a) => normaliseModelId(a) === n) ? 'acknowledged' : 'untested';
}
