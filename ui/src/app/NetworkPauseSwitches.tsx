// The network's pause in the "Сеть" settings: pause on a metered connection, pause on battery.
// Reads its part of `network_state` and sends only its part to `set_network`.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { ErrorText } from "../components";
import { errorText } from "../format";
import { useMounted } from "../hooks";

interface PauseSettings {
  onMetered: boolean;
  onBattery: boolean;
}

interface PauseState {
  pause: PauseSettings;
}

const kSwitches: { key: keyof PauseSettings; title: string; note: string }[] = [
  {
    key: "onMetered",
    title: "Приостанавливать на лимитном подключении",
    note: "Например, через телефон или модем с оплатой за трафик.",
  },
  {
    key: "onBattery",
    title: "Приостанавливать при работе от батареи",
    note: "Синхронизация и резервные копии продолжатся, когда компьютер подключат к сети.",
  },
];

export function NetworkPauseSwitches() {
  const bridge = useBridge();
  const mounted = useMounted();
  const [pause, setPause] = useState<PauseSettings | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const show = (state: PauseState) => mounted.current && setPause(state.pause ?? null);

  useEffect(() => {
    bridge.invoke<PauseState>("network_state").then(show, (reason) => mounted.current && setError(errorText(reason)));
  }, [bridge]);

  const toggle = (key: keyof PauseSettings) => {
    if (pause === null) return;
    setBusy(true);
    setError("");
    bridge
      .invoke<PauseState>("set_network", { pause: { [key]: !pause[key] } })
      .then(show, (reason) => mounted.current && setError(errorText(reason)))
      .finally(() => mounted.current && setBusy(false));
  };

  return (
    <>
      {kSwitches.map(({ key, title, note }) => (
        <label class="switch-row" key={key}>
          <span>
            {title}
            <span class="small muted switch-note">{note}</span>
          </span>
          <input
            type="checkbox"
            role="switch"
            class="switch"
            checked={pause?.[key] === true}
            disabled={pause === null || busy}
            onChange={() => toggle(key)}
          />
        </label>
      ))}
      <ErrorText text={error} />
    </>
  );
}
