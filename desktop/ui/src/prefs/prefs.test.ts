import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { downloadProgressText } from "./UpdateGate";
import { nearestScale, readAppearance, saveAppearance, stepScale, zoomShortcut } from "./appearance";
import { readMicrophone, writeMicrophone } from "./microphone";
import { NotificationCentreStore } from "./notifications";
import { fakeShell } from "../test/fakeWire";

beforeEach(() => {
  localStorage.clear();
  fakeShell();
});

describe("appearance", () => {
  const stored: [string | null, string | null, { scale: number; theme: string }][] = [
    ["1.3", "violet", { scale: 1.25, theme: "violet" }],
    ["0", "dark", { scale: 1, theme: "night" }],
    ["abc", null, { scale: 1, theme: "night" }],
    ["1.05", "light", { scale: 1, theme: "light" }],
    [null, "contrast", { scale: 1, theme: "contrast" }],
  ];
  it.each(stored)("scale %s and theme %s load as %j", (scale, theme, expected) => {
    if (scale !== null) localStorage.setItem("quorvane.ui.scale", scale);
    if (theme !== null) localStorage.setItem("quorvane.ui.theme", theme);
    expect(readAppearance()).toEqual(expected);
  });

  it.each([[1.05, 1], [1.175, 1.1], [1.3, 1.25], [0.5, 0.9], [3, 2]])("nearestScale(%s) is %s", (x, s) => {
    expect(nearestScale(x)).toBe(s);
  });

  it.each([[2, 1, 2], [0.9, -1, 0.9], [1, 1, 1.1], [1.3, -1, 1.1]] as const)("stepScale(%s, %s) is %s", (x, d, s) => {
    expect(stepScale(x, d)).toBe(s);
  });

  const keys: [Partial<KeyboardEvent>, number, number | null][] = [
    [{ ctrlKey: true, key: "=" }, 2, 2],
    [{ ctrlKey: true, altKey: true, key: "+" }, 1, null],
    [{ ctrlKey: true, key: "0" }, 1.75, 1],
    [{ metaKey: true, key: "-" }, 1, 0.9],
    [{ ctrlKey: true, key: "x", code: "NumpadAdd" }, 1, 1.1],
    [{ key: "+" }, 1, null],
  ];
  it.each(keys)("shortcut %j at %s asks for %s", (e, scale, next) => {
    expect(zoomShortcut({ ctrlKey: false, metaKey: false, altKey: false, code: "", key: "", ...e }, scale)).toBe(next);
  });

  it("saves, applies the theme and tells the page", () => {
    let told: unknown = null;
    window.addEventListener("quorvane:appearance", (e) => (told = (e as CustomEvent).detail), { once: true });
    saveAppearance({ scale: 1, theme: "emerald" });
    expect(localStorage.getItem("quorvane.ui.scale")).toBe("1");
    expect(document.documentElement.getAttribute("data-theme")).toBe("emerald");
    expect(told).toEqual({ scale: 1, theme: "emerald" });
  });

  it("zooms a shell without a zoom facility itself, and has the wide window's rules stand down while it does", async () => {
    const root = document.documentElement;
    fakeShell().answer((cmd) => {
      if (cmd === "plugin:webview|set_webview_zoom") throw { message: "no zoom here" };
      return null;
    });
    saveAppearance({ scale: 2, theme: "night" });
    await vi.waitFor(() => expect(root.hasAttribute("data-page-zoom")).toBe(true));
    expect(root.style.getPropertyValue("--page-zoom")).toBe("2");
    saveAppearance({ scale: 1, theme: "night" });
    await vi.waitFor(() => expect(root.hasAttribute("data-page-zoom")).toBe(false));
  });

  // A zoomed root does not shrink the window's units: 100vw stays the whole
  // window's width and is then zoomed, twice as wide as the window at 200 %.
  it("has every length the stylesheets take from the window divided by the page's own zoom", () => {
    const sheets = readdirSync(join(import.meta.dirname, ".."), { recursive: true, encoding: "utf8" }).filter((f) => f.endsWith(".css"));
    const undivided = sheets.flatMap((f) =>
      readFileSync(join(import.meta.dirname, "..", f), "utf8").split("\n").flatMap((line, i) =>
        [...line.replace(/\/\*.*?\*\//g, "").matchAll(/\b\d+(?:\.\d+)?d?v(?:w|h|min|max)\b(?! \/ var\(--page-zoom\))/g)]
          .map((m) => `${f}:${i + 1}: ${m[0]}`)));
    expect(sheets.length).toBeGreaterThan(10);
    expect(undivided).toEqual([]);
  });

  it("leaves the zoom to a shell that has it", async () => {
    const root = document.documentElement;
    root.setAttribute("data-page-zoom", "");
    const shell = fakeShell();
    saveAppearance({ scale: 2, theme: "night" });
    await vi.waitFor(() => expect(shell.sent.some((f) => f.cmd === "plugin:webview|set_webview_zoom")).toBe(true));
    await vi.waitFor(() => expect(root.hasAttribute("data-page-zoom")).toBe(false));
  });
});

describe("microphone", () => {
  it("removes the key for the default microphone", () => {
    writeMicrophone("usb-1");
    expect(readMicrophone()).toBe("usb-1");
    writeMicrophone("");
    expect(localStorage.getItem("quorvane.microphone")).toBeNull();
  });
});

describe("notification centre", () => {
  it("keeps the newest 60 and writes each change", () => {
    const c = new NotificationCentreStore();
    for (let i = 1; i <= 61; i++) c.add(`n${i}`);
    expect(c.list()).toHaveLength(60);
    expect(c.list()[0].title).toBe("n61");
    expect(c.list().at(-1)!.title).toBe("n2");
    expect(JSON.parse(localStorage.getItem("quorvane.notifications")!)).toHaveLength(60);
    expect(c.list()[0]).toMatchObject({ tone: "info", read: false });
    expect(c.list()[0]).not.toHaveProperty("body");
  });

  it("marks read once, removes and clears", () => {
    const c = new NotificationCentreStore();
    const a = c.add("a", "body", "success");
    c.add("b");
    let calls = 0;
    c.subscribe(() => calls++);
    c.markAllRead();
    c.markAllRead();
    expect(calls).toBe(1);
    c.remove(a.id);
    expect(c.list().map((n) => n.title)).toEqual(["b"]);
    c.clear();
    expect(localStorage.getItem("quorvane.notifications")).toBe("[]");
  });

  it.each(["not json", '{"a":1}'])("starts empty from a stored %s", (v) => {
    localStorage.setItem("quorvane.notifications", v);
    expect(new NotificationCentreStore().list()).toEqual([]);
  });
});

describe("download progress", () => {
  const MB = 1024 * 1024;
  const cases: [number, number | null, number, string][] = [
    [0, 10 * MB, 100, "0,0 / 10,0 MB"],
    [2 * MB, null, 2000, "2,0 MB · 1,0 MB/s"],
    [5 * MB, 10 * MB, 1000, "5,0 / 10,0 MB · 5,0 MB/s · about 1 s left"],
    [1 * MB, 100 * MB, 1000, "1,0 / 100,0 MB · 1,0 MB/s · about 2 min left"],
    [1 * MB, 10 * MB, 400, "1,0 / 10,0 MB"],
  ];
  it.each(cases)("%s of %s after %s ms", (received, total, elapsed, text) => {
    expect(downloadProgressText(received, total, elapsed)).toBe(text);
  });
});
