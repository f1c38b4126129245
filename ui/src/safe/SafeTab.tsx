import { Card } from "../components";
import { KeyholeLockIcon } from "../icons";

// The Safe screen arrives with the next UI issue; until then the tab says so.
export function SafeTab() {
  return (
    <div class="tab-content">
      <Card class="placeholder">
        <KeyholeLockIcon size={28} aria-hidden="true" />
        <p class="muted">«Сейф» появится в следующей версии.</p>
      </Card>
    </div>
  );
}
