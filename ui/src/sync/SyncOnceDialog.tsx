// Asked before "Проверить" syncs through the network's pause: one cycle, and the pause goes on.
import { Button, Modal } from "../components";
import { kSyncOnceQuestion, type NetworkHold } from "./networkPause";

export function SyncOnceDialog({ hold, onSync, onClose }: { hold: NetworkHold; onSync: () => void; onClose: () => void }) {
  return (
    <Modal title={kSyncOnceQuestion[hold]}>
      <p class="small muted">Файлы синхронизируются один раз, после этого пауза продолжится.</p>
      <div class="dialog-buttons">
        <Button onClick={onClose}>Отмена</Button>
        <Button
          kind="primary"
          onClick={() => {
            onSync();
            onClose();
          }}
        >
          Синхронизировать
        </Button>
      </div>
    </Modal>
  );
}
