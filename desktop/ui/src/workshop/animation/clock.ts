// The animation player's arithmetic, kept apart from three.js: the pose of
// the baked frames at a time, frame steps, and the clock's loop rules.

export type Transform = number[]; // [x, y, z, qx, qy, qz, qw]

export interface BakedFrame {
  t?: number;
  world?: Transform[];
}

export interface Baked {
  frames: BakedFrame[];
  duration: number;
  looped: boolean;
  priority: string;
  keyTimes: number[];
}

/** The parts of a baked.json the player uses; anything mistyped is left out. */
export function readBaked(v: unknown): Baked {
  const b = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const frames = Array.isArray(b.frames)
    ? b.frames.map((f) => {
        const world = f && typeof f === "object" ? (f as BakedFrame).world : undefined;
        return { t: (f as BakedFrame)?.t, world: Array.isArray(world) ? world : undefined };
      })
    : [];
  return {
    frames,
    duration: typeof b.duration === "number" && Number.isFinite(b.duration) ? b.duration : 0,
    looped: b.looped === true,
    priority: typeof b.priority === "string" ? b.priority : "Action",
    keyTimes: Array.isArray(b.keyTimes) ? b.keyTimes.filter((t): t is number => typeof t === "number") : [],
  };
}

export interface PartPose {
  position: [number, number, number];
  quaternion: [number, number, number, number];
}

function valid(t: Transform | undefined): t is Transform {
  return Array.isArray(t) && t.length >= 7 && t.every((n) => typeof n === "number");
}

/** Spherical blend of two unit quaternions (x, y, z, w), the short way round. */
export function slerp(a: number[], b: number[], f: number): [number, number, number, number] {
  let [bx, by, bz, bw] = [b[0], b[1], b[2], b[3]];
  let dot = a[0] * bx + a[1] * by + a[2] * bz + a[3] * bw;
  if (dot < 0) {
    [bx, by, bz, bw] = [-bx, -by, -bz, -bw];
    dot = -dot;
  }
  let wa = 1 - f;
  let wb = f;
  if (dot < 0.9995) {
    const theta = Math.acos(Math.min(dot, 1));
    const s = Math.sin(theta);
    wa = Math.sin((1 - f) * theta) / s;
    wb = Math.sin(f * theta) / s;
  }
  const q: [number, number, number, number] = [wa * a[0] + wb * bx, wa * a[1] + wb * by, wa * a[2] + wb * bz, wa * a[3] + wb * bw];
  const n = Math.hypot(...q) || 1;
  return [q[0] / n, q[1] / n, q[2] / n, q[3] / n];
}

/**
 * Each part's pose at time t: frames placed evenly over the duration, the
 * two around t blended (straight for positions, spherical for rotations).
 * A part without a transform in either frame is null (not moved).
 */
export function poseAt(baked: Baked, t: number, parts: number): (PartPose | null)[] {
  const n = baked.frames.length;
  const out: (PartPose | null)[] = Array.from({ length: parts }, () => null);
  if (n === 0) return out;
  const d = baked.duration;
  const a = d > 0 ? (Math.min(Math.max(t, 0), d) / d) * (n - 1) : 0;
  const i0 = Math.min(Math.floor(a), n - 1);
  const i1 = Math.min(i0 + 1, n - 1);
  const f = a - i0;
  for (let p = 0; p < parts; p++) {
    const t0 = baked.frames[i0].world?.[p];
    const t1 = baked.frames[i1].world?.[p];
    if (!valid(t0) || !valid(t1)) continue;
    out[p] = {
      position: [t0[0] + (t1[0] - t0[0]) * f, t0[1] + (t1[1] - t0[1]) * f, t0[2] + (t1[2] - t0[2]) * f],
      quaternion: slerp(t0.slice(3, 7), t1.slice(3, 7), f),
    };
  }
  return out;
}

/** The length of one frame in seconds. */
export function frameLength(baked: Baked): number {
  return baked.duration / Math.max(baked.frames.length - 1, 1);
}

/** The time k frames from t: wrapped in a loop, clamped otherwise. */
export function stepFrames(baked: Baked, t: number, k: number): number {
  const n = baked.frames.length;
  const len = frameLength(baked);
  if (n < 2 || len <= 0) return 0;
  let frame = Math.round(t / len) + k;
  if (baked.looped) frame = ((frame % (n - 1)) + (n - 1)) % (n - 1);
  else frame = Math.min(Math.max(frame, 0), n - 1);
  return frame * len;
}

/** "frame {n}/{count}" numbers at t. */
export function frameNumber(baked: Baked, t: number): number {
  const len = frameLength(baked);
  return (len > 0 ? Math.round(t / len) : 0) + 1;
}

export interface Clock {
  t: number;
  playing: boolean;
  /** Seconds the last pose of a one-shot clip has been held. */
  held: number;
}

export const HOLD_AT_END_S = 0.6;

/** One screen frame: at most 0.1 s of time passes, times the speed. */
export function tick(clock: Clock, elapsed: number, speed: number, baked: Baked, loop: boolean): Clock {
  if (!clock.playing) return clock;
  const d = baked.duration;
  if (d <= 0) return { ...clock, t: 0 };
  const dt = Math.min(elapsed, 0.1) * speed;
  if (clock.held > 0 || (clock.t >= d && !baked.looped && loop)) {
    const held = clock.held + dt;
    return held >= HOLD_AT_END_S ? { t: 0, playing: true, held: 0 } : { t: d, playing: true, held };
  }
  const t = clock.t + dt;
  if (t < d) return { ...clock, t };
  if (!loop) return { t: d, playing: false, held: 0 };
  if (baked.looped) return { t: t % d, playing: true, held: 0 };
  return { t: d, playing: true, held: Math.max(t - d, Number.MIN_VALUE) };
}

/** Play or pause; play after the end of a clip that plays once starts again. */
export function togglePlay(clock: Clock, baked: Baked): Clock {
  if (clock.playing) return { ...clock, playing: false, held: 0 };
  const atEnd = !baked.looped && clock.t >= baked.duration;
  return { t: atEnd ? 0 : clock.t, playing: true, held: 0 };
}

/** A ghost's time `frames` frame lengths away, wrapped into the clip when it loops. */
export function ghostTime(baked: Baked, t: number, frames: number): number {
  const d = baked.duration;
  let g = t + frames * frameLength(baked);
  if (baked.looped && d > 0) g = ((g % d) + d) % d;
  return Math.min(Math.max(g, 0), d);
}
