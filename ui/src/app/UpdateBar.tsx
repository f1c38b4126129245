import { Button } from "../components";
import { DownloadIcon } from "../icons";
import type { UpdateState } from "../types";

interface Props {
  update: UpdateState;
  error: string;
  onInstall: () => void;
}

/**
 * Shown only while a downloaded update waits to be installed. One that asks for the
 * administrator's password (`manual`) waits for the button, so it promises nothing by itself.
 */
export function UpdateBar({ update, error, onInstall }: Props) {
  if (!update.ready) return null;
  return (
    <div class="notice update-bar" role="status">
      <span class="notice-icon" aria-hidden="true">
        <DownloadIcon size={18} />
      </span>
      <div class="notice-body">
        <p>
          {update.manual
            ? `Готова новая версия ${update.available ?? ""}. Для установки понадобится пароль администратора.`
            : `Готова новая версия ${update.available ?? ""}. Установится сама, когда синхронизация закончит.`}
          {error && <span class="update-error"> {error}</span>}
        </p>
        <Button kind="primary" disabled={update.installing} onClick={onInstall}>
          {update.installing ? "Ставим…" : "Обновить сейчас"}
        </Button>
      </div>
    </div>
  );
}
