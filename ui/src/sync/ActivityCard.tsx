// What the client did lately: the newest few, all on demand; a row opens the folder of its item.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText } from "../components";
import { agoText } from "../format";
import { useOpen } from "../hooks";
import { CopyIcon, DownloadIcon, FailedIcon, FolderMinusIcon, MoveIcon, TrashIcon, UploadIcon } from "../icons";
import type { ActivityRecord } from "../types";

export const kActivityShown = 5;

const kIcons: Record<string, typeof UploadIcon> = {
  uploaded: UploadIcon,
  downloaded: DownloadIcon,
  moved: MoveIcon,
  trashed: TrashIcon,
  conflict_copy: CopyIcon,
  failed: FailedIcon,
  excluded: FolderMinusIcon,
};

/** What happened, with where it happened when the kind alone does not tell. */
export function activityVerb({ kind, direction }: ActivityRecord): string {
  switch (kind) {
    case "uploaded":
      return "Загружено на диск";
    case "downloaded":
      return "Скачано на компьютер";
    case "moved":
      // A move made on the disk is repeated here, and one made here is sent to the disk.
      return direction === "to_computer" ? "Перемещено на диске" : "Перемещено на компьютере";
    case "trashed":
      return "Отправлено в корзину";
    case "conflict_copy":
      return "Конфликтная копия";
    case "excluded":
      return "Исключено из синхронизации";
    case "failed":
      if (direction === "to_disk") return "Не удалось загрузить на диск";
      if (direction === "to_computer") return "Не удалось скачать";
      return "Не удалось";
    default:
      return kind;
  }
}

/** The records as the "activity" command gives them, fetched again at every "activity" event. */
function useActivity(): ActivityRecord[] | null {
  const bridge = useBridge();
  const [records, setRecords] = useState<ActivityRecord[] | null>(null);
  useEffect(() => {
    let alive = true;
    const load = () =>
      bridge.invoke<ActivityRecord[]>("activity").then(
        (next) => alive && setRecords(Array.isArray(next) ? next : []),
        () => {},
      );
    const unlisten = bridge.listen("activity", load);
    load();
    return () => {
      alive = false;
      unlisten();
    };
  }, [bridge]);
  return records;
}

export function ActivityCard({ now = () => Date.now() / 1000 }: { now?: () => number }) {
  const records = useActivity();
  const opener = useOpen();
  const [all, setAll] = useState(false);
  if (records === null) return null;
  const shown = all ? records : records.slice(0, kActivityShown);
  const at = now();

  return (
    <section class="card activity-card" aria-labelledby="activity-title">
      <h2 id="activity-title">Последние изменения</h2>
      {records.length === 0 ? (
        <p class="small muted">Пока ничего не менялось</p>
      ) : (
        <ul class="item-list activity-list">
          {shown.map((record, index) => {
            const verb = activityVerb(record);
            const Icon = kIcons[record.kind];
            return (
              <li class="item-row activity-row" key={`${index}:${record.time}:${record.path}`}>
                {Icon && (
                  <Icon
                    size={18}
                    class={record.kind === "failed" ? "row-icon activity-failed" : "row-icon"}
                    aria-label={verb}
                  />
                )}
                <button
                  type="button"
                  class="activity-path ellipsis item-name"
                  title={`${verb}: ${record.path}`}
                  onClick={() => opener.open("folder", "open_folder", { path: record.path })}
                >
                  {record.path}
                </button>
                <span class="small muted activity-time">{agoText(record.time, at)}</span>
              </li>
            );
          })}
        </ul>
      )}
      {!all && records.length > kActivityShown && (
        <Button kind="text" onClick={() => setAll(true)}>
          Показать все
        </Button>
      )}
      <ErrorText text={opener.error} />
    </section>
  );
}
