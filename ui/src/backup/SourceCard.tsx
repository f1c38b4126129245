// One backup source: its state, what its copy holds, its schedule and what can be done with it.
import { useState } from "preact/hooks";
import { Button, ErrorText, IconButton, Modal, Select } from "../components";
import { useFire, useOpen } from "../hooks";
import { CrossIcon, DatabaseIcon, ExternalLinkIcon, FolderIcon, FolderOpenIcon, RefreshIcon } from "../icons";
import { StateIcon, toneClass } from "../tone";
import type { BackupSource } from "../types";
import { copyText, kIntervals, sourceLook } from "./sourceText";

const kIntervalOptions = kIntervals.map((i) => ({ value: String(i.hours), title: i.title }));

interface Props {
  source: BackupSource;
  /** Progress of the copy in progress, from the backup record. */
  detail: string;
}

export function SourceCard({ source, detail }: Props) {
  const fire = useFire();
  const opener = useOpen();
  const [asking, setAsking] = useState(false);
  const look = sourceLook(source);
  const running = source.state === "running";
  const title = running && detail !== "" ? detail : look.title;
  const KindIcon = source.kind === "1c" ? DatabaseIcon : FolderIcon;
  const { id } = source;

  return (
    <section class="card source-card" aria-label={source.name} data-state={source.state}>
      <div class="source-head">
        <KindIcon size={22} class="source-kind" aria-hidden="true" />
        <div class="source-names">
          <p class="source-name ellipsis" title={source.name}>
            {source.name}
          </p>
          <p class="small muted ellipsis-start" title={source.path}>
            <bdi>{source.path}</bdi>
          </p>
        </div>
        <IconButton label="Убрать из копии" onClick={() => setAsking(true)}>
          <CrossIcon size={18} aria-hidden="true" />
        </IconButton>
      </div>
      <p class={`source-state ${toneClass(look.tone)}`} data-tone={look.tone}>
        <StateIcon look={look} size={18} class="source-state-icon" />
        <span class="source-state-text">
          <span class={look.tone === "danger" ? "source-state-title tone-text" : "source-state-title"}>{title}</span>
          {!running && source.last_ok && <span class="muted">{` · последняя ${source.last_ok}`}</span>}
        </span>
      </p>
      {source.message && <p class="message-box small">{source.message}</p>}
      <p class="small muted">{copyText(source)}</p>
      {source.state === "warning" && (
        <Button kind="primary" onClick={() => fire("backup_allow", { id })}>
          Это мои изменения, продолжить
        </Button>
      )}
      <div class="source-row">
        <Select
          label="Как часто копировать"
          value={String(source.every_hours)}
          options={kIntervalOptions}
          onChoose={(hours) => fire("backup_every", { id, hours: Number(hours) })}
        />
        <Button class="btn-compact" title="Скопировать сейчас" disabled={running} onClick={() => fire("backup_run", { id })}>
          <RefreshIcon size={16} aria-hidden="true" />
          Сейчас
        </Button>
        <IconButton label="Копия на диске" onClick={() => opener.open("browser", "backup_open", { id, remote: true })}>
          <ExternalLinkIcon size={18} aria-hidden="true" />
        </IconButton>
        <IconButton label="Папка на компьютере" onClick={() => opener.open("folder", "backup_open", { id, remote: false })}>
          <FolderOpenIcon size={18} aria-hidden="true" />
        </IconButton>
      </div>
      <ErrorText text={opener.error} />
      {asking && <RemovalQuestion source={source} onClose={() => setAsking(false)} />}
    </section>
  );
}

/** Stays open after "Не копировать": it goes with its card once the source is no longer listed. */
function RemovalQuestion({ source, onClose }: { source: BackupSource; onClose: () => void }) {
  const fire = useFire();
  return (
    <Modal title={`Больше не копировать «${source.name}»?`}>
      <p class="muted">
        Новые изменения перестанут попадать на диск. Уже сделанная копия останется на диске, удалить её можно в браузере
        с подтверждениями.
      </p>
      <div class="dialog-buttons">
        <Button onClick={onClose}>Отмена</Button>
        <Button kind="danger" onClick={() => fire("backup_remove", { id: source.id })}>
          Не копировать
        </Button>
      </div>
    </Modal>
  );
}
