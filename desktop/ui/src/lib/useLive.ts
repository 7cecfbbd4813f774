// A ref that is true while the component is mounted, so that a late reply
// after leaving sets no state.
import { useEffect, useRef, type RefObject } from "react";

export function useLive(): RefObject<boolean> {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}
