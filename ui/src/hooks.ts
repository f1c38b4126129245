// Hooks every screen shares for talking to the native side.
import { useEffect, useRef, useState } from "preact/hooks";
import { useBridge, type Args } from "./bridge";
import { errorText } from "./format";

/**
 * A record the native side owns: calls `command` once and listens for `event` while the
 * component lives; the answer and every payload replace the record wholesale, whichever
 * arrives last wins. Null until the first one. `normalise` mends what the component
 * cannot do without (a missing list).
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

/**
 * Sends a command from a plain button: its effect shows through the next record, so
 * neither its result nor its failure is shown here.
 */
export function useFire(): (cmd: string, args?: Args) => void {
  const bridge = useBridge();
  return (cmd, args) => {
    bridge.invoke(cmd, args).catch(() => {});
  };
}

/** Where an opener hands over: the file manager or the browser. */
export type OpenTarget = "folder" | "browser";

const kOpenFailed: Record<OpenTarget, string> = {
  folder: "Не удалось открыть папку: ",
  browser: "Не удалось открыть браузер: ",
};

/**
 * Hands a folder or a page to the desktop. No later record shows whether that worked, so a
 * failure is kept here for the component to show beside its button; the next success
 * clears it.
 */
export function useOpen(): { open: (target: OpenTarget, cmd: string, args?: Args) => void; error: string } {
  const bridge = useBridge();
  const mounted = useMounted();
  const [error, setError] = useState("");
  const open = (target: OpenTarget, cmd: string, args?: Args) => {
    bridge.invoke(cmd, args).then(
      () => mounted.current && setError(""),
      (reason) => mounted.current && setError(kOpenFailed[target] + errorText(reason)),
    );
  };
  return { open, error };
}

/** False once the component is gone: answers that arrive later must change nothing. */
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/**
 * For requests whose answers may overtake each other (commands run on the host's worker
 * pool): `begin()` is called when a request is sent and gives a check to call when its
 * answer arrives, which is false when the answer to a later request has already been taken.
 */
export function useNewerAnswers(): () => () => boolean {
  const sent = useRef(0);
  const taken = useRef(0);
  return () => {
    const seq = ++sent.current;
    return () => {
      if (seq < taken.current) return false;
      taken.current = seq;
      return true;
    };
  };
}
