// The program's own settings: whether it starts with the user's session, whether it tells
// of events with desktop notifications, how many files it transfers at once, and its proxy.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, Modal, Select } from "../components";
import { errorText } from "../format";
import { useMounted } from "../hooks";
import { NetworkSection } from "./NetworkSection";

interface SwitchState {
  enabled: boolean;
}

/** One switch over a pair of commands: one reads {enabled}, the other sets it. */
function SettingSwitch({ read, write, children }: { read: string; write: string; children: ComponentChildren }) {
  const bridge = useBridge();
  const mounted = useMounted();
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    bridge.invoke<SwitchState>(read).then(
      (state) => mounted.current && setEnabled(state.enabled),
      (reason) => mounted.current && setError(errorText(reason)),
    );
  }, [bridge, read]);

  const toggle = () => {
    if (enabled === null) return;
    setBusy(true);
    setError("");
    bridge
      .invoke<SwitchState>(write, { enabled: !enabled })
      .then(
        (state) => mounted.current && setEnabled(state.enabled),
        (reason) => mounted.current && setError(errorText(reason)),
      )
      .finally(() => mounted.current && setBusy(false));
  };

  return (
    <>
      <label class="switch-row">
        <span>{children}</span>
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
    </>
  );
}

interface TransfersState {
  count: number;
}

const kTransferCounts = Array.from({ length: 16 }, (_, i) => ({ value: String(i + 1), title: String(i + 1) }));

/** How many transfers the sync keeps in flight together: `transfers_state` and `set_transfers`. */
function TransfersField() {
  const bridge = useBridge();
  const mounted = useMounted();
  const [count, setCount] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    bridge.invoke<TransfersState>("transfers_state").then(
      (state) => mounted.current && setCount(state.count),
      (reason) => mounted.current && setError(errorText(reason)),
    );
  }, [bridge]);

  const choose = (value: string) => {
    setBusy(true);
    setError("");
    bridge
      .invoke<TransfersState>("set_transfers", { count: Number(value) })
      .then(
        (state) => mounted.current && setCount(state.count),
        (reason) => mounted.current && setError(errorText(reason)),
      )
      .finally(() => mounted.current && setBusy(false));
  };

  return (
    <>
      <div class="switch-row">
        <span>
          Одновременных передач
          <span class="small muted switch-note">Сколько файлов загружается и скачивается сразу. Больше — быстрее, когда файлов много.</span>
        </span>
        <Select
          label="Одновременных передач"
          value={count === null ? "" : String(count)}
          options={kTransferCounts}
          onChoose={choose}
          disabled={count === null || busy}
        />
      </div>
      <ErrorText text={error} />
    </>
  );
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal title="Настройки">
      <SettingSwitch read="autostart_state" write="set_autostart">
        Запускать при входе в систему
        <span class="small muted switch-note">Значок появится в трее; окно открывается из его меню, пунктом «Открыть Ostrel».</span>
      </SettingSwitch>
      <SettingSwitch read="notifications_state" write="set_notifications">
        Уведомления
        <span class="small muted switch-note">
          О конфликтах, удалённом на диске и том, что ждёт вашего решения, когда окно закрыто или вы работаете в другом окне.
        </span>
      </SettingSwitch>
      <TransfersField />
      <NetworkSection />
      <div class="dialog-buttons">
        <Button kind="primary" onClick={onClose}>
          Готово
        </Button>
      </div>
    </Modal>
  );
}
