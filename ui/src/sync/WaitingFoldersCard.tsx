// New folders of the disk that wait for the user's word before they come down.
import { Button } from "../components";
import { sizeText } from "../format";
import { useFire } from "../hooks";
import { DownloadIcon, FolderIcon } from "../icons";
import type { WaitingFolder } from "../types";

export function WaitingFoldersCard({ folders }: { folders: WaitingFolder[] }) {
  const fire = useFire();
  return (
    <section class="card waiting-card" aria-label="Новые папки на диске">
      <ul class="item-list waiting-list">
        {folders.map((folder) => (
          <li class="item-row waiting-row" key={folder.path}>
            <FolderIcon size={18} class="row-icon" aria-hidden="true" />
            <span class="ellipsis item-name" title={folder.path}>
              {`Новая папка на диске: ${folder.name}, ${sizeText(folder.size)}`}
            </span>
            <Button kind="primary" onClick={() => fire("include", { paths: [folder.path] })}>
              <DownloadIcon size={18} aria-hidden="true" />
              Загрузить
            </Button>
            <Button onClick={() => fire("exclude", { paths: [folder.path] })}>Не загружать</Button>
          </li>
        ))}
      </ul>
    </section>
  );
}
