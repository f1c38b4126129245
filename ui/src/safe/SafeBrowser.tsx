// The open Safe: one folder at a time, and one operation at a time on its files.
import { Fragment } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { CodedRejection, useBridge } from "../bridge";
import { Button, ErrorText, IconButton, Notice, Spinner, useFocusOnMount } from "../components";
import { DeleteDialog } from "../dialog/DeleteDialog";
import { errorText, sizeText } from "../format";
import { useMounted, useNewerAnswers, useOpen } from "../hooks";
import {
  CheckCircleIcon,
  ChevronIcon,
  DownloadIcon,
  ExternalLinkIcon,
  FileIcon,
  FolderIcon,
  FolderPlusIcon,
  KeyholeLockIcon,
  LockIcon,
  PencilIcon,
  TrashIcon,
  UploadIcon,
} from "../icons";
import type { Confirmation, SafeItem, SafeListing } from "../types";

/** The native side refuses with the code "safe_closed" when the key is gone. */
export function meansSafeClosed(reason: unknown): boolean {
  return reason instanceof CodedRejection && reason.code === "safe_closed";
}

function pickedPaths(picked: string | string[] | null): string[] {
  if (picked === null) return [];
  return (Array.isArray(picked) ? picked : [picked]).filter((p) => p !== "");
}

interface Props {
  /** The Safe turned out to be closed: the tab asks for its state again. */
  onClosed: () => void;
}

export function SafeBrowser({ onClosed }: Props) {
  const bridge = useBridge();
  const opener = useOpen();
  const mounted = useMounted();
  const newerListing = useNewerAnswers();
  // null is the Safe's top folder.
  const [folderId, setFolderId] = useState<number | null>(null);
  const [listing, setListing] = useState<SafeListing | null>(null);
  const [busy, setBusy] = useState("");
  const [success, setSuccess] = useState("");
  const [error, setError] = useState("");
  const [newFolderShown, setNewFolderShown] = useState(false);
  const [renaming, setRenaming] = useState<SafeItem | null>(null);
  const [name, setName] = useState("");
  const [deleting, setDeleting] = useState<SafeItem | null>(null);
  // Read by answers that come back after the user has moved on.
  const folderRef = useRef(folderId);
  folderRef.current = folderId;
  // Set before the busy text renders, so a second click in the same moment starts nothing.
  const running = useRef(false);

  const fail = (reason: unknown) => {
    if (meansSafeClosed(reason)) onClosed();
    else setError(errorText(reason));
  };

  const load = (id: number | null) => {
    const current = newerListing();
    bridge.invoke<SafeListing>("safe_list", { folderId: id }).then(
      (next) => {
        if (!mounted.current || !current()) return;
        setListing(next);
        setError("");
      },
      (reason) => mounted.current && current() && fail(reason),
    );
  };

  useEffect(() => load(folderId), [folderId]);

  const run = <T,>(label: string, call: () => Promise<T>, successText: (result: T) => string) => {
    if (running.current) return;
    running.current = true;
    setBusy(label);
    setSuccess("");
    setError("");
    const done = () => {
      running.current = false;
      setBusy("");
    };
    call().then(
      (result) => {
        if (!mounted.current) return;
        done();
        setSuccess(successText(result));
        load(folderRef.current);
      },
      (reason) => {
        if (!mounted.current) return;
        done();
        fail(reason);
      },
    );
  };

  const upload = () => {
    if (!listing || running.current) return;
    const target = listing.folder_id;
    bridge.dialogOpen({ directory: false, multiple: true, title: "Файлы для «Сейфа»" }).then(
      (picked) => {
        const paths = pickedPaths(picked);
        if (paths.length === 0 || !mounted.current) return;
        run(
          "Шифруем и загружаем…",
          () => bridge.invoke<number>("safe_upload", { folderId: target, paths }),
          (count) => `Зашифровано и загружено: ${count}`,
        );
      },
      (reason) => mounted.current && setError(errorText(reason)),
    );
  };

  const download = (item: SafeItem) => {
    if (running.current) return;
    bridge.dialogOpen({ directory: true, multiple: false, title: `Куда сохранить «${item.name}»` }).then(
      (picked) => {
        const [folder] = pickedPaths(picked);
        if (!folder || !mounted.current) return;
        run(
          `Скачиваем и расшифровываем «${item.name}»…`,
          () =>
            bridge.invoke<string>("safe_download", {
              nodeId: item.id,
              name: item.name,
              storedSize: item.stored_size,
              folder,
            }),
          (saved) => `Сохранено: ${saved}`,
        );
      },
      (reason) => mounted.current && setError(errorText(reason)),
    );
  };

  const showNewFolder = () => {
    setRenaming(null);
    setName("");
    setNewFolderShown(true);
  };

  const startRename = (item: SafeItem) => {
    setNewFolderShown(false);
    setRenaming(item);
    setName(item.name);
  };

  const createFolder = (e: Event) => {
    e.preventDefault();
    if (!listing || running.current) return;
    const folderName = name.trim();
    setNewFolderShown(false);
    setName("");
    run(
      "Создаём папку…",
      () => bridge.invoke("safe_mkdir", { folderId: listing.folder_id, name: folderName }),
      () => `Папка «${folderName}» создана`,
    );
  };

  const rename = (e: Event) => {
    e.preventDefault();
    if (!listing || !renaming || running.current) return;
    const item = renaming;
    const newName = name.trim();
    setRenaming(null);
    setName("");
    run(
      "Переименовываем…",
      () => bridge.invoke("safe_rename", { folderId: listing.folder_id, nodeId: item.id, name: newName }),
      () => `«${item.name}» теперь «${newName}»`,
    );
  };

  const lock = () => {
    // The lock itself never fails visibly; the state shows whether the Safe is closed.
    bridge.invoke("safe_lock").catch(() => {}).finally(() => mounted.current && onClosed());
  };

  const closeDeletion = () => {
    setDeleting(null);
    // Whatever the dialog ended with, the folder may have changed.
    load(folderRef.current);
  };

  const isBusy = busy !== "";

  return (
    <>
      <nav class="path-bar" aria-label="Путь">
        <Button kind="text" class="crumb" onClick={() => setFolderId(null)}>
          <KeyholeLockIcon size={16} aria-hidden="true" />
          Сейф
        </Button>
        {listing?.path.map((folder) => (
          <Fragment key={folder.id}>
            <ChevronIcon size={14} class="crumb-separator" aria-hidden="true" />
            <Button kind="text" class="crumb" onClick={() => setFolderId(folder.id)}>
              <span class="ellipsis">{folder.name}</span>
            </Button>
          </Fragment>
        ))}
      </nav>
      <div class="actions safe-actions">
        <Button kind="primary" class="safe-upload" disabled={isBusy || !listing} onClick={upload}>
          <UploadIcon size={18} aria-hidden="true" />
          Загрузить файлы
        </Button>
        <Button disabled={isBusy || !listing} onClick={showNewFolder}>
          <FolderPlusIcon size={18} aria-hidden="true" />
          Папка
        </Button>
        <Button onClick={lock}>
          <LockIcon size={18} aria-hidden="true" />
          Закрыть
        </Button>
      </div>
      {newFolderShown && (
        <NameForm
          label="Название папки"
          submitText="Создать"
          value={name}
          disabled={isBusy}
          onInput={setName}
          onSubmit={createFolder}
          onCancel={() => setNewFolderShown(false)}
        />
      )}
      {renaming && (
        <NameForm
          key={renaming.id}
          label="Новое имя"
          submitText="Сохранить"
          value={name}
          disabled={isBusy}
          onInput={setName}
          onSubmit={rename}
          onCancel={() => setRenaming(null)}
        />
      )}
      {isBusy && (
        <Notice icon={<Spinner size={18} />}>
          <p role="status">{busy}</p>
        </Notice>
      )}
      {success && (
        <Notice tone="ok" icon={<CheckCircleIcon size={18} />}>
          <p role="status">{success}</p>
        </Notice>
      )}
      <ErrorText text={error} />
      <section class="card safe-list" aria-label="Содержимое папки">
        {listing === null ? (
          <p class="muted list-wait">
            <Spinner size={18} />
          </p>
        ) : listing.items.length === 0 ? (
          <p class="muted">Здесь пока пусто. Файлы зашифруются ещё на компьютере.</p>
        ) : (
          <ul class="item-list">
            {listing.items.map((item) => (
              <ItemRow
                key={item.id}
                item={item}
                busy={isBusy}
                onOpen={() => setFolderId(item.id)}
                onDownload={() => download(item)}
                onRename={() => startRename(item)}
                onDelete={() => setDeleting(item)}
              />
            ))}
          </ul>
        )}
      </section>
      <div class="safe-note">
        <p class="small muted">
          Расшифрованные файлы появляются на компьютере только там, куда вы их скачали. Удалённое лежит в корзине диска
          30 дней.
        </p>
        <Button
          kind="text"
          class="btn-small align-start"
          onClick={() => opener.open("browser", "open_web", { page: "vault" })}
        >
          <ExternalLinkIcon size={16} aria-hidden="true" />
          Открыть «Сейф» в браузере
        </Button>
        <ErrorText text={opener.error} />
      </div>
      {deleting && (
        <DeleteDialog
          paths={[deleting.name]}
          start={() => bridge.invoke<Confirmation>("safe_delete", { nodeIds: [deleting.id] })}
          onClose={closeDeletion}
        />
      )}
    </>
  );
}

interface NameFormProps {
  label: string;
  submitText: string;
  value: string;
  disabled: boolean;
  onInput: (value: string) => void;
  onSubmit: (e: Event) => void;
  onCancel: () => void;
}

/** The one-line form for a folder's or an item's name. */
function NameForm({ label, submitText, value, disabled, onInput, onSubmit, onCancel }: NameFormProps) {
  const focusOnMount = useFocusOnMount<HTMLInputElement>();
  return (
    <form class="card name-form" onSubmit={onSubmit}>
      <label class="field">
        <span class="field-label">{label}</span>
        <input
          ref={focusOnMount}
          class="input"
          type="text"
          required
          autoComplete="off"
          value={value}
          onInput={(e) => onInput(e.currentTarget.value)}
        />
      </label>
      <div class="dialog-buttons">
        <Button kind="primary" type="submit" disabled={disabled}>
          {submitText}
        </Button>
        <Button onClick={onCancel}>Отмена</Button>
      </div>
    </form>
  );
}

interface RowProps {
  item: SafeItem;
  busy: boolean;
  onOpen: () => void;
  onDownload: () => void;
  onRename: () => void;
  onDelete: () => void;
}

function ItemRow({ item, busy, onOpen, onDownload, onRename, onDelete }: RowProps) {
  const folder = item.kind === "folder";
  return (
    <li class="item-row" data-kind={item.kind}>
      {folder ? (
        <>
          <FolderIcon size={18} class="row-icon folder-icon" aria-label="Папка" />
          <Button kind="text" class="row-link" onClick={onOpen}>
            <span class="ellipsis">{item.name}</span>
          </Button>
        </>
      ) : (
        <>
          <FileIcon size={18} class="row-icon" aria-label="Файл" />
          <span class="row-name ellipsis" title={item.name}>
            {item.name}
          </span>
          <span class="row-size small muted">{` · ${sizeText(item.size)}`}</span>
          <IconButton label="Скачать на компьютер" disabled={busy} onClick={onDownload}>
            <DownloadIcon size={18} aria-hidden="true" />
          </IconButton>
        </>
      )}
      <IconButton label="Переименовать" disabled={busy} onClick={onRename}>
        <PencilIcon size={18} aria-hidden="true" />
      </IconButton>
      <IconButton label="Удалить" danger disabled={busy} onClick={onDelete}>
        <TrashIcon size={18} aria-hidden="true" />
      </IconButton>
    </li>
  );
}
