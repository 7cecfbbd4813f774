// The workspace's two stored view preferences: the simple view and the hidden side panels.
import { useState } from "react";
import { readKey, writeKey } from "../../prefs/storage";

const SIDEBAR_KEY = "quorvane.sidebar.collapsed";
const SIMPLE_KEY = "quorvane.ui.simple";

export interface ViewPrefs {
  panelsHidden: boolean;
  simple: boolean;
}

/** The two stored view preferences; anything unreadable gives the defaults. */
export function readViewPrefs(): ViewPrefs {
  return { panelsHidden: readKey(SIDEBAR_KEY) !== "0", simple: readKey(SIMPLE_KEY) !== "0" };
}

/** The preferences, and the two switches that store each change. */
export function useViewPrefs() {
  const [prefs, setPrefs] = useState(readViewPrefs);
  const toggleView = () => {
    const simple = !prefs.simple;
    writeKey(SIMPLE_KEY, simple ? "1" : "0");
    setPrefs((p) => ({ ...p, simple }));
  };
  const togglePanels = () => {
    const panelsHidden = !prefs.panelsHidden;
    writeKey(SIDEBAR_KEY, panelsHidden ? "1" : "0");
    setPrefs((p) => ({ ...p, panelsHidden }));
  };
  return { prefs, toggleView, togglePanels };
}
