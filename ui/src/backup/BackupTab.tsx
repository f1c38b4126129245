import { Card } from "../components";
import { DatabaseIcon } from "../icons";

// The backup screen arrives with the next UI issue; until then the tab says so.
export function BackupTab() {
  return (
    <div class="tab-content">
      <Card class="placeholder">
        <DatabaseIcon size={28} aria-hidden="true" />
        <p class="muted">Резервное копирование появится в следующей версии.</p>
      </Card>
    </div>
  );
}
