// The program's own settings: whether it starts with the user's session, whether it tells
// of events with desktop notifications, how many files it transfers at once, which new folders of
// the disk wait for the user, and its proxy.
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

interface NewFoldersState {
  ask_large: boolean;
  ask_above_mb: number;
  ask_all: boolean;
}

/** Which new folders of the disk wait for the user: `new_folders_state` and `set_new_folders`. */
function NewFoldersSection() {
  const bridge = useBridge();
  const mounted = useMounted();
  const [rule, setRule] = useState<NewFoldersState | null>(null);
  const [limit, setLimit] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    bridge.invoke<NewFoldersState>("new_folders_state").then(
      (state) => {
        if (!mounted.current) return;
        setRule(state);
        setLimit(String(state.ask_above_mb));
      },
      (reason) => mounted.current && setError(errorText(reason)),
    );
  }, [bridge]);

  const write = (next: NewFoldersState) => {
    setBusy(true);
    setError("");
    bridge
      .invoke("set_new_folders", { ...next })
      .then(
        () => mounted.current && setRule(next),
        (reason) => mounted.current && setError(errorText(reason)),
      )
      .finally(() => mounted.current && setBusy(false));
  };
  const writeLimit = () => {
    if (rule === null) return;
    const mb = Number(limit);
    if (!Number.isInteger(mb) || mb < 1) {
      setError("Укажите целое число мегабайт, не меньше 1");
      return;
    }
    if (mb !== rule.ask_above_mb) write({ ...rule, ask_above_mb: mb });
  };

  return (
    <section class="settings-section" aria-labelledby="new-folders-title">
      <h2 id="new-folders-title" class="settings-heading">
        Новые папки на диске
      </h2>
      <div class="switch-row">
        <span>
          {"Спрашивать перед загрузкой новых папок больше "}
          <input
            type="number"
            min={1}
            class="new-folders-limit"
            aria-label="Размер папки, МБ"
            value={limit}
            disabled={rule === null || busy}
            onInput={(e) => setLimit((e.currentTarget as HTMLInputElement).value)}
            onBlur={writeLimit}
            onKeyDown={(e) => e.key === "Enter" && writeLimit()}
          />
          {" МБ"}
        </span>
        <input
          type="checkbox"
          role="switch"
          class="switch"
          aria-label="Спрашивать перед загрузкой больших новых папок"
          checked={rule?.ask_large === true}
          disabled={rule === null || busy}
          onChange={() => rule && write({ ...rule, ask_large: !rule.ask_large })}
        />
      </div>
      <label class="switch-row">
        <span>
          Не загружать новые папки без спроса
          <span class="small muted switch-note">
            Каждая новая папка верхнего уровня ждёт вашего решения, какого бы размера она ни была.
          </span>
        </span>
        <input
          type="checkbox"
          role="switch"
          class="switch"
          checked={rule?.ask_all === true}
          disabled={rule === null || busy}
          onChange={() => rule && write({ ...rule, ask_all: !rule.ask_all })}
        />
      </label>
      <ErrorText text={error} />
    </section>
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
      <NewFoldersSection />
      <NetworkSection />
      <div class="dialog-buttons">
        <Button kind="primary" onClick={onClose}>
          Готово
        </Button>
      </div>
    </Modal>
  );
}
