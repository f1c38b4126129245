// The sync tab: the engine's status and the decisions it waits for.
import { useEffect, useState } from "preact/hooks";
import { Button, ErrorText, Notice } from "../components";
import { DeleteDialog } from "../dialog/DeleteDialog";
import { useFire, useOpen } from "../hooks";
import {
  BuildingIcon,
  ExternalLinkIcon,
  FolderOpenIcon,
  ListTreeIcon,
  PauseIcon,
  PlayIcon,
  RefreshIcon,
} from "../icons";
import type { StatusRecord } from "../types";
import { ActivityCard } from "./ActivityCard";
import { networkHold } from "./networkPause";
import { LeftOutCard } from "./LeftOutCard";
import { PendingCard } from "./PendingCard";
import { SelectiveDialog } from "./SelectiveDialog";
import { StatusCard } from "./StatusCard";
import { SyncOnceDialog } from "./SyncOnceDialog";
import { WaitingFoldersCard } from "./WaitingFoldersCard";

export interface SyncTabProps {
  status: StatusRecord;
  /** Pending paths whose deletion on the disk was asked from outside the window. */
  deleteAsked?: string[] | null;
  onDeleteTaken?: () => void;
  /** "Синхронизировать сейчас" was asked from outside the window during the network's pause. */
  onceAsked?: boolean;
  onOnceTaken?: () => void;
}

export function SyncTab({ status, deleteAsked, onDeleteTaken, onceAsked, onOnceTaken }: SyncTabProps) {
  // The dialog keeps the paths it was opened with while new records redraw the tab.
  const [deleting, setDeleting] = useState<string[] | null>(null);
  useEffect(() => {
    if (!deleteAsked) return;
    setDeleting(deleteAsked);
    onDeleteTaken?.();
  }, [deleteAsked]);
  const [choosing, setChoosing] = useState(false);
  const fire = useFire();
  const opener = useOpen();
  // The network's pause is not the user's: the pause button still offers the user's own, and a
  // check asks before it syncs once through the network's.
  const hold = networkHold(status);
  const paused = status.state === "paused" && hold === null;
  const waiting = status.waiting_folders ?? [];
  const leftOut = status.left_out ?? [];
  const warning = status.state === "warning";
  const [askingOnce, setAskingOnce] = useState(false);
  useEffect(() => {
    if (!onceAsked) return;
    setAskingOnce(true);
    onOnceTaken?.();
  }, [onceAsked]);

  return (
    <div class="tab-content sync-tab">
      <StatusCard status={status} />
      {warning && (
        // Named as the guard's message names it: "…нажмите «Продолжить»."
        <Button kind="primary" big onClick={() => fire("allow_mass_change")}>
          Продолжить
        </Button>
      )}
      <div class="actions">
        <Button onClick={() => opener.open("folder", "open_folder")}>
          <FolderOpenIcon size={18} aria-hidden="true" />
          Открыть папку
        </Button>
        <Button onClick={() => opener.open("browser", "open_web", { page: null })}>
          <ExternalLinkIcon size={18} aria-hidden="true" />
          Диск в браузере
        </Button>
        <Button disabled={warning} onClick={() => fire("pause", { paused: !paused })}>
          {paused ? <PlayIcon size={18} aria-hidden="true" /> : <PauseIcon size={18} aria-hidden="true" />}
          {paused ? "Продолжить" : "Пауза"}
        </Button>
        <Button disabled={paused || warning} onClick={() => (hold ? setAskingOnce(true) : fire("sync_now"))}>
          <RefreshIcon size={18} aria-hidden="true" />
          Проверить
        </Button>
        <Button class="actions-wide" onClick={() => setChoosing(true)}>
          <ListTreeIcon size={18} aria-hidden="true" />
          Выборочная синхронизация
        </Button>
      </div>
      <ErrorText text={opener.error} />
      {status.company && (
        <Notice icon={<BuildingIcon size={18} />}>
          {`Папки компании «${status.company}» лежат в подпапке «Файлы компании». Удаление в них одобряет владелец компании.`}
        </Notice>
      )}
      {waiting.length > 0 && <WaitingFoldersCard folders={waiting} />}
      {status.pending.length > 0 && <PendingCard pending={status.pending} onDelete={setDeleting} />}
      {leftOut.length > 0 && <LeftOutCard files={leftOut} />}
      <ActivityCard />
      {deleting && <DeleteDialog paths={deleting} onClose={() => setDeleting(null)} />}
      {askingOnce && hold && (
        <SyncOnceDialog hold={hold} onSync={() => fire("sync_now", { once: true })} onClose={() => setAskingOnce(false)} />
      )}
      {choosing && <SelectiveDialog onClose={() => setChoosing(false)} />}
    </div>
  );
}
