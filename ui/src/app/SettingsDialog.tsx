// The program's own settings: for now whether it starts with the user's session.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, Modal } from "../components";
import { errorText } from "../format";
import { useMounted } from "../hooks";

interface AutostartState {
  enabled: boolean;
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const bridge = useBridge();
  const mounted = useMounted();
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    bridge.invoke<AutostartState>("autostart_state").then(
      (state) => mounted.current && setEnabled(state.enabled),
      (reason) => mounted.current && setError(errorText(reason)),
    );
  }, [bridge]);

  const toggle = () => {
    if (enabled === null) return;
    setBusy(true);
    setError("");
    bridge
      .invoke<AutostartState>("set_autostart", { enabled: !enabled })
      .then(
        (state) => mounted.current && setEnabled(state.enabled),
        (reason) => mounted.current && setError(errorText(reason)),
      )
      .finally(() => mounted.current && setBusy(false));
  };

  return (
    <Modal title="Настройки">
      <label class="switch-row">
        <span>
          Запускать при входе в систему
          <span class="small muted switch-note">Значок появится в трее, окно откроется по щелчку.</span>
        </span>
        <input
          type="checkbox"
          role="switch"
          class="switch"
          checked={enabled === true}
          disabled={enabled === null || busy}
          onChange={toggle}
        />
      </label>
      <ErrorText text={error} />
      <div class="dialog-buttons">
        <Button kind="primary" onClick={onClose}>
          Готово
        </Button>
      </div>
    </Modal>
  );
}
