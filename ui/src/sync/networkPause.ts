// The network's pause as the status record shows it: its headline is the client's own text.
import type { StatusRecord } from "../types";

export type NetworkHold = "metered" | "battery";

const kHoldMessages: Record<string, NetworkHold> = {
  "Пауза: лимитное подключение": "metered",
  "Пауза: работа от батареи": "battery",
};

/** The network's pause in force, or null (none, or the user's own pause). */
export function networkHold(status: StatusRecord): NetworkHold | null {
  if (status.state !== "paused") return null;
  return kHoldMessages[status.message] ?? null;
}

/** What the window asks before one sync through the network's pause. */
export const kSyncOnceQuestion: Record<NetworkHold, string> = {
  metered: "Подключение лимитное. Синхронизировать один раз?",
  battery: "Компьютер работает от батареи. Синхронизировать один раз?",
};
