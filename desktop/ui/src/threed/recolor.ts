// Recolouring a model's materials from one colour table to another, as
// factors on each material's own starting colour.
export type Rgb = [number, number, number];
export type ColourTable = Record<string, Rgb>;

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);

/** The factor that turns `from` into `to`, channel by channel, in linear light. */
export function recolorFactor(from: Rgb, to: Rgb): Rgb {
  return [0, 1, 2].map((i) => toLinear(to[i]) / Math.max(toLinear(from[i]), 0.002)) as Rgb;
}

/** The factor for one material name, or none when either table lacks it. */
export function factorFor(name: string, recolor: { from: ColourTable; to: ColourTable } | null | undefined): Rgb | null {
  if (!recolor) return null;
  const from = recolor.from[name];
  const to = recolor.to[name];
  if (!isRgb(from) || !isRgb(to)) return null;
  return recolorFactor(from, to);
}

export function isRgb(v: unknown): v is Rgb {
  return Array.isArray(v) && v.length >= 3 && v.slice(0, 3).every((c) => typeof c === "number");
}
