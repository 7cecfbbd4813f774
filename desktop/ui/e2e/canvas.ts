// What a 3D view's canvas shows, read back through a 2D copy.
import type { Locator } from "playwright-core";

/** How many distinct colours the canvas shows, and the sum of its channels. */
export async function canvasLook(canvas: Locator): Promise<{ colours: number; sum: number }> {
  return canvas.evaluate((el: HTMLCanvasElement) => {
    const copy = document.createElement("canvas");
    copy.width = 160;
    copy.height = 120;
    const g = copy.getContext("2d")!;
    g.drawImage(el, 0, 0, copy.width, copy.height);
    const data = g.getImageData(0, 0, copy.width, copy.height).data;
    const seen = new Set<number>();
    let sum = 0;
    for (let i = 0; i < data.length; i += 4) {
      seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      sum += data[i] + data[i + 1] + data[i + 2];
    }
    return { colours: seen.size, sum };
  });
}
