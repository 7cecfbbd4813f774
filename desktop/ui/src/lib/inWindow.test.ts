import { describe, expect, it } from "vitest";
import { placeInWindow } from "./inWindow";

describe("a panel kept inside the window", () => {
  // A 720 x 450 window (1440 x 900 at 200 %); [where the panel is drawn, its own maximum height, where it goes]
  const cases: [string, { left: number; right: number; top: number; height: number }, number | null, { shift: number; maxHeight: number | null }][] = [
    ["inside: left alone", { left: 100, right: 440, top: 50, height: 200 }, null, { shift: 0, maxHeight: null }],
    ["past the right edge: moved left by what passes", { left: 500, right: 840, top: 50, height: 200 }, null, { shift: -128, maxHeight: null }],
    ["past the left edge (a right-aligned panel by a button at the left)", { left: -294, right: 46, top: 78, height: 105 }, null, { shift: 302, maxHeight: null }],
    ["wider than the window: its left edge stays in", { left: 100, right: 900, top: 50, height: 100 }, null, { shift: -92, maxHeight: null }],
    ["taller than the room below it: held to the room", { left: 417, right: 657, top: 121, height: 342 }, null, { shift: 0, maxHeight: 321 }],
    ["short now but free to grow past the room", { left: 10, right: 350, top: 78, height: 105 }, 440, { shift: 0, maxHeight: 364 }],
    ["near the bottom: still ends inside", { left: 10, right: 350, top: 400, height: 300 }, null, { shift: 0, maxHeight: 42 }],
  ];
  it.each(cases)("%s", (_what, box, cap, placed) => {
    expect(placeInWindow(box, 720, 450, cap)).toEqual(placed);
  });
});
