// Items deleted on the computer but still kept on the disk.
import { Button, IconButton } from "../components";
import { countText, kObjectForms } from "../format";
import { useFire } from "../hooks";
import { DocumentIcon, FolderIcon, RotateBackIcon, TrashIcon } from "../icons";
import type { PendingItem } from "../types";

export const kShownRows = 50;

interface Props {
  pending: PendingItem[];
  onDelete: (paths: string[]) => void;
}

export function PendingCard({ pending, onDelete }: Props) {
  const fire = useFire();
  const restore = (paths: string[]) => fire("restore", { paths });
  const all = pending.map((item) => item.path);

  return (
    <section class="card pending-card" aria-labelledby="pending-title">
      <h2 id="pending-title">Удалено на компьютере</h2>
      <p class="small muted">
        На диске эти файлы сохранены. Верните их или удалите и на диске: для этого нужны код с телефона и из почты.
      </p>
      <ul class="item-list pending-list">
        {pending.slice(0, kShownRows).map((item, index) => (
          <li class="item-row pending-row" key={`${index}:${item.path}`}>
            {item.kind === "folder" ? (
              <FolderIcon size={18} class="row-icon" aria-label="Папка" />
            ) : (
              <DocumentIcon size={18} class="row-icon" aria-label="Файл" />
            )}
            <span class="ellipsis item-name" title={item.path}>
              {item.path}
            </span>
            <IconButton label="Вернуть на компьютер" onClick={() => restore([item.path])}>
              <RotateBackIcon size={18} aria-hidden="true" />
            </IconButton>
            <IconButton label="Удалить на диске" danger onClick={() => onDelete([item.path])}>
              <TrashIcon size={18} aria-hidden="true" />
            </IconButton>
          </li>
        ))}
      </ul>
      {pending.length > kShownRows && (
        <p class="small muted pending-more">{`и ещё ${countText(pending.length - kShownRows, kObjectForms)}`}</p>
      )}
      {pending.length > 1 && (
        <div class="actions">
          <Button onClick={() => restore(all)}>
            <RotateBackIcon size={18} aria-hidden="true" />
            Вернуть всё
          </Button>
          <Button class="danger-text" onClick={() => onDelete(all)}>
            <TrashIcon size={18} aria-hidden="true" />
            Удалить всё на диске
          </Button>
        </div>
      )}
    </section>
  );
}
