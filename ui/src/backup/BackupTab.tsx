// The backup tab: the computer's backup sources as the native side reports them.
import { useState } from "preact/hooks";
import { Button, IntroCard } from "../components";
import { useFire, useRecord } from "../hooks";
import { PlusIcon, RefreshIcon, ShieldCheckIcon } from "../icons";
import type { BackupRecord } from "../types";
import { AddDialog } from "./AddDialog";
import { SourceCard } from "./SourceCard";

/** A record without its list must not break the tab. */
function normalise(record: BackupRecord): BackupRecord {
  return Array.isArray(record.sources) ? record : { ...record, sources: [] };
}

export function BackupTab() {
  const record = useRecord<BackupRecord>("backup_state", "backup", normalise);
  const fire = useFire();
  const [adding, setAdding] = useState(false);

  if (!record) return <div class="tab-content" />;
  const openAdd = () => setAdding(true);

  return (
    <div class="tab-content backup-tab">
      {record.sources.length === 0 ? (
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
