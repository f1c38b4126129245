// First run: which local folder to keep in sync with the disk.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, Logo, Notice, Spinner } from "../components";
import { errorText } from "../format";
import { FolderIcon, FolderOpenIcon, ShieldCheckIcon } from "../icons";

export function FolderChoice() {
  const bridge = useBridge();
  const [path, setPath] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let alive = true;
    bridge.invoke<string>("default_folder").then(
      // A folder picked before the default arrived wins.
      (folder) => alive && setPath((current) => current || folder),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [bridge]);

  const choose = () => {
    bridge.dialogOpen({ directory: true, multiple: false, title: "Папка для Ostrel" }).then(
      (picked) => {
        const folder = Array.isArray(picked) ? picked[0] : picked;
        if (folder) setPath(folder);
      },
      (reason) => setError(errorText(reason)),
    );
  };

  const start = () => {
    if (busy || path === "") return;
    setBusy(true);
    setError("");
    // On success the screen stays busy until the next status record replaces it.
    bridge.invoke("set_folder", { folder: path }).catch((reason) => {
      setError(errorText(reason));
      setBusy(false);
    });
  };

  return (
    <main class="screen auth">
      <Logo height={34} />
      <div class="auth-form">
        <h1>Папка на компьютере</h1>
        <p>Всё, что лежит в этой папке, будет на диске, а файлы с диска появятся в ней.</p>
        <div class="path-box" title={path}>
          <FolderIcon size={20} aria-hidden="true" class="path-icon" />
          <span class="ellipsis-start" data-testid="folder-path">
            <bdi>{path}</bdi>
          </span>
        </div>
        <Button onClick={choose}>
          <FolderOpenIcon size={18} aria-hidden="true" />
          Выбрать другую папку
        </Button>
        <Notice icon={<ShieldCheckIcon size={18} />}>
          Если удалить файл на компьютере, на диске он останется. Программа спросит, удалить ли его и там, и попросит
          подтверждение с телефона и из почты.
        </Notice>
        <ErrorText text={error} />
        <Button kind="primary" big disabled={busy || path === ""} onClick={start}>
          {busy && <Spinner />}
          Начать синхронизацию
        </Button>
      </div>
    </main>
  );
}
