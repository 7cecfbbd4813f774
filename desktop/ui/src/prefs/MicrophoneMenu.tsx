// The microphone choice that the dictation button opens, on right-click or
// from the button beside it. A menu by the keyboard too: it opens on its
// first item, the arrows, Home and End move in it, Escape and Tab close it.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { listMicrophones, readMicrophone, watchDevices, writeMicrophone, type Microphone } from "./microphone";

/** The item a key moves to from the one at `at` among `count`, or null for a key the menu leaves alone. */
function itemFor(key: string, at: number, count: number): number | null {
  if (key === "ArrowDown") return (at + 1) % count;
  if (key === "ArrowUp") return (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

/**
 * The menu at (x, y); `opener` is the button that opened it, whose own press
 * toggles it rather than closing it from outside.
 */
export function MicrophoneMenu({ x, y, onClose, opener }: { x: number; y: number; onClose: () => void; opener?: HTMLElement | null }) {
  const [devices, setDevices] = useState<Microphone[] | null>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const ref = useRef<HTMLDivElement>(null);
  const title = useId();
  const stored = readMicrophone();

  useEffect(() => {
    let live = true;
    const load = () => listMicrophones().then((d) => live && setDevices(d), () => live && setDevices([]));
    load();
    const stop = watchDevices(load);
    return () => {
      live = false;
      stop();
    };
  }, []);

  useEffect(() => {
    const down = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && !opener?.contains(e.target as Node) && onClose();
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    window.addEventListener("blur", onClose);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
      window.removeEventListener("blur", onClose);
    };
  }, [onClose, opener]);

  // Opened, it holds the focus on its first item, so that the keys reach it.
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, []);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const left = Math.max(8, Math.min(x, window.innerWidth - width - 8));
    const top = Math.max(8, y + height + 8 <= window.innerHeight ? y : y - height);
    setPos({ left, top });
  }, [x, y, devices]);

  const choose = (id: string, name: string) => {
    writeMicrophone(id);
    announce(translate("Microphone chosen: {name}.", { name }));
    onClose();
  };
  const onKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Tab") return onClose();
    const items = [...(ref.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const to = itemFor(e.key, items.indexOf(document.activeElement as HTMLElement), items.length);
    if (to === null) return;
    e.preventDefault();
    items[to].focus();
  };
  const defaultChosen = !stored || (devices !== null && !devices.some((d) => d.id === stored));

  return createPortal(
    <div className="menu" ref={ref} role="menu" aria-labelledby={title} style={{ position: "fixed", left: pos.left, top: pos.top }} onKeyDown={onKey}>
      <div className="menu-title" id={title}>{translate("Microphone")}</div>
      <button type="button" className="menu-item" role="menuitem" tabIndex={-1} onClick={() => choose("", translate("Computer's default microphone"))}>
        <span>{translate("Computer's default microphone")}</span>
        {defaultChosen ? <span>✓</span> : null}
      </button>
      {devices === null ? (
        <div className="menu-note">{translate("Looking for microphones…")}</div>
      ) : devices.length === 0 ? (
        <div className="menu-note">{translate("No microphone found. Plug one in: it shows up here.")}</div>
      ) : (
        devices.map((d) => (
          <button key={d.id} type="button" className="menu-item" role="menuitem" tabIndex={-1} title={d.label} onClick={() => choose(d.id, d.label)}>
            <span>{d.label}</span>
            {d.id === stored ? <span>✓</span> : null}
          </button>
        ))
      )}
    </div>,
    document.body,
  );
}
