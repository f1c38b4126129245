// What the client did lately: the newest few, all on demand; a row opens the folder of its item.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText } from "../components";
import { agoText } from "../format";
import { useOpen } from "../hooks";
import { CopyIcon, DownloadIcon, FailedIcon, MoveIcon, TrashIcon, UploadIcon } from "../icons";
import type { ActivityRecord } from "../types";

export const kActivityShown = 5;

const kVerbs: Record<string, { verb: string; icon: (label: string) => ComponentChildren }> = {
  uploaded: { verb: "Загружено на диск", icon: (label) => <UploadIcon size={18} class="row-icon" aria-label={label} /> },
  downloaded: {
    verb: "Скачано на компьютер",
    icon: (label) => <DownloadIcon size={18} class="row-icon" aria-label={label} />,
  },
  moved: { verb: "Перемещено", icon: (label) => <MoveIcon size={18} class="row-icon" aria-label={label} /> },
  trashed: { verb: "Отправлено в корзину", icon: (label) => <TrashIcon size={18} class="row-icon" aria-label={label} /> },
  conflict_copy: {
    verb: "Конфликтная копия",
    icon: (label) => <CopyIcon size={18} class="row-icon" aria-label={label} />,
  },
  failed: { verb: "Не удалось", icon: (label) => <FailedIcon size={18} class="row-icon activity-failed" aria-label={label} /> },
};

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
            const { verb, icon } = kVerbs[record.kind] ?? { verb: record.kind, icon: () => null };
            return (
              <li class="item-row activity-row" key={`${index}:${record.time}:${record.path}`}>
                {icon(verb)}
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
