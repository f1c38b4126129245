// What to copy: the suggested folders and 1C bases not yet copied, or any other folder.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, Modal, Spinner } from "../components";
import { errorText, sizeText } from "../format";
import { useMounted } from "../hooks";
import { DatabaseIcon, FolderIcon, FolderPlusIcon, PlusIcon } from "../icons";
import type { BackupSource, Suggestions } from "../types";
import { notYetSources } from "./sourceText";

interface Props {
  sources: BackupSource[];
  onClose: () => void;
}

const kNoSuggestions: Suggestions = { folders: [], bases: [] };

export function AddDialog({ sources, onClose }: Props) {
  const bridge = useBridge();
  const mounted = useMounted();
  const [suggestions, setSuggestions] = useState<Suggestions | null>(null);
  const [error, setError] = useState("");
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    bridge.invoke<Suggestions>("backup_suggestions").then(
      (s) => mounted.current && setSuggestions({ folders: s?.folders ?? [], bases: s?.bases ?? [] }),
      (reason) => {
        if (!mounted.current) return;
        // Without suggestions another folder can still be chosen.
        setSuggestions(kNoSuggestions);
        setError(errorText(reason));
      },
    );
  }, [bridge]);

  const add = (path: string, kind: "folder" | "1c", name: string | null) => {
    if (adding) return;
    setAdding(true);
    setError("");
    bridge.invoke("backup_add", { path, kind, name }).then(
      () => mounted.current && onClose(),
      (reason) => {
        if (!mounted.current) return;
        setError(errorText(reason));
        setAdding(false);
      },
    );
  };

  const chooseOther = () => {
    bridge.dialogOpen({ directory: true, multiple: false, title: "Папка для резервной копии" }).then(
      (picked) => {
        const folder = Array.isArray(picked) ? picked[0] : picked;
        if (folder && mounted.current) add(folder, "folder", null);
      },
      (reason) => mounted.current && setError(errorText(reason)),
    );
  };

  const folders = suggestions ? notYetSources(suggestions.folders, sources) : [];
  const bases = suggestions ? notYetSources(suggestions.bases, sources) : [];

  return (
    <Modal title="Что копировать">
      {suggestions === null ? (
        <p class="dialog-wait muted">
          <Spinner size={16} /> Ищем папки и базы 1С…
        </p>
      ) : (
        <>
          {folders.length > 0 && (
            <ul class="picks" aria-label="Папки">
              {folders.map((f, index) => (
                <Pick
                  key={`${index}:${f.path}`}
                  icon={<FolderIcon size={20} />}
                  title={f.title}
                  line={f.path}
                  disabled={adding}
                  onPick={() => add(f.path, "folder", f.title)}
                />
              ))}
            </ul>
          )}
          {bases.length > 0 && (
            <>
              <h2>Базы 1С на этом компьютере</h2>
              <ul class="picks" aria-label="Базы 1С">
                {bases.map((b, index) => (
                  <Pick
                    key={`${index}:${b.path}`}
                    icon={<DatabaseIcon size={20} />}
                    title={b.name}
                    line={`${b.size === null ? "файл базы не найден" : sizeText(b.size)} · ${b.path}`}
                    disabled={adding}
                    onPick={() => add(b.path, "1c", b.name)}
                  />
                ))}
              </ul>
              <p class="small muted">
                Базу 1С нельзя честно скопировать, пока в ней работают. Программа ждёт, когда из базы выйдут все, и
                копирует её целиком. По умолчанию раз в сутки.
              </p>
            </>
          )}
        </>
      )}
      <Button disabled={adding} onClick={chooseOther}>
        <FolderPlusIcon size={18} aria-hidden="true" />
        Другая папка…
      </Button>
      <ErrorText text={error} />
      <Button kind="text" onClick={onClose}>
        Закрыть
      </Button>
    </Modal>
  );
}

interface PickProps {
  icon: ComponentChildren;
  title: string;
  line: string;
  disabled: boolean;
  onPick: () => void;
}

function Pick({ icon, title, line, disabled, onPick }: PickProps) {
  return (
    <li>
      <button type="button" class="pick" disabled={disabled} onClick={onPick}>
        <span class="pick-icon" aria-hidden="true">
          {icon}
        </span>
        <span class="pick-text">
          <span class="pick-title ellipsis">{title}</span>
          <span class="pick-line small muted ellipsis" title={line}>
            {line}
          </span>
        </span>
        <PlusIcon size={18} class="pick-plus" aria-hidden="true" />
      </button>
    </li>
  );
}
