// The "Сеть" part of the settings: which proxy the program goes through, and how fast transfers
// may go. `network_state` and `set_network`; the password is only ever sent, never shown.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, Select } from "../components";
import { errorText } from "../format";
import { useMounted } from "../hooks";
import { type SpeedLimits, SpeedLimitsForm } from "./SpeedLimitsForm";
import { NetworkPauseSwitches } from "./NetworkPauseSwitches";

type ProxyMode = "system" | "none" | "manual";
type ProxyKind = "http" | "socks5";

interface ProxyState {
  mode: ProxyMode;
  kind: ProxyKind;
  host: string;
  port: number;
  user: string;
  passwordSet: boolean;
}

interface NetworkState {
  proxy: ProxyState;
  limits: SpeedLimits;
}

const kModes = [
  { value: "system", title: "Системный" },
  { value: "none", title: "Без прокси" },
  { value: "manual", title: "Вручную" },
];

const kKinds = [
  { value: "http", title: "HTTP" },
  { value: "socks5", title: "SOCKS5" },
];

export function NetworkSection() {
  const bridge = useBridge();
  const mounted = useMounted();
  const [kept, setKept] = useState<ProxyState | null>(null);
  const [keptLimits, setKeptLimits] = useState<SpeedLimits | null>(null);
  const [mode, setMode] = useState<ProxyMode>("system");
  const [kind, setKind] = useState<ProxyKind>("http");
  const [host, setHost] = useState("");
  const [port, setPort] = useState("");
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const show = (state: NetworkState) => {
    if (!mounted.current) return;
    const proxy = state.proxy;
    setKept(proxy);
    setMode(proxy.mode);
    setKind(proxy.kind);
    setHost(proxy.host);
    setPort(proxy.port ? String(proxy.port) : "");
    setUser(proxy.user);
    setPassword("");
  };

  useEffect(() => {
    bridge.invoke<NetworkState>("network_state").then(
      (state) => {
        show(state);
        if (mounted.current) setKeptLimits(state.limits);
      },
      (reason) => mounted.current && setError(errorText(reason)),
    );
  }, [bridge]);

  const send = (proxy: Record<string, unknown>, onRefused: () => void = () => {}) => {
    setBusy(true);
    setError("");
    bridge
      .invoke<NetworkState>("set_network", { proxy })
      .then(show, (reason) => {
        if (!mounted.current) return;
        setError(errorText(reason));
        onRefused();
      })
      .finally(() => mounted.current && setBusy(false));
  };

  const chooseMode = (value: string) => {
    const chosen = value as ProxyMode;
    setMode(chosen);
    // A manual proxy is sent once its fields are filled in.
    // A refused choice shows the one still in force.
    if (chosen !== "manual") send({ mode: chosen }, () => kept && setMode(kept.mode));
  };

  const save = (e: Event) => {
    e.preventDefault();
    const proxy: Record<string, unknown> = { mode: "manual", kind, host: host.trim(), port: Number(port), user };
    if (password !== "") proxy.password = password;
    send(proxy);
  };

  return (
    <section class="settings-section" aria-label="Сеть">
      <h2 class="settings-heading">Сеть</h2>
      <NetworkPauseSwitches />
      <div class="switch-row">
        <span>Прокси</span>
        <Select label="Прокси" value={mode} options={kModes} onChoose={chooseMode} disabled={kept === null || busy} />
      </div>
      {mode === "manual" && (
        <form class="proxy-form" onSubmit={save}>
          <div class="switch-row">
            <span>Тип</span>
            <Select label="Тип прокси" value={kind} options={kKinds} onChoose={(v) => setKind(v as ProxyKind)} disabled={busy} />
          </div>
          <label class="field">
            <span class="field-label">Сервер</span>
            <input class="input" type="text" required value={host} onInput={(e) => setHost(e.currentTarget.value)} />
          </label>
          <label class="field">
            <span class="field-label">Порт</span>
            <input
              class="input"
              type="number"
              min={1}
              max={65535}
              required
              value={port}
              onInput={(e) => setPort(e.currentTarget.value)}
            />
          </label>
          <label class="field">
            <span class="field-label">Имя пользователя</span>
            <input class="input" type="text" autoComplete="off" value={user} onInput={(e) => setUser(e.currentTarget.value)} />
          </label>
          <label class="field">
            <span class="field-label">Пароль</span>
            <input
              class="input"
              type="password"
              autoComplete="new-password"
              placeholder={kept?.passwordSet ? "сохранён" : ""}
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          </label>
          <Button kind="plain" type="submit" disabled={busy}>
            Сохранить
          </Button>
        </form>
      )}
      <ErrorText text={error} />
      <SpeedLimitsForm kept={keptLimits} />
    </section>
  );
}
