// The backup tab: the computer's backup sources as the native side reports them.
import { useState } from "preact/hooks";
import { Button, IntroCard, WarningNotice } from "../components";
import { useFire, useRecord } from "../hooks";
import { PlusIcon, RefreshIcon, ShieldCheckIcon } from "../icons";
import type { BackupRecord } from "../types";
import { AddDialog } from "./AddDialog";
import { SourceCard } from "./SourceCard";

/** The record as sent when the list of sources could not be read: `error` says why. */
type BackupView = BackupRecord & { error?: string };

/** A record without its list must not break the tab. */
function normalise(record: BackupView): BackupView {
  return Array.isArray(record.sources) ? record : { ...record, sources: [] };
}

export function BackupTab() {
  const record = useRecord<BackupView>("backup_state", "backup", normalise);
  const fire = useFire();
  const [adding, setAdding] = useState(false);

  if (!record) return <div class="tab-content" />;
  const openAdd = () => setAdding(true);

  return (
    <div class="tab-content backup-tab">
      {record.error ? (
        // An unread list is not an empty one: offering to add the sources again would mislead.
        <WarningNotice>
          <p>Не удалось прочитать список папок копии: {record.error}</p>
          <p class="small muted">Копии на диске целы. Список появится, как только его удастся прочитать.</p>
        </WarningNotice>
      ) : record.sources.length === 0 ? (
        <IntroCard icon={<ShieldCheckIcon size={32} />} title="Резервная копия компьютера">
          <p class="muted">
            Документы, рабочий стол и базы 1С будут сами копироваться на диск. Если компьютер сломается или его
            зашифрует вирус, файлы останутся на диске.
          </p>
          <Button kind="primary" big onClick={openAdd}>
            <PlusIcon size={18} aria-hidden="true" />
            Выбрать, что копировать
          </Button>
        </IntroCard>
      ) : (
        <>
          {record.sources.map((source) => (
            <SourceCard key={source.id} source={source} detail={record.detail} />
          ))}
          <div class="actions">
            <Button onClick={openAdd}>
              <PlusIcon size={18} aria-hidden="true" />
              Добавить папку
            </Button>
            <Button onClick={() => fire("backup_run", { id: null })}>
              <RefreshIcon size={18} aria-hidden="true" />
              Копировать всё
            </Button>
          </div>
        </>
      )}
      <p class="small muted">
        {`Копия только добавляет: удаление на компьютере не удаляет файлы на диске, а прежние версии хранятся 30 дней. На диске копия лежит в папке «Резервные копии компьютеров / ${record.device}».`}
      </p>
      {adding && <AddDialog sources={record.sources} onClose={() => setAdding(false)} />}
    </div>
  );
}
