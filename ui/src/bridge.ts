// The only way the UI reaches the native side. Components take a Bridge from
// BridgeContext and never touch window.webkit themselves.
import { createContext } from "preact";
import { useContext } from "preact/hooks";

export type Args = Record<string, unknown>;

export interface DialogOptions {
  directory: boolean;
  multiple: boolean;
  title: string;
}

export interface Bridge {
  /** Resolves with the command's JSON result; rejects with the host's plain text or a CodedRejection. */
  invoke<T = unknown>(cmd: string, args?: Args): Promise<T>;
  /** Calls cb with every payload of `event`; the returned function stops that. */
  listen<T = unknown>(event: string, cb: (payload: T) => void): () => void;
  /** The host's file dialog: a path, a list of paths, or null when cancelled. */
  dialogOpen(options: DialogOptions): Promise<string | string[] | null>;
}

/** Name of the window event through which the host delivers "status", "backup", "update" and "activity". */
export const kEventName = "ostrel-event";

interface HostEventDetail {
  event: string;
  payload: unknown;
}

interface IpcHandler {
  postMessage(message: { cmd: string; args: Args }): Promise<unknown>;
}

interface HostWindow extends Window {
  webkit?: { messageHandlers?: { ipc?: IpcHandler } };
}

/**
 * A refusal the UI acts on rather than only shows, such as "safe_closed"; every other refusal
 * is its plain text.
 */
export class CodedRejection {
  constructor(
    readonly text: string,
    readonly code: string,
  ) {}
}

/** The host sends a coded refusal as the JSON text {"code", "text"}; no plain one starts so. */
function readRejection(message: string): unknown {
  if (!message.startsWith('{"code"')) return message;
  try {
    const parsed = JSON.parse(message) as { code?: unknown; text?: unknown };
    if (typeof parsed.code === "string" && typeof parsed.text === "string") {
      return new CodedRejection(parsed.text, parsed.code);
    }
  } catch {
    // not one after all: shown as it came
  }
  return message;
}

/** The host answers a failure with an Error whose message is the text; pass that text on. */
function rejectionValue(reason: unknown): unknown {
  if (reason instanceof Error) return readRejection(reason.message);
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    return readRejection((reason as { message: string }).message);
  }
  return reason;
}

export function hasHostChannel(win: Window): boolean {
  return Boolean((win as HostWindow).webkit?.messageHandlers?.ipc);
}

/** The bridge over the desktop host's command and event channels. */
export function createHostBridge(win: Window = window): Bridge {
  const invoke = <T>(cmd: string, args: Args = {}): Promise<T> => {
    const ipc = (win as HostWindow).webkit?.messageHandlers?.ipc;
    if (!ipc) return Promise.reject(new Error("no host channel"));
    return Promise.resolve()
      .then(() => ipc.postMessage({ cmd, args }))
      .then(
        (result) => (result === undefined ? null : result) as T,
        (reason) => Promise.reject(rejectionValue(reason)),
      );
  };
  return {
    invoke,
    listen<T>(event: string, cb: (payload: T) => void) {
      const handler = (e: Event) => {
        const detail = (e as CustomEvent<HostEventDetail>).detail;
        if (detail && detail.event === event) cb(detail.payload as T);
      };
      win.addEventListener(kEventName, handler);
      return () => win.removeEventListener(kEventName, handler);
    },
    dialogOpen(options) {
      return invoke<string | string[] | null>("dialog_open", { ...options });
    },
  };
}

export interface RecordedCall {
  cmd: string;
  args: Args;
}

/** A handler returns the result (or a promise of it); throwing rejects the call with what was thrown. */
export type Handler = (args: Args) => unknown;

/** Test double: answers commands from handlers, records every call, emits events on demand. */
export interface BridgeDouble extends Bridge {
  readonly calls: RecordedCall[];
  handle(cmd: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  callsOf(cmd: string): Args[];
}

export function createBridgeDouble(handlers: Record<string, Handler> = {}): BridgeDouble {
  const table = new Map<string, Handler>(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: RecordedCall[] = [];
  const invoke = <T>(cmd: string, args: Args = {}): Promise<T> => {
    calls.push({ cmd, args });
    const handler = table.get(cmd);
    if (!handler) return Promise.reject(`unknown command ${cmd}`);
    try {
      return Promise.resolve(handler(args)) as Promise<T>;
    } catch (thrown) {
      return Promise.reject(thrown);
    }
  };
  return {
    calls,
    invoke,
    listen<T>(event: string, cb: (payload: T) => void) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const entry = cb as (payload: unknown) => void;
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    dialogOpen(options) {
      return invoke<string | string[] | null>("dialog_open", { ...options });
    },
    handle(cmd, handler) {
      table.set(cmd, handler);
    },
    emit(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
}

export const BridgeContext = createContext<Bridge | null>(null);

export function useBridge(): Bridge {
  const bridge = useContext(BridgeContext);
  if (!bridge) throw new Error("BridgeContext is not provided");
  return bridge;
}
