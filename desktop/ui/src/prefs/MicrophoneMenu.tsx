// The microphone choice that the dictation button opens on right-click.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { translate } from "../i18n";
import { listMicrophones, readMicrophone, watchDevices, writeMicrophone, type Microphone } from "./microphone";

export function MicrophoneMenu({ x, y, onClose }: { x: number; y: number; onClose: () => void }) {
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
    const down = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && onClose();
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    window.addEventListener("blur", onClose);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
      window.removeEventListener("blur", onClose);
    };
  }, [onClose]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const left = Math.max(8, Math.min(x, window.innerWidth - width - 8));
    const top = Math.max(8, y + height + 8 <= window.innerHeight ? y : y - height);
    setPos({ left, top });
  }, [x, y, devices]);

  const choose = (id: string) => {
    writeMicrophone(id);
    onClose();
  };
  const defaultChosen = !stored || (devices !== null && !devices.some((d) => d.id === stored));

  return createPortal(
    <div className="menu" ref={ref} role="menu" aria-labelledby={title} style={{ position: "fixed", left: pos.left, top: pos.top }}>
      <div className="menu-title" id={title}>{translate("Microphone")}</div>
      <button type="button" className="menu-item" role="menuitem" onClick={() => choose("")}>
        <span>{translate("Computer's default microphone")}</span>
        {defaultChosen ? <span>✓</span> : null}
      </button>
      {devices === null ? (
        <div className="menu-note">{translate("Looking for microphones…")}</div>
      ) : devices.length === 0 ? (
        <div className="menu-note">{translate("No microphone found. Plug one in: it shows up here.")}</div>
      ) : (
        devices.map((d) => (
          <button key={d.id} type="button" className="menu-item" role="menuitem" title={d.label} onClick={() => choose(d.id)}>
            <span>{d.label}</span>
            {d.id === stored ? <span>✓</span> : null}
          </button>
        ))
      )}
    </div>,
    document.body,
  );
}
