// A record the native side owns: asked for once, then replaced by every event that carries it.
import { useEffect, useRef, useState } from "preact/hooks";
import { useBridge } from "./bridge";

/**
 * Calls `command` once and listens for `event` while the component lives; the answer and
 * every payload replace the record wholesale, whichever arrives last wins. Null until the
 * first one. `normalise` mends what the component cannot do without (a missing list).
 */
export function useRecord<T>(command: string, event: string, normalise?: (record: T) => T): T | null {
  const bridge = useBridge();
  const [record, setRecord] = useState<T | null>(null);
  const normaliseRef = useRef(normalise);
  normaliseRef.current = normalise;

  useEffect(() => {
    let alive = true;
    const take = (next: T) => {
      if (alive) setRecord(normaliseRef.current ? normaliseRef.current(next) : next);
    };
    const unlisten = bridge.listen<T>(event, take);
    bridge.invoke<T>(command).then(take, () => {});
    return () => {
      alive = false;
      unlisten();
    };
  }, [bridge, command, event]);

  return record;
}
