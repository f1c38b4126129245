import { render } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { BridgeContext, createBridgeDouble, type BridgeDouble, type Handler } from "../src/bridge";
import type { StatusRecord, UpdateState } from "../src/types";

export function statusRecord(over: Partial<StatusRecord> = {}): StatusRecord {
  return {
    state: "idle",
    message: "Всё синхронизировано",
    detail: "",
    last_sync: "10:42",
    folder: "/home/u/Ostrel",
    email: "u@example.ru",
    name: "Юля",
    server: "https://disk.example.ru",
    pending: [],
    company: null,
    progress: null,
    ...over,
  };
}

export function updateRecord(over: Partial<UpdateState> = {}): UpdateState {
  return { current: "0.4.1", available: null, ready: false, installing: false, error: "", manual: false, ...over };
}

/** A double that answers every command the frame makes on its own. */
export function frameDouble(handlers: Record<string, Handler> = {}): BridgeDouble {
  return createBridgeDouble({
    state: () => statusRecord(),
    update_state: () => updateRecord(),
    default_folder: () => "/home/u/Ostrel",
    logout: () => null,
    open_web: () => null,
    open_folder: () => null,
    pause: () => null,
    sync_now: () => null,
    restore: () => null,
    allow_mass_change: () => null,
    cancel_confirmation: () => null,
    notifications_state: () => ({ enabled: true }),
    transfers_state: () => ({ count: 6 }),
    new_folders_state: () => ({ ask_large: true, ask_above_mb: 500, ask_all: false }),
    network_state: () => ({
      proxy: { mode: "system", kind: "http", host: "", port: 0, user: "", passwordSet: false },
      limits: { uploadKiB: null, downloadKiB: null },
      pause: { onMetered: true, onBattery: false },
      conditions: { metered: false, onBattery: false },
    }),
    activity: () => [],
    ...handlers,
  });
}

export function renderWith(bridge: BridgeDouble, ui: ComponentChildren) {
  const wrap = (node: ComponentChildren) => <BridgeContext.Provider value={bridge}>{node}</BridgeContext.Provider>;
  const view = render(wrap(ui));
  return { ...view, rerender: (node: ComponentChildren) => view.rerender(wrap(node)) };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
