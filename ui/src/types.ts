// Records the native side sends; field names are the wire names.

export type SyncState = "login" | "setup" | "syncing" | "idle" | "paused" | "offline" | "warning" | "error";

export interface PendingItem {
  path: string;
  kind: "file" | "folder" | string;
}

/** One thing the client did lately, as the "activity" command lists it (newest first). */
export interface ActivityRecord {
  /** Relative to the sync folder, as the pending list shows paths. */
  path: string;
  kind: "uploaded" | "downloaded" | "moved" | "trashed" | "conflict_copy" | "failed" | "excluded" | string;
  direction: "to_disk" | "to_computer" | "local" | string;
  /** Unix seconds. */
  time: number;
}

/** The transfer under way: bytes done of the total. */
export interface TransferProgress {
  path: string;
  done: number;
  total: number;
}

/** A file that stays here, unsynced, because its folder is left out of sync. */
export interface LeftOutFile {
  path: string;
  /** The folder's path on the disk now; "" when the disk no longer has it. */
  folder: string;
}

/** A new folder of the disk that waits for the user before it comes down. */
export interface WaitingFolder {
  path: string;
  name: string;
  /** The total of its files, in bytes. */
  size: number;
}

/** One folder of the disk's tree, as `folder_tree` lists the children of a folder. */
export interface FolderNode {
  name: string;
  path: string;
  excluded: boolean;
  waiting: boolean;
  has_children: boolean;
  /** "Файлы компании" itself: it holds the company's folders and cannot be left out. */
  company_root?: boolean;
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
  /** Added after the record's own keys; null between transfers. */
  progress: TransferProgress | null;
  /** Added after `progress`: files kept here from folders left out of sync. */
  left_out?: LeftOutFile[];
  /** Added after `left_out`: new folders of the disk waiting for the user. */
  waiting_folders?: WaitingFolder[];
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

export type BackupSourceState = "waiting" | "running" | "ok" | "busy" | "offline" | "error" | "warning";

export interface BackupSource {
  id: number;
  path: string;
  name: string;
  kind: "folder" | "1c" | string;
  every_hours: number;
  remote_id: number | null;
  /** Time of the last good copy as text; null before the first one. */
  last_ok: string | null;
  files: number;
  bytes: number;
  /** Files gone from the computer whose copies stay on the disk. */
  gone: number;
  state: BackupSourceState | string;
  message: string;
}

export interface BackupRecord {
  /** This computer's folder name on the disk. */
  device: string;
  sources: BackupSource[];
  /** Progress of the copy in progress; empty when none runs. */
  detail: string;
}

export interface SuggestedFolder {
  title: string;
  path: string;
}

export interface SuggestedBase {
  name: string;
  path: string;
  /** Bytes of the base's file; null when it was not found. */
  size: number | null;
}

export interface Suggestions {
  folders: SuggestedFolder[];
  bases: SuggestedBase[];
}

export interface SafeState {
  enabled: boolean;
  open: boolean;
}

export interface SafePathEntry {
  id: number;
  name: string;
}

export interface SafeItem {
  id: number;
  kind: "file" | "folder" | string;
  name: string;
  /** Plain size in bytes; 0 for folders. */
  size: number;
  /** Encrypted size as stored on the disk. */
  stored_size: number;
  updated_at: string;
}

export interface SafeListing {
  folder_id: number;
  root_id: number;
  /** The folders from below the Safe's top down to the listed one. */
  path: SafePathEntry[];
  items: SafeItem[];
}
