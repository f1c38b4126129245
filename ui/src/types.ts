// Records the native side sends; field names are the wire names.

export type SyncState = "login" | "setup" | "syncing" | "idle" | "paused" | "offline" | "warning" | "error";

export interface PendingItem {
  path: string;
  kind: "file" | "folder" | string;
}

export interface StatusRecord {
  state: SyncState | string;
  message: string;
  detail: string;
  last_sync: string | null;
  folder: string | null;
  email: string | null;
  name: string | null;
  server: string;
  pending: PendingItem[];
  company: string | null;
}

export interface UpdateState {
  current: string;
  available: string | null;
  ready: boolean;
  installing: boolean;
  error: string;
  manual: boolean;
}

export type ConfirmationState = "pending" | "completed" | "failed" | "expired";

export interface Confirmation {
  id: string;
  state: ConfirmationState | string;
  required: string[];
  done: string[];
  failure?: string | null;
}
