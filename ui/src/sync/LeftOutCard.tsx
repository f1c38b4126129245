// Files that stay on this computer, unsynced, because their folder is left out of sync.
import { IconButton } from "../components";
import { countText } from "../format";
import { useFire } from "../hooks";
import { DocumentIcon, FolderPlusIcon } from "../icons";
import type { LeftOutFile } from "../types";

export const kLeftOutShown = 50;
const kFileForms = ["файл", "файла", "файлов"] as const;

export function LeftOutCard({ files }: { files: LeftOutFile[] }) {
  const fire = useFire();
  return (
    <section class="card left-out-card" aria-labelledby="left-out-title">
      <h2 id="left-out-title">Остались на компьютере</h2>
      <p class="small muted">
        Эти файлы изменены или созданы здесь в папках, исключённых из синхронизации. Они не загружаются на диск, пока
        папка не включена снова.
      </p>
      <ul class="item-list left-out-list">
        {files.slice(0, kLeftOutShown).map((file) => (
          <li class="item-row left-out-row" key={file.path}>
            <DocumentIcon size={18} class="row-icon" aria-label="Файл" />
            <span class="item-name">
              <span class="ellipsis" title={file.path}>
                {file.path}
              </span>
              <span class="small muted">Не синхронизируется: папка исключена</span>
            </span>
            {file.folder && (
              <IconButton
                label={`Включить папку «${file.folder}»`}
                onClick={() => fire("include", { paths: [file.folder] })}
              >
                <FolderPlusIcon size={18} aria-hidden="true" />
              </IconButton>
            )}
          </li>
        ))}
      </ul>
      {files.length > kLeftOutShown && (
        <p class="small muted">{`и ещё ${countText(files.length - kLeftOutShown, kFileForms)}`}</p>
      )}
    </section>
  );
}
