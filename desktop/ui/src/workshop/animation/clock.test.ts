import { describe, expect, it } from "vitest";
import { frameNumber, ghostTime, poseAt, readBaked, stepFrames, tick, togglePlay, type Baked } from "./clock";

const q90 = [0, Math.SQRT1_2, 0, Math.SQRT1_2]; // a quarter turn about Y
const baked = (frames: number, duration: number, looped: boolean): Baked =>
  readBaked({
    duration,
    looped,
    priority: "Action",
    keyTimes: [0],
    frames: Array.from({ length: frames }, (_, i) => ({
      t: (i * duration) / (frames - 1),
      world: [[i, 0, 0, ...(i % 2 ? q90 : [0, 0, 0, 1])]],
    })),
  });

describe("pose at a time", () => {
  it("blends two frames: positions straight, rotations spherical", () => {
    const two = baked(2, 1, false);
    const [mid] = poseAt(two, 0.5, 1);
    expect(mid!.position[0]).toBeCloseTo(0.5);
    // Half of a quarter turn about Y.
    expect(mid!.quaternion[1]).toBeCloseTo(Math.sin(Math.PI / 8));
    expect(mid!.quaternion[3]).toBeCloseTo(Math.cos(Math.PI / 8));
    expect(poseAt(two, 5, 1)[0]!.position[0]).toBe(1);
    expect(poseAt(two, -1, 1)[0]!.position[0]).toBe(0);
  });
  it("leaves a part without a transform where it is", () => {
    const b = readBaked({ duration: 1, frames: [{ world: [] }, { world: [[0, 0, 0, 0, 0, 0, 1]] }] });
    expect(poseAt(b, 0.5, 2)).toEqual([null, null]);
    expect(poseAt(readBaked({}), 0, 1)).toEqual([null]);
  });
});

describe("frame steps", () => {
  it("wraps a loop past its last frame to frame 1, and holds a one-shot on its last", () => {
    const loop = baked(31, 1, true);
    expect(stepFrames(loop, 1, 1)).toBeCloseTo(1 / 30);
    expect(stepFrames(loop, 0, -1)).toBeCloseTo(29 / 30);
    const once = baked(31, 1, false);
    expect(stepFrames(once, 1, 1)).toBeCloseTo(1);
    expect(stepFrames(once, 0.5, 5)).toBeCloseTo(20 / 30);
    expect(frameNumber(once, 1)).toBe(31);
  });
});

describe("the clock", () => {
  const start = { t: 0, playing: true, held: 0 };
  it("passes at most 0.1 s per screen frame, times the speed", () => {
    expect(tick(start, 0.5, 1, baked(31, 1, true), true).t).toBeCloseTo(0.1);
    expect(tick(start, 0.05, 0.5, baked(31, 1, true), true).t).toBeCloseTo(0.025);
  });
  it("wraps a looping clip, stops at the end with Loop off", () => {
    const loop = baked(31, 1, true);
    expect(tick({ t: 0.95, playing: true, held: 0 }, 0.1, 1, loop, true).t).toBeCloseTo(0.05);
    const stopped = tick({ t: 0.95, playing: true, held: 0 }, 0.1, 1, loop, false);
    expect(stopped).toEqual({ t: 1, playing: false, held: 0 });
    // Play after the end of a one-shot starts from 0.
    expect(togglePlay({ t: 1, playing: false, held: 0 }, baked(31, 1, false)).t).toBe(0);
  });
  it("holds a one-shot's last pose for 0.6 s with Loop on, then starts again", () => {
    const once = baked(31, 1, false);
    let c = tick({ t: 0.95, playing: true, held: 0 }, 0.1, 1, once, true);
    expect(c.t).toBe(1);
    for (let i = 0; i < 5; i++) c = tick(c, 0.1, 1, once, true);
    expect(c.t).toBe(1);
    c = tick(c, 0.1, 1, once, true);
    expect(c.t).toBe(0);
    expect(c.playing).toBe(true);
  });
  it("wraps onion ghosts into a loop", () => {
    expect(ghostTime(baked(31, 1, true), 0, -3)).toBeCloseTo(0.9);
    expect(ghostTime(baked(31, 1, false), 0, -3)).toBe(0);
  });
});
